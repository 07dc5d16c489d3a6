// The quit routine with its limits, and the close request that runs it once.
#include "app/shell/shutdown.h"
#include "app/servers/discovery/service_broadcaster.h"
#include "app/shell/window_manager.h"
#include "engine/engine_view.h"
#include "tests/servers/fake_mdns.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/manual_time.h"

#include <QCoro/QCoroFuture>
#include <QPromise>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tl {
namespace {

using namespace Qt::StringLiterals;
using test::runTask;

// A step that finishes when the test says so.
struct Gate {
    // Puts the promise in the started state, so its future counts as running and a step awaiting
    // it stays suspended until open().
    Gate() { promise.start(); }
    // A QPromise destroyed unfinished cancels its future; finishing it first lets the future end
    // normally even when a test never opened the gate.
    ~Gate() { open(); }
    // The returned step keeps a pointer to this gate, so the gate must outlive every use of the
    // step. The call is counted before the wait, which lets a test see that the step has begun
    // while it is still held.
    std::function<QCoro::Task<void>()> step() {
        return [this]() -> QCoro::Task<void> {
            ++calls;
            co_await promise.future();
        };
    }
    // Can be called more than once: the destructor calls it again after a test has already opened
    // the gate.
    void open() {
        if (!promise.future().isFinished()) promise.finish();
    }
    QPromise<void> promise;
    int calls = 0;
};

QCoro::Task<void> finished() { co_return; }

TEST(QuitRoutine, WithNothingToStopItLogsQuitAndFinishesAtOnce) {
    test::ShellLog log;
    int databaseCloses = 0;
    const auto time = std::make_shared<test::ManualTime>();
    runTask(stopDiscoveryServices({[] { return finished(); },
                                   [&databaseCloses] {
                                       ++databaseCloses;
                                       return finished();
                                   },
                                   time}));
    EXPECT_EQ(log.lines(), QStringList{u"app quit"_s});
    EXPECT_EQ(databaseCloses, 1);
    // ManualTime counts a timer only while its handle is held, so zero shows that the routine left
    // no limit timer behind.
    EXPECT_EQ(time->pendingCount(), 0);
}

TEST(QuitRoutine, AHangingOrFailingAnnouncerStopGivesOneWarningAndTheDatabasesStillClose) {
    for (const bool hanging : {true, false}) {
        SCOPED_TRACE(hanging ? "hanging" : "failing");
        test::ShellLog log;
        Gate announcers;
        Gate databases;
        const auto time = std::make_shared<test::ManualTime>();
        QuitSteps steps{announcers.step(), databases.step(), time};
        // Takes the place of the gate's step, so announcers.calls stays 0 in the failing case.
        if (!hanging) steps.stopAnnouncements = []() -> QCoro::Task<void> { throw std::runtime_error("no bus"); };
        Shutdown shutdown(std::move(steps));
        QFuture<void> quitting = shutdown.shutdownOnce();
        shutdown.shutdownOnce();  // the same routine: one "quit" record, one stop

        // The hanging case gets as far as a pending limit timer, while the failing one goes on to
        // the databases without any time passing.
        test::processEventsUntil([&] { return databases.calls == 1 || time->pendingCount() > 0; });
        if (hanging) {
            ASSERT_EQ(time->pendingDelays(), std::vector<std::chrono::milliseconds>{kAnnouncementStopLimit});
            // Stops one millisecond short of the limit; the next advance lands exactly on the due
            // time, which ManualTime counts as due.
            time->advance(kAnnouncementStopLimit - std::chrono::milliseconds(1));
            EXPECT_EQ(databases.calls, 0);  // still within the limit
            time->advance(std::chrono::milliseconds(1));
        }
        test::processEventsUntil([&] { return databases.calls == 1; });
        EXPECT_EQ(databases.calls, 1);
        EXPECT_FALSE(quitting.isFinished());  // waits for the databases
        databases.open();
        // The future is a parameter, so the coroutine's frame keeps its own copy across the wait.
        runTask([](QFuture<void> done) -> QCoro::Task<void> { co_await done; }(quitting));

        const QList<LogRecord> records = log.records();
        // A second run of the routine or a repeated warning would add a third record. ASSERT
        // guards the indexing below.
        ASSERT_EQ(records.size(), 2);
        EXPECT_EQ(records[0].message, u"quit"_s);
        EXPECT_EQ(records[1].component, u"bonjour"_s);
        EXPECT_EQ(records[1].message, u"stop on close failed"_s);
        EXPECT_EQ(records[1].level, LogLevel::warning);
        EXPECT_EQ(announcers.calls, hanging ? 1 : 0);
    }
}

// Starts three announcements and has only the middle one fail, so the test sees that one failed
// stop neither spares the others nor hides its own error.
TEST(QuitRoutine, EveryAnnouncementIsStoppedAndAFailedStopIsWarnedOf) {
    test::ShellLog log;
    test::FakeMdns mdns;
    ServiceBroadcaster first(mdns), failing(mdns), last(mdns);
    const MdnsService service{QStringLiteral("_tessaline._tcp"), QStringLiteral("Desk"), 47321, {}};
    runTask(first.start(service));
    // Switched on only around the middle start, so first and last start with it off.
    mdns.failStops = true;
    runTask(failing.start(service));
    mdns.failStops = false;
    runTask(last.start(service));

    const auto time = std::make_shared<test::ManualTime>();
    // Keeps the standard stopAnnouncements, which is under test here, and replaces only the
    // database close and the clock.
    QuitSteps steps = QuitSteps::standard();
    steps.closeDatabases = [] { return finished(); };
    steps.time = time;
    runTask(stopDiscoveryServices(std::move(steps)));
    // Whatever waited for the limit ends with it.
    time->advance(kAnnouncementStopLimit);

    // A QPointer turns null once its object is deleted, so this checks that the announcements are
    // gone, the failed one included.
    for (const QPointer<test::FakeAnnouncement>& announcement : mdns.announcements) EXPECT_FALSE(announcement);
    EXPECT_FALSE(first.isRunning() || failing.isRunning() || last.isRunning());
    const QList<LogRecord> records = log.records();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].message, u"quit"_s);
    EXPECT_EQ(records[1].component, u"bonjour"_s);
    EXPECT_EQ(records[1].message, u"stop on close failed"_s);
    EXPECT_EQ(records[1].data, (LogFields{{u"error"_s, u"daemon gone"_s}}));
}

