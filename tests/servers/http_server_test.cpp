// The HTTP core and the routers' shared conventions, over TLS on 127.0.0.1 with real sockets.
#include "app/servers/http/http_server.h"
#include "app/core/utilities.h"
#include "app/servers/http/api_router.h"
#include "app/servers/http/local_network.h"
#include "tests/servers/http_test_support.h"
#include "tests/support/manual_time.h"
#include "tests/support/run_task.h"

#include <QTcpServer>

#include <gmock/gmock.h>

namespace tl {
namespace {

using test::RawResponse;
using test::RawTlsClient;
using ::testing::ElementsAre;
using ::testing::Pair;

Json parse(const QByteArray& body) { return Json::parse(body.toStdString()); }

// The error body that both kinds of router share; tests compare it whole, so an additional field
// would fail them.
Json apiError(const char* code, const char* message, bool retryable) {
    return Json{{"code", code}, {"message", message}, {"retryable", retryable}};
}

// Writes a request as raw bytes. A content-length is added for a body and for every POST or PUT,
// so request("POST", "/echo") announces 0. A length given in extra is left alone, which lets a
// test announce more than it sends. Each line in extra has to end with its own line break.
QByteArray request(const QByteArray& method, const QByteArray& path, const QByteArray& body = {},
                   const QByteArray& extra = {}) {
    QByteArray head = method + ' ' + path + " HTTP/1.1\r\nhost: 127.0.0.1\r\n" + extra;
    if (!extra.contains("content-length") && (!body.isEmpty() || method == "POST" || method == "PUT"))
        head += "content-length: " + QByteArray::number(body.size()) + "\r\n";
    return head + "\r\n" + body;
}

// What the streaming route saw of a body.
struct StreamSeen {
    qint64 bytes = 0;
    int pieces = 0;
    std::size_t largestPiece = 0;
    QByteArray digestInput;
    // Set when reading the body threw; the counts above then cover what came before that.
    std::optional<QString> failure;
};

// Runs a real server on a free port with a small set of routes, each standing for one way a
// handler can end: with JSON, with an exception, with a refusal, by reading a body in pieces or by
// writing one. The routes note what they saw in the members below, since the client cannot tell
// how a body was read or how far an answer got.
class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<ApiRoute> routes{
            {QStringLiteral("GET"), QStringLiteral("/ok"), ApiRoute::Match::exact,
             [](HttpRequest&) -> QCoro::Task<std::optional<Json>> {
                 co_return Json{{"ok", true}};
             }},
            {QStringLiteral("POST"), QStringLiteral("/echo"), ApiRoute::Match::exact,
             [this](HttpRequest& r) -> QCoro::Task<std::optional<Json>> {
                 // The router is created after this lambda. It is looked up through the fixture
                 // when a request arrives, and by then it is there.
                 co_return co_await router->readJsonBody(r);
             }},
            {QStringLiteral("GET"), QStringLiteral("/fail"), ApiRoute::Match::exact,
             [](HttpRequest&) -> QCoro::Task<std::optional<Json>> {
                 throw std::out_of_range("index 7 out of range");
                 // Never reached, but it makes the lambda a coroutine, so that the exception
                 // travels through the task and not out of the call itself.
                 co_return std::nullopt;
             }},
            {QStringLiteral("POST"), QStringLiteral("/refuse"), ApiRoute::Match::exact,
             [](HttpRequest&) -> QCoro::Task<std::optional<Json>> {
                 throw PhoneApiException(409, QStringLiteral("busy"), QStringLiteral("Try later"), true);
                 co_return std::nullopt;
             }},
            {QStringLiteral("PUT"), QStringLiteral("/stream/"), ApiRoute::Match::prefix,
             [this](HttpRequest& r) -> QCoro::Task<std::optional<Json>> {
                 // The tests stream 8 MiB, far more than the 65536 bytes the JSON routes take, so
                 // the route raises its limit before the first read.
                 r.setBodyLimit(32 * 1024 * 1024);
                 StreamSeen seen;
                 // Every second piece is held to the end, the others are copied and let go: the request
                 // fills pieces let go of again and must never touch the held ones.
                 QList<QByteArray> pieces;
                 try {
                     // An empty piece marks the end of the body.
                     for (QByteArray piece = co_await r.readBodyPiece(); !piece.isEmpty();
                          piece = co_await r.readBodyPiece()) {
                         seen.bytes += piece.size();
                         seen.pieces += 1;
                         seen.largestPiece = std::max(seen.largestPiece, std::size_t(piece.size()));
                         // Appending the piece itself shares its storage, while building a
                         // QByteArray from pointer and size makes a copy of its own.
                         pieces.append(seen.pieces % 2 == 0 ? piece : QByteArray(piece.constData(), piece.size()));
                     }
                 } catch (const std::exception& e) {
                     seen.failure = QString::fromUtf8(e.what());
                 }
                 for (const QByteArray& piece : pieces) seen.digestInput.append(piece.constData(), piece.size());
                 // Also set after a failure; tests that cut a connection wait for it to learn that
                 // the route has come to its end.
                 streamed = seen;
                 if (seen.failure) co_return std::nullopt;
                 co_return Json{{"bytes", seen.bytes}};
             }},
            {QStringLiteral("HEAD"), QStringLiteral("/ok"), ApiRoute::Match::exact,
             [](HttpRequest&) -> QCoro::Task<std::optional<Json>> {
                 co_return Json{{"ok", true}};
             }},
        };
        // A streamed answer of as many bytes as the path says, for GET and HEAD; "short" announces 1,000 bytes
        // and ends after 600.
        for (const char* method : {"GET", "HEAD"})
            routes.push_back({QString::fromLatin1(method), QStringLiteral("/bytes/"), ApiRoute::Match::prefix,
                              [this](HttpRequest& r) { return streamBytes(r); }});
        router = std::make_unique<ApiRouter>(ApiRouter::Kind::phone, std::move(routes));
        // Port 0 lets the system choose a free one, which the tests then ask the server for. The
        // server gets the manual time, so connections do not go idle by themselves.
        server = HttpServer::bindAnyAddress(0, test::testServerTls(), time);
        server->listen(
            [this](std::shared_ptr<HttpRequest> r) {
                // Counted before the router runs, so a test can tell that the head of its request
                // has arrived even if no answer ever follows.
                ++requestsStarted;
                return router->handle(std::move(r));
            },
            [this](QAbstractSocket::SocketError e) { router->logConnectionError(e); });
    }

