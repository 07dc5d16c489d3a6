// The phone server over TLS on 127.0.0.1: the handshake, the bearer token on every route that needs it,
// pairing by the QR code's one-time code and by discovery with the desktop user's approval, a paired
// phone's own record, and the private-space routes.
#include "app/database/store/library_store_resources.h"
#include "app/model/item_id_token.h"
#include "tests/servers/server_host_fixture.h"
#include "tests/support/manual_time.h"

#include <gmock/gmock.h>

namespace tl {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using test::JsonAnswer;
using test::PhoneClient;
using test::runTask;
using test::TestPhone;

using PhoneApiTest = test::ServerHostFixture;

TEST_F(PhoneApiTest, InfoNeedsNoTokenAndLeavesOutAnUnknownVersion) {
    appVersion.reset();
    start();
    PhoneClient client(port());
    const JsonAnswer info = client.request("GET", "/v1/info");
    EXPECT_EQ(info.status, 200);
    // The text is compared, not the parsed object, so the key order counts too, and an app_version
    // key with any value would fail.
    EXPECT_EQ(info.body.dump(), "{\"desktop_id\":\"" + toStd(test::testIdentity().desktopId) +
                                    "\",\"desktop_name\":\"Desk\",\"protocol_min\":1,\"protocol_max\":1}");
    // A known path with the wrong method gets the same 404 as an unknown path, not a 405.
    expectRefusal(client.request("POST", "/v1/info"), 404, "not_found", "No such endpoint");
    expectRefusal(client.request("GET", "/v1/nothing"), 404, "not_found", "No such endpoint");
}

TEST_F(PhoneApiTest, EveryRouteForPairedPhonesRefusesMissingMalformedUnknownAndRevokedTokens) {
    start();
    const QString token = pairByQr(TestPhone{QStringLiteral("phone-1")});
    // The second phone pairs for real and is then removed, so its token was valid once. That is a
    // different case from a random token no phone ever had, yet both must be refused with the same
    // words.
    const QString revoked = pairByQr(TestPhone{QStringLiteral("phone-2")});
    runTask(host->removeDevice(QStringLiteral("phone-2")));

    // The message separates two stages: without the exact scheme "Bearer" and a token after it,
    // the token counts as missing; a well-formed header whose token matches no phone is unknown or
    // revoked.
    const struct {
        const char* what;
        std::optional<QByteArray> authorization;
        const char* message;
    } refused[] = {
        {"no header", std::nullopt, "Missing token"},
        {"lower-case scheme", "bearer " + token.toUtf8(), "Missing token"},
        {"no blank", "Bearer" + token.toUtf8(), "Missing token"},
        {"basic", "Basic " + token.toUtf8(), "Missing token"},
        // HTTP drops the blank that ends a field value: over the wire "Bearer " arrives as "Bearer".
        {"empty token", QByteArray("Bearer "), "Missing token"},
        {"never paired", PhoneClient::bearer(randomToken(32)), "Unknown or revoked token"},
        {"revoked", PhoneClient::bearer(revoked), "Unknown or revoked token"},
        {"token of another case", PhoneClient::bearer(token.toUpper()), "Unknown or revoked token"},
    };
    PhoneClient client(port());
    // A route for any method is tried with one it refuses itself.
    const auto methodOf = [](const PhoneRoute& route) {
        return route.method.isEmpty() ? QByteArray("PATCH") : route.method.toUtf8();
    };
    int checked = 0;
    for (const PhoneRoute& route : PhoneApi::routes()) {
        if (route.access != PhoneAccess::pairedPhone) continue;
        QByteArray path = route.path.toUtf8();
        // A prefix route needs something after the prefix to stand for a real path below it.
        if (route.match == ApiRoute::Match::prefix) path += "x";
        for (const auto& c : refused) {
            SCOPED_TRACE(methodOf(route).toStdString() + " " + path.toStdString() + ": " + c.what);
            // A body is never read before the token is checked. The answer to HEAD has only its status.
            const JsonAnswer answer = client.request(methodOf(route), path, QByteArray("{}"), c.authorization);
            if (route.method == QLatin1String("HEAD"))
                EXPECT_EQ(answer.status, 401);
            else
                expectRefusal(answer, 401, "unauthorized", c.message);
            ++checked;
        }
    }
    // Without this count the test would also pass if the filter on the access kind let no route
    // through.
    EXPECT_GT(checked, 0);
    const QList<LogRecord> refusals = records(QStringLiteral("server"));
    ASSERT_FALSE(refusals.isEmpty());
    EXPECT_EQ(refusals.last().message, QStringLiteral("refused"));
    EXPECT_EQ(field(refusals.last(), QStringLiteral("status")), QStringLiteral("401"));
    // Only the end is compared, because a dual-stack socket can report the peer in its IPv4-mapped
    // form, ::ffff:127.0.0.1.
    EXPECT_TRUE(field(refusals.last(), QStringLiteral("from")).endsWith(QStringLiteral("127.0.0.1")));
    // The good token was sent in several of the refused headers above, and a refusal must not copy
    // it into the log.
    for (const LogRecord& record : allRecords()) EXPECT_FALSE(record.toJsonLine().contains(token.toUtf8()));

    // A header that kept its blank names the empty token, which no phone has.
    HttpRequestHead head;
    head.method = "GET";
    head.target = "/v1/me";
    head.fields = {{"authorization", "Bearer "}};
    // The request is built by hand and given straight to authenticate(), since no request sent
    // over the connection could carry the blank this far.
    const HttpRequest emptyToken(head, QHostAddress(QHostAddress::LocalHost), nullptr);
    try {
        runTask(host->phoneApi()->authenticate(emptyToken));
        ADD_FAILURE() << "the empty token was taken";
    } catch (const PhoneApiException& refusal) {
        EXPECT_EQ(refusal.error().message, QStringLiteral("Unknown or revoked token"));
    }

    // The good token passes every route.
    for (const PhoneRoute& route : PhoneApi::routes()) {
        // DELETE is left out because DELETE /v1/me unpairs the phone, and its token would then be
        // refused on the routes that follow.
        if (route.access != PhoneAccess::pairedPhone || route.method == QLatin1String("DELETE")) continue;
        const JsonAnswer answer =
            client.request(methodOf(route), route.path.toUtf8(), QByteArray("{}"), PhoneClient::bearer(token));
        // Only 401 is ruled out: with "{}" as the body and a prefix path without its rest, a route
        // may well refuse the request for reasons of its own.
        EXPECT_NE(answer.status, 401) << route.method.toStdString();
    }
}

TEST_F(PhoneApiTest, AScannedCodePairsWithoutAskingAndWorksOnce) {
    start();
    const TestPhone phone{QStringLiteral("phone-1")};
    PhoneClient client(port());
    const QString code = currentCode();
    const auto [pairingId, serverNonce] = startPairing(client, phone, code);
    // 43 characters are what 32 bytes take in base64 without padding: 42 characters hold 252 of
    // the 256 bits, and one more holds the last four.
    EXPECT_EQ(pairingId.size(), 43);
    EXPECT_EQ(serverNonce.size(), 43);
    // The code is used up by the start request already, before the phone confirms anything.
    EXPECT_FALSE(host->phoneApi()->pairingCode().has_value());
    // The spent code cannot start a second pairing.
    expectRefusal(client.request("POST", "/v1/pair/start", TestPhone{QStringLiteral("phone-2")}.start(code)), 410,
                  "pairing_expired", "Pairing code expired");

    const JsonAnswer confirmed = client.request("POST", "/v1/pair/confirm", phone.confirm(pairingId));
    ASSERT_EQ(confirmed.status, 200);
    // Scanning the code stands in for the user's approval, so the confirmation is answered at once
    // and nothing is queued or raised on the desktop.
    EXPECT_TRUE(host->approvalQueue().isEmpty());
    EXPECT_EQ(raised, 0);
    const QString token = toQString(confirmed.body["device_token"]);
    EXPECT_EQ(token.size(), 43);
    // The expected body is the token plus the fields of desktopInfo(), and the comparison allows
    // no further key.
    Json expected{{"device_token", toStd(token)}};
    host->phoneApi()->desktopInfo().appendTo(expected);
    EXPECT_EQ(confirmed.body, expected);
    // The first confirmation used the pairing up, so repeating it with the correct nonce gets 410
    // and no second token.
    expectRefusal(client.request("POST", "/v1/pair/confirm", phone.confirm(pairingId)), 410, "pairing_expired",
                  "Pairing request expired");

    // The stored record holds only the hash of the token; the token itself goes to the phone once,
    // in the answer above. The two optional fields are still empty.
    const QList<PairedPhone> stored = runTask(repository->all());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first(),
              (PairedPhone{QStringLiteral("phone-1"), QStringLiteral("Pixel"), QStringLiteral("Pixel 8"),
                           tokenHash(token), time->now(), std::nullopt, std::nullopt}));

