#include "app/servers/http/http_server.h"

#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>

namespace tl {

SocketBindError::SocketBindError(QAbstractSocket::SocketError error, const QString& text)
    : std::runtime_error(text.toStdString()), error_(error) {}

namespace {

// Connections the system accepts before the server takes them.
constexpr int kListenBacklog = 256;

std::unique_ptr<QTcpServer> makeServer(const std::optional<QSslConfiguration>& tls) {
    if (!tls) return std::make_unique<QTcpServer>();
    if (tls->localCertificate().isNull() || tls->privateKey().isNull())
        throw std::invalid_argument("the TLS configuration has no certificate or no key");
    QSslConfiguration configuration = *tls;
    // TLS 1.2 and 1.3 only; a configuration that asks for more (1.3 only) keeps it.
    if (configuration.protocol() != QSsl::TlsV1_3OrLater && configuration.protocol() != QSsl::TlsV1_3)
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(configuration);
    server->setHandshakeTimeout(int(kServerIdleTimeout.count()));
    return server;
}

}  // namespace

HttpServer::HttpServer(std::unique_ptr<QTcpServer> server) : server_(std::move(server)) {
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &HttpServer::acceptPending);
    if (auto* secure = qobject_cast<QSslServer*>(server_.get())) {
        connect(secure, &QSslServer::errorOccurred, this, [this](QSslSocket*, QAbstractSocket::SocketError error) {
            if (onError_) onError_(error);
        });
    }
}

HttpServer::~HttpServer() { close(); }

std::unique_ptr<HttpServer> HttpServer::bindAnyAddress(quint16 port, const std::optional<QSslConfiguration>& tls) {
    std::unique_ptr<QTcpServer> server = makeServer(tls);
    // Room for many clients that connect at once (Qt's own default of 50 drops the rest, which try again only
    // a second later).
    server->setListenBacklogSize(kListenBacklog);
    // Qt's any-address is the IPv6 one with dual stack; Qt sets SO_REUSEADDR only, never SO_REUSEPORT, so a
    // port held by another program stays refused.
    if (!server->listen(QHostAddress::Any, port) && !server->listen(QHostAddress::AnyIPv4, port))
        throw SocketBindError(server->serverError(), server->errorString());
    // Connections wait in the backlog until `listen` is called.
    server->pauseAccepting();
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(server)));
}

std::unique_ptr<HttpServer> HttpServer::bindPreferredPort(quint16 preferredPort,
                                                          const std::optional<QSslConfiguration>& tls) {
    try {
        return bindAnyAddress(preferredPort, tls);
    } catch (const SocketBindError&) {
        return bindAnyAddress(0, tls);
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
        new HttpConnection(socket, handler_, onError_, idleTimeout_, this);
    }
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