    // The open connections that wait for bytes from their peer.
    int waitingConnections() const {
        int waiting = 0;
        // Connections are direct children of the server object, so the object tree gives them
        // without a hook in the server made for tests.
        for (const HttpConnection* connection : server->findChildren<HttpConnection*>(Qt::FindDirectChildrenOnly))
            waiting += connection->isOpen() && connection->isWaitingForPeer();
        return waiting;
    }

    // Answers still going out end while the fixture's members they write to are still there.
    void TearDown() override { server->close(); }

    // Writes its answer itself, in pieces of up to kPiece bytes, and so has no JSON to return. The
    // part of the path after the seven characters of "/bytes/" gives the length: "/bytes/5000"
    // announces and sends 5000 bytes. For HEAD the length is announced but the loop has nothing to
    // do.
    QCoro::Task<std::optional<Json>> streamBytes(HttpRequest& r) {
        const QString what = r.path().mid(7);
        const bool cutShort = what == QStringLiteral("short");
        const qint64 length = cutShort ? 1000 : what.toLongLong();
        r.response().setHeader("content-type", "application/octet-stream");
        r.response().beginBody(std::uint64_t(length));
        try {
            const qint64 end = cutShort ? 600 : (r.method() == QStringLiteral("HEAD") ? 0 : length);
            for (qint64 at = 0; at < end; at += kPiece) {
                const QByteArray piece = pattern(at, std::min(kPiece, end - at));
                co_await r.response().writeBody(piece);
                // Moved on only after the write was let through, so it shows how far the sender
                // has got; a client that does not read makes it stand still.
                sentOut = at + piece.size();
            }
        } catch (const std::exception& e) {
            // Kept for the test instead of passed to the router, as the head of the answer has
            // been begun and an error body could no longer replace it.
            streamFailure = QString::fromUtf8(e.what());
        }
        // Reached after a failure as well. In the "short" case this closes the answer 400 bytes
        // before its announced end.
        r.response().close();
        co_return std::nullopt;
    }

    // Each byte depends on its offset in the whole answer, so pieces made one by one join to the
    // same bytes as one large call. The values repeat every 251 bytes, and 256 KiB is no multiple
    // of that, so a piece lost or out of place changes the content.
    static QByteArray pattern(qint64 from, qint64 size) {
        QByteArray bytes(size, Qt::Uninitialized);
        // Through the pointer: QByteArray's operator[] checks for sharing on every byte, which dominates the
        // time of the large answers in a sanitizer build.
        char* out = bytes.data();
        for (qint64 i = 0; i < size; ++i) out[i] = char((from + i) * 7 % 251);
        return bytes;
    }

    static constexpr qint64 kPiece = 256 * 1024;
    // The connections' idle times run on it, and pass only when a test lets them.
    std::shared_ptr<test::ManualTime> time = std::make_shared<test::ManualTime>();
    int requestsStarted = 0;
    std::unique_ptr<ApiRouter> router;
    // Declared after the router and therefore destroyed before it, as the server's callbacks use
    // the router.
    std::unique_ptr<HttpServer> server;
    std::optional<StreamSeen> streamed;
    // Shared by all streamed answers of a test; with several at once it tells that one of them
    // moved, not which.
    qint64 sentOut = 0;
    std::optional<QString> streamFailure;
};

TEST(LocalNetwork, AcceptsLoopbackLinkLocalPrivateAndUniqueLocalAddressesOnly) {
    const std::vector<std::pair<const char*, bool>> cases{
        {"127.0.0.1", true},
        {"127.255.0.9", true},
        {"::1", true},
        {"169.254.10.1", true},
        {"fe80::1", true},
        {"febf::1", true},
        {"10.1.2.3", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"192.168.1.20", true},
        {"fd12::1", true},
        {"fc00::1", true},
        {"::ffff:192.168.1.20", true},
        {"::ffff:10.0.0.2", true},
        {"172.15.0.1", false},
        {"172.32.0.1", false},
        {"8.8.8.8", false},
        {"100.64.0.1", false},
        {"203.0.113.5", false},
        {"2001:db8::1", false},
        {"fec0::1", false},
        {"::ffff:8.8.8.8", false},
        {"::", false},
        {"0.0.0.0", false},
        {"192.169.0.1", false},
    };
    for (const auto& [text, local] : cases)
        EXPECT_EQ(isLocalNetworkAddress(QHostAddress(QString::fromLatin1(text))), local) << text;
    // A null address is refused too, so a peer whose address could not be determined does not
    // count as local.
    EXPECT_FALSE(isLocalNetworkAddress(QHostAddress()));
}