TEST(CloseRequest, TwoRequestsCloseTheWindowOnceAfterTheQuitRoutine) {
    EngineView view;
    WindowManager window(view);
    window.setPreventClose(true);
    // Holds the quit routine open, so that the second close request arrives while the first is
    // still being served.
    Gate databases;
    // This clock is never advanced, so no time limit can end the wait for the databases; only
    // opening the gate does.
    Shutdown shutdown({[] { return finished(); }, databases.step(), std::make_shared<test::ManualTime>()});
    WindowCloseListener listener(window, shutdown);
    QSignalSpy closed(&view, &EngineView::closed);
    test::ShellLog log;

    view.show();
    // QWidget-style close() gives false when the close event is refused.
    EXPECT_FALSE(view.close());  // held back: the listener runs the quit routine instead
    EXPECT_FALSE(view.close());
    EXPECT_TRUE(listener.closing());
    test::processEventsUntil([&] { return databases.calls == 1; });
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(closed.count(), 0);

    databases.open();
    // The window closes from the event loop after the gate opens, hence the wait rather than a
    // direct check.
    ASSERT_TRUE(test::processEventsUntil([&] { return closed.count() == 1; }));
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(databases.calls, 1);
    // A single record, like the single database call, shows that both requests shared one run.
    EXPECT_EQ(log.lines(), QStringList{u"app quit"_s});
}

}  // namespace
}  // namespace tl