    // The clock is moved so that the time the phone was last seen differs from the time it was
    // paired.
    time->setNow(time->now().addSeconds(60));
    const JsonAnswer me = client.request("GET", "/v1/me", std::nullopt, PhoneClient::bearer(token));
    ASSERT_EQ(me.status, 200);
    Json expectedMe{{"device_id", "phone-1"}};
    host->phoneApi()->desktopInfo().appendTo(expectedMe);
    EXPECT_EQ(me.body, expectedMe);
    // The authenticated request itself updated the time; the phone did nothing else to report that
    // it was there.
    EXPECT_EQ(runTask(repository->all()).first().lastSeenAt, time->now());

    const QList<LogRecord> pairing = records(QStringLiteral("pairing"));
    QStringList log;
    for (const LogRecord& record : pairing) log << record.message;
    // The match is exact: the second phone's refused start and the repeated confirmation add no
    // line to the pairing log.
    EXPECT_THAT(log, ElementsAre(QStringLiteral("qr code shown"), QStringLiteral("pair request"), QStringLiteral("paired")));
    // The pending count includes the request being logged, so the first one reads 1.
    EXPECT_EQ(pairing[1].data, (LogFields{{QStringLiteral("device"), QStringLiteral("Pixel")},
                                          {QStringLiteral("model"), QStringLiteral("Pixel 8")},
                                          {QStringLiteral("qr"), QStringLiteral("true")},
                                          {QStringLiteral("pending"), QStringLiteral("1")}}));
}

TEST_F(PhoneApiTest, WrongCodesWithdrawTheCodeAtTheFifthAndAnOldCodeExpires) {
    start();
    PhoneClient client(port());
    const TestPhone phone{QStringLiteral("phone-1")};
    const QString code = currentCode();
    // Five guesses, among them near misses of the real 43-character code: its first 42 characters,
    // the code with one more character, and its upper-case form. Each counts as a failure like a
    // random guess.
    const QString wrong[] = {randomToken(32), code.left(42), code + QLatin1Char('x'), code.toUpper(), randomToken(32)};
    for (const QString& guess : wrong)
        expectRefusal(client.request("POST", "/v1/pair/start", phone.start(guess)), 403, "pairing_code_invalid",
                      "Wrong pairing code");
    // The fifth wrong guess is itself still answered with 403. Only the request after it finds the
    // code withdrawn, and then even the right code gets 410.
    expectRefusal(client.request("POST", "/v1/pair/start", phone.start(code)), 410, "pairing_expired",
                  "Pairing code expired");

    // A renewed code starts with no failures; it expires 300 s after it was made.
    const QString renewed = currentCode();
    // 300 s is still inside the lifetime and the code starts a pairing; the 301 s below are the
    // first second outside it. That start spends the code, so currentCode() is asked for a new one
    // in between.
    time->setNow(time->now().addSeconds(300));
    EXPECT_EQ(startPairing(client, phone, renewed).first.size(), 43);
    const QString late = currentCode();
    time->setNow(time->now().addSeconds(301));
    expectRefusal(client.request("POST", "/v1/pair/start", phone.start(late)), 410, "pairing_expired",
                  "Pairing code expired");
}

