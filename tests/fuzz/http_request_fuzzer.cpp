// Any bytes read as requests from one connection: the parser never reads outside them, never hands out more
// body than asked for or allowed, and reads the same requests and bodies whether the bytes arrive at once or a few
// at a time. (Where the stream stops making sense may show as malformed or as incomplete, depending on how much
// of the junk has arrived; either way no further request is read.)
#include "app/servers/http/http_request_parser.h"
#include "tests/fuzz/fuzz_check.h"

#include <QList>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

constexpr std::size_t kPiece = 1000;
constexpr std::uint64_t kBodyLimit = 4096;

// What the reader saw: each complete request's head and body, and whether a body was cut off as too large.
QList<QByteArray> readRequests(const std::uint8_t* data, std::size_t size, std::size_t chunk) {
    tl::HttpRequestParser parser;
    QList<QByteArray> seen;
    std::size_t fed = 0;
    auto feed = [&] {
        const std::size_t count = std::min(chunk, size - fed);
        parser.append(reinterpret_cast<const char*>(data) + fed, count);
        fed += count;
        return count > 0;
    };
    bool inBody = false;
    QByteArray body;
    for (;;) {
        if (!inBody) {
            const tl::HttpRequestParser::Status status = parser.readHead();
            if (status == tl::HttpRequestParser::Status::needMore) {
                if (feed()) continue;

                break;
            }
            if (status != tl::HttpRequestParser::Status::ready) {
                break;
            }
            const tl::HttpRequestHead& head = parser.head();
            seen << head.method + ' ' + head.target + ' ' + QByteArray::number(head.contentLength.value_or(~0ULL)) +
                        ' ' + QByteArray::number(head.fields.size());
            parser.setBodyLimit(kBodyLimit);
            inBody = true;
            body.clear();
            continue;
        }
        QByteArray piece;
        const tl::HttpRequestParser::Status status = parser.readBody(piece, kPiece);
        TL_FUZZ_CHECK(std::size_t(piece.size()) <= kPiece);
        body += piece;
        TL_FUZZ_CHECK(std::uint64_t(body.size()) == parser.bodyRead());
        TL_FUZZ_CHECK(parser.bodyRead() <= kBodyLimit + 1);
        if (status == tl::HttpRequestParser::Status::ready) {
            TL_FUZZ_CHECK(parser.bodyComplete());
            seen << "body " + body;
            parser.startNext();
            inBody = false;
        } else if (status == tl::HttpRequestParser::Status::needMore) {
            if (piece.isEmpty() && !feed()) break;
        } else {
            if (status == tl::HttpRequestParser::Status::tooLarge) seen << "too large";
            break;
        }
    }
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks how few bytes arrive at a time.
    const std::size_t chunk = std::size_t(data[0] % 16) + 1;
    TL_FUZZ_CHECK(readRequests(data + 1, size - 1, size) == readRequests(data + 1, size - 1, chunk));
    return 0;
}
