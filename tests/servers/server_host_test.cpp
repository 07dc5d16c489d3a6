// The server host: starting the phone server, its failures, disposal, transfers, the pairing QR code and the
// library as the phone server sees it.
#include "app/servers/discovery/nearby_peer.h"
#include "app/core/diagnostics/uncaught_error_hooks.h"
#include "tests/servers/server_host_fixture.h"

#include <QPromise>

#include <gmock/gmock.h>

#include <stdexcept>

namespace tl {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using test::JsonAnswer;
using test::PhoneClient;
using test::runTask;
using test::TestPhone;

// GoogleTest builds a new fixture object for each TEST_F, so a test may overwrite platform,
// addresses or the clock without affecting the next one.
class ServerHostTest : public test::ServerHostFixture {};

// The platform must be changed before make(), because make() hands it to the host it builds. The
// same order holds in the tests below that replace a platform function.
TEST_F(ServerHostTest, StartsOnAFreePortWhenItsOwnIsTakenAnnouncesAndAnswersInfo) {
    // The holder lives until the end of the test, so its port stays taken while the host looks for
    // one to listen on.
    const std::unique_ptr<HttpServer> holder = HttpServer::bindAnyAddress(0, std::nullopt);
    platform.phonePort = holder->port();
    make();
    EXPECT_EQ(host->status(), ServerStatus::starting);
    runTask(host->startPhoneServer());

    ASSERT_EQ(host->status(), ServerStatus::running);
    EXPECT_FALSE(host->errorText().has_value());
    EXPECT_NE(port(), 0);
    EXPECT_NE(port(), holder->port());
    EXPECT_EQ(host->desktopName(), QStringLiteral("Desk"));
    EXPECT_EQ(host->lanAddresses(), addresses);
    // records() skips what was logged before this fixture was built, so the count of one covers
    // this start alone.
    const QList<LogRecord> running = records(QStringLiteral("server"));
    ASSERT_EQ(running.size(), 1);
    EXPECT_EQ(running.first().message, QStringLiteral("running"));
    EXPECT_EQ(field(running.first(), QStringLiteral("port")), QString::number(port()));
    EXPECT_EQ(field(running.first(), QStringLiteral("addresses")), QStringLiteral("192.168.1.10 10.0.0.5"));

    const DesktopIdentity& identity = test::testIdentity();
    ASSERT_EQ(mdns.announcements.size(), 1);
    EXPECT_TRUE(mdns.announcements.first()->running);
    // The announced service carries the port that was really bound. Announcing the configured port
    // would send phones to the holder's server.
    EXPECT_EQ(mdns.announcements.first()->service,
              phoneService(QStringLiteral("Desk"), port(), identity.desktopId, identity.fingerprint));

    PhoneClient phone(port());
    const JsonAnswer info = phone.request("GET", "/v1/info");
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(info.body, (Json{{"desktop_id", toStd(identity.desktopId)},
                               {"desktop_name", "Desk"},
                               {"protocol_min", 1},
                               {"protocol_max", 1},
                               {"app_version", "1.2.0+10"}}));

    // The phone server starts once per run.
    const quint16 first = port();
    // A repeated start must leave both the listening port and the single announcement as they are.
    runTask(host->startPhoneServer());
    EXPECT_EQ(port(), first);
    EXPECT_EQ(mdns.announcements.size(), 1);
}

// The failure comes out as a status and an error text, not as an exception from
// startPhoneServer(). The identity is needed before anything is published, so neither a port nor
// an announcement may exist afterwards.
TEST_F(ServerHostTest, AnIdentityThatCannotBeWrittenFailsTheStartWithoutAnnouncing) {
    const QString folder = dir.filePath(QStringLiteral("identity"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const test::UnwritableFolder unwritable(folder);
    // Some accounts can write to a folder whatever its permissions say. The start would then
    // succeed and the test would prove nothing, so it is skipped.
    if (!unwritable.isUnwritable()) GTEST_SKIP() << "no way to make a folder unwritable here";
    platform.loadIdentity = [folder]() -> QCoro::Task<DesktopIdentityHolder> {
        co_return std::make_shared<const DesktopIdentity>(readOrCreateDesktopIdentity(folder));
    };
    make();
    runTask(host->startPhoneServer());

    EXPECT_EQ(host->status(), ServerStatus::failed);
    ASSERT_TRUE(host->errorText().has_value());
    EXPECT_FALSE(host->errorText()->isEmpty());
    EXPECT_FALSE(host->serverPort().has_value());
    EXPECT_TRUE(mdns.announcements.isEmpty());
    const QList<LogRecord> server = records(QStringLiteral("server"));
    ASSERT_EQ(server.size(), 1);
    EXPECT_EQ(server.first().message, QStringLiteral("start failed"));
    EXPECT_EQ(server.first().level, LogLevel::error);
}

// Once the phone server listens, a later failure must not take it down: the status stays running,
// the port stays set and the error text reports what went wrong.
TEST_F(ServerHostTest, AFailureAfterTheServerListensLeavesItRunningWithTheErrorText) {
    const struct {
        const char* what;
        bool announcementFails;
        bool addressesFail;
        int announcements;
    } cases[] = {
        {"announcement", true, false, 1},
        {"addresses", false, true, 0},
    };
    // The order of the cases matters. failNextStart is set anew in each round, but the failing
    // lanAddresses stays in platform, so a case placed after it would fail on the addresses too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mdns.failNextStart = c.announcementFails;
        if (c.addressesFail)
            platform.lanAddresses = []() -> QCoro::Task<QStringList> {
                // The unreachable co_return below makes this lambda a coroutine, so the exception
                // is delivered through the task. Without it the throw would leave the call itself,
                // before any task exists.
                throw std::runtime_error("no interfaces");
                co_return QStringList();
            };
        // The fake keeps its announcements across rounds, so each case compares the growth: 0 to 1
        // for the failed announcement, which is still recorded, then 1 to 1 because the address
        // failure comes before announcing.
        const qsizetype announcementsBefore = mdns.announcements.size();
        // Moving the log start forward keeps the first case's "start failed" from satisfying the
        // second case.
        logStart = allRecords().size();
        // The last host's repository closed the database it was given.
        app = AppDatabase::create();
        make();
        runTask(host->startPhoneServer());

        EXPECT_EQ(host->status(), ServerStatus::running);
        ASSERT_TRUE(host->errorText().has_value());
        EXPECT_TRUE(host->serverPort().has_value());
        EXPECT_EQ(mdns.announcements.size() - announcementsBefore, c.announcements);
        EXPECT_TRUE(messages(QStringLiteral("server")).contains(QStringLiteral("start failed")));
        PhoneClient phone(port());
        EXPECT_EQ(phone.request("GET", "/v1/info").status, 200);
        // make() replaces the binding and the pointers, so this round's services must be gone
        // before the next round builds its own.
        stop();
    }
}

TEST_F(ServerHostTest, DisposalRefusesWaitingPairingsThenStopsTheAnnouncementThenTheServer) {
    start();
    const TestPhone phones[] = {{QStringLiteral("phone-a")}, {QStringLiteral("phone-b")}};
    std::vector<std::unique_ptr<PhoneClient>> clients;
    for (const TestPhone& phone : phones) {
        clients.push_back(std::make_unique<PhoneClient>(port()));
        const JsonAnswer started = clients.back()->request("POST", "/v1/pair/start", phone.start());
        ASSERT_EQ(started.status, 200);
        // send() does not wait for the answer, which stays open until the pairing is approved or
        // refused. Waiting here would block the test, since nobody decides on the pairing yet.
        clients.back()->send("POST", "/v1/pair/confirm", phone.confirm(toQString(started.body["pairing_id"])));
    }
    ASSERT_TRUE(test::processEventsUntil([this] { return host->approvalQueue().size() == 2; }));
    host->onTransfer(TransferUpdate{QStringLiteral("u1"), QStringLiteral("Pixel"), QStringLiteral("a.jpg"), 5, 10,
                                    TransferState::receiving, std::nullopt});
    ASSERT_EQ(keepAwakeCalls, std::vector<bool>{true});

    // The gate holds the announcement's stop open, which makes the state between the two shutdown
    // steps observable.
    QPromise<void> stopGate;
    stopGate.start();
    const QPointer<test::FakeAnnouncement> announcement = mdns.announcements.first();
    announcement->stopGate = stopGate.future();
    // Read now, because port() goes through the host, which may be gone once disposal has begun.
    const quint16 servedPort = port();
    // Disposed directly and not through stop(), which waits for the host to disappear and could
    // not succeed while the gate is closed.
    binding->dispose();

    // The announcement's stop waits: the phone server still runs and answers both phones' confirmations.
    EXPECT_TRUE(announcement->stopping);
    // The hold is released by the disposal itself: the test clock has not moved, so no idle timer
    // could have done it.
    EXPECT_EQ(keepAwakeCalls, (std::vector<bool>{true, false}));
    for (auto& client : clients) {
        const JsonAnswer refused = client->receive();
        EXPECT_EQ(refused.status, 403);
        EXPECT_EQ(refused.code(), QStringLiteral("pairing_rejected"));
        EXPECT_EQ(refused.message(), QStringLiteral("Pairing was declined"));
    }
    // A new connection shows that the server still accepts phones, not merely that it finishes the
    // open ones.
    PhoneClient stillServed(servedPort);
    EXPECT_EQ(stillServed.request("GET", "/v1/info").status, 200);
    stopGate.finish();
    // The announcement may already be deleted when this is checked, so a null pointer counts as
    // stopped too.
    ASSERT_TRUE(test::processEventsUntil([&] { return announcement.isNull() || !announcement->running; }));
    // Then the server closes, and its open connections with it.
    EXPECT_TRUE(stillServed.waitForDisconnect());
    stop();
    // The two refusals are the pairings' answers, given after the host began to stop.
    EXPECT_EQ(messages(QStringLiteral("server")), (QStringList{QStringLiteral("running"), QStringLiteral("stopping"),
                                                               QStringLiteral("refused"), QStringLiteral("refused")}));
}

TEST_F(ServerHostTest, AnAnnouncementThatStartsAfterTheHostStoppedIsStoppedAgain) {
    QPromise<void> startGate;
    startGate.start();
    mdns.startGate = startGate.future();
    make();
    // Run detached because the start waits at the gate. runTask() would wait for it and never
    // reach the stop below.
    runDetached(host->startPhoneServer());
    ASSERT_TRUE(test::processEventsUntil([this] { return mdns.announcements.size() == 1; }));
    stop();
    EXPECT_EQ(mdns.stops, 0);  // nothing ran yet to be stopped
    startGate.finish();
    // The host is already gone here, so the suspended start has to withdraw its announcement
    // without it. Otherwise a service with no server behind it would stay announced.
    EXPECT_TRUE(test::processEventsUntil([this] { return mdns.stops == 1; }));
}

TEST_F(ServerHostTest, TransferProgressReachesListenersInBatchesAndKeepsTheComputerAwake) {
    start();
    int notified = 0;
    host->addListener([&notified] { ++notified; });
    const auto update = [](qint64 received, TransferState state = TransferState::receiving) {
        return TransferUpdate{QStringLiteral("u1"), QStringLiteral("Pixel"), QStringLiteral("a.jpg"), received,
                              1000, state, std::nullopt};
    };
    // The thirty updates report 10 to 300 bytes of one transfer and arrive through the event loop,
    // hence the wait for 300. They share one display timer, and no listener is called before it
    // fires.
    for (int i = 1; i <= 30; ++i) host->phoneApi()->transferUpdates().add(update(i * 10));
    ASSERT_TRUE(test::processEventsUntil([this] { return host->transfers().bytesReceived() == 300; }));
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(pending(ServerHost::kDisplayBatch), 1);
    // One millisecond short of the batch delay nothing may be shown yet; the next millisecond
    // completes it.
    time->advance(ServerHost::kDisplayBatch - 1ms);
    EXPECT_EQ(notified, 0);
    time->advance(1ms);
    EXPECT_EQ(notified, 1);
    time->advance(ServerHost::kDisplayFollowUp);
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(pending(ServerHost::kDisplayBatch), 0);

    // Held from the first update until 600 s after the last, then held again by the next transfer.
    EXPECT_EQ(keepAwakeCalls, std::vector<bool>{true});
    // The clock already moved by the two display delays since the last update, so this step surely
    // passes the idle limit.
    time->advance(TransferKeepAwake::kIdle);
    EXPECT_EQ(keepAwakeCalls, (std::vector<bool>{true, false}));
    host->onTransfer(update(400, TransferState::failed));
    EXPECT_EQ(keepAwakeCalls, (std::vector<bool>{true, false, true}));
    const QList<LogRecord> failed = records(QStringLiteral("transfer"));
    // The thirty receiving updates left no record in this component; the failure alone is logged.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.first().level, LogLevel::warning);
    EXPECT_EQ(failed.first().message, QStringLiteral("failed"));
    EXPECT_EQ(failed.first().data, (LogFields{{QStringLiteral("device"), QStringLiteral("Pixel")},
                                              {QStringLiteral("file"), QStringLiteral("a.jpg")},
                                              {QStringLiteral("received"), QStringLiteral("400")},
                                              {QStringLiteral("total"), QStringLiteral("1000")}}));
    // Every update carried the id u1, so they all belong to one entry.
    EXPECT_EQ(host->transfers().recentEntries().size(), 1);
}

TEST_F(ServerHostTest, ThePairingQrCodeCarriesAFreshCodeRenewedWhileShown) {
    make();
    runTask(host->showPairingQr());
    // This early call also leaves no log record, which the count of three at the end relies on.
    EXPECT_FALSE(host->qrPayload().has_value());  // no phone server yet
    runTask(host->startPhoneServer());

    runTask(host->showPairingQr());
    ASSERT_TRUE(host->qrPayload().has_value());
    const PairingQrPayload first = *host->qrPayload();
    const DesktopIdentity& identity = test::testIdentity();
    EXPECT_EQ(first.id, identity.desktopId);
    EXPECT_EQ(first.fp, identity.fingerprint);
    EXPECT_EQ(first.name, QStringLiteral("Desk"));
    EXPECT_EQ(first.hosts, addresses);
    EXPECT_EQ(first.port, port());
    ASSERT_TRUE(host->phoneApi()->pairingCode().has_value());
    EXPECT_EQ(first.code, host->phoneApi()->pairingCode()->code);
    const DateTime shown = time->now();
    EXPECT_EQ(host->phoneApi()->pairingCode()->expiresAt, shown.addSeconds(300));

    // Renewed before it expires, from the addresses of the moment; none found gives the loopback address.
    addresses.clear();
    // The fixture's lanAddresses reads this member at each call, so clearing it changes what the
    // renewal finds.
    EXPECT_EQ(pending(kPairingCodeRenewal), 1);
    time->advance(kPairingCodeRenewal);
    ASSERT_TRUE(test::processEventsUntil([&] { return host->qrPayload()->code != first.code; }));
    EXPECT_EQ(host->qrPayload()->hosts, QStringList{QStringLiteral("127.0.0.1")});
    EXPECT_EQ(host->phoneApi()->pairingCode()->code, host->qrPayload()->code);
    // The renewal came 290 s after the code was shown, 10 s before its expiry at 300 s. The new
    // code lasts 300 s from then, so it expires 590 s after the first showing.
    EXPECT_EQ(host->phoneApi()->pairingCode()->expiresAt, shown.addSeconds(290 + 300));
    EXPECT_EQ(pending(kPairingCodeRenewal), 1);

    host->closePairingQr();
    // Closing twice is allowed, and the second call logs nothing.
    host->closePairingQr();
    EXPECT_FALSE(host->qrPayload().has_value());
    EXPECT_FALSE(host->phoneApi()->pairingCode().has_value());
    EXPECT_EQ(pending(kPairingCodeRenewal), 0);
    const QList<LogRecord> pairing = records(QStringLiteral("pairing"));
    ASSERT_EQ(pairing.size(), 3);
    EXPECT_EQ(pairing[0].message, QStringLiteral("qr code shown"));
    EXPECT_EQ(pairing[0].data, (LogFields{{QStringLiteral("addresses"), QStringLiteral("2")}}));
    // The log counts the addresses found, so it says 0 although the QR code carries the loopback
    // address.
    EXPECT_EQ(pairing[1].data, (LogFields{{QStringLiteral("addresses"), QStringLiteral("0")}}));
    EXPECT_EQ(pairing[2].message, QStringLiteral("qr code closed"));
}

TEST_F(ServerHostTest, ThePhoneServerSeesTheLibraryOnlyWhileItIsReady) {
    start();
    // Without a library the call must throw; returning normally reaches ADD_FAILURE.
    try {
        host->phoneApi()->requireLibrary();
        ADD_FAILURE() << "no library is open";
    } catch (const PhoneApiException& refusal) {
        EXPECT_EQ(refusal.status(), 503);
        EXPECT_EQ(refusal.error(), (ApiError{QStringLiteral("library_offline"),
                                             QStringLiteral("Choose a backup folder on the computer first"), true}));
    }
    openLibrary();
    // Both sides are temporaries. A store kept in a local variable would outlive this body's
    // checks only until its end, but stop() later waits for the last reference to go.
    EXPECT_EQ(host->phoneApi()->requireLibrary(), library->store());
}

}  // namespace
}  // namespace tl
