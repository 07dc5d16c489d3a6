#pragma once

#include "app/servers/http/http_request_parser.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QPointer>
#include <QString>

#include <coroutine>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tl {

class HttpConnection;

// The body grew beyond the limit its route allows.
class HttpBodyTooLarge : public std::runtime_error {
public:
    HttpBodyTooLarge() : std::runtime_error("request body too large") {}
};

// The connection ended (or became unusable) before the request was read or answered to the end.
class HttpConnectionClosed : public std::runtime_error {
public:
    HttpConnectionClosed() : std::runtime_error("connection closed") {}
};

// The answer to one request, in one of two forms. A whole answer: nothing goes out before `close`, which sends
// status, fields and body at once. A streamed answer: `beginBody` sends status and fields with the body's
// length, `writeBody` sends the body piece by piece, `close` ends it. The answer to a HEAD request never carries
// body bytes, whichever the form.
class HttpResponse {
public:
    // Throws std::logic_error "Header already sent" once the status and fields went out.
    void setStatus(int status);
    int status() const { return status_; }
    // Sets a field, replacing one of the same name (names compare without case).
    void setHeader(const QByteArray& name, const QByteArray& value);
    std::optional<QByteArray> header(const QByteArray& name) const;
    void write(const QByteArray& bytes);
    const QByteArray& body() const { return body_; }

    // Sends the status and fields now, announcing a body of `length` bytes that writeBody then sends. Throws
    // std::logic_error "Header already sent" when they went out already.
    void beginBody(std::uint64_t length);
    // Sends the next bytes of the announced body, then waits while more of the answer waits to go out than
    // kOutputLimit, so that a slow reader slows the sender down and memory stays bounded. Throws
    // HttpConnectionClosed when the connection is gone, std::logic_error when no body was begun or the bytes go
    // beyond the announced length.
    QCoro::Task<void> writeBody(QByteArray bytes);
    // Whether this answer is a streamed one.
    bool isStreamed() const { return streamed_; }

    // Sends a whole answer, or ends a streamed one; a streamed answer that fell short of its length loses the
    // connection, which is the only way to tell the client. Throws std::logic_error "Header already sent" when
    // it went out already; a connection that is gone by now is no failure (the answer is dropped).
    void close();
    bool isSent() const { return sent_; }

    // How much of an answer may wait to go out before writeBody waits.
    static constexpr qint64 kOutputLimit = 512 * 1024;

private:
    friend class HttpRequest;
    explicit HttpResponse(QPointer<HttpConnection> connection) : connection_(std::move(connection)) {}
    void ensureNotSent() const;
    void ensureHeadNotSent() const;

    QPointer<HttpConnection> connection_;
    int status_ = 200;
    std::vector<std::pair<QByteArray, QByteArray>> headers_;
    QByteArray body_;
    bool sent_ = false;
    bool streamed_ = false;
    std::uint64_t announced_ = 0;
    std::uint64_t written_ = 0;
};

// One request on a connection: its head, its body read piece by piece, and its answer. Handlers hold it by
// shared pointer; it stays valid when the connection goes away (reading then fails with HttpConnectionClosed).
class HttpRequest {
public:
    // The size of the pieces the body is read in: at most kPieceSize, and at least kMinPieceSize unless the body
    // ends or the connection does.
    static constexpr std::size_t kPieceSize = 256 * 1024;
    static constexpr std::size_t kMinPieceSize = 64 * 1024;
    // The body limit of a route that sets none.
    static constexpr std::uint64_t kDefaultBodyLimit = 64 * 1024;

    HttpRequest(HttpRequestHead head, std::optional<QHostAddress> remoteAddress, QPointer<HttpConnection> connection);

    const HttpRequestHead& head() const { return head_; }
    QString method() const { return QString::fromLatin1(head_.method); }
    // The path of the request target, percent-decoded, without the query.
    QString path() const { return path_; }
    // The query of the request target, without the "?"; empty when there is none.
    QByteArray query() const { return query_; }
    // The value of the first query parameter with that name, decoded ("+" is a blank, then percent-decoding as
    // UTF-8); none when the query has no such parameter.
    std::optional<QString> queryValue(QStringView name) const;
    std::optional<QByteArray> header(const QByteArray& lowerCaseName) const { return head_.field(lowerCaseName); }
    // The peer's address; none when the connection was already gone when the request arrived.
    const std::optional<QHostAddress>& remoteAddress() const { return remoteAddress_; }

    // Raises (or lowers) the largest body this request may have; call before reading the body.
    void setBodyLimit(std::uint64_t limit);
    // The next piece of the body, at most kPieceSize bytes; empty once the body is complete. Only the bytes
    // asked for are read from the connection, so a slow consumer slows the sender down. Throws HttpBodyTooLarge,
    // FormatError for a malformed body, or HttpConnectionClosed.
    QCoro::Task<QByteArray> readBodyPiece();

    HttpResponse& response() { return response_; }

    // For the connection: more body bytes may be available, or the connection ended.
    void notifyBodyProgress();

private:
    struct ProgressWait;

    // Pieces handed out lately, kept to be filled again once their readers let go of them: a new piece of
    // kPieceSize would cost fresh pages from the system, and a fault on each, for every piece of a large body.
    static constexpr std::size_t kKeptPieces = 8;

    // A kept piece nobody else holds any more, emptied, or a new one.
    QByteArray sparePiece();

    HttpRequestHead head_;
    std::optional<QHostAddress> remoteAddress_;
    QPointer<HttpConnection> connection_;
    QString path_;
    QByteArray query_;
    HttpResponse response_;
    // The body reader waiting for more bytes, if any.
    std::coroutine_handle<> waiting_;
    std::deque<QByteArray> keptPieces_;
};

}  // namespace tl