// The router run on a request that did not come through a socket, so that any peer address can be tried.
RawResponse routeDirectly(const ApiRouter& router, const char* from, const QByteArray& method, const QByteArray& path) {
    HttpRequestHead head;
    head.method = method;
    head.target = path;
    std::optional<QHostAddress> address;
    if (from) address = QHostAddress(QString::fromLatin1(from));
    // There is no connection behind this request, so the answer is read from the response object
    // and not from a socket.
    auto request = std::make_shared<HttpRequest>(head, address, QPointer<HttpConnection>());
    test::runTask(router.handle(request));
    RawResponse response;
    response.status = request->response().status();
    response.body = request->response().body();
    // Only these four headers are copied; the result has no others, even if the router set them.
    for (const char* name : {"content-type", "cache-control", "x-content-type-options", "referrer-policy"})
        if (auto value = request->response().header(name)) response.headers.append({name, *value});
    return response;
}

// Makes a route that answers with the same JSON each time. The coroutine reads the value from the
// closure, so the handler has to live until its task has ended; here the router holds it.
ApiHandler answering(Json value) {
    return [value](HttpRequest&) -> QCoro::Task<std::optional<Json>> { co_return value; };
}

// Sends the same request from foreign and from local peers. The route itself would answer each of
// them, so a 403 can only come from the check in front of it.
TEST(ApiRouterTest, RefusesPeersOffTheLocalNetworkWithTheSharedBodyAndOneRecord) {
    const ApiRouter phone(ApiRouter::Kind::phone, {{QStringLiteral("GET"), QStringLiteral("/v1/devices"),
                                                    ApiRoute::Match::exact, answering(Json::object())}});
    // The cast is needed because the list would otherwise mix two types, and a peer without an
    // address belongs among those refused.
    for (const char* from : {"203.0.113.5", "8.8.8.8", "2001:db8::1", static_cast<const char*>(nullptr)}) {
        const RawResponse response = routeDirectly(phone, from, "GET", "/v1/devices");
        EXPECT_EQ(response.status, 403);
        EXPECT_EQ(parse(response.body), apiError("forbidden_network", "LAN only", false));
        EXPECT_EQ(response.header("content-type"), QByteArray("application/json; charset=utf-8"));
        // The phone router does not set this header; the browser router does, as the next test
        // shows.
        EXPECT_EQ(response.header("cache-control"), std::nullopt);
    }
    const QList<LogRecord> records = test::loggedRecords(QStringLiteral("server"));
    ASSERT_EQ(records.size(), 4);
    EXPECT_EQ(records[0].message, QStringLiteral("refused"));
    EXPECT_EQ(records[0].level, LogLevel::warning);
    // The values are all logged as text, the status included.
    EXPECT_THAT(records[0].data, ElementsAre(Pair(QStringLiteral("method"), QStringLiteral("GET")),
                                             Pair(QStringLiteral("path"), QStringLiteral("/v1/devices")),
                                             Pair(QStringLiteral("status"), QStringLiteral("403")),
                                             Pair(QStringLiteral("code"), QStringLiteral("forbidden_network")),
                                             Pair(QStringLiteral("message"), QStringLiteral("LAN only")),
                                             Pair(QStringLiteral("from"), QStringLiteral("203.0.113.5"))));
    // Without an address the record leaves "from" out.
    EXPECT_EQ(records[3].data.size(), 5u);

    for (const char* from : {"127.0.0.1", "::1", "169.254.10.1", "::ffff:192.168.1.20", "fd12::1"})
        EXPECT_EQ(routeDirectly(phone, from, "GET", "/v1/devices").status, 200) << from;
}

// Checks what sets the browser router apart: three additional headers, and no special treatment of
// PhoneApiException.
TEST(ApiRouterTest, BrowserAnswersCarryTheSecurityHeadersAndTreatPhoneRefusalsAsFailures) {
    const ApiRouter browser(
        ApiRouter::Kind::browser,
        {{QStringLiteral("GET"), QStringLiteral("/api/items/"), ApiRoute::Match::prefix, answering(Json{{"n", 1}})},
         {QStringLiteral("GET"), QStringLiteral("/api/phone"), ApiRoute::Match::exact,
          [](HttpRequest&) -> QCoro::Task<std::optional<Json>> {
              throw PhoneApiException(409, QStringLiteral("busy"), QStringLiteral("Try later"), false);
              co_return std::nullopt;
          }}});
    const RawResponse item = routeDirectly(browser, "192.168.1.4", "GET", "/api/items/YWIKeA?size=2");
    EXPECT_EQ(item.status, 200);
    EXPECT_EQ(parse(item.body), Json({{"n", 1}}));
    // The prefix route is "/api/items/", so a path that stops before the s and the slash matches
    // nothing.
    const RawResponse missing = routeDirectly(browser, "192.168.1.4", "GET", "/api/item");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(parse(missing.body), apiError("not_found", "No such endpoint", false));
    // The exception asks for 409, "busy" and no retry. This router treats it like any other
    // exception, so it becomes a 500 that may be retried, and just the message survives.
    const RawResponse phoneKind = routeDirectly(browser, "192.168.1.4", "GET", "/api/phone");
    EXPECT_EQ(phoneKind.status, 500);
    EXPECT_EQ(parse(phoneKind.body), apiError("internal", "Try later", true));
    for (const RawResponse& response : {item, missing, phoneKind}) {
        EXPECT_EQ(response.header("x-content-type-options"), QByteArray("nosniff"));
        EXPECT_EQ(response.header("referrer-policy"), QByteArray("no-referrer"));
        EXPECT_EQ(response.header("cache-control"), QByteArray("no-store"));
    }
    // Refused before the local-network check passed: no security headers.
    const RawResponse foreign = routeDirectly(browser, "203.0.113.5", "GET", "/api/items/x");
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.header("x-content-type-options"), std::nullopt);
    // One record each for the 404, the 500 and the 403; the successful answer is not logged.
    EXPECT_EQ(test::loggedRecords(QStringLiteral("web")).size(), 3);
}

