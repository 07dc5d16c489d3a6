#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tl {

// The request line and header fields of one request, as the client sent them.
struct HttpRequestHead {
    QByteArray method;
    // The request target: path and query, as sent.
    QByteArray target;
    // 11 for HTTP/1.1, 10 for HTTP/1.0.
    unsigned version = 11;
    // Field names lower-cased, in the order received.
    std::vector<std::pair<QByteArray, QByteArray>> fields;
    // The declared body length; none for a chunked body (a request with neither has no body: 0).
    std::optional<std::uint64_t> contentLength;
    bool keepAlive = true;
    bool expectsContinue = false;

    // The value of the first field of that (lower-case) name; none when absent.
    std::optional<QByteArray> field(const QByteArray& name) const;
};

// Reads requests from the bytes of one connection, one after the other: first a head, then its body in pieces.
// Bytes come in through `append`; what belongs to the next request stays buffered until `startNext`. The body
// is only parsed as far as it is asked for, so a caller that stops asking holds at most what it appended.
class HttpRequestParser {
public:
    enum class Status {
        // More bytes are needed.
        needMore,
        // `head()` is available (after `readHead`), or the body is complete (after `readBody`).
        ready,
        // The body grew beyond the limit set for it.
        tooLarge,
        // The bytes are not a valid request (or the head is too large); the connection cannot go on.
        malformed,
    };

    HttpRequestParser();
    ~HttpRequestParser();
    HttpRequestParser(const HttpRequestParser&) = delete;
    HttpRequestParser& operator=(const HttpRequestParser&) = delete;

    void append(const char* data, std::size_t size);
    void append(const QByteArray& bytes) { append(bytes.constData(), std::size_t(bytes.size())); }
    // Bytes appended and not yet parsed.
    std::size_t buffered() const { return std::size_t(input_.size()); }

    // Parses the head of the current request.
    Status readHead();
    const HttpRequestHead& head() const { return head_; }

    // The largest body the current request may have; a larger one reads as `tooLarge`.
    void setBodyLimit(std::uint64_t limit);
    // Appends up to `maxBytes` body bytes of the current request to `out`. `ready` once the whole body is read
    // (also when it is empty), `needMore` when the buffered bytes are used up first.
    Status readBody(QByteArray& out, std::size_t maxBytes);
    bool bodyComplete() const;
    // Body bytes read so far.
    std::uint64_t bodyRead() const { return bodyRead_; }
    // For a body of declared length with nothing of it buffered: how many of its bytes the caller may read from
    // the connection straight into its own buffer (then `acceptBody`); 0 otherwise. Saves a copy of every byte.
    std::uint64_t directBodyBytes() const;
    // Counts `size` body bytes the caller read itself (at most `directBodyBytes()`).
    void acceptBody(std::size_t size);

    // Forgets the current request; the buffered bytes after it start the next one.
    void startNext();

private:
    struct Beast;
    std::unique_ptr<Beast> beast_;
    QByteArray input_;
    HttpRequestHead head_;
    std::uint64_t bodyLimit_ = 0;
    std::uint64_t bodyRead_ = 0;
    // For a body of declared length (not chunked) the bytes left of it; such a body is read here, not by Beast.
    std::optional<std::uint64_t> lengthLeft_;
    bool failed_ = false;
};

}  // namespace tl
