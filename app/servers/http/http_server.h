#pragma once

#include "app/servers/http/http_connection.h"

#include <QAbstractSocket>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

class QTcpServer;

namespace tl {

// Binding failed for a reason of the network stack (port in use, address family missing, no permission).
class SocketBindError : public std::runtime_error {
public:
    SocketBindError(QAbstractSocket::SocketError error, const QString& text);
    QAbstractSocket::SocketError error() const { return error_; }

private:
    QAbstractSocket::SocketError error_;
};

// How long a kept-alive connection may wait for its next request.
inline constexpr std::chrono::milliseconds kServerIdleTimeout{30000};

// How many connections a server keeps open at once, those still in their TLS handshake included: in all, and from
// one address. Well below the usual limit of 1,024 open files, so that a crowd of connections that send nothing
// cannot starve the program of file handles.
struct ConnectionLimits {
    int total = 512;
    int perAddress = 128;
};

// An HTTP/1.1 server on the application's event loop, plain or over TLS (1.2 and 1.3 only).
class HttpServer : public QObject {
    Q_OBJECT
public:
    ~HttpServer() override;

    // Binds `port` on the IPv6 any-address with dual stack; when that fails with a socket error, on the IPv4
    // any-address instead. HTTPS when `tls` is given: its certificate and key must be set (else
    // std::invalid_argument, which is no socket error). Throws SocketBindError when both binds fail. The idle
    // times of its connections run on `time`.
    static std::unique_ptr<HttpServer> bindAnyAddress(quint16 port, const std::optional<QSslConfiguration>& tls,
                                                      std::shared_ptr<TimeSource> time = systemTime());
    // `bindAnyAddress` on the preferred port, and when that fails with a socket error, on a port the system
    // picks.
    static std::unique_ptr<HttpServer> bindPreferredPort(quint16 preferredPort,
                                                         const std::optional<QSslConfiguration>& tls,
                                                         std::shared_ptr<TimeSource> time = systemTime());

    quint16 port() const;
    // How long a connection may wait for its next request (30 s unless set); applies to open connections too.
    void setIdleTimeout(std::chrono::milliseconds timeout);
    // A new connection beyond a limit takes the place of the connection, within that limit, that has waited
    // longest for bytes from its peer; when none waits, the new connection is closed at once.
    void setConnectionLimits(ConnectionLimits limits) { limits_ = limits; }
    // The connections open now, those in their TLS handshake included.
    int openConnections() const;
    // Serves every request with `handler`; `onError` hears of broken connections and failed handshakes.
    void listen(HttpRequestHandler handler, HttpConnectionErrorHandler onError);
    // Drops every open connection at once; the server keeps listening.
    void dropConnections();
    // Stops listening and drops every open connection.
    void close();

private:
    HttpServer(std::unique_ptr<QTcpServer> server, std::shared_ptr<TimeSource> time);
    void acceptPending();
    // Whether a connection from `address` may open, after making room for it where it can.
    bool admit(const QHostAddress& address);
    QList<HttpConnection*> connections() const;
    QList<QTcpSocket*> handshakes() const;

    std::unique_ptr<QTcpServer> server_;
    std::shared_ptr<TimeSource> time_;
    HttpRequestHandler handler_;
    HttpConnectionErrorHandler onError_;
    std::chrono::milliseconds idleTimeout_ = kServerIdleTimeout;
    ConnectionLimits limits_;
};

// A short text naming the kind of a connection failure: "handshake" for a failed TLS handshake, "tls" for
// another TLS failure, else "socket -" (the socket layer does not hand out the system's error code).
QString describeConnectionError(QAbstractSocket::SocketError error);

}  // namespace tl