// Sends eight requests one after another over a single connection, so it also shows that a
// refusal, even of a body that is too large, leaves the connection fit for the next request.
TEST_F(HttpServerTest, AnswersTheSharedErrorFormsOverTls) {
    RawTlsClient client(server->port());
    struct Case {
        QByteArray raw;
        int status;
        Json body;
    };
    // The size case has 65537 bytes, one more than the limit. The failing route's own exception
    // text appears in the 500 answer, and invalid UTF-8 is told apart from JSON that is not an
    // object.
    const std::vector<Case> cases{
        {request("GET", "/nothing?token=secret"), 404, apiError("not_found", "No such endpoint", false)},
        {request("POST", "/echo", "[]"), 400, apiError("bad_request", "Expected a JSON object", false)},
        {request("POST", "/echo", "{\"a\":\xff}"), 400, apiError("bad_request", "Invalid UTF-8", false)},
        {request("POST", "/echo", QByteArray(65537, ' ')), 413, apiError("bad_request", "Body too large", false)},
        {request("GET", "/fail"), 500, apiError("internal", "index 7 out of range", true)},
        {request("POST", "/refuse", "{}"), 409, apiError("busy", "Try later", true)},
        {request("POST", "/echo", "{\"k\":[1,2]}"), 200, Json{{"k", {1, 2}}}},
    };
    for (const Case& c : cases) {
        client.send(c.raw);
        const RawResponse response = client.read();
        EXPECT_EQ(response.status, c.status) << c.raw.left(40).toStdString();
        EXPECT_EQ(parse(response.body), c.body) << c.raw.left(40).toStdString();
        EXPECT_EQ(response.header("content-type"), QByteArray("application/json; charset=utf-8"));
    }
    // An empty body is a format error with the parser's own message.
    client.send(request("POST", "/echo"));
    const RawResponse empty = client.read();
    EXPECT_EQ(empty.status, 400);
    // Only the code is compared, because the message is the parser's and not fixed here.
    EXPECT_EQ(parse(empty.body)["code"], "bad_request");

    const QList<LogRecord> records = test::loggedRecords(QStringLiteral("server"));
    QStringList messages;
    for (const LogRecord& record : records) messages << record.message;
    // Seven records for eight requests, as the one success leaves none. The fifth is the
    // exception, which is logged as an error with method and path in its message.
    EXPECT_EQ(messages,
              QStringList({"refused", "refused", "refused", "refused", "GET /fail failed", "refused", "refused"}));
    // Paths are logged without their query.
    EXPECT_THAT(records[0].data[1], Pair(QStringLiteral("path"), QStringLiteral("/nothing")));
    // The token from the first request's query must not turn up in any value of any record.
    for (const LogRecord& record : records)
        for (const auto& [key, value] : record.data) EXPECT_FALSE(value.contains(QStringLiteral("secret")));
    EXPECT_EQ(records[4].level, LogLevel::error);
}

TEST_F(HttpServerTest, AcceptsAJsonBodyOfExactlyTheLimit) {
    RawTlsClient client(server->port());
    // The text around the x takes 8 bytes, 6 in front and 2 behind, so the body has exactly 65536.
    // One byte more is refused with 413 in the test above.
    QByteArray body = "{\"p\":\"" + QByteArray(65536 - 8, 'x') + "\"}";
    ASSERT_EQ(body.size(), 65536);
    client.send(request("POST", "/echo", body));
    EXPECT_EQ(client.read().status, 200);
}

