// The pool helpers: a failure of queued work reaches whoever awaits it, and the queue goes on.
#include "app/core/pool_task.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tl::test {
namespace {

QCoro::Task<void> awaited(QFuture<void> future) { co_await future; }

TEST(PoolTaskTest, AFailureOfQueuedWorkReachesItsAwaiterAndTheQueueGoesOn) {
    const auto queue = std::make_shared<SerialPoolQueue>();
    // Read and written by the queued work only, one item after the other.
    std::vector<int> ran;
    const QFuture<void> failing = queue->run([&ran] {
        ran.push_back(1);
        throw std::runtime_error("the disk went away");
    });
    const QFuture<void> next = queue->run([&ran] { ran.push_back(2); });
    try {
        runTask(awaited(failing));
        ADD_FAILURE() << "the failure was dropped";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the disk went away");
    }
    runTask(awaited(next));
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));

    // onThreadPool hands over the body's exception just so.
    EXPECT_THROW(runTask(onThreadPool([] { throw std::out_of_range("gone"); })), std::out_of_range);
}

}  // namespace
}  // namespace tl::test