TEST_F(PhoneApiTest, AtMostEightPairingsWaitAndARefusedCodeIsSpentAllTheSame) {
    start();
    PhoneClient client(port());
    // These starts carry no code, as from phones that found the desktop by discovery, and none is
    // confirmed, so all eight keep waiting.
    for (int i = 0; i < 8; ++i) startPairing(client, TestPhone{QStringLiteral("phone-%1").arg(i)});
    const TestPhone ninth{QStringLiteral("phone-9")};
    const QString code = currentCode();
    // The ninth phone brings a valid code but is turned away for lack of room. The code is checked
    // and spent before the limit is, which is why the same code gets 410 on the next try and a
    // retry needs a new one.
    const JsonAnswer busy = client.request("POST", "/v1/pair/start", ninth.start(code));
    expectRefusal(busy, 429, "busy", "Too many pairing requests");
    EXPECT_EQ(busy.body["retryable"], true);
    expectRefusal(client.request("POST", "/v1/pair/start", ninth.start(code)), 410, "pairing_expired",
                  "Pairing code expired");

    // Pairings older than 180 s are dropped by the next start.
    time->setNow(time->now().addSeconds(181));
    startPairing(client, ninth);
    // The eight waiting pairings were 181 s old, one second past the limit, so the ninth phone
    // found room and its pairing is the only one left.
    EXPECT_EQ(host->phoneApi()->pendingPairings().size(), 1U);
}

TEST_F(PhoneApiTest, AConfirmationNeedsAFreshPairingAndTheCommittedNonce) {
    start();
    PhoneClient client(port());
    const TestPhone onTime{QStringLiteral("on-time")}, late{QStringLiteral("late")};
    // Both pairings start at the same clock reading, so one can be confirmed at the limit and the
    // other one second past it. Each needs its own code because a start spends it, and with a code
    // the confirmation waits for no approval.
    const QString onTimeId = startPairing(client, onTime, currentCode()).first;
    const QString lateId = startPairing(client, late, currentCode()).first;
    time->setNow(time->now().addSeconds(180));
    // An age of exactly 180 s is still accepted; at 181 s the other pairing has expired.
    EXPECT_EQ(client.request("POST", "/v1/pair/confirm", onTime.confirm(onTimeId)).status, 200);
    time->setNow(time->now().addSeconds(1));
    expectRefusal(client.request("POST", "/v1/pair/confirm", late.confirm(lateId)), 410, "pairing_expired",
                  "Pairing request expired");

    // The commitment is compared as sent: upper-case hex does not match.
    const TestPhone shouting{QStringLiteral("shouting")};
    Json start = Json::parse(shouting.start(currentCode()).toStdString());
    // At the start a phone sends only the hash of its nonce, and it reveals the nonce in the
    // confirmation. That binds it to a nonce chosen before it saw the server's, so it cannot
    // search for one that gives the digits it wants. Here the hash is right except for its case.
    start["commitment"] = toStd(tokenHash(shouting.nonce).toUpper());
    const JsonAnswer started = client.request("POST", "/v1/pair/start", jsonBytes(start));
    // The start accepts the upper-case commitment; the mismatch shows only when the nonce arrives
    // and is hashed.
    ASSERT_EQ(started.status, 200);
    const QString shoutingId = toQString(started.body["pairing_id"]);
    expectRefusal(client.request("POST", "/v1/pair/confirm", shouting.confirm(shoutingId)), 400,
                  "pairing_commitment_mismatch", "Nonce does not match commitment");
    // A failed confirmation leaves nothing to confirm again.
    expectRefusal(client.request("POST", "/v1/pair/confirm", shouting.confirm(shoutingId)), 410, "pairing_expired",
                  "Pairing request expired");
    // Only the phone that confirmed in time was stored; the expired and the mismatched one left no
    // record.
    EXPECT_EQ(runTask(repository->all()).size(), 1);
}

TEST_F(PhoneApiTest, BadBodiesAreFormatErrors) {
    start();
    PhoneClient client(port());
    Json missing = Json::parse(TestPhone{QStringLiteral("p")}.start().toStdString());
    // A missing key is refused with the same answer as a key of the wrong type.
    missing.erase("model");
    expectRefusal(client.request("POST", "/v1/pair/start", jsonBytes(missing)), 400, "bad_request", "Invalid field");
    // An array is valid JSON, so the body parses and is then refused for not being an object, with
    // a message of its own.
    expectRefusal(client.request("POST", "/v1/pair/start", QByteArray("[]")), 400, "bad_request",
                  "Expected a JSON object");
    // No pairing has the id "x", which alone would give 410. The 400 shows that the body is
    // checked in full before the pairing is looked up.
    expectRefusal(client.request("POST", "/v1/pair/confirm", QByteArray("{\"pairing_id\":\"x\"}")), 400, "bad_request",
                  "Invalid field");
}

