#pragma once

#include "app/core/time_source.h"
#include "app/servers/http/http_request.h"
#include "app/servers/http/http_request_parser.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

class QTcpSocket;

namespace tl {

using HttpRequestHandler = std::function<QCoro::Task<void>(std::shared_ptr<HttpRequest>)>;
using HttpConnectionErrorHandler = std::function<void(QAbstractSocket::SocketError)>;

// The address as connections are counted by: an IPv4 address mapped into IPv6 (a dual-stack socket's peer) as the
// IPv4 address itself.
QHostAddress comparableAddress(const QHostAddress& address);

// One accepted connection of an HttpServer: reads requests one after the other (keep-alive), hands each to the
// request handler, writes its answer, and makes sure no unread body bytes are taken for the next request: after
// an answer, what is left of the body is read and dropped up to kDrainLimit, or the connection is closed.
// Every wait for the peer's bytes (the next request's head, a body the handler reads, a body being drained) ends
// after `idleTimeout` without a byte, on `time`: a connection that waits for its next request closes, one that waits
// inside a request is dropped.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    // At most this much of an unread body is read and dropped to keep the connection; a larger rest closes it.
    static constexpr std::uint64_t kDrainLimit = 16 * 1024 * 1024;

    HttpConnection(QTcpSocket* socket, HttpRequestHandler handler, HttpConnectionErrorHandler onError,
                   std::chrono::milliseconds idleTimeout, QObject* parent,
                   std::shared_ptr<TimeSource> time = systemTime());
    ~HttpConnection() override;

    // Takes effect at once, also for a connection that waits already.
    void setIdleTimeout(std::chrono::milliseconds timeout);
    // Whether the connection waits for bytes from its peer, and how long it still will; a connection that waits
    // longest has the least time left. Of waits with as much time left, the one with the smaller order began first.
    bool isWaitingForPeer() const { return idleTimer_ != nullptr; }
    std::chrono::milliseconds remainingWait() const;
    quint64 waitOrder() const { return waitOrder_; }
    // The peer's address, IPv4 addresses mapped into IPv6 as IPv4; null when the socket had none.
    const QHostAddress& peerAddress() const { return peerAddress_; }
    // Whether the connection has not ended yet.
    bool isOpen() const { return !finished_; }
    // Drops the connection at once; a request being served sees it closed.
    void abort();

    // For HttpRequest: reads body bytes of the current request (see HttpRequestParser::readBody).
    HttpRequestParser::Status pullBody(QByteArray& out, std::size_t maxBytes);
    void setBodyLimit(std::uint64_t limit) { parser_.setBodyLimit(limit); }
    // For HttpRequest: the handler waits for more of the body; the idle time runs until bytes come.
    void awaitBody();
    // Whether more bytes can still come from the peer.
    bool isReadable() const;
    // For HttpResponse: writes the whole answer of the current request.
    void sendResponse(int status, const std::vector<std::pair<QByteArray, QByteArray>>& headers,
                      const QByteArray& body);
    // For HttpResponse: a streamed answer of the current request, its status and fields with the body's length,
    // then its body bytes, then its end (`complete` false when fewer bytes came than announced).
    void sendResponseHead(int status, const std::vector<std::pair<QByteArray, QByteArray>>& headers,
                          std::uint64_t contentLength);
    void sendResponseBody(const QByteArray& bytes);
    void endResponse(bool complete);
    // Whether an answer can still go out.
    bool isWritable() const;
    // The bytes of answers that wait to go out to the network.
    qint64 pendingOutput() const;

    // Suspends the awaiting writer until some output went out, or the connection ended.
    struct OutputWait {
        HttpConnection& connection;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { connection.writer_ = handle; }
        void await_resume() const noexcept {}
    };

private:
    enum class State { waitingForHead, serving, draining, closed };

    void onReadyRead();
    void readHead();
    void startRequest();
    void onHandlerDone();
    void finishRequest();
    void drain();
    void closeGracefully();
    // The wait for the peer's bytes starts (again) from now, or ends.
    void startIdleTimer();
    void stopIdleTimer() { idleTimer_.reset(); }
    void onIdleTimeout();
    void onDisconnected();
    void readFromSocket(std::size_t maxBytes);
    // Decides whether the connection stays open after the current answer.
    bool keepAliveAfterAnswer();
    bool isHeadRequest() const;
    void onOutputProgress();
    static QCoro::Task<void> serve(QPointer<HttpConnection> self, HttpRequestHandler handler,
                                   std::shared_ptr<HttpRequest> request);

    QTcpSocket* socket_;
    HttpRequestHandler handler_;
    HttpConnectionErrorHandler onError_;
    std::shared_ptr<TimeSource> time_;
    std::chrono::milliseconds idleTimeout_;
    // While the connection waits for its peer: the timer and when it ends.
    std::shared_ptr<void> idleTimer_;
    DateTime idleDeadline_;
    quint64 waitOrder_ = 0;
    QHostAddress peerAddress_;
    HttpRequestParser parser_;
    std::shared_ptr<HttpRequest> request_;
    State state_ = State::waitingForHead;
    bool handlerDone_ = false;
    bool responseSent_ = false;
    // The status and fields of a streamed answer went out.
    bool headSent_ = false;
    bool continueSent_ = false;
    bool closeAfterResponse_ = false;
    bool finished_ = false;
    // The writer of a streamed answer waiting for its output to go out, if any.
    std::coroutine_handle<> writer_;
};

}  // namespace tl
