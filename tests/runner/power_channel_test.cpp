// The power channel through the real messenger, with the desktop portal and logind as fake services on a
// private bus.
#include "runner/power_channel.h"

#include "tests/platform/private_bus.h"
#include "tests/support/run_task.h"

#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>

#include <gmock/gmock.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tl {

// Stands for the request object whose path the portal returns for a hold. A hold is let go by
// calling Close on that object, and the calls are counted so that a test can tell one close from
// none or two.
class FakeInhibitRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")

public:
    int closed = 0;

public Q_SLOTS:
    void Close() { ++closed; }
};

class FakeInhibitPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")

public:
    explicit FakeInhibitPortal(QDBusConnection bus) : bus_(std::move(bus)) {}

    QList<uint> flags;
    QStringList reasons;
    // Held by pointer because the bus keeps the address of each registered object, which must not
    // move when the vector grows.
    std::vector<std::unique_ptr<FakeInhibitRequest>> requests;

    // Adds up the closes of every request, so after two holds that were both let go it gives 2.
    int closes() const {
        int count = 0;
        for (const auto& request : requests) count += request->closed;
        return count;
    }

public Q_SLOTS:
    QDBusObjectPath Inhibit(const QString&, uint what, const QVariantMap& options) {
        flags.append(what);
        reasons.append(options.value(QStringLiteral("reason")).toString());
        // The number is taken before the new request is added, so the first hold gets ".../t0" and
        // the second ".../t1", and no two share a path.
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/1/t%1").arg(requests.size());
        requests.push_back(std::make_unique<FakeInhibitRequest>());
        // The object is on the bus before its path is returned, so the caller can close it as soon
        // as it has the answer.
        bus_.registerObject(path, requests.back().get(), QDBusConnection::ExportAllSlots);
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection bus_;
};

// logind's manager: each lock is the write end of a pipe whose read end the test keeps, so the test sees
// the lock go when that end reads as closed.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~FakeLogind() override {
        for (int end : readEnds) ::close(end);
    }

    QList<QStringList> calls;
    std::vector<int> readEnds;

    // Whether every copy of the lock's descriptor has been closed.
    bool released(size_t index) const {
        // A time-out of 0 makes poll return at once. Nothing is ever written to the pipe, so the
        // only event that can come is POLLHUP, once no write end is open any more.
        pollfd poller{readEnds.at(index), POLLIN, 0};
        return ::poll(&poller, 1, 0) == 1 && (poller.revents & POLLHUP);
    }

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
        calls.append({what, who, why, mode});
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return {};
        readEnds.push_back(ends[0]);
        // The wrapper duplicates the descriptor, so our own write end has to be closed after it.
        // Left open, it would keep the pipe alive and released() would stay false even after the
        // client let its lock go.
        QDBusUnixFileDescriptor lock(ends[1]);
        ::close(ends[1]);
        return lock;
    }
};

namespace {

using test::processEventsUntil;
using test::runTask;

class PowerChannelTest : public ::testing::Test {
protected:
    // Joins the two messengers so that a call made by `client` on the `app` side reaches the
    // channel on the `host` side.
    PowerChannelTest() { ChannelMessenger::link(host, app); }

    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test meets a null `power`.
        if (!bus.isRunning()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
        // One bus stands for both the session bus and the system bus.
        power = std::make_unique<PowerChannel>(host, std::make_unique<SleepInhibitor>(bus.client(), bus.client()));
    }

    // Waits for the method's own answer, which is empty. That answer does not wait for the desktop
    // service, so the tests wait for the fake's records separately.
    void call(const QString& method) { EXPECT_EQ(runTask(client.call(method)), ChannelValue()); }