// A body nested thousands of levels deep is refused before anything walks it, on every route that reads one; a
// value nested less deeply but of the wrong type is named in the error by its kind, not written out whole.
TEST_F(PhoneApiTest, DeeplyNestedBodiesAreRefusedAndNeverQuotedWhole) {
    start();
    openLibrary();
    const QString token = pairByQr(TestPhone{QStringLiteral("phone-1")});
    PhoneClient client(port());
    // The object around the brackets counts as one level itself, so nested(n) is n + 1 levels
    // deep.
    const auto nested = [](int levels) {
        return QByteArray("{\"assets\":") + QByteArray(levels, '[') + QByteArray(levels, ']') + QByteArray("}");
    };
    // 30000 levels take only 60,011 bytes: 60,000 brackets and 11 characters around them. A limit
    // on the size of a body would have to be very low to catch this.
    const QByteArray deep = nested(30000);
    // One level less than the limit, because the outer object supplies the last one; the body lies
    // exactly at the depth still allowed.
    const QByteArray limit = nested(kMaxJsonDepth - 1);
    for (const PhoneRoute& route : PhoneApi::routes()) {
        const QString method = route.method.isEmpty() ? QStringLiteral("POST") : route.method;
        // These methods are skipped since the test is about routes that read a body; DELETE would
        // also unpair the phone whose token the loop needs.
        if (method == QLatin1String("GET") || method == QLatin1String("HEAD") || method == QLatin1String("DELETE"))
            continue;
        QByteArray path = route.path.toUtf8();
        if (route.match == ApiRoute::Match::prefix) path += "x";
        SCOPED_TRACE(method.toStdString() + " " + path.toStdString());
        const JsonAnswer answer = client.request(method.toUtf8(), path, deep, PhoneClient::bearer(token));
        EXPECT_NE(answer.status, 0);
        // A route may refuse the request for a reason of its own, so the loop only rules out
        // server errors. The two requests after it fix the exact answer.
        EXPECT_LT(answer.status, 500) << answer.body.dump();
    }
    expectRefusal(client.request("POST", "/v1/backup/plan", deep, PhoneClient::bearer(token)), 400, "bad_request",
                  "JSON nested too deeply");
    // Starting a pairing needs no token, so the depth check has to hold for phones that are not
    // paired as well.
    expectRefusal(client.request("POST", "/v1/pair/start", deep), 400, "bad_request", "JSON nested too deeply");

    // At the limit the body parses; the plan refuses its assets as the wrong type and names them by kind.
    const JsonAnswer wrongType = client.request("POST", "/v1/backup/plan", limit, PhoneClient::bearer(token));
    // A wrong type inside a plan is answered with 500 and "internal", unlike the pairing records,
    // whose bad fields give 400.
    EXPECT_EQ(wrongType.status, 500);
    EXPECT_EQ(wrongType.code(), QStringLiteral("internal"));
    EXPECT_TRUE(wrongType.message().contains(QStringLiteral("Wrong type"))) << wrongType.message().toStdString();
    // The short limit is what shows that the nested value was not copied into the message.
    EXPECT_LT(wrongType.message().size(), 80) << wrongType.message().toStdString();

    // The server still answers a new request after all the deep bodies.
    EXPECT_EQ(client.request("GET", "/v1/info").status, 200);
}

TEST_F(PhoneApiTest, DiscoveredPhonesWaitForTheDesktopUserOneAfterAnother) {
    start();
    // Only A has a name of its own; B and C keep the default "Pixel", which is how they appear in
    // the log lines compared at the end.
    const TestPhone a{QStringLiteral("phone-a"), QStringLiteral("Anna's phone")}, b{QStringLiteral("phone-b")},
        c{QStringLiteral("phone-c")};
    // Each phone has its own connection because the answer to a confirmation is held back until
    // the user decides or the wait ends. send() therefore only sends, and receive() collects the
    // answer later.
    PhoneClient clientA(port()), clientB(port());
    const auto [idA, nonceA] = startPairing(clientA, a);
    const auto [idB, nonceB] = startPairing(clientB, b);
    clientA.send("POST", "/v1/pair/confirm", a.confirm(idA));
    // B must not confirm before A is in the queue, or the order of the two would be left to
    // chance.
    ASSERT_TRUE(test::processEventsUntil([this] { return host->approvalQueue().size() == 1; }));
    // B confirms a minute later.
    time->setNow(time->now().addSeconds(60));
    clientB.send("POST", "/v1/pair/confirm", b.confirm(idB));
    ASSERT_TRUE(test::processEventsUntil([this] { return host->approvalQueue().size() == 2; }));

    // The user compares the digits the phone computed itself.
    const PairingApproval approvalA = host->approvalQueue().first();
    // The two phones are queued in the order they confirmed, and each entry carries the id of its
    // own pairing.
    EXPECT_EQ(approvalA.pairingId, idA);
    EXPECT_EQ(approvalA.phone, a.descriptor());
    // The digits are computed here from the phone's side: the desktop's fingerprint, the phone's
    // id and nonce, and the server nonce from the answer to the start. If they equal the queued
    // ones, both ends saw the same values.
    EXPECT_EQ(approvalA.code, shortAuthString(test::testIdentity().fingerprint, a.deviceId, a.nonce, nonceA));
    const PairingApproval approvalB = host->approvalQueue()[1];
    EXPECT_EQ(approvalB.pairingId, idB);
    EXPECT_EQ(raised, 2);

    // A's 120 s pass first: A leaves the queue and is told nobody answered; B still waits.
    EXPECT_EQ(pending(kApprovalWait), 2);
    // A has waited 60 s already. Advancing by 120 s - 60 s - 1 ms brings it to 119.999 s, when
    // both must still be queued; one more millisecond completes A's wait, while B has then waited
    // only 60 s.
    time->advance(kApprovalWait - 60s - 1ms);
    EXPECT_EQ(host->approvalQueue().size(), 2);
    time->advance(1ms);
    expectRefusal(clientA.receive(), 408, "pairing_timeout", "Nobody answered on the computer");
    // The answer can reach the phone before the desktop's queue has changed, so the test waits for
    // the queue too.
    ASSERT_TRUE(test::processEventsUntil([this] { return host->approvalQueue().size() == 1; }));
    EXPECT_EQ(host->approvalQueue().first().pairingId, idB);
    EXPECT_EQ(pending(kApprovalWait), 1);

    // This copy was taken while B stood second. It still names B's request now that A has left and
    // B is first.
    host->answerApproval(approvalB, true);
    const JsonAnswer paired = clientB.receive();
    ASSERT_EQ(paired.status, 200);
    EXPECT_EQ(paired.body["device_token"].get<std::string>().size(), 43U);
    EXPECT_TRUE(host->approvalQueue().isEmpty());
    // An answer from the user also ends the timer, so no timeout can fire later for a phone that
    // is already paired.
    EXPECT_EQ(pending(kApprovalWait), 0);
    // The token works at once, on the same connection that was waiting for the approval.
    EXPECT_EQ(
        clientB.request("GET", "/v1/me", std::nullopt, PhoneClient::bearer(toQString(paired.body["device_token"])))
            .status,
        200);

    PhoneClient clientC(port());
    const QString idC = startPairing(clientC, c).first;
    clientC.send("POST", "/v1/pair/confirm", c.confirm(idC));
    ASSERT_TRUE(test::processEventsUntil([this] { return host->approvalQueue().size() == 1; }));
    // Declining gives 403, so the phone can tell a refusal from the 408 that means nobody
    // answered.
    host->answerApproval(host->approvalQueue().first(), false);
    expectRefusal(clientC.receive(), 403, "pairing_rejected", "Pairing was declined");

    QStringList answers;
    // The "pair request" lines are left out; they only record the starts, and the order of the
    // user's decisions is what is compared.
    for (const LogRecord& record : records(QStringLiteral("pairing")))
        if (record.message != QLatin1String("pair request")) answers << record.message + u' ' + field(record, "device");
    // An approval is logged before the pairing it leads to, while a timeout or a refusal is
    // followed by no "paired" line for that phone.
    EXPECT_THAT(answers, ElementsAre(QStringLiteral("asking for approval Anna's phone"),
                                     QStringLiteral("asking for approval Pixel"),
                                     QStringLiteral("approval timed out Anna's phone"),
                                     QStringLiteral("approved Pixel"), QStringLiteral("paired Pixel"),
                                     QStringLiteral("asking for approval Pixel"), QStringLiteral("declined Pixel")));
    // Of the three phones only B was approved, so only B has a record.
    EXPECT_EQ(runTask(repository->all()).size(), 1);
}

