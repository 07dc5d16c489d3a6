#include "app/core/coalesced_reload.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDeadlineTimer>
#include <QFuture>
#include <QPromise>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>

namespace tl {
namespace {

// A reload that waits at a gate the test opens; each run gets its own gate.
class GatedReload {
public:
    std::function<QCoro::Task<void>()> function() {
        return [this]() -> QCoro::Task<void> {
            ++started;
            auto gate = std::make_shared<QPromise<void>>();
            gate->start();
            gates.push_back(gate);
            co_await gate->future();
            ++ended;
            if (failNext) {
                failNext = false;
                throw std::runtime_error("reload failed");
            }
            ++finished;
        };
    }
    // Opens the oldest gate and lets the loop deliver it.
    void open() {
        ASSERT_FALSE(gates.empty());
        const std::shared_ptr<QPromise<void>> gate = gates.front();
        gates.pop_front();
        const int before = ended;
        gate->finish();
        // Until the run has ended; a run queued behind it starts straight from there.
        const QDeadlineTimer deadline(30000);
        while (ended == before && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_GT(ended, before);
    }

    int started = 0;
    int finished = 0;
    int ended = 0;
    bool failNext = false;
    std::deque<std::shared_ptr<QPromise<void>>> gates;
};

TEST(CoalescedReloadTest, RequestsDuringARunGiveOneMoreRun) {
    GatedReload gated;
    CoalescedReload reload(gated.function());
    reload.request();
    EXPECT_EQ(gated.started, 1);
    EXPECT_TRUE(reload.isRunning());
    for (int i = 0; i < 5; ++i) reload.request();
    EXPECT_EQ(gated.started, 1);  // runs never overlap

    gated.open();
    EXPECT_EQ(gated.finished, 1);
    EXPECT_EQ(gated.started, 2);  // the five requests gave one run
    gated.open();
    EXPECT_EQ(gated.finished, 2);
    EXPECT_EQ(gated.started, 2);
    EXPECT_FALSE(reload.isRunning());

    reload.request();  // idle again: a request starts a run at once
    EXPECT_EQ(gated.started, 3);
    gated.open();
    EXPECT_FALSE(reload.isRunning());
}

TEST(CoalescedReloadTest, AFailedRunStillLeadsToThePendingRun) {
    GatedReload gated;
    CoalescedReload reload(gated.function());
    gated.failNext = true;
    reload.request();
    reload.request();
    gated.open();
    EXPECT_EQ(gated.started, 2);
    gated.open();
    EXPECT_EQ(gated.finished, 1);
    EXPECT_FALSE(reload.isRunning());
    reload.request();
    EXPECT_EQ(gated.started, 3);
    gated.open();
}

TEST(CoalescedReloadTest, NoRunStartsAfterTheObjectIsGone) {
    GatedReload gated;
    {
        CoalescedReload reload(gated.function());
        reload.request();
        reload.request();
    }
    gated.open();  // the running reload finishes on its own
    EXPECT_EQ(gated.finished, 1);
    EXPECT_EQ(gated.started, 1);
}

}  // namespace
}  // namespace tl