// Uploads 8 MiB twice and then a chunked body over the same connection, so leftovers of one body
// would spoil the next request.
TEST_F(HttpServerTest, StreamsALargeBodyPieceByPieceOnAKeptAliveConnection) {
    RawTlsClient client(server->port());
    QByteArray body(8 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < body.size(); ++i) body[i] = char(i * 7 % 251);
    for (const QByteArray& extra : {QByteArray(), QByteArray("expect: 100-continue\r\n")}) {
        // Cleared in each round, so that the checks cannot pass on the results of the round
        // before.
        streamed.reset();
        if (extra.isEmpty()) {
            client.send(request("PUT", "/stream/a", body));
        } else {
            // The client holds the body back until the server asks for it.
            client.send(request("PUT", "/stream/a", {}, extra + "content-length: 8388608\r\n"));
            ASSERT_TRUE(client.readContinue());
            client.send(body);
        }
        const RawResponse response = client.read();
        ASSERT_EQ(response.status, 200);
        EXPECT_EQ(parse(response.body), Json({{"bytes", body.size()}}));
        ASSERT_TRUE(streamed);
        // A lower bound only: no piece is larger than kPieceSize, so at least this many are
        // needed, and smaller pieces may make it more.
        EXPECT_GE(streamed->pieces, int(body.size() / qsizetype(HttpRequest::kPieceSize)));
        EXPECT_LE(streamed->largestPiece, HttpRequest::kPieceSize);
        // The route joined the pieces after the last read, so a held piece that had been
        // overwritten meanwhile would change the digest.
        EXPECT_EQ(sha256Hex(streamed->digestInput), sha256Hex(body));
    }
    // A chunked body reads the same.
    client.send(
        "PUT /stream/b HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n"
        "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    // The chunk sizes are hexadecimal: 5 bytes of "hello" and 6 of " world" make 11, and none of
    // the framing may reach the route.
    EXPECT_EQ(parse(client.read().body), Json({{"bytes", 11}}));
    EXPECT_EQ(streamed->digestInput, QByteArray("hello world"));
    EXPECT_TRUE(client.isConnected());
}

TEST_F(HttpServerTest, ARefusedBodyNeverReadsAsTheNextRequest) {
    RawTlsClient client(server->port());
    // The body looks like a request of its own; it must be dropped, not served.
    const QByteArray smuggled = request("GET", "/fail");
    // Both requests go out in one send, so the second is already there while the first one's body
    // is dropped. If that body were parsed, the second answer would be the 500 of /fail.
    client.send(request("POST", "/refuse", smuggled) + request("GET", "/ok"));
    EXPECT_EQ(client.read().status, 409);
    const RawResponse next = client.read();
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(parse(next.body), Json({{"ok", true}}));
    // One record, for the refusal. A served /fail would have left another.
    EXPECT_TRUE(test::loggedRecords(QStringLiteral("server")).size() == 1);

    // A body the route refused while it was still waiting for "100 Continue": the connection closes instead.
    client.send(request("POST", "/refuse", {}, "expect: 100-continue\r\ncontent-length: 10\r\n"));
    const RawResponse refused = client.read();
    EXPECT_EQ(refused.status, 409);
    // The client has not been told to send its ten bytes, so the server cannot know whether the
    // next bytes would be that body or a new request.
    EXPECT_EQ(refused.header("connection"), QByteArray("close"));
    EXPECT_TRUE(client.waitForDisconnect());
}

TEST_F(HttpServerTest, ARefusedBodyBeyondTheDrainLimitClosesTheConnection) {
    RawTlsClient client(server->port());
    // 17,000,000 bytes are announced and 64 KiB sent. A small refused body is read and dropped to
    // save the connection, but for one of this size closing is the way out.
    client.send(request("POST", "/refuse", {}, "content-length: 17000000\r\n") + QByteArray(64 * 1024, 'x'));
    const RawResponse refused = client.read();
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.header("connection"), QByteArray("close"));
    EXPECT_TRUE(client.waitForDisconnect());
}

// 10001 in hexadecimal is 65537, one byte over the JSON limit. A chunked body has no length in its
// head, so the limit has to take effect while the chunks are read. The 200 at the end shows that
// the rest was dropped and the next request found.
TEST_F(HttpServerTest, AnOversizedChunkedBodyIsRefusedWithoutReadingIt) {
    RawTlsClient client(server->port());
    client.send("POST /echo HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n10001\r\n" +
                QByteArray(0x10001, 'x') + "\r\n0\r\n\r\n" + request("GET", "/ok"));
    EXPECT_EQ(client.read().status, 413);
    EXPECT_EQ(client.read().status, 200);
}

// Covers a line that is no request, two lengths that contradict each other and a head that is too
// long. After each of them the server cannot tell where a next request would begin, so every case
// needs a connection of its own.
TEST_F(HttpServerTest, MalformedRequestsGet400AndLoseTheConnection) {
    for (const QByteArray& raw :
         {QByteArray("GARBAGE\r\n\r\n"),
          QByteArray("POST /echo HTTP/1.1\r\ncontent-length: 3\r\ncontent-length: 4\r\n\r\nabcd"),
          QByteArray("GET /ok HTTP/1.1\r\nx: " + QByteArray(20000, 'a') + "\r\n\r\n")}) {
        RawTlsClient client(server->port());
        client.send(raw);
        EXPECT_EQ(client.read().status, 400);
        EXPECT_TRUE(client.waitForDisconnect());
    }
}

TEST_F(HttpServerTest, ClosesConnectionsThatStayIdle) {
    // This connection has been served and waits for its next request, while the second one below
    // never sends anything; the same idle time must end both.
    RawTlsClient served(server->port());
    served.send(request("GET", "/ok"));
    EXPECT_EQ(served.read().status, 200);
    // Applies to the connection open already and to the next one.
    server->setIdleTimeout(std::chrono::milliseconds(50));
    RawTlsClient silent(server->port());
    // Both must be waiting before the time moves, since the 50 milliseconds count from the
    // beginning of the wait.
    ASSERT_TRUE(test::processEventsUntil([&] { return waitingConnections() == 2; }));
    time->advance(std::chrono::milliseconds(49));
    EXPECT_EQ(waitingConnections(), 2);
    time->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(served.waitForDisconnect());
    EXPECT_TRUE(silent.waitForDisconnect());
}