TEST_F(PhoneApiTest, APairedPhoneRenamesItselfAndUnpairs) {
    start();
    const QString token = pairByQr(TestPhone{QStringLiteral("phone-1")});
    PhoneClient client(port());
    const QByteArray bearer = PhoneClient::bearer(token);
    const auto rename = [&](const char* name) {
        return client.request("PATCH", "/v1/me", jsonBytes(Json{{"device_name", name}}), bearer);
    };
    // records() looks only at what is logged from this position on, so the lines from the pairing
    // above do not count.
    logStart = allRecords().size();
    // "Pixel" is the name the phone paired with. Renaming it to the same name succeeds with the
    // usual empty object but logs nothing.
    EXPECT_EQ(rename("Pixel").body, Json::object());
    EXPECT_TRUE(records(QStringLiteral("pairing")).isEmpty());
    // The umlaut checks that the name survives the way through JSON and the database as UTF-8.
    const JsonAnswer renamed = rename("Küchentelefon");
    EXPECT_EQ(renamed.status, 200);
    EXPECT_EQ(renamed.body, Json::object());
    EXPECT_EQ(runTask(repository->all()).first().name, QStringLiteral("Küchentelefon"));
    // The user's alias is set besides the phone's own name, so the last log line can show which of
    // the two is used.
    runTask(repository->setAlias(QStringLiteral("phone-1"), QStringLiteral("Kitchen")));

    const JsonAnswer unpaired = client.request("DELETE", "/v1/me", std::nullopt, bearer);
    EXPECT_EQ(unpaired.status, 200);
    EXPECT_EQ(unpaired.body, Json::object());
    // The token is refused from the very next request on, over the same open connection.
    expectRefusal(client.request("GET", "/v1/me", std::nullopt, bearer), 401, "unauthorized",
                  "Unknown or revoked token");
    QStringList log;
    // The first field of each record is the phone's id in the first three lines and the name shown
    // to the user in the last.
    for (const LogRecord& record : records(QStringLiteral("pairing")))
        log << record.message + u' ' + record.data.front().second;
    // The alias "Kitchen" is preferred to the phone's own name. It still appears in the last line
    // although the record was removed just before, so the name has to be known before the removal.
    EXPECT_THAT(log, ElementsAre(QStringLiteral("phone renamed itself phone-1"), QStringLiteral("alias set phone-1"),
                                 QStringLiteral("device removed phone-1"), QStringLiteral("unpaired by phone Kitchen")));
}

// The private-space routes against a real private space with a fast derivation, opened on the test's library.
class PhonePrivateTest : public PhoneApiTest {
protected:
    // Starts the phone server, pairs a phone and makes the private space; `withLibrary` opens a library
    // and loads the private space on it.
    void startWithPhone(bool withLibrary) {
        start();
        space = binding->read(PrivateSpaceService::spec([this] {
            PrivateSpaceOptions options;
            // Checking a password runs the key derivation, so a low number of rounds keeps these
            // tests quick, above all the one with fifty tries.
            options.rounds = 2;
            // The service shares the fixture's manual clock, so time passes for it only when a
            // test moves that clock.
            options.time = time;
            return std::make_unique<PrivateSpaceService>(options);
        }));
        // The order matters: the space is loaded on the session of the library, which exists only
        // once the library is open. Without this step the routes that change the space answer 503.
        if (withLibrary) {
            openLibrary();
            runTask(space->load(library->session()));
        }
        bearer = PhoneClient::bearer(pairByQr(TestPhone{QStringLiteral("phone-1")}));
    }
    // A photo of phone-1 whose only file is in the private space, with its version.
    void addPrivatePhoto(const QString& assetId, const QByteArray& bytes) {
        const QString path = QStringLiteral(".private/P/") + assetId + QStringLiteral(".JPG");
        // The path in the store is relative to the library folder, so the file is written below
        // "Library/" while the record gets the path without it.
        dir.write(QStringLiteral("Library/") + path, bytes);
        // Size and hash are taken from the very bytes written above, so a request for that hash
        // leads to this file.
        runTask(library->store()->resources().insertResources(
            {LibraryResourcesCompanion::insert({.deviceId = QStringLiteral("phone-1"),
                                                .assetId = assetId,
                                                .kind = dbName(ResourceKind::photo),
                                                .modifiedAt = time->now(),
                                                .takenAt = time->now(),
                                                .mediaType = name(MediaType::photo),
                                                .path = path,
                                                .size = bytes.size(),
                                                .sha256 = sha256Hex(bytes),
                                                .committedAt = time->now()})}));
        // The row in private_items is what makes the photo private. The version is raised in the
        // same write, so nobody can see the item with one change but not the other.
        runTask(library->store()->database().write([assetId](DatabaseConnection& connection) {
            connection.execute(QStringLiteral("INSERT INTO private_items VALUES ('phone-1', ?, 0)"), {assetId});
            StoreResources::bumpItemVersion(connection, QStringLiteral("phone-1"), assetId);
        }));
    }
    // This sends the device token of phone-1; requests of a second phone have to go through
    // client.request() with that phone's own token.
    JsonAnswer post(PhoneClient& client, const QByteArray& path, const Json& body) {
        return client.request("POST", path, jsonBytes(body), bearer);
    }
    static Json password(const char* text) { return Json{{"password", text}}; }
    void expectRetryable(const JsonAnswer& answer, bool retryable) { EXPECT_EQ(answer.body["retryable"], retryable); }

