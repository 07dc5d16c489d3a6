/*
 * Posts tasks to a MainThreadDispatcher from worker threads and checks that they run on the main
 * thread, in each thread's posting order, once events are processed. The tasks fill plain vectors
 * without a lock, because they run on one thread. Further tests destroy the dispatcher with tasks
 * still queued and construct one on a wrong thread.
 */
#include "runner/main_thread_dispatcher.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QThread>

#include <gmock/gmock.h>

#include <memory>
#include <mutex>
#include <thread>

namespace tl {
namespace {

using test::processEventsUntil;

TEST(MainThreadDispatcherTest, runsTasksFromOtherThreadsOnTheMainThreadInPostingOrder) {
    MainThreadDispatcher dispatcher;
    std::vector<std::pair<int, int>> ran;  // (thread, index)
    std::vector<QThread*> threads;
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 3; ++worker) {
        workers.emplace_back([&, worker] {
            for (int index = 0; index < 50; ++index) {
                // Worker and index are copied, since the task runs after the loop has moved on and
                // perhaps after its thread has ended.
                dispatcher.post([&, worker, index] {
                    ran.emplace_back(worker, index);
                    threads.push_back(QThread::currentThread());
                });
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    // Three workers with 50 tasks each make 150.
    ASSERT_TRUE(processEventsUntil([&] { return ran.size() == 150; }));
    for (QThread* thread : threads) EXPECT_EQ(thread, QCoreApplication::instance()->thread());
    // Only the order within one worker is fixed; tasks of different workers may interleave in any
    // way.
    for (int worker = 0; worker < 3; ++worker) {
        std::vector<int> order;
        for (const auto& [from, index] : ran) {
            if (from == worker) order.push_back(index);
        }
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "worker " << worker;
    }
}

TEST(MainThreadDispatcherTest, tasksPostedWhileTheMainThreadIsBusyRunOnceItReturnsToTheLoop) {
    MainThreadDispatcher dispatcher;
    std::vector<int> ran;
    // The main thread is busy joining the worker while the worker posts.
    std::thread worker([&] {
        for (int index = 0; index < 5; ++index) dispatcher.post([&ran, index] { ran.push_back(index); });
    });
    worker.join();
    dispatcher.post([&ran] { ran.push_back(5); });
    // A post from the main thread is queued too and does not run at once. The 5 comes last because
    // the worker was joined before it was posted.
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE(processEventsUntil([&] { return ran.size() == 6; }));
    EXPECT_THAT(ran, testing::ElementsAre(0, 1, 2, 3, 4, 5));
}

TEST(MainThreadDispatcherTest, tasksStillQueuedAtTeardownAreDestroyedUnrun) {
    auto reply = std::make_shared<int>(0);
    bool ran = false;
    {
        auto dispatcher = std::make_unique<MainThreadDispatcher>();
        std::thread worker([&] {
            for (int index = 0; index < 3; ++index) dispatcher->post([reply, &ran] { ran = true; });
        });
        worker.join();
        // Three queued tasks hold a copy each, and the local pointer is the fourth.
        EXPECT_EQ(reply.use_count(), 4);
        dispatcher.reset();
    }
    EXPECT_EQ(reply.use_count(), 1);  // what the tasks captured is released
    // Gives any event left behind by the dispatcher a chance to run before the flag is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

#ifndef QT_NO_DEBUG
// The check behind this exists only in debug builds, hence the surrounding condition. The
// "threadsafe" style runs the statement in a newly started process, and the message printed there
// must contain "onMainThread".
TEST(MainThreadDispatcherDeathTest, isMadeOnlyOnTheMainThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::thread([] { MainThreadDispatcher dispatcher; }).join(), "onMainThread");
}
#endif

}  // namespace
}  // namespace tl