// A peer that stops sending inside a request holds its connection no longer than one that sends nothing at all:
// a body the route reads, a body the route streams and a body left to be drained after a refusal.
TEST_F(HttpServerTest, EveryWaitForThePeersBytesEndsAfterTheIdleTime) {
    server->setIdleTimeout(std::chrono::milliseconds(100));
    // A status of 0 means that no answer is read, because the route is still in the middle of the
    // body when the connection ends.
    const struct {
        const char* what;
        QByteArray sent;
        int status;  // the answer that comes before the connection ends, if any
        bool streamed;
    } cases[] = {
        {"a JSON body cut short", request("POST", "/echo", {}, "content-length: 100\r\n") + "{\"a\":", 0, false},
        {"a streamed body cut short",
         request("PUT", "/stream/a", {}, "content-length: 1000000\r\n") + QByteArray(1000, 'x'), 0, true},
        {"a refused body that never comes", request("POST", "/refuse", {}, "content-length: 100\r\n") + "12345",
         409, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        streamed.reset();
        // Taken before the client connects. The connection also waits for its peer before a
        // request arrives, so the waiting count alone would not show that the request has begun.
        const int started = requestsStarted;
        RawTlsClient client(server->port());
        client.send(c.sent);
        if (c.status != 0) {
            EXPECT_EQ(client.read().status, c.status);
        }
        // Inside the request, the connection waits for the rest.
        ASSERT_TRUE(
            test::processEventsUntil([&] { return requestsStarted == started + 1 && waitingConnections() == 1; }));
        // One millisecond short of the limit the connection must still be waiting; the next one
        // ends it.
        time->advance(std::chrono::milliseconds(99));
        EXPECT_EQ(waitingConnections(), 1);
        time->advance(std::chrono::milliseconds(1));
        EXPECT_TRUE(client.waitForDisconnect());
        // The next case counts on exactly one waiting connection, so this one has to be gone
        // first.
        EXPECT_TRUE(test::processEventsUntil([&] { return server->openConnections() == 0; }));
        if (c.streamed) {
            ASSERT_TRUE(streamed.has_value());
            // The route learns of the end as an exception from its read, so a body cut short
            // cannot be taken for a complete one.
            EXPECT_EQ(streamed->failure, QStringLiteral("connection closed"));
        }
    }
}

// More connections than the limits allow: a new one takes the place of the one that has waited longest for its
// peer; when every connection is busy, the new one is closed at once and the rest go on.
TEST_F(HttpServerTest, AConnectionBeyondTheLimitsTakesThePlaceOfOneThatWaits) {
    // Only the limits end a waiting connection here: the idle time does not pass.
    server->setConnectionLimits({.total = 8, .perAddress = 3});
    const auto served = [&] { return server->findChildren<HttpConnection*>(Qt::FindDirectChildrenOnly).size(); };
    std::vector<std::unique_ptr<RawTlsClient>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<RawTlsClient>(server->port()));
        // Waiting after each client fixes the order in which the connections were accepted, and
        // with it which one has waited longest.
        ASSERT_TRUE(test::processEventsUntil([&] { return served() == i + 1; }));
    }
    // One that sent half a request waits for its peer too.
    waiting[1]->send("GET /ok HTTP/1.1\r\n");
    // Each newcomer takes the place of the oldest waiting connection, and then waits for its next request itself.
    std::vector<std::unique_ptr<RawTlsClient>> newcomers;
    // Newcomer 0 replaces waiting client 0, newcomer 1 replaces client 1, and so on. A newcomer
    // that was served waits as well, but for a shorter time than the old clients still there, so
    // it is not the one to go.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        newcomers.push_back(std::make_unique<RawTlsClient>(server->port()));
        EXPECT_TRUE(waiting[i]->waitForDisconnect());
        newcomers.back()->send(request("GET", "/ok"));
        EXPECT_EQ(newcomers.back()->read().status, 200);
        for (std::size_t later = i + 1; later < 3; ++later) EXPECT_TRUE(waiting[later]->isConnected());
    }
    // The second half needs an empty server, or idle connections would be there to make room.
    newcomers.clear();
    ASSERT_TRUE(test::processEventsUntil([&] { return server->openConnections() == 0; }));

    // Three answers that go out as slowly as their clients read (not at all) keep their connections busy.
    std::vector<std::unique_ptr<RawTlsClient>> busy;
    for (int i = 0; i < 3; ++i) {
        busy.push_back(std::make_unique<RawTlsClient>(server->port()));
        // The client never reads, so its small buffer fills up and the server's answer of
        // 100,000,000 bytes comes to a halt. Such a connection waits for room to send and not for
        // bytes from its peer, so it must not be replaced.
        busy.back()->socket().setReadBufferSize(4096);
        busy.back()->send(request("GET", "/bytes/100000000"));
    }
    ASSERT_TRUE(test::processEventsUntil([&] { return sentOut > 0 && server->openConnections() == 3; }));
    // A bare socket, because here the handshake is not meant to succeed. Verification is off so
    // that the test certificate cannot be the reason for the disconnect.
    QSslSocket refused;
    refused.setPeerVerifyMode(QSslSocket::VerifyNone);
    refused.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server->port());
    EXPECT_TRUE(test::processEventsUntil([&] { return refused.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_FALSE(refused.isEncrypted());
    EXPECT_EQ(server->openConnections(), 3);
    for (const auto& client : busy) EXPECT_TRUE(client->isConnected());
}

// A route suspended in a read must be woken when the server drops its connections. Were it left
// suspended, streamed would stay empty and the wait below would fail.
TEST_F(HttpServerTest, DroppingConnectionsEndsABodyBeingRead) {
    RawTlsClient client(server->port());
    client.send(request("PUT", "/stream/a", {}, "content-length: 1000000\r\n") + QByteArray(1000, 'x'));
    // The route is reading; nothing more comes from the client.
    ASSERT_TRUE(test::processEventsUntil([&] { return server->findChildren<HttpConnection*>().size() == 1; }));
    // Another turn of the event loop before the drop, as the check above sees the connection and
    // not yet the route's read.
    QCoreApplication::processEvents();
    server->dropConnections();
    ASSERT_TRUE(test::processEventsUntil([&] { return streamed.has_value(); }));
    EXPECT_EQ(streamed->failure, QStringLiteral("connection closed"));
    EXPECT_TRUE(client.waitForDisconnect());
}

// Checks that writeBody holds the route back while the client does not read. Otherwise a large
// answer would pile up in the server's memory.
TEST_F(HttpServerTest, AStreamedAnswerGoesOutAsFastAsTheClientReads) {
    RawTlsClient client(server->port());
    // More than the kernel's buffers of both ends can hold, so a sender that does not wait would be done at once.
    const qint64 length = 64 * 1024 * 1024;
    client.socket().setReadBufferSize(64 * 1024);
    client.send(request("GET", "/bytes/" + QByteArray::number(length)));
    ASSERT_TRUE(test::processEventsUntil([&] { return sentOut > 0; }));
    // Gives a sender that does not wait many chances to go on; with the client's buffer full, less
    // than half of the answer may have been let through.
    for (int i = 0; i < 500; ++i) QCoreApplication::processEvents();
    EXPECT_LT(sentOut, length / 2);

    // In Qt a size of 0 means no limit, so from here on the client takes everything and the answer
    // can finish.
    client.socket().setReadBufferSize(0);
    const RawResponse response = client.read();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("content-length"), QByteArray::number(length));
    EXPECT_EQ(response.header("content-type"), QByteArray("application/octet-stream"));
    ASSERT_EQ(response.body.size(), length);
    // Digests keep a failure message short; the bodies are 64 MiB each.
    EXPECT_EQ(sha256Hex(response.body), sha256Hex(pattern(0, length)));
    EXPECT_EQ(streamFailure, std::nullopt);
    // The connection stays usable.
    client.send(request("GET", "/ok"));
    EXPECT_EQ(client.read().status, 200);
}

TEST_F(HttpServerTest, AnswersToHeadRequestsCarryTheLengthAndNoBody) {
    RawTlsClient client(server->port());
    // Four requests go out at once, so the answers arrive back to back and a stray body byte would
    // shift every one after it.
    client.send(request("HEAD", "/ok") + request("HEAD", "/bytes/5000") + request("HEAD", "/nothing") +
                request("GET", "/bytes/3"));
    // The argument tells the client to expect no body in spite of the length in the head.
    const RawResponse whole = client.read(false);
    EXPECT_EQ(whole.status, 200);
    // The length is that of the JSON a GET would have received, although none of it is sent.
    EXPECT_EQ(whole.header("content-length"), QByteArray::number(qsizetype(jsonBytes(Json{{"ok", true}}).size())));
    const RawResponse streamedHead = client.read(false);
    EXPECT_EQ(streamedHead.status, 200);
    EXPECT_EQ(streamedHead.header("content-length"), QByteArray("5000"));
    EXPECT_EQ(client.read(false).status, 404);
    // Had any of them carried a body, it would read as the head of this answer.
    const RawResponse next = client.read();
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, pattern(0, 3));
}