    // The fixture does not own the service. A QPointer becomes null when the object is destroyed,
    // so it cannot be left dangling.
    QPointer<PrivateSpaceService> space;
    QByteArray bearer;
};

TEST_F(PhonePrivateTest, WithoutALibraryEveryChangeIsOffline) {
    startWithPhone(false);
    PhoneClient client(port());
    // Asking for the status is no change: without a library it answers normally, that nothing is
    // set up and with an empty hint.
    const JsonAnswer status = client.request("GET", "/v1/private/status", std::nullopt, bearer);
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body, (Json{{"set_up", false}, {"hint", ""}}));
    // The passwords have an acceptable length, so nothing but the missing library can be the
    // reason for a refusal. The request "r1" does not exist either, and the 503 in place of a 404
    // shows that the library is checked first.
    const struct {
        const char* path;
        Json body;
    } offline[] = {
        {"/v1/private/setup", password("abcd")},
        {"/v1/private/unlock", password("abcd")},
        {"/v1/private/password", Json{{"current", "abcd"}, {"next", "efgh"}}},
        {"/v1/private/disable", password("abcd")},
        {"/v1/private/requests/r1/approve", password("abcd")},
    };
    for (const auto& c : offline) {
        SCOPED_TRACE(c.path);
        const JsonAnswer answer = post(client, c.path, c.body);
        expectRefusal(answer, 503, "library_offline", "Choose a backup folder on the computer first");
        // The phone may send the same request again later, since it can succeed once a folder is
        // chosen.
        expectRetryable(answer, true);
    }
}

TEST_F(PhonePrivateTest, APhoneSetsUpOpensChangesAndDisablesThePrivateSpace) {
    startWithPhone(true);
    // With an alias set, the log lines compared at the end show that the user's name for the phone
    // is used, not "Pixel".
    runTask(repository->setAlias(QStringLiteral("phone-1"), QStringLiteral("Kitchen")));
    PhoneClient client(port());
    logStart = allRecords().size();

    // Three characters are refused and the four of "abcd" are accepted below, so the shortest
    // password has four. The refused attempt leaves no record behind.
    expectRefusal(post(client, "/v1/private/setup", password("abc")), 400, "bad_request", "Password too short");
    EXPECT_FALSE(space->record());
    // The three-character password is no issue here: that no space exists is reported instead.
    expectRefusal(post(client, "/v1/private/unlock", password("abc")), 409, "not_set_up",
                  "No private space on this computer");
    const JsonAnswer setUp = post(client, "/v1/private/setup", Json{{"password", "abcd"}, {"hint", "four"}});
    ASSERT_EQ(setUp.status, 200) << setUp.body.dump();
    const std::string setUpToken = setUp.body.value("token", std::string());
    // Setting up hands out a token right away, separate from the one that unlocking gives later.
    EXPECT_EQ(setUpToken.size(), 43u);
    EXPECT_EQ(setUp.body["idle_seconds"], 300);
    EXPECT_EQ(client.request("GET", "/v1/private/status", std::nullopt, bearer).body,
              (Json{{"set_up", true}, {"hint", "four"}}));
    // A second setup is refused and changes nothing; the first password still opens the space
    // below.
    expectRefusal(post(client, "/v1/private/setup", password("efgh")), 409, "already_set_up",
                  "The private space is set up already");

    // Checking a password has no length rule: a short wrong one is just wrong.
    expectRefusal(post(client, "/v1/private/unlock", password("x")), 403, "wrong_password", "Wrong password");
    const JsonAnswer opened = post(client, "/v1/private/unlock", password("abcd"));
    ASSERT_EQ(opened.status, 200) << opened.body.dump();
    const std::string token = opened.body.value("token", std::string());
    // Unlocking from a phone gives that phone a token but does not open the space on the desktop
    // itself; the two states are separate.
    EXPECT_TRUE(space->tokenValid(QStringLiteral("phone-1"), toQString(token)));
    EXPECT_FALSE(space->isUnlocked());

    // Logging out needs no device token and answers {} with or without a private token.
    PhoneClient anonymous(port());
    EXPECT_EQ(anonymous.request("DELETE", "/v1/private/session").body, Json::object());
    anonymous.privateToken = QByteArray::fromStdString(token);
    const JsonAnswer loggedOut = anonymous.request("DELETE", "/v1/private/session");
    EXPECT_EQ(loggedOut.status, 200);
    EXPECT_EQ(loggedOut.body, Json::object());
    // The private token alone was enough to end its session: the request carried no device token,
    // and the token is refused for its own phone from then on.
    EXPECT_FALSE(space->tokenValid(QStringLiteral("phone-1"), toQString(token)));

    // The current password is right here, so the refusal is about the length of the new one. In
    // the next request the new one is long enough and the current one is wrong.
    expectRefusal(post(client, "/v1/private/password", Json{{"current", "abcd"}, {"next", "efg"}}), 400,
                  "bad_request", "Password too short");
    expectRefusal(post(client, "/v1/private/password", Json{{"current", "wxyz"}, {"next", "efgh"}}), 403,
                  "wrong_password", "Wrong password");
    EXPECT_EQ(post(client, "/v1/private/password", Json{{"current", "abcd"}, {"next", "efgh"}}).body, Json::object());
    // The old password stopped working with the change. This is the third wrong password in the
    // test, still fewer than the five that start a lockout.
    expectRefusal(post(client, "/v1/private/disable", password("abcd")), 403, "wrong_password", "Wrong password");
    // A password that is not a text is no format error.
    const JsonAnswer notAText = post(client, "/v1/private/disable", Json{{"password", 5}});
    EXPECT_EQ(notAText.status, 500);
    EXPECT_EQ(notAText.code(), QStringLiteral("internal"));
    EXPECT_EQ(post(client, "/v1/private/disable", password("efgh")).body, Json::object());
    // After disabling, the status is back to its state before the setup, and the hint is gone too.
    EXPECT_EQ(client.request("GET", "/v1/private/status", std::nullopt, bearer).body,
              (Json{{"set_up", false}, {"hint", ""}}));

    QStringList log;
    // Other records of the same category are passed over; only the lines that name the phone are
    // compared.
    for (const LogRecord& record : records(QStringLiteral("private")))
        if (record.message.endsWith(QStringLiteral("by phone"))) log << record.message + u' ' + field(record, QStringLiteral("device"));
    // Refused attempts, the change of password and the disabling add no line of this form, and the
    // alias stands in both.
    EXPECT_THAT(log, ElementsAre(QStringLiteral("set up by phone Kitchen"), QStringLiteral("opened by phone Kitchen")));
    // The whole log is searched, not just the part since logStart, for both tokens and both
    // passwords.
    for (const LogRecord& record : allRecords()) {
        const QByteArray line = record.toJsonLine();
        EXPECT_FALSE(line.contains(QByteArray::fromStdString(token)) || line.contains(QByteArray::fromStdString(setUpToken)) ||
                     line.contains("abcd") || line.contains("efgh"));
    }
}

