/*
 * Carries one HTTP exchange: gives out the request's target and body, and collects or streams the
 * answer. The body is read by a coroutine that pulls bytes from the connection into a piece,
 * suspends when too few have come, and goes on when notifyBodyProgress resumes it. The answer
 * keeps two flags, one for a begun stream and one for its end, and calls that come too late for
 * them throw. The connection is held by a weak pointer, so it is tested again after a suspension.
 */
#include "app/servers/http/http_request.h"

#include "app/servers/http/api_error.h"
#include "app/servers/http/http_connection.h"

#include <QUrl>

#include <stdexcept>

namespace tl {

void HttpResponse::ensureNotSent() const {
    if (sent_) throw std::logic_error("Header already sent");
}

// Stricter than ensureNotSent: a begun stream has its head out already, yet close must still be
// able to end it.
void HttpResponse::ensureHeadNotSent() const {
    if (sent_ || streamed_) throw std::logic_error("Header already sent");
}

void HttpResponse::setStatus(int status) {
    ensureHeadNotSent();
    status_ = status;
}

void HttpResponse::setHeader(const QByteArray& name, const QByteArray& value) {
    ensureHeadNotSent();
    // Names are stored lower-cased with one entry each, so setting "Content-Type" after
    // "content-type" replaces the value.
    const QByteArray key = name.toLower();
    for (auto& [existing, existingValue] : headers_) {
        if (existing == key) {
            existingValue = value;
            return;
        }
    }
    headers_.emplace_back(key, value);
}

std::optional<QByteArray> HttpResponse::header(const QByteArray& name) const {
    const QByteArray key = name.toLower();
    for (const auto& [existing, value] : headers_)
        if (existing == key) return value;
    return std::nullopt;
}

void HttpResponse::write(const QByteArray& bytes) {
    ensureHeadNotSent();
    body_ += bytes;
}

void HttpResponse::beginBody(std::uint64_t length) {
    ensureHeadNotSent();
    streamed_ = true;
    announced_ = length;
    if (connection_) connection_->sendResponseHead(status_, headers_, length);
}

QCoro::Task<void> HttpResponse::writeBody(QByteArray bytes) {
    if (!streamed_ || sent_) throw std::logic_error("No body begun");
    // written_ never passes announced_, so the subtraction cannot wrap: with 100 announced and 90
    // written, 10 more bytes pass and 11 throw.
    if (std::uint64_t(bytes.size()) > announced_ - written_) throw std::logic_error("Body beyond its length");
    if (!connection_ || !connection_->isWritable()) throw HttpConnectionClosed();
    written_ += std::uint64_t(bytes.size());
    connection_->sendResponseBody(bytes);
    // The connection may go away during the wait, so it is tested before each look at its backlog
    // and once more after the loop.
    while (connection_ && connection_->isWritable() && connection_->pendingOutput() > kOutputLimit)
        co_await HttpConnection::OutputWait{*connection_};
    if (!connection_ || !connection_->isWritable()) throw HttpConnectionClosed();
}

void HttpResponse::close() {
    ensureNotSent();
    // Set before the connection is looked at, so a second close throws even when the first found
    // no connection.
    sent_ = true;
    if (!connection_) return;
    if (streamed_) {
        connection_->endResponse(written_ == announced_);
    } else {
        connection_->sendResponse(status_, headers_, body_);
    }
}

HttpRequest::HttpRequest(HttpRequestHead head, std::optional<QHostAddress> remoteAddress,
                         QPointer<HttpConnection> connection)
    : head_(std::move(head)), remoteAddress_(std::move(remoteAddress)), connection_(connection), response_(connection) {
    // Split before decoding, so an encoded question mark stays in the path: "/a%3Fb?x=1" gives the
    // path "/a?b" and the query "x=1".
    const qsizetype question = head_.target.indexOf('?');
    path_ = QUrl::fromPercentEncoding(question < 0 ? head_.target : head_.target.left(question));
    if (question >= 0) query_ = head_.target.mid(question + 1);
}

std::optional<QString> HttpRequest::queryValue(QStringView name) const {
    // The plus signs go first, so that an encoded one survives: "1%2B1+2" becomes "1+1 2".
    const auto decode = [](QByteArray text) { return QUrl::fromPercentEncoding(text.replace('+', ' ')); };
    for (const QByteArray& parameter : query_.split('&')) {
        // A parameter without "=" counts as present with an empty value, which differs from the
        // none of a missing one.
        const qsizetype equals = parameter.indexOf('=');
        if (decode(parameter.left(equals < 0 ? parameter.size() : equals)) == name)
            return equals < 0 ? QString() : decode(parameter.mid(equals + 1));
    }
    return std::nullopt;
}

// Parks the reader's handle in waiting_. There is one slot, so only one readBodyPiece may wait at
// a time.
struct HttpRequest::ProgressWait {
    HttpRequest& request;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { request.waiting_ = handle; }
    void await_resume() const noexcept {}
};

void HttpRequest::notifyBodyProgress() {
    // The slot is emptied before resuming, because the reader may wait again and store a new
    // handle before resume returns.
    if (std::coroutine_handle<> waiting = std::exchange(waiting_, {})) waiting.resume();
}

void HttpRequest::setBodyLimit(std::uint64_t limit) {
    if (connection_) connection_->setBodyLimit(limit);
}

QByteArray HttpRequest::sparePiece() {
    for (auto kept = keptPieces_.begin(); kept != keptPieces_.end(); ++kept) {
        // Held here alone: its reader let go of it, perhaps on another thread, and that thread's reads of its
        // bytes end before ours begin. An acquiring load of the count says both at once (isDetached reads it
        // relaxed, and a separate fence is lost on ThreadSanitizer, which does not model fences).
        const QArrayData* data = kept->data_ptr().d_ptr();
        if (!data || data->ref_.loadAcquire() != 1) continue;
        QByteArray piece = std::move(*kept);
        keptPieces_.erase(kept);
        // Keeps the allocated storage, and with no other holder the next fill writes into it
        // without a copy.
        piece.resize(0);
        return piece;
    }
    QByteArray piece;
    piece.reserve(qsizetype(kPieceSize));
    return piece;
}

QCoro::Task<QByteArray> HttpRequest::readBodyPiece() {
    QByteArray piece = sparePiece();
    const auto handOut = [this](const QByteArray& full) {
        if (full.isEmpty()) return full;
        // The kept copy shares its bytes with the one handed out. Dropping the oldest gives up
        // only our hold on it; a reader that still has it is not affected.
        if (keptPieces_.size() == kKeptPieces) keptPieces_.pop_front();
        keptPieces_.push_back(full);
        return full;
    };
    for (;;) {
        if (!connection_) throw HttpConnectionClosed();
        switch (connection_->pullBody(piece, kPieceSize - std::size_t(piece.size()))) {
            case HttpRequestParser::Status::ready:
                co_return handOut(piece);
            case HttpRequestParser::Status::tooLarge:
                throw HttpBodyTooLarge();
            case HttpRequestParser::Status::malformed:
                throw FormatError(QStringLiteral("Malformed request body"));
            case HttpRequestParser::Status::needMore:
                // Bytes arrive a TLS record at a time; handing each on alone would make many tiny writes.
                if (std::size_t(piece.size()) >= kMinPieceSize) co_return handOut(piece);
                if (!connection_->isReadable()) {
                    // Bytes already pulled are delivered first; the failure comes with the next
                    // call.
                    if (!piece.isEmpty()) co_return handOut(piece);
                    throw HttpConnectionClosed();
                }
                connection_->awaitBody();
                co_await ProgressWait{*this};
                break;
        }
    }
}

}  // namespace tl
