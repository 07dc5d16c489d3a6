// Any bytes read as requests from one connection:
// - the parser never reads outside them, never hands out more body than asked for or allowed, and reads the same
//   requests and bodies whether the bytes arrive at once or a few at a time. (Where the stream stops making sense
//   may show as malformed or as incomplete, depending on how much of the junk has arrived; either way no further
//   request is read.)
// - a connection fed the same bytes in a few writes through a local socket pair, with a handler that reads all,
//   one piece or none of each body (or reads it under a 16-byte limit, or gives no answer), serves the requests
//   the parser reads, in order and no others: no body byte is ever taken for a request, also after
//   "100 Continue", a drained refusal or a kept-alive connection's next request. Every answer is an HTTP/1.1
//   answer, and the connection ends once the peer has gone.
// - a peer that stops sending and stays connected, at whatever point of a request it stops (a head, a body being
//   read, a refused body being drained, between requests), loses its connection after the idle time: no wait for
//   the peer's bytes goes without its timer.
#include "app/servers/http/http_connection.h"
#include "app/servers/http/http_request_parser.h"
#include "tests/fuzz/fuzz_check.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <QTcpSocket>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

constexpr std::size_t kPiece = 1000;
constexpr std::uint64_t kBodyLimit = 4096;

// A request's head as the fuzzer compares it.
QByteArray describe(const tl::HttpRequestHead& head) {
    return "head " + head.method + ' ' + head.target + ' ' + QByteArray::number(head.contentLength.value_or(~0ULL)) +
           ' ' + QByteArray::number(head.fields.size());
}

// What the reader saw: each complete request's head and body, and whether a body was cut off as too large.
QList<QByteArray> readRequests(const std::uint8_t* data, std::size_t size, std::size_t chunk,
                               std::uint64_t bodyLimit = kBodyLimit) {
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
            seen << describe(parser.head());
            parser.setBodyLimit(bodyLimit);
            inBody = true;
            body.clear();
            continue;
        }
        QByteArray piece;
        const tl::HttpRequestParser::Status status = parser.readBody(piece, kPiece);
        TL_FUZZ_CHECK(std::size_t(piece.size()) <= kPiece);
        body += piece;
        TL_FUZZ_CHECK(std::uint64_t(body.size()) == parser.bodyRead());
        TL_FUZZ_CHECK(parser.bodyRead() <= bodyLimit + 1);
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

// How the connection's handler treats a request.
enum class Handling { readAll, answerAtOnce, readOnePiece, smallLimit, noAnswer };

// Answers the request the way `handling` says, after noting its head in `served`.
QCoro::Task<void> handle(std::shared_ptr<tl::HttpRequest> request, Handling handling,
                         std::shared_ptr<QList<QByteArray>> served) {
    served->append(describe(request->head()));
    if (handling == Handling::noAnswer) co_return;
    if (handling == Handling::smallLimit) request->setBodyLimit(16);
    int status = 200;
    try {
        if (handling != Handling::answerAtOnce) {
            for (;;) {
                QCoro::Task<QByteArray> reading = request->readBodyPiece();
                const QByteArray piece = co_await std::move(reading);
                if (piece.isEmpty() || handling == Handling::readOnePiece) break;
            }
        }
    } catch (const tl::HttpBodyTooLarge&) {
        status = 413;
    } catch (const tl::HttpConnectionClosed&) {
        co_return;
    } catch (const std::exception&) {
        status = 400;
    }
    tl::HttpResponse& response = request->response();
    response.setStatus(status);
    response.write("done");
    response.close();
}

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "http_request_fuzzer";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs what is due on the event loop, deferred deletions included.
void runDueEvents() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs what is due and adds what the connection wrote to `answers`.
void settle(int peer, QByteArray& answers) {
    runDueEvents();
    char buffer[4096];
    for (ssize_t got; (got = ::read(peer, buffer, sizeof buffer)) > 0;) answers.append(buffer, std::size_t(got));
}

// Feeds the bytes to a connection in `pieces` writes and checks what it served against what the parser read.
void serveOverSocketPair(const std::uint8_t* data, std::size_t size, std::size_t pieces, Handling handling,
                         bool peerStalls) {
    application();
    int ends[2];
    TL_FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    const int peer = ends[1];
    TL_FUZZ_CHECK(::fcntl(peer, F_SETFL, O_NONBLOCK) == 0);
    auto* socket = new QTcpSocket;
    TL_FUZZ_CHECK(socket->setSocketDescriptor(ends[0]));
    auto served = std::make_shared<QList<QByteArray>>();
    QPointer<tl::HttpConnection> connection = new tl::HttpConnection(
        socket,
        [handling, served](std::shared_ptr<tl::HttpRequest> request) {
            return handle(std::move(request), handling, served);
        },
        {}, std::chrono::hours(1), nullptr);

    QByteArray answers;
    const std::size_t pieceSize = std::max<std::size_t>(1, (size + pieces - 1) / pieces);
    for (std::size_t written = 0; written < size;) {
        const ssize_t sent = ::send(peer, data + written, std::min(pieceSize, size - written), MSG_NOSIGNAL);
        if (sent < 0 && errno != EAGAIN) break;  // the connection closed: the rest is never read
        if (sent > 0) written += std::size_t(sent);
        for (int round = 0; round < 3; ++round) settle(peer, answers);
    }
    // Whatever is due happens within a few turns once nothing more arrives.
    for (int quiet = 0; quiet < 3;) {
        const qsizetype before = answers.size() + served->size();
        settle(peer, answers);
        quiet = answers.size() + served->size() == before ? quiet + 1 : 0;
    }
    if (peerStalls && connection) {
        // The peer stays connected and silent: an idle time of nothing ends any wait for its bytes at once.
        connection->setIdleTimeout(std::chrono::milliseconds(0));
        for (int round = 0; connection && round < 100; ++round) settle(peer, answers);
        TL_FUZZ_CHECK(!connection);
    }
    ::close(peer);
    for (int round = 0; connection && round < 100; ++round) runDueEvents();
    TL_FUZZ_CHECK(!connection);

    // Served: a prefix of what the parser reads when every body is let through (the connection drains a
    // refused rest up to its limit, so no smaller limit may stop the parser first).
    const QList<QByteArray> heads = readRequests(data, size, size, tl::HttpConnection::kDrainLimit + 1024 * 1024);
    QList<QByteArray> expected;
    for (const QByteArray& seen : heads)
        if (seen.startsWith("head ")) expected << seen;
    TL_FUZZ_CHECK(served->size() <= expected.size());
    TL_FUZZ_CHECK(std::equal(served->begin(), served->end(), expected.begin()));
    // Answers: interim "100 Continue" lines and final answers, at most one per request served and a bare 400.
    TL_FUZZ_CHECK(answers.isEmpty() || answers.startsWith("HTTP/1.1 "));
    const qsizetype finals = answers.count("HTTP/1.1 ") - answers.count("HTTP/1.1 100 Continue\r\n\r\n");
    TL_FUZZ_CHECK(finals <= served->size() + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks how few bytes arrive at a time, how the connection's handler treats requests, and
    // whether the peer stays connected after its last byte.
    const std::size_t chunk = std::size_t(data[0] % 16) + 1;
    TL_FUZZ_CHECK(readRequests(data + 1, size - 1, size) == readRequests(data + 1, size - 1, chunk));
    const auto handling = static_cast<Handling>((data[0] >> 4) % 5);
    const bool peerStalls = (data[0] >> 4) / 5 % 2 == 1;
    serveOverSocketPair(data + 1, size - 1, chunk % 4 + 1, handling, peerStalls);
    return 0;
}
