#include "app/servers/http/http_server.h"

#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>

#include <algorithm>
#include <functional>

#include <sys/socket.h>
#include <unistd.h>

namespace tl {

SocketBindError::SocketBindError(QAbstractSocket::SocketError error, const QString& text)
    : std::runtime_error(text.toStdString()), error_(error) {}

namespace {

// Connections the system accepts before the server takes them.
constexpr int kListenBacklog = 256;

// The address at the other end of an accepted socket.
QHostAddress peerOf(qintptr descriptor) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    return comparableAddress(QHostAddress(reinterpret_cast<const sockaddr*>(&address)));
}

// A TCP or TLS server that asks before it takes a new connection on, and closes it at once when told no.
template <typename Server>
class AdmittingServer : public Server {
public:
    explicit AdmittingServer(std::function<bool(const QHostAddress&)> admit) : admit_(std::move(admit)) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        if (admit_ && !admit_(peerOf(descriptor))) {
            ::close(int(descriptor));
            return;
        }
        Server::incomingConnection(descriptor);
    }

private:
    std::function<bool(const QHostAddress&)> admit_;
};

using AdmitCheck = std::function<bool(const QHostAddress&)>;

std::unique_ptr<QTcpServer> makeServer(const std::optional<QSslConfiguration>& tls, AdmitCheck admit) {
    if (!tls) return std::make_unique<AdmittingServer<QTcpServer>>(std::move(admit));
    if (tls->localCertificate().isNull() || tls->privateKey().isNull())
        throw std::invalid_argument("the TLS configuration has no certificate or no key");
    QSslConfiguration configuration = *tls;
    // TLS 1.2 and 1.3 only; a configuration that asks for more (1.3 only) keeps it.
    if (configuration.protocol() != QSsl::TlsV1_3OrLater && configuration.protocol() != QSsl::TlsV1_3)
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    auto server = std::make_unique<AdmittingServer<QSslServer>>(std::move(admit));
    server->setSslConfiguration(configuration);
    server->setHandshakeTimeout(int(kServerIdleTimeout.count()));
    return server;
}

}  // namespace

HttpServer::HttpServer(std::unique_ptr<QTcpServer> server, std::shared_ptr<TimeSource> time)
    : server_(std::move(server)), time_(std::move(time)) {
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &HttpServer::acceptPending);
    if (auto* secure = qobject_cast<QSslServer*>(server_.get())) {
        connect(secure, &QSslServer::errorOccurred, this, [this](QSslSocket*, QAbstractSocket::SocketError error) {
            if (onError_) onError_(error);
        });
    }
}

HttpServer::~HttpServer() { close(); }

std::unique_ptr<HttpServer> HttpServer::bindAnyAddress(quint16 port, const std::optional<QSslConfiguration>& tls,
                                                       std::shared_ptr<TimeSource> time) {
    // The server asks its HttpServer, which is made once the port is bound and goes before the server does.
    auto owner = std::make_shared<HttpServer*>(nullptr);
    std::unique_ptr<QTcpServer> server =
        makeServer(tls, [owner](const QHostAddress& address) { return !*owner || (*owner)->admit(address); });
    // Room for many clients that connect at once (Qt's own default of 50 drops the rest, which try again only
    // a second later).
    server->setListenBacklogSize(kListenBacklog);
    // Qt's any-address is the IPv6 one with dual stack; Qt sets SO_REUSEADDR only, never SO_REUSEPORT, so a
    // port held by another program stays refused.
    if (!server->listen(QHostAddress::Any, port) && !server->listen(QHostAddress::AnyIPv4, port))
        throw SocketBindError(server->serverError(), server->errorString());
    // Connections wait in the backlog until `listen` is called.
    server->pauseAccepting();
    std::unique_ptr<HttpServer> made(new HttpServer(std::move(server), std::move(time)));
    *owner = made.get();
    return made;
}

std::unique_ptr<HttpServer> HttpServer::bindPreferredPort(quint16 preferredPort,
                                                          const std::optional<QSslConfiguration>& tls,
                                                          std::shared_ptr<TimeSource> time) {
    try {
        return bindAnyAddress(preferredPort, tls, time);
    } catch (const SocketBindError&) {
        return bindAnyAddress(0, tls, time);
    }
}

quint16 HttpServer::port() const { return server_->serverPort(); }

void HttpServer::setIdleTimeout(std::chrono::milliseconds timeout) {
    idleTimeout_ = timeout;
    for (HttpConnection* connection : findChildren<HttpConnection*>(Qt::FindDirectChildrenOnly))
        connection->setIdleTimeout(timeout);
}

void HttpServer::listen(HttpRequestHandler handler, HttpConnectionErrorHandler onError) {
    handler_ = std::move(handler);
    onError_ = std::move(onError);
    server_->resumeAccepting();
    acceptPending();
}

void HttpServer::acceptPending() {
    if (!handler_) return;
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        new HttpConnection(socket, handler_, onError_, idleTimeout_, this, time_);
    }
}

QList<HttpConnection*> HttpServer::connections() const {
    QList<HttpConnection*> open;
    for (HttpConnection* connection : findChildren<HttpConnection*>(Qt::FindDirectChildrenOnly))
        if (connection->isOpen()) open << connection;
    return open;
}

QList<QTcpSocket*> HttpServer::handshakes() const {
    // A TLS server keeps the sockets of its handshakes as its children until it hands them out.
    QList<QTcpSocket*> waiting;
    for (QTcpSocket* socket : server_->findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly))
        if (socket->state() != QAbstractSocket::UnconnectedState) waiting << socket;
    return waiting;
}

int HttpServer::openConnections() const { return int(connections().size() + handshakes().size()); }

bool HttpServer::admit(const QHostAddress& address) {
    const QList<HttpConnection*> open = connections();
    const QList<QTcpSocket*> waiting = handshakes();
    const auto fromAddress = [&address](const QHostAddress& other) { return other == address; };
    const qsizetype sameAddress =
        std::count_if(open.cbegin(), open.cend(), [&](HttpConnection* c) { return fromAddress(c->peerAddress()); }) +
        std::count_if(waiting.cbegin(), waiting.cend(),
                      [&](QTcpSocket* socket) { return fromAddress(comparableAddress(socket->peerAddress())); });
    const bool addressFull = sameAddress >= limits_.perAddress;
    if (!addressFull && open.size() + waiting.size() < limits_.total) return true;
    // Room is made by the connection that has waited longest for its peer, from the same address when that
    // address is at its limit.
    HttpConnection* longestWaiting = nullptr;
    for (HttpConnection* connection : open) {
        if (!connection->isWaitingForPeer() || (addressFull && !fromAddress(connection->peerAddress()))) continue;
        if (!longestWaiting || connection->remainingWait() < longestWaiting->remainingWait() ||
            (connection->remainingWait() == longestWaiting->remainingWait() &&
             connection->waitOrder() < longestWaiting->waitOrder()))
            longestWaiting = connection;
    }
    if (!longestWaiting) return false;
    longestWaiting->abort();
    return true;
}

void HttpServer::dropConnections() {
    for (HttpConnection* connection : findChildren<HttpConnection*>(Qt::FindDirectChildrenOnly)) connection->abort();
}

void HttpServer::close() {
    if (server_) server_->close();
    dropConnections();
}

QString describeConnectionError(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::SslHandshakeFailedError:
            return QStringLiteral("handshake");
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            return QStringLiteral("tls");
        default:
            return QStringLiteral("socket -");
    }
}

}  // namespace tl