TEST_F(PhonePrivateTest, OnlyAValidPrivateTokenOpensFilesThatPrivateItemsAloneHold) {
    startWithPhone(true);
    const QByteArray bytes = "held by a private item only";
    // No other item refers to these bytes, so a request for their hash can be granted only through
    // the private one.
    addPrivatePhoto(QStringLiteral("a1"), bytes);
    PhoneClient client(port());
    const QByteArray path = "/v1/blobs/" + sha256Hex(bytes).toLatin1();
    // The answer is that of a file that does not exist, so the phone cannot tell that something
    // private has this hash.
    expectRefusal(client.request("GET", path, std::nullopt, bearer), 404, "not_found", "No such file");
    ASSERT_EQ(post(client, "/v1/private/setup", password("abcd")).status, 200);
    const JsonAnswer opened = post(client, "/v1/private/unlock", password("abcd"));
    // A made-up token gets the same 404 as no token; the answer does not hint that a better one
    // would help.
    client.privateToken = "not-a-token";
    expectRefusal(client.request("GET", path, std::nullopt, bearer), 404, "not_found", "No such file");
    // The private token comes in addition to the device token, which is still sent with the
    // request.
    client.privateToken = QByteArray::fromStdString(opened.body.value("token", std::string()));
    EXPECT_EQ(client.request("GET", path, std::nullopt, bearer).status, 200);
}

TEST_F(PhonePrivateTest, OnlyThisPhonesPrivateTokenListsThePrivateItems) {
    startWithPhone(true);
    // The second phone also unlocks below, so its private token is a valid one and is wrong only
    // for phone-1.
    const QByteArray otherBearer = PhoneClient::bearer(pairByQr(TestPhone{QStringLiteral("phone-2")}));
    PhoneClient client(port());
    ASSERT_EQ(post(client, "/v1/private/setup", password("abcd")).status, 200);
    // The photos are added one after another, so their versions rise from p1 to p3, which is the
    // order the list is expected in. Their contents are their own names, which gives three
    // different hashes.
    for (const char* asset : {"p1", "p2", "p3"}) addPrivatePhoto(QString::fromLatin1(asset), asset);
    const JsonAnswer opened = post(client, "/v1/private/unlock", password("abcd"));
    const JsonAnswer otherOpened =
        client.request("POST", "/v1/private/unlock", jsonBytes(password("abcd")), otherBearer);
    ASSERT_EQ(otherOpened.status, 200);
    const QByteArray token = QByteArray::fromStdString(opened.body.value("token", std::string()));

    // No token, a made-up one, and the token of another phone.
    for (const QByteArray& wrong : {QByteArray(), QByteArray("not-a-token"),
                                    QByteArray::fromStdString(otherOpened.body.value("token", std::string()))}) {
        SCOPED_TRACE(wrong.toStdString());
        // For the empty entry no token is set at all, which is not the same as sending an empty
        // one.
        client.privateToken = wrong.isEmpty() ? std::optional<QByteArray>() : std::optional<QByteArray>(wrong);
        const JsonAnswer answer = client.request("GET", "/v1/private/items", std::nullopt, bearer);
        expectRefusal(answer, 403, "wrong_password", "Unlock first");
        // Repeating the request would not help until the phone unlocks, so it is not marked as
        // retryable.
        expectRetryable(answer, false);
    }

    client.privateToken = token;
    // The token is valid by now, so these refusals are about the query: negative, zero, not a
    // number, and empty.
    for (const char* query : {"?since=-1", "?limit=0", "?since=x", "?limit=", "?limit=-5"}) {
        SCOPED_TRACE(query);
        expectRefusal(client.request("GET", QByteArray("/v1/private/items") + query, std::nullopt, bearer), 400,
                      "bad_request", "since and limit");
    }
    const JsonAnswer all = client.request("GET", "/v1/private/items", std::nullopt, bearer);
    ASSERT_EQ(all.status, 200) << all.body.dump();
    ASSERT_EQ(all.body["items"].size(), 3u);
    const Json& first = all.body["items"][0];
    // The public id is made from both the phone and the asset, since another phone could have an
    // asset of the same name.
    EXPECT_EQ(first["item_id"], toStd(encodeItemId({QStringLiteral("phone-1"), QStringLiteral("p1")})));
    // Only the last part of the path is given out: ".private/P/p1.JPG" becomes "p1.JPG", so the
    // folder is not revealed.
    EXPECT_EQ(first["resources"][0]["filename"], "p1.JPG");
    EXPECT_FALSE(first.contains("private") || first.contains("deleted"));
    // next is the sequence number of the last item on the page, ready to be sent as since for the
    // page after it.
    EXPECT_EQ(all.body["next"], all.body["items"][2]["seq"]);
    EXPECT_EQ(all.body["has_more"], false);
    // A limit above the largest page is lowered to it; a small one pages.
    EXPECT_EQ(client.request("GET", "/v1/private/items?limit=5000", std::nullopt, bearer).body, all.body);
    // since is exclusive: with the number of p1 and a limit of 1 the page holds p2 alone, next is
    // the number of p2, and has_more is true because p3 is left.
    const JsonAnswer paged = client.request(
        "GET", "/v1/private/items?limit=1&since=" + QByteArray::number(first["seq"].get<qint64>()), std::nullopt, bearer);
    ASSERT_EQ(paged.status, 200);
    EXPECT_EQ(paged.body["items"], Json::array({all.body["items"][1]}));
    EXPECT_EQ(paged.body["next"], all.body["items"][1]["seq"]);
    EXPECT_EQ(paged.body["has_more"], true);

    // A token given up is refused.
    EXPECT_EQ(client.request("DELETE", "/v1/private/session").status, 200);
    expectRefusal(client.request("GET", "/v1/private/items", std::nullopt, bearer), 403, "wrong_password",
                  "Unlock first");
}