// The head promises 1000 bytes and 600 follow. Anything sent after that would count as part of the
// missing 400, so the connection has to end and the second request stays without an answer.
TEST_F(HttpServerTest, AStreamedAnswerCutShortEndsTheConnectionAfterItsBytes) {
    RawTlsClient client(server->port());
    client.send(request("GET", "/bytes/short") + request("GET", "/ok"));
    QByteArray received;
    // Read straight from the socket, since the announced length will not be reached and the end of
    // the connection is what ends this answer.
    ASSERT_TRUE(test::processEventsUntil([&] {
        received += client.socket().readAll();
        return client.socket().state() == QAbstractSocket::UnconnectedState;
    }));
    // Picks up what may have arrived together with the disconnect.
    received += client.socket().readAll();
    const qsizetype bodyStart = received.indexOf("\r\n\r\n") + 4;
    EXPECT_TRUE(received.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(received.left(bodyStart).contains("Content-Length: 1000\r\n"));
    // The 600 bytes that were written, and nothing of the request behind it.
    EXPECT_EQ(received.mid(bodyStart), pattern(0, 600));
}

// Holds a port and asks for it in both ways. bindAnyAddress reports the conflict, while
// bindPreferredPort moves to another port, but for socket errors only.
TEST(HttpServerBinding, FallsBackToAFreePortAndPassesOtherErrorsOn) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, 0));
    EXPECT_THROW(HttpServer::bindAnyAddress(holder.serverPort(), std::nullopt), SocketBindError);
    const std::unique_ptr<HttpServer> server = HttpServer::bindPreferredPort(holder.serverPort(), std::nullopt);
    EXPECT_NE(server->port(), 0);
    EXPECT_NE(server->port(), holder.serverPort());
    // A TLS configuration without a certificate is no socket error: it reaches the caller.
    EXPECT_THROW(HttpServer::bindPreferredPort(holder.serverPort(), QSslConfiguration()), std::invalid_argument);
}

