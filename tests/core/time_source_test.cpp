#include "app/core/time_source.h"

#include "tests/support/manual_time.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tl {
namespace {

using namespace std::chrono_literals;

TEST(TimeSourceTest, systemSleepResumesOnTheLoopAndADroppedTimerNeverFires) {
    const std::shared_ptr<TimeSource> time = systemTime();
    bool droppedFired = false;
    time->startTimer(1ms, [&] { droppedFired = true; });  // handle dropped at once
    bool keptFired = false;
    std::shared_ptr<void> kept;
    kept = time->startTimer(1ms, [&] {
        keptFired = true;
        kept.reset();  // dropping the handle from inside its own callback is allowed
    });
    test::runTask(time->sleep(5ms));
    test::runTask(time->sleep(0ms));
    EXPECT_TRUE(keptFired);
    EXPECT_FALSE(droppedFired);
}

TEST(TimeSourceTest, systemTimerRunsItsCallbackOnceUnlessDropped) {
    const std::shared_ptr<TimeSource> time = systemTime();
    int ran = 0;
    std::shared_ptr<void> kept = time->startTimer(0ms, [&] { ++ran; });
    std::shared_ptr<void> dropped = time->startTimer(0ms, [&] { ran += 100; });
    dropped.reset();
    ASSERT_TRUE(test::processEventsUntil([&] { return ran > 0; }));
    // A later zero-delay timer fires after the first; by then the dropped one would have too.
    int after = 0;
    std::shared_ptr<void> marker = time->startTimer(0ms, [&] { ++after; });
    ASSERT_TRUE(test::processEventsUntil([&] { return after == 1; }));
    EXPECT_EQ(ran, 1);
}

TEST(TimeSourceTest, manualTimeFiresInDueOrderAtEachDueTime) {
    test::ManualTime time;
    const DateTime start = time.now();
    std::vector<std::pair<int, qint64>> fired;  // (timer, ms after start when it ran)
    auto record = [&](int id) { return [&, id] { fired.push_back({id, (time.now().micros - start.micros) / 1000}); }; };
    std::vector<std::shared_ptr<void>> handles;
    handles.push_back(time.startTimer(30ms, record(1)));
    handles.push_back(time.startTimer(10ms, record(2)));
    handles.push_back(time.startTimer(10ms, record(3)));
    std::shared_ptr<void> cancelled = time.startTimer(5ms, record(4));
    cancelled.reset();
    // A timer started by a callback within the step fires in that same step.
    handles.push_back(time.startTimer(20ms, [&] {
        fired.push_back({5, (time.now().micros - start.micros) / 1000});
        handles.push_back(time.startTimer(5ms, record(6)));
    }));

    EXPECT_EQ(time.advance(9ms), 0);
    EXPECT_EQ(time.advance(21ms), 5);
    const std::vector<std::pair<int, qint64>> expected{{2, 10}, {3, 10}, {5, 20}, {6, 25}, {1, 30}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(time.pendingCount(), 0);
    EXPECT_EQ((time.now().micros - start.micros) / 1000, 30);
}

TEST(TimeSourceTest, sleepOnManualTimeResumesWhenAdvancedAlsoWhenNobodyAwaitsIt) {
    test::ManualTime time;
    std::optional<int> woke;
    auto sleeper = [&](int id) -> QCoro::Task<void> {
        co_await time.sleep(100ms);
        woke = id;
    };
    QCoro::Task<void> first = sleeper(1);
    EXPECT_EQ(time.pendingDelays(), std::vector<std::chrono::milliseconds>{100ms});
    time.advance(99ms);
    EXPECT_FALSE(woke);
    time.advance(1ms);
    EXPECT_EQ(woke, 1);

    {
        QCoro::Task<void> second = sleeper(2);
        EXPECT_EQ(time.pendingCount(), 1);
    }  // a dropped task leaves its coroutine running: the sleep still ends
    time.advance(100ms);
    EXPECT_EQ(woke, 2);
    EXPECT_EQ(time.pendingCount(), 0);
}

}  // namespace
}  // namespace tl
