#include "app/servers/http/http_connection.h"

#include <QSslSocket>
#include <QTcpSocket>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <sstream>

namespace tl {
namespace http = boost::beast::http;

namespace {

// How much the socket keeps of what the peer sent and nobody asked for yet; beyond it the peer has to wait. Over
// TLS it also bounds the encrypted bytes waiting to be decrypted, which the TLS layer moves up in memory after
// every record it takes out: a larger buffer costs more in copying than it saves in wake-ups.
constexpr qint64 kSocketBufferSize = 128 * 1024;
// The size of the reads while a request's head is awaited.
constexpr std::size_t kHeadReadSize = 64 * 1024;

boost::beast::string_view view(const QByteArray& bytes) {
    return boost::beast::string_view(bytes.constData(), std::size_t(bytes.size()));
}

// Answers that never carry content (1xx, 204, 304) carry no length either.
bool carriesContent(int status) { return status / 100 != 1 && status != 204 && status != 304; }

// The status line and fields of an answer whose body of `length` bytes goes out separately (or, for a HEAD
// request, not at all).
QByteArray serializeHead(int status, const std::vector<std::pair<QByteArray, QByteArray>>& headers,
                         std::uint64_t length, bool keepAlive) {
    http::response<http::empty_body> response;
    response.version(11);
    response.result(unsigned(status));
    for (const auto& [name, value] : headers) response.set(view(name), view(value));
    if (carriesContent(status)) response.content_length(length);
    response.keep_alive(keepAlive);
    std::ostringstream out;
    out << response;
    return QByteArray::fromStdString(out.str());
}

QByteArray serializeResponse(int status, const std::vector<std::pair<QByteArray, QByteArray>>& headers,
                             const QByteArray& body, bool keepAlive) {
    http::response<http::string_body> response;
    response.version(11);
    response.result(unsigned(status));
    for (const auto& [name, value] : headers) response.set(view(name), view(value));
    response.keep_alive(keepAlive);
    if (carriesContent(status)) {
        response.body().assign(body.constData(), std::size_t(body.size()));
        response.prepare_payload();
    }
    std::ostringstream out;
    out << response;
    return QByteArray::fromStdString(out.str());
}

}  // namespace

QHostAddress comparableAddress(const QHostAddress& address) {
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    return mapped && address.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(ipv4) : address;
}

HttpConnection::HttpConnection(QTcpSocket* socket, HttpRequestHandler handler, HttpConnectionErrorHandler onError,
                               std::chrono::milliseconds idleTimeout, QObject* parent, std::shared_ptr<TimeSource> time)
    : QObject(parent), socket_(socket), handler_(std::move(handler)), onError_(std::move(onError)),
      time_(std::move(time)), idleTimeout_(idleTimeout) {
    socket_->setParent(this);
    socket_->setReadBufferSize(kSocketBufferSize);
    connect(socket_, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket_, &QTcpSocket::disconnected, this, &HttpConnection::onDisconnected);
    connect(socket_, &QTcpSocket::bytesWritten, this, &HttpConnection::onOutputProgress);
    if (auto* secure = qobject_cast<QSslSocket*>(socket_))
        connect(secure, &QSslSocket::encryptedBytesWritten, this, &HttpConnection::onOutputProgress);
    connect(socket_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A peer that closes its end is the normal end of a kept-alive connection.
        if (error != QAbstractSocket::RemoteHostClosedError && onError_) onError_(error);
    });
    peerAddress_ = comparableAddress(socket_->peerAddress());
    startIdleTimer();
    // Bytes (or the end) may have arrived before this object listened.
    if (socket_->state() != QAbstractSocket::ConnectedState)
        QMetaObject::invokeMethod(this, &HttpConnection::onDisconnected, Qt::QueuedConnection);
    else
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::setIdleTimeout(std::chrono::milliseconds timeout) {
    idleTimeout_ = timeout;
    // A wait under way starts again with the new time.
    if (idleTimer_) startIdleTimer();
}

void HttpConnection::startIdleTimer() {
    // Connections live on the application's event loop only.
    static quint64 waitsStarted = 0;
    waitOrder_ = ++waitsStarted;
    idleDeadline_ = time_->now().addMicros(std::chrono::microseconds(idleTimeout_).count());
    idleTimer_ = time_->startTimer(idleTimeout_, [this] {
        idleTimer_.reset();
        onIdleTimeout();
    });
}

std::chrono::milliseconds HttpConnection::remainingWait() const {
    if (!idleTimer_) return std::chrono::milliseconds(0);
    const qint64 leftMicros = idleDeadline_.micros - time_->now().micros;
    return std::chrono::milliseconds(std::max<qint64>(leftMicros, 0) / 1000);
}

void HttpConnection::abort() {
    if (finished_) return;
    socket_->abort();
    onDisconnected();
}

bool HttpConnection::isReadable() const {
    return state_ != State::closed && (socket_->state() == QAbstractSocket::ConnectedState ||
                                       socket_->bytesAvailable() > 0 || parser_.buffered() > 0);
}

void HttpConnection::readFromSocket(std::size_t maxBytes) {
    char chunk[64 * 1024];
    while (maxBytes > 0) {
        const qint64 got = socket_->read(chunk, qint64(std::min(sizeof chunk, maxBytes)));
        if (got <= 0) break;
        parser_.append(chunk, std::size_t(got));
        maxBytes -= std::size_t(got);
    }
}

void HttpConnection::onReadyRead() {
    switch (state_) {
        case State::waitingForHead:
            readHead();
            break;
        case State::serving:
            // The handler pulls the body itself; it is told that there is more.
            stopIdleTimer();
            if (request_) request_->notifyBodyProgress();
            break;
        case State::draining:
            drain();
            break;
        case State::closed:
            break;
    }
}

void HttpConnection::readHead() {
    for (;;) {
        switch (parser_.readHead()) {
            case HttpRequestParser::Status::ready:
                startRequest();
                return;
            case HttpRequestParser::Status::needMore:
                if (socket_->bytesAvailable() <= 0) return;
                readFromSocket(kHeadReadSize);
                break;
            default:
                socket_->write(serializeResponse(400, {}, {}, false));
                closeGracefully();
                return;
        }
    }
}

void HttpConnection::startRequest() {
    stopIdleTimer();
    handlerDone_ = responseSent_ = headSent_ = continueSent_ = closeAfterResponse_ = false;
    parser_.setBodyLimit(HttpRequest::kDefaultBodyLimit);
    std::optional<QHostAddress> address;
    if (socket_->state() == QAbstractSocket::ConnectedState && !socket_->peerAddress().isNull())
        address = socket_->peerAddress();
    request_ = std::make_shared<HttpRequest>(parser_.head(), address, QPointer<HttpConnection>(this));
    state_ = State::serving;
    serve(QPointer<HttpConnection>(this), handler_, request_);
}

QCoro::Task<void> HttpConnection::serve(QPointer<HttpConnection> self, HttpRequestHandler handler,
                                        std::shared_ptr<HttpRequest> request) {
    bool failed = false;
    try {
        co_await handler(request);
    } catch (...) {
        // The handler could not even answer; the connection cannot be trusted to go on.
        failed = true;
    }
    if (!self || self->request_ != request) co_return;
    if (failed) {
        self->abort();
    } else {
        self->onHandlerDone();
    }
}

void HttpConnection::onHandlerDone() {
    handlerDone_ = true;
    if (state_ != State::serving) return;
    if (!responseSent_) {
        // A handler that gives no answer leaves the peer nothing to wait for.
        abort();
        return;
    }
    finishRequest();
}

HttpRequestParser::Status HttpConnection::pullBody(QByteArray& out, std::size_t maxBytes) {
    if (state_ != State::serving) return HttpRequestParser::Status::needMore;
    const HttpRequestHead& head = parser_.head();
    if (head.expectsContinue && !continueSent_ && !responseSent_ && !parser_.bodyComplete()) {
        continueSent_ = true;
        socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (const std::uint64_t direct = std::min<std::uint64_t>(parser_.directBodyBytes(), maxBytes); direct > 0) {
        // Straight from the socket into the caller's piece.
        const qsizetype start = out.size();
        out.resize(start + qsizetype(direct));
        const qint64 got = socket_->read(out.data() + start, qint64(direct));
        out.resize(start + std::max<qint64>(got, 0));
        if (got > 0) parser_.acceptBody(std::size_t(got));
        return parser_.bodyComplete() ? HttpRequestParser::Status::ready : HttpRequestParser::Status::needMore;
    }
    if (parser_.buffered() < maxBytes) readFromSocket(maxBytes - parser_.buffered());
    const HttpRequestParser::Status status = parser_.readBody(out, maxBytes);
    if (status == HttpRequestParser::Status::malformed) closeAfterResponse_ = true;
    return status;
}

void HttpConnection::awaitBody() {
    if (state_ == State::serving) startIdleTimer();
}

bool HttpConnection::keepAliveAfterAnswer() {
    const HttpRequestHead& head = parser_.head();
    bool keepAlive = head.keepAlive && !closeAfterResponse_;
    if (!parser_.bodyComplete()) {
        // A client that waits for "100 Continue" may or may not send its body now: only closing is safe. A rest
        // larger than what is drained closes the connection too.
        if (head.expectsContinue && !continueSent_) keepAlive = false;
        if (head.contentLength && *head.contentLength - parser_.bodyRead() > kDrainLimit) keepAlive = false;
    }
    closeAfterResponse_ = !keepAlive;
    return keepAlive;
}

bool HttpConnection::isHeadRequest() const { return parser_.head().method == "HEAD"; }

void HttpConnection::sendResponse(int status, const std::vector<std::pair<QByteArray, QByteArray>>& headers,
                                  const QByteArray& body) {
    if (state_ != State::serving || responseSent_ || headSent_) return;
    responseSent_ = true;
    const bool keepAlive = keepAliveAfterAnswer();
    // The answer to a HEAD request says how long its body would be and carries none.
    socket_->write(isHeadRequest() ? serializeHead(status, headers, std::uint64_t(body.size()), keepAlive)
                                   : serializeResponse(status, headers, body, keepAlive));
    if (handlerDone_) finishRequest();
}

void HttpConnection::sendResponseHead(int status, const std::vector<std::pair<QByteArray, QByteArray>>& headers,
                                      std::uint64_t contentLength) {
    if (state_ != State::serving || responseSent_ || headSent_) return;
    headSent_ = true;
    const bool keepAlive = keepAliveAfterAnswer();
    socket_->write(serializeHead(status, headers, contentLength, keepAlive));
}

void HttpConnection::sendResponseBody(const QByteArray& bytes) {
    if (state_ != State::serving || !headSent_ || responseSent_ || isHeadRequest()) return;
    socket_->write(bytes);
}

void HttpConnection::endResponse(bool complete) {
    if (state_ != State::serving || !headSent_ || responseSent_) return;
    responseSent_ = true;
    // A body cut short can only be told by closing the connection after it.
    if (!complete && !isHeadRequest()) closeAfterResponse_ = true;
    if (handlerDone_) finishRequest();
}

bool HttpConnection::isWritable() const {
    return state_ == State::serving && socket_->state() == QAbstractSocket::ConnectedState;
}

qint64 HttpConnection::pendingOutput() const {
    qint64 pending = socket_->bytesToWrite();
    if (const auto* secure = qobject_cast<const QSslSocket*>(socket_)) pending += secure->encryptedBytesToWrite();
    return pending;
}

void HttpConnection::onOutputProgress() {
    if (writer_ && (!isWritable() || pendingOutput() <= HttpResponse::kOutputLimit))
        std::exchange(writer_, {}).resume();
}

void HttpConnection::finishRequest() {
    if (closeAfterResponse_) {
        closeGracefully();
        return;
    }
    if (!parser_.bodyComplete()) {
        state_ = State::draining;
        parser_.setBodyLimit(parser_.bodyRead() + kDrainLimit);
        startIdleTimer();
        drain();
        return;
    }
    request_.reset();
    parser_.startNext();
    state_ = State::waitingForHead;
    startIdleTimer();
    // A request sent right behind this one is in the buffers already.
    if (parser_.buffered() > 0 || socket_->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}

void HttpConnection::drain() {
    QByteArray dropped;
    for (;;) {
        dropped.clear();
        if (parser_.buffered() < HttpRequest::kPieceSize) readFromSocket(HttpRequest::kPieceSize);
        switch (parser_.readBody(dropped, HttpRequest::kPieceSize)) {
            case HttpRequestParser::Status::ready:
                finishRequest();
                return;
            case HttpRequestParser::Status::needMore:
                if (dropped.isEmpty() && socket_->bytesAvailable() <= 0) return;
                startIdleTimer();
                break;
            default:
                closeGracefully();
                return;
        }
    }
}

void HttpConnection::closeGracefully() {
    if (state_ == State::closed) return;
    state_ = State::closed;
    stopIdleTimer();
    if (socket_->state() == QAbstractSocket::UnconnectedState) {
        onDisconnected();
    } else {
        socket_->disconnectFromHost();
    }
}

void HttpConnection::onIdleTimeout() {
    // Between requests nothing is lost by closing; inside one, the peer left a request unfinished.
    if (state_ == State::waitingForHead)
        closeGracefully();
    else
        abort();
}

void HttpConnection::onDisconnected() {
    const bool first = !finished_;
    finished_ = true;
    state_ = State::closed;
    stopIdleTimer();
    if (!first) return;
    if (request_) request_->notifyBodyProgress();
    if (writer_) std::exchange(writer_, {}).resume();
    deleteLater();
}

}  // namespace tl