TEST(HttpServerBinding, ServesIPv4AndIPv6ClientsOnOneSocket) {
    // Without a TLS configuration the server speaks plain HTTP, so ordinary sockets can serve as
    // clients.
    const std::unique_ptr<HttpServer> server = HttpServer::bindAnyAddress(0, std::nullopt);
    const ApiRouter router(ApiRouter::Kind::browser, {{QStringLiteral("GET"), QStringLiteral("/ok"),
                                                       ApiRoute::Match::exact, answering(Json::object())}});
    server->listen([&router](std::shared_ptr<HttpRequest> r) { return router.handle(std::move(r)); }, {});
    // The server is bound once, before the loop, so both address families must reach the same
    // listening socket.
    for (const QHostAddress& address :
         {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        QTcpSocket socket;
        socket.connectToHost(address, server->port());
        ASSERT_TRUE(test::processEventsUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
        socket.write(request("GET", "/ok"));
        QByteArray answer;
        // The answer may come in several parts. The JSON body "{}" is its end, so the wait is over
        // when these two characters have arrived.
        ASSERT_TRUE(test::processEventsUntil([&] {
            answer += socket.readAll();
            return answer.endsWith("{}");
        }));
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n"));
    }
}

TEST(DescribeConnectionError, NamesTheKindOfFailure) {
    EXPECT_EQ(describeConnectionError(QAbstractSocket::SslHandshakeFailedError), QStringLiteral("handshake"));
    EXPECT_EQ(describeConnectionError(QAbstractSocket::SslInternalError), QStringLiteral("tls"));
    EXPECT_EQ(describeConnectionError(QAbstractSocket::NetworkError), QStringLiteral("socket -"));
}

// Separates three outcomes: a range, a value that is no single plain range and gives nullopt, and
// a number too large, which throws.
TEST(ParseByteRange, ReadsOneRangeOfDigitsOnly) {
    using R = ByteRangeRequest;
    EXPECT_EQ(parseByteRange("bytes=0-99"), (R{0, 99}));
    EXPECT_EQ(parseByteRange("bytes=100-"), (R{100, std::nullopt}));
    EXPECT_EQ(parseByteRange("bytes=-500"), (R{std::nullopt, 500}));
    // With both numbers missing the form still matches; the result has two empty ends, which the
    // caller must be ready for.
    EXPECT_EQ(parseByteRange("bytes=-"), (R{}));
    // The unit is case-sensitive and neither spaces nor a trailing line break are tolerated. The
    // bytes d9 a1 are an Arabic digit in UTF-8, which a check for digits in the Unicode sense
    // would let through.
    for (const char* value : {"bytes=0-1,5-6", "bytes= 0-1", "Bytes=0-1", "bytes=0-1 ", "bytes=a-1", "items=0-1", "",
                              "bytes=\xd9\xa1-2", "bytes=0-1\n", "bytes=-5\n", "bytes=\n"})
        EXPECT_EQ(parseByteRange(value), std::nullopt) << value;
    // The largest signed 64-bit number is still accepted; one more, in the next list, is an
    // overflow.
    EXPECT_EQ(parseByteRange("bytes=9223372036854775807-"), (R{INT64_MAX, std::nullopt}));
    for (const char* value :
         {"bytes=9223372036854775808-", "bytes=-9223372036854775808", "bytes=0-18446744073709551616"})
        EXPECT_THROW(parseByteRange(value), FormatError) << value;
}

// Checks how a parameter is looked up in the query of the raw request target, decoding included.
TEST(HttpRequestQuery, FindsTheFirstParameterOfANameDecoded) {
    const auto valueIn = [](const char* target, const char* name) {
        HttpRequestHead head;
        head.method = "GET";
        head.target = target;
        return HttpRequest(head, std::nullopt, {}).queryValue(QString::fromLatin1(name));
    };
    EXPECT_EQ(valueIn("/x?since=5&limit=10", "limit"), QStringLiteral("10"));
    EXPECT_EQ(valueIn("/x?a=1&a=2", "a"), QStringLiteral("1"));
    // A plus sign stands for a space, while %2B is a real plus; the two bytes C3 A9 decode to one
    // character.
    EXPECT_EQ(valueIn("/x?n=a+b%20c%2B%C3%A9", "n"), QStringLiteral("a b c+\u00e9"));
    // A name without an equals sign has an empty value, just like "b=". That differs from nullopt,
    // which means the name is not there.
    EXPECT_EQ(valueIn("/x?flag&b=", "flag"), QString());
    EXPECT_EQ(valueIn("/x?flag&b=", "b"), QString());
    // Names must match whole; the beginning of one is not enough.
    EXPECT_EQ(valueIn("/x?since=1", "sinc"), std::nullopt);
    EXPECT_EQ(valueIn("/x", "since"), std::nullopt);
    // Names are decoded before they are compared: %73 is the letter s.
    EXPECT_EQ(valueIn("/x?%73ince=3", "since"), QStringLiteral("3"));
}

// Checks the full unsigned 64-bit range. The largest value passes, and one more throws instead of
// wrapping around to 0.
TEST(ParseRequestInteger, DetectsOverflowAsAFormatError) {
    EXPECT_EQ(parseRequestInteger(u"18446744073709551615", QStringLiteral("n")), UINT64_MAX);
    // Leading zeros are allowed and do not make the number octal.
    EXPECT_EQ(parseRequestInteger(u"0042", QStringLiteral("n")), 42u);
    // Apart from the two overflows these are an empty text, signs and a trailing space; none of
    // them is skipped or taken as 0.
    for (const char16_t* text : {u"18446744073709551616", u"99999999999999999999", u"", u"-1", u"1 ", u"+1"})
        EXPECT_THROW(parseRequestInteger(text, QStringLiteral("n")), FormatError);
    // The third argument is the largest value allowed, and going beyond it is reported like an
    // overflow.
    EXPECT_THROW(parseRequestInteger(u"101", QStringLiteral("n"), 100), FormatError);
}

}  // namespace
}  // namespace tl