TEST_F(PhonePrivateTest, APhoneAnswersTheDesktopsRequest) {
    startWithPhone(true);
    PhoneClient client(port());
    ASSERT_EQ(post(client, "/v1/private/setup", password("abcd")).status, 200);
    EXPECT_EQ(client.request("GET", "/v1/private/requests", std::nullopt, bearer).body,
              (Json{{"requests", Json::array()}}));
    // The desktop asks to be opened from a phone; until then the list of requests is an empty
    // array, not an error.
    space->requestFromPhone();
    const QString id = space->currentRequestId().value();
    EXPECT_EQ(client.request("GET", "/v1/private/requests", std::nullopt, bearer).body,
              (Json{{"requests", Json::array({Json{{"id", toStd(id)}, {"computer_name", "Desk"}}})}}));

    // In turn: an empty id, no action, an unknown action and a slash too many. They are refused as
    // unknown endpoints, while a well-formed path with an id no longer open gives "No such
    // request".
    for (const char* path : {"/v1/private/requests//approve", "/v1/private/requests/abc",
                             "/v1/private/requests/abc/open", "/v1/private/requests/abc/deny/"}) {
        SCOPED_TRACE(path);
        expectRefusal(post(client, path, password("abcd")), 404, "not_found", "No such endpoint");
    }
    // Denying a request that is gone succeeds quietly, so a late refusal is no error. It leaves
    // the desktop's current request open, which is approved below.
    EXPECT_EQ(post(client, "/v1/private/requests/stale/deny", Json::object()).body, Json::object());
    const QByteArray approve = "/v1/private/requests/" + id.toUtf8() + "/approve";
    // A wrong password does not use the request up; the same id can be approved with the right one
    // afterwards.
    expectRefusal(post(client, approve, password("abc")), 403, "wrong_password", "Wrong password");
    EXPECT_FALSE(space->isUnlocked());
    logStart = allRecords().size();
    EXPECT_EQ(post(client, approve, password("abcd")).body, Json::object());
    // Unlike unlocking from a phone, approving the desktop's request opens the space on the
    // desktop.
    EXPECT_TRUE(space->isUnlocked());
    EXPECT_EQ(messages(QStringLiteral("private")).count(QStringLiteral("approved by phone")), 1);
    // The approval used the request up, so even the right password finds nothing more to approve.
    expectRefusal(post(client, approve, password("abcd")), 404, "not_found", "No such request");
}

TEST_F(PhonePrivateTest, FiftyParallelWrongPasswordsLockOutAfterExactlyFive) {
    startWithPhone(true);
    {
        // The block closes this client's connection before the fifty others open theirs.
        PhoneClient client(port());
        ASSERT_EQ(post(client, "/v1/private/setup", password("abcd")).status, 200);
    }
    std::vector<std::unique_ptr<PhoneClient>> clients;
    // All fifty requests go out before any answer is read, so many can be under way together. If
    // the count of failures were looked at before a derivation and raised only after it, more than
    // five guesses could slip through in between.
    for (int i = 0; i < 50; ++i) {
        clients.push_back(std::make_unique<PhoneClient>(port()));
        clients.back()->send("POST", "/v1/private/unlock", jsonBytes(password("wrong")), bearer);
    }
    int wrong = 0;
    int throttled = 0;
    for (const std::unique_ptr<PhoneClient>& client : clients) {
        // The answers are read in the order of the clients, but the server may decide them in
        // another, so only the totals are checked, not who was refused how.
        const JsonAnswer answer = client->receive();
        if (answer.status == 403 && answer.code() == QLatin1String("wrong_password")) ++wrong;
        if (answer.status == 429) {
            ++throttled;
            EXPECT_EQ(answer.code(), QStringLiteral("too_many_tries"));
            EXPECT_EQ(answer.message(), QStringLiteral("Too many wrong passwords; try again later"));
            expectRetryable(answer, true);
        }
    }
    // 5 and 45 add up to the fifty requests, so no request got another kind of answer or none.
    EXPECT_EQ(wrong, 5);
    EXPECT_EQ(throttled, 45);
    // Refusals during the lockout are not counted as failures: the count stays at 5 and does not
    // reach 50.
    EXPECT_EQ(space->failures(), 5);
    // During the lockout even the right password is not tried.
    PhoneClient client(port());
    expectRefusal(post(client, "/v1/private/unlock", password("abcd")), 429, "too_many_tries",
                  "Too many wrong passwords; try again later");
}

}  // namespace
}  // namespace tl