    // Puts a fake desktop service on the bus: its object at `path`, under the bus name `service`.
    bool serve(QObject& object, const char* path, const char* service) {
        // The object is registered before the name, so whoever sees the service appear also finds
        // its object.
        return bus.services().registerObject(QString::fromLatin1(path), &object, QDBusConnection::ExportAllSlots) &&
               bus.services().registerService(QString::fromLatin1(service));
    }
    bool servePortal(QObject& portal) {
        return serve(portal, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Desktop");
    }
    bool serveLogind(QObject& logind) { return serve(logind, "/org/freedesktop/login1", "org.freedesktop.login1"); }

    test::PrivateBus bus;
    ChannelMessenger host;
    ChannelMessenger app;
    MethodChannel client{app, QStringLiteral("tavo.tessa_line/power")};
    // Declared last and so destroyed first, while the messengers and the bus it uses still exist.
    std::unique_ptr<PowerChannel> power;
};

TEST_F(PowerChannelTest, holdsDoNotNestAndOnlySuspendIsInhibited) {
    FakeInhibitPortal portal(bus.services());
    ASSERT_TRUE(servePortal(portal));

    call("release");  // nothing held: nothing to do
    call("hold");
    call("hold");
    EXPECT_TRUE(power->isHeld());
    ASSERT_TRUE(processEventsUntil([&] { return portal.flags.size() == 1; }));
    call("release");
    EXPECT_FALSE(power->isHeld());
    ASSERT_TRUE(processEventsUntil([&] { return portal.closes() == 1; }));
    EXPECT_EQ(portal.flags, QList<uint>{4});  // suspend only: the screen may still turn off
    for (const QString& reason : portal.reasons) EXPECT_FALSE(reason.isEmpty());

    // Held when the channel closes: the hold is let go.
    call("hold");
    ASSERT_TRUE(processEventsUntil([&] { return portal.flags.size() == 2; }));
    power.reset();
    ASSERT_TRUE(processEventsUntil([&] { return portal.closes() == 2; }));
    // Three hold calls made two requests: the second call came while the first hold stood and
    // asked for nothing new.
    EXPECT_EQ(portal.requests.size(), 2U);
}

TEST_F(PowerChannelTest, aReleaseWhileTheHoldIsStillAskedForLetsItGoOnceGranted) {
    FakeInhibitPortal portal(bus.services());
    ASSERT_TRUE(servePortal(portal));
    // Both answers come before the portal has answered the hold.
    client.invokeMethod("hold");
    // The release finds no granted request to close yet. The wait below ends only if the hold is
    // closed when the portal's answer comes in.
    call("release");
    ASSERT_TRUE(processEventsUntil([&] { return portal.closes() == 1; }));
    EXPECT_EQ(portal.flags.size(), 1);
}

TEST_F(PowerChannelTest, withoutAPortalLogindBlocksSleepUntilRelease) {
    // No portal is served in this test, so the first choice fails and logind is asked.
    FakeLogind logind;
    ASSERT_TRUE(serveLogind(logind));

    call("hold");
    ASSERT_TRUE(processEventsUntil([&] { return logind.calls.size() == 1; }));
    // The fields stand in the order of Inhibit's arguments: 0 is what is blocked, 3 is the mode.
    EXPECT_EQ(logind.calls[0][0], "sleep");
    EXPECT_EQ(logind.calls[0][3], "block");
    EXPECT_FALSE(logind.released(0));
    call("release");
    ASSERT_TRUE(processEventsUntil([&] { return logind.released(0); }));

    call("hold");
    ASSERT_TRUE(processEventsUntil([&] { return logind.calls.size() == 2; }));
    power.reset();
    ASSERT_TRUE(processEventsUntil([&] { return logind.released(1); }));
}

TEST_F(PowerChannelTest, aPortalThatDoesNotAnswerGivesWayToLogindAfterTheTimeOut) {
    test::SilentInhibitPortal portal;
    ASSERT_TRUE(servePortal(portal));
    FakeLogind logind;
    ASSERT_TRUE(serveLogind(logind));
    // The old channel goes first. Assigning straight away would build the new one while the old
    // one still exists on the same messenger.
    power.reset();
    power = std::make_unique<PowerChannel>(
        host, std::make_unique<SleepInhibitor>(bus.client(), bus.client(), std::chrono::milliseconds(100)));

    call("hold");
    ASSERT_TRUE(processEventsUntil([&] { return logind.calls.size() == 1; }));
    // The portal was asked once before logind, so it was the wait that ran out and not the portal
    // that was passed over.
    EXPECT_EQ(portal.calls.size(), 1);
    EXPECT_FALSE(logind.released(0));
    call("release");
    ASSERT_TRUE(processEventsUntil([&] { return logind.released(0); }));
}

// Without a session bus the portal's call fails at once, and logind is asked next.
TEST_F(PowerChannelTest, withoutASessionBusLogindIsAskedAtOnce) {
    FakeLogind logind;
    ASSERT_TRUE(serveLogind(logind));
    power.reset();
    // No connection of this name was ever opened, so the object is a disconnected one and calls on
    // it fail without waiting.
    power = std::make_unique<PowerChannel>(
        host, std::make_unique<SleepInhibitor>(QDBusConnection(QStringLiteral("no session bus")), bus.client()));

    call("hold");
    ASSERT_TRUE(processEventsUntil([&] { return logind.calls.size() == 1; }));
    call("release");
    ASSERT_TRUE(processEventsUntil([&] { return logind.released(0); }));
}

TEST_F(PowerChannelTest, aHoldGrantedAfterTheChannelClosedIsLetGoAtOnce) {
    test::SilentInhibitPortal portal;
    ASSERT_TRUE(servePortal(portal));
    FakeInhibitRequest request;
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/1/late");
    ASSERT_TRUE(bus.services().registerObject(path, &request, QDBusConnection::ExportAllSlots));

    // The portal records the call but sends no answer, so the hold is still pending when the
    // channel is destroyed below.
    call("hold");
    ASSERT_TRUE(processEventsUntil([&] { return portal.calls.size() == 1; }));
    power.reset();
    // Sends the missing answer by hand from the recorded call. Its path leads to `request`, which
    // was registered beforehand so that the close has somewhere to arrive.
    ASSERT_TRUE(bus.services().send(portal.calls[0].createReply(QVariant::fromValue(QDBusObjectPath(path)))));
    ASSERT_TRUE(processEventsUntil([&] { return request.closed == 1; }));
}

TEST_F(PowerChannelTest, otherMethodsAreNotImplemented) {
    EXPECT_THROW(runTask(client.call("keepAwake")), MethodNotImplemented);
    EXPECT_FALSE(power->isHeld());
}

}  // namespace
}  // namespace tl

#include "power_channel_test.moc"
