// The session of one open library: its gate, its jobs, its reconcile scheduling and its close.
#include "app/library_session/library_session.h"

#include "app/database/library_database.h"
#include "app/database/store/library_store.h"
#include "app/database/store/library_store_settings.h"
#include "tests/support/manual_time.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QPromise>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tl {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// A promise the test finishes; what waits on it resumes from the event loop.
struct Latch {
    Latch() { promise.start(); }
    void open() { promise.finish(); }
    QCoro::Task<void> wait() {
        const QFuture<void> opened = promise.future();
        co_await opened;
    }
    QPromise<void> promise;
};

class LibrarySessionTest : public ::testing::Test {
protected:
    LibrarySessionTest() {
        QDir(dir.path()).mkpath(QStringLiteral(".tessaline"));
        auto database = std::make_shared<LibraryDatabase>(LibraryDatabase::databaseFile(dir.path()));
        session = LibrarySession::create(std::make_shared<LibraryStore>(dir.path(), database), {.time = time});
    }
    ~LibrarySessionTest() override {
        if (!session->isClosed()) runTask(session->close());
    }

    // Delivers the events posted so far and those they post in turn, without letting any time pass: true once
    // the condition holds.
    static bool withinPostedEvents(const std::function<bool()>& condition) {
        for (int turn = 0; turn < 100; ++turn) {
            if (condition()) return true;
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        return condition();
    }

    test::TempDir dir;
    std::shared_ptr<test::ManualTime> time = std::make_shared<test::ManualTime>();
    std::shared_ptr<LibrarySession> session;
};

TEST_F(LibrarySessionTest, AnOperationOnAnIdleLibraryStartsAtOnce) {
    for (const GateWait wait : {GateWait::operations, GateWait::operationsAndImport}) {
        QCoro::Task<OperationHold> entering = session->enterGate(wait);
        // Taken in the call itself: no turn of the event loop, no timer.
        ASSERT_TRUE(entering.isReady());
        OperationHold hold = runTask(std::move(entering));
        EXPECT_TRUE(hold);
        EXPECT_EQ(session->runningOperations(), 1);
        hold.release();
        EXPECT_EQ(session->runningOperations(), 0);
    }
    bool ran = false;
    QCoro::Task<bool> exclusive = session->runExclusive([&ran]() -> QCoro::Task<void> {
        ran = true;
        co_return;
    });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(exclusive.isReady());
    EXPECT_TRUE(runTask(std::move(exclusive)));
    EXPECT_TRUE(session->untilIdle().isReady());
    EXPECT_EQ(time->pendingCount(), 0);
}

TEST_F(LibrarySessionTest, WaitersTakeTheGateOneAtATimeInTheOrderTheyCame) {
    OperationHold first = runTask(session->enterGate(GateWait::operations));
    std::vector<int> order;
    int active = 0, most = 0;
    Latch idleNoted;
    bool idle = false;
    const auto operation = [&](int number) -> QCoro::Task<void> {
        order.push_back(number);
        most = std::max(most, ++active);
        // Suspends while it holds the gate, so that a waiter let in too early would show.
        Latch turn;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&turn] { turn.open(); }, Qt::QueuedConnection);
        co_await turn.wait();
        --active;
    };
    const auto gated = [&](int number, GateWait wait) -> QCoro::Task<void> {
        const OperationHold hold = co_await session->enterGate(wait);
        co_await operation(number);
    };
    std::vector<QCoro::Task<void>> waiters;
    std::vector<QCoro::Task<bool>> exclusive;
    for (int number = 0; number < 6; ++number) {
        if (number % 3 == 2)
            exclusive.push_back(session->runExclusive([&operation, number] { return operation(number); }));
        else
            waiters.push_back(gated(number, number % 3 == 0 ? GateWait::operations : GateWait::operationsAndImport));
    }
    // The pass that yields to operations waits for all of them.
    const auto noteIdle = [&]() -> QCoro::Task<void> { idle = co_await session->untilIdle(); };
    QCoro::Task<void> watchingIdle = noteIdle();
    EXPECT_FALSE(withinPostedEvents([&] { return !order.empty() || idle; }));

    // Leaving hands the gate to the first waiter without any time passing.
    first.release();
    ASSERT_TRUE(withinPostedEvents([&] { return !order.empty(); }));
    EXPECT_EQ(order, std::vector<int>{0});
    ASSERT_TRUE(withinPostedEvents([&] { return order.size() == 6 && session->runningOperations() == 0; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(most, 1);
    ASSERT_TRUE(withinPostedEvents([&] { return idle; }));
    for (QCoro::Task<bool>& task : exclusive) EXPECT_TRUE(runTask(std::move(task)));
    for (QCoro::Task<void>& task : waiters) runTask(std::move(task));
    runTask(std::move(watchingIdle));
    EXPECT_EQ(time->pendingCount(), 0);
}

TEST_F(LibrarySessionTest, AnImportHoldsBackOnlyTheWaitersThatWaitForIt) {
    LibrarySession::ImportMark import = session->markImport();
    EXPECT_TRUE(session->importRunning());
    OperationHold first = runTask(session->enterGate(GateWait::operations));
    QStringList entered;
    const auto gated = [&](QString name, GateWait wait) -> QCoro::Task<OperationHold> {
        OperationHold hold = co_await session->enterGate(wait);
        entered << name;
        co_return hold;
    };
    QCoro::Task<OperationHold> move = gated(QStringLiteral("move"), GateWait::operationsAndImport);
    QCoro::Task<OperationHold> pass = gated(QStringLiteral("pass"), GateWait::operations);
    bool queuedImport = false;
    const auto queue = [&]() -> QCoro::Task<void> { queuedImport = co_await session->untilNoImport(); };
    QCoro::Task<void> queued = queue();

    // The reconcile pass goes past the move, which waits for the import.
    first.release();
    ASSERT_TRUE(withinPostedEvents([&] { return !entered.isEmpty(); }));
    EXPECT_EQ(entered, QStringList{QStringLiteral("pass")});
    runTask(std::move(pass)).release();
    EXPECT_FALSE(withinPostedEvents([&] { return entered.size() > 1 || queuedImport; }));

    import = {};
    EXPECT_FALSE(session->importRunning());
    ASSERT_TRUE(withinPostedEvents([&] { return entered.size() == 2 && queuedImport; }));
    EXPECT_EQ(entered.last(), QStringLiteral("move"));
    runTask(std::move(move)).release();
    runTask(std::move(queued));
    EXPECT_EQ(session->runningOperations(), 0);
}

// A state that a service keeps in the session; it notes how many jobs still ran when it went.
struct NotingPart {
    NotingPart(LibrarySession* of, std::vector<int>* noted) : session(of), jobsAtDrop(noted) {}
    NotingPart(const NotingPart&) = delete;
    NotingPart& operator=(const NotingPart&) = delete;
    LibrarySession* session;
    std::vector<int>* jobsAtDrop;
    ~NotingPart() {
        int running = 0;
        for (const SessionWork kind :
             {SessionWork::uploads, SessionWork::privateMoves, SessionWork::splitPass, SessionWork::operations})
            running += session->runningJobs(kind);
        jobsAtDrop->push_back(running);
    }
};

TEST_F(LibrarySessionTest, ClosingLetsWaitersGoUnrunWaitsForTheJobsAndDropsTheirAnswers) {
    std::vector<int> jobsAtDrop;
    LibrarySession* raw = session.get();
    ASSERT_NE(session->part<NotingPart>([&] { return std::make_shared<NotingPart>(raw, &jobsAtDrop); }), nullptr);

    // Whoever waits: for the gate held by another operation, for the gate to be free, for an import to end.
    OperationHold held = runTask(session->enterGate(GateWait::operations));
    LibrarySession::ImportMark import = session->markImport();
    bool ran = false;
    QCoro::Task<bool> exclusive = session->runExclusive([&ran]() -> QCoro::Task<void> {
        ran = true;
        co_return;
    });
    QCoro::Task<OperationHold> entering = session->enterGate(GateWait::operations);
    QCoro::Task<bool> idle = session->untilIdle();
    QCoro::Task<bool> noImport = session->untilNoImport();

    // One job of each kind, each at work until the test lets it end.
    const SessionWork kinds[] = {SessionWork::uploads, SessionWork::privateMoves, SessionWork::splitPass,
                                 SessionWork::operations};
    std::vector<std::unique_ptr<Latch>> latches;
    std::vector<QCoro::Task<int>> jobs;
    for (const SessionWork kind : kinds) {
        latches.push_back(std::make_unique<Latch>());
        Latch* latch = latches.back().get();
        jobs.push_back(session->run<int>(kind, [latch]() -> QCoro::Task<int> {
            co_await latch->wait();
            co_return 42;
        }));
    }
    bool started = false;
    // Waits for the import, then asks for a job.
    QCoro::Task<int> late = [](std::shared_ptr<LibrarySession> closing, bool& startedFlag) -> QCoro::Task<int> {
        QCoro::Task<bool> waiting = closing->untilNoImport();
        co_await std::move(waiting);
        QCoro::Task<int> starting = closing->run<int>(SessionWork::operations, [&startedFlag]() -> QCoro::Task<int> {
            startedFlag = true;
            co_return 1;
        });
        co_return co_await std::move(starting);
    }(session, started);

    QCoro::Task<void> closing = session->close();
    EXPECT_FALSE(session->isOpen());
    EXPECT_TRUE(session->token().stop_requested());
    EXPECT_FALSE(runTask(std::move(exclusive)));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(runTask(std::move(entering)));
    EXPECT_FALSE(runTask(std::move(idle)));
    EXPECT_FALSE(runTask(std::move(noImport)));
    // Nothing new starts.
    EXPECT_THROW(runTask(std::move(late)), LibraryClosed);
    EXPECT_FALSE(started);
    EXPECT_THROW(session->beginJob(SessionWork::operations), LibraryClosed);
    EXPECT_FALSE(runTask(session->enterGate(GateWait::operations)));

    // The close waits for every job; each answer that comes after it began is dropped.
    for (std::size_t n = 0; n < latches.size(); ++n) {
        EXPECT_FALSE(withinPostedEvents([&] { return closing.isReady(); })) << n;
        EXPECT_EQ(session->store() != nullptr, true);
        latches[n]->open();
        EXPECT_THROW(runTask(std::move(jobs[n])), LibraryClosed);
    }
    QCoro::Task<void> closingAgain = session->close();
    runTask(std::move(closing));
    runTask(std::move(closingAgain));
    EXPECT_TRUE(session->isClosed());
    // The services' state went once no job ran any more, and the database after it.
    EXPECT_EQ(jobsAtDrop, std::vector<int>{0});
    EXPECT_EQ(session->findPart<NotingPart>(), nullptr);
    EXPECT_EQ(session->part<NotingPart>([&] { return std::make_shared<NotingPart>(raw, &jobsAtDrop); }), nullptr);
    EXPECT_EQ(session->store(), nullptr);
    // Late releases change nothing.
    held.release();
    import = {};
    EXPECT_EQ(session->runningOperations(), 0);
}

TEST_F(LibrarySessionTest, AJobsFailureAfterTheCloseBeganIsDroppedToo) {
    Latch latch;
    QCoro::Task<void> failing = session->run<void>(SessionWork::operations, [&latch]() -> QCoro::Task<void> {
        co_await latch.wait();
        throw std::runtime_error("the database went away");
    });
    QCoro::Task<void> closing = session->close();
    latch.open();
    EXPECT_THROW(runTask(std::move(failing)), LibraryClosed);
    runTask(std::move(closing));
}

TEST_F(LibrarySessionTest, ScheduledPassesRunWhenDueAfterTheGateIsLeftAndNeverOnceClosed) {
    QList<QStringList> passes;
    QList<DateTime> times;
    bool ready = true;
    session->setReconcileRunner([&](QStringList scopes) {
        if (!ready) return false;
        passes << scopes;
        times << time->now();
        return true;
    });
    const DateTime start = time->now();
    session->scheduleReconcile({QStringLiteral("b"), QStringLiteral("a")});
    EXPECT_EQ(session->reconcileDueAt(), start.addSeconds(1));
    time->advance(999ms);
    EXPECT_TRUE(passes.isEmpty());
    time->advance(1ms);
    ASSERT_EQ(passes, (QList<QStringList>{{QStringLiteral("a"), QStringLiteral("b")}}));
    EXPECT_EQ(times.last(), start.addSeconds(1));
    EXPECT_EQ(session->reconcileDueAt(), std::nullopt);

    // Due while an operation holds the gate: it follows a change's delay after the gate is left.
    OperationHold hold = runTask(session->enterGate(GateWait::operations));
    session->scheduleReconcile({QStringLiteral("c")}, 0ms);
    time->advance(0ms);
    EXPECT_EQ(passes.size(), 1);
    EXPECT_EQ(session->pendingScopes(), QSet<QString>{QStringLiteral("c")});
    hold.release();
    time->advance(999ms);
    EXPECT_EQ(passes.size(), 1);
    time->advance(1ms);
    EXPECT_EQ(passes.last(), QStringList{QStringLiteral("c")});

    // A library not ready yet keeps its scopes for later.
    ready = false;
    session->scheduleReconcile({QStringLiteral("d")}, 0ms);
    time->advance(0ms);
    EXPECT_EQ(passes.size(), 2);
    EXPECT_EQ(session->pendingScopes(), QSet<QString>{QStringLiteral("d")});
    ready = true;

    // Closing drops what was scheduled; nothing is scheduled afterwards.
    session->scheduleReconcile({QStringLiteral("e")});
    runTask(session->close());
    EXPECT_TRUE(session->pendingScopes().isEmpty());
    session->scheduleReconcile({QStringLiteral("f")}, 0ms);
    time->advance(10s);
    EXPECT_EQ(passes.size(), 2);
    EXPECT_EQ(time->pendingCount(), 0);
}

TEST_F(LibrarySessionTest, TheStoreStaysUsableUntilTheJobsHaveEnded) {
    Latch latch;
    QCoro::Task<int> writing = session->run<int>(SessionWork::uploads, [this, &latch]() -> QCoro::Task<int> {
        co_await latch.wait();
        // The close began, yet the job's own write still reaches the library it belongs to.
        co_await session->store()->settings().writeMotionScan(7);
        co_return 7;
    });
    QCoro::Task<void> closing = session->close();
    latch.open();
    EXPECT_THROW(runTask(std::move(writing)), LibraryClosed);
    runTask(std::move(closing));
    auto database = std::make_shared<LibraryDatabase>(LibraryDatabase::databaseFile(dir.path()));
    LibraryStore reopened(dir.path(), database);
    EXPECT_EQ(runTask(reopened.settings().readMotionScan()), 7);
    runTask(database->close());
}

}  // namespace
}  // namespace tl
