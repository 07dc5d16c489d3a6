/*
 * Turns the buffered bytes of a connection into request heads and bodies. Beast parses the head
 * and any chunked body, while a body of declared length is cut straight from the buffer and
 * counted down in lengthLeft_. The order for each request is readHead until it is ready,
 * setBodyLimit, readBody until it is ready, then startNext. A parse error is remembered, and from
 * then on both read methods report malformed.
 */
#include "app/servers/http/http_request_parser.h"

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <algorithm>
#include <limits>

namespace tl {
namespace http = boost::beast::http;

namespace {
// A head larger than this is refused; phones and browsers send far smaller ones.
constexpr std::uint32_t kHeadLimit = 16 * 1024;
}  // namespace

// A Beast parser handles a single message, so reset builds a new one in place and sets its limits
// again.
struct HttpRequestParser::Beast {
    std::optional<http::request_parser<http::buffer_body>> parser;

    void reset() {
        parser.emplace();
        parser->header_limit(kHeadLimit);
        // The body's limit is kept by our own count, which a route may raise after the head is read. (Beast's
        // "no limit" compares as smaller than any length in this version, so the largest value stands for it.)
        parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    }
};

std::optional<QByteArray> HttpRequestHead::field(const QByteArray& name) const {
    for (const auto& [key, value] : fields)
        if (key == name) return value;
    return std::nullopt;
}

HttpRequestParser::HttpRequestParser() : beast_(std::make_unique<Beast>()) { beast_->reset(); }

// Defined here because the unique_ptr needs the complete Beast type to destroy it.
HttpRequestParser::~HttpRequestParser() = default;

void HttpRequestParser::append(const char* data, std::size_t size) { input_.append(data, qsizetype(size)); }

HttpRequestParser::Status HttpRequestParser::readHead() {
    if (failed_) return Status::malformed;
    // Once the head is parsed, further calls change nothing, so the body's counters and limit
    // survive them.
    if (beast_->parser->is_header_done()) return Status::ready;
    boost::beast::error_code error;
    const std::size_t used =
        beast_->parser->put(boost::asio::const_buffer(input_.constData(), std::size_t(input_.size())), error);
    // Only the bytes Beast used are dropped; the rest stay for the next call or for the body.
    input_.remove(0, qsizetype(used));
    if (error == http::error::need_more) return Status::needMore;
    if (error || !beast_->parser->is_header_done()) {
        failed_ = true;
        return Status::malformed;
    }
    const auto& message = beast_->parser->get();
    head_ = {};
    head_.method = QByteArray(message.method_string().data(), qsizetype(message.method_string().size()));
    head_.target = QByteArray(message.target().data(), qsizetype(message.target().size()));
    head_.version = message.version();
    for (const auto& field : message) {
        head_.fields.emplace_back(
            QByteArray(field.name_string().data(), qsizetype(field.name_string().size())).toLower(),
            QByteArray(field.value().data(), qsizetype(field.value().size())));
    }
    if (beast_->parser->chunked()) {
        head_.contentLength.reset();
    } else {
        head_.contentLength = beast_->parser->content_length().value_or(0);
    }
    // A second copy that counts down, while contentLength keeps the full length for the limit
    // checks.
    lengthLeft_ = head_.contentLength;
    head_.keepAlive = beast_->parser->keep_alive();
    const std::optional<QByteArray> expect = head_.field("expect");
    head_.expectsContinue = head_.version >= 11 && expect && expect->trimmed().toLower() == "100-continue";
    // Until setBodyLimit is called, a body of even one byte reads as tooLarge; an empty one is
    // still ready.
    bodyLimit_ = 0;
    bodyRead_ = 0;
    return Status::ready;
}

void HttpRequestParser::setBodyLimit(std::uint64_t limit) { bodyLimit_ = limit; }

// Beast never sees the bytes of a body of declared length, so its is_done can only answer for a
// chunked one.
bool HttpRequestParser::bodyComplete() const { return lengthLeft_ ? *lengthLeft_ == 0 : beast_->parser->is_done(); }

std::uint64_t HttpRequestParser::directBodyBytes() const {
    // Buffered bytes come earlier in the body than those still on the connection, so they must go
    // through readBody first. Over the limit the answer is 0 too, which leaves it to readBody to
    // report tooLarge.
    if (failed_ || !lengthLeft_ || !input_.isEmpty() || *head_.contentLength > bodyLimit_) return 0;
    return *lengthLeft_;
}

void HttpRequestParser::acceptBody(std::size_t size) {
    *lengthLeft_ -= size;
    bodyRead_ += size;
}

HttpRequestParser::Status HttpRequestParser::readBody(QByteArray& out, std::size_t maxBytes) {
    if (failed_) return Status::malformed;
    if (bodyComplete()) return Status::ready;
    if (head_.contentLength && *head_.contentLength > bodyLimit_) return Status::tooLarge;
    if (lengthLeft_) {
        // A body of declared length is just the next bytes.
        const qsizetype size =
            qsizetype(std::min<std::uint64_t>({maxBytes, *lengthLeft_, std::uint64_t(input_.size())}));
        out.append(input_.constData(), size);
        input_.remove(0, size);
        acceptBody(std::size_t(size));
        return bodyComplete() ? Status::ready : Status::needMore;
    }
    // One byte past the limit is enough to tell that the body is too large.
    const std::uint64_t allowed = bodyLimit_ - std::min(bodyLimit_, bodyRead_) + 1;
    std::size_t room = std::size_t(std::min<std::uint64_t>(maxBytes, allowed));
    while (room > 0 && !input_.isEmpty() && !beast_->parser->is_done()) {
        const qsizetype start = out.size();
        // Grown to the full room so that Beast can write into it, then cut back to what arrived.
        // The resize may move the storage, so the pointer is set anew on each pass.
        out.resize(start + qsizetype(room));
        auto& body = beast_->parser->get().body();
        body.data = out.data() + start;
        body.size = room;
        boost::beast::error_code error;
        const std::size_t used =
            beast_->parser->put(boost::asio::const_buffer(input_.constData(), std::size_t(input_.size())), error);
        input_.remove(0, qsizetype(used));
        // Beast lowers body.size to the space left unused: a room of 1000 with 400 left means 600
        // bytes arrived.
        const std::size_t got = room - body.size;
        out.resize(start + qsizetype(got));
        bodyRead_ += got;
        room -= got;
        // A full buffer is no failure; the loop ends by itself when no room is left.
        if (error == http::error::need_buffer) error = {};
        if (error == http::error::need_more) break;
        if (error) {
            failed_ = true;
            return Status::malformed;
        }
        // A pass that neither used input nor gave body bytes would repeat forever.
        if (used == 0 && got == 0) break;
    }
    if (bodyRead_ > bodyLimit_) return Status::tooLarge;
    return beast_->parser->is_done() ? Status::ready : Status::needMore;
}

// Call it once the body is complete, since body bytes still buffered would be parsed as the next
// head. input_ is kept, and so is failed_: a malformed connection does not recover.
void HttpRequestParser::startNext() {
    beast_->reset();
    head_ = {};
    lengthLeft_.reset();
    bodyLimit_ = 0;
    bodyRead_ = 0;
}

}  // namespace tl
