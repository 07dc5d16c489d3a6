#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace tl {

// Runs a reload on request without letting requests queue up: a request while a run is going marks one more
// run, which starts when the current one ends; any number of such requests give that one run. Runs never
// overlap. A run that fails ends like one that succeeds (the reload reports its own errors). Destroying the
// object lets a running reload finish but starts no further run.
class CoalescedReload {
public:
    explicit CoalescedReload(std::function<QCoro::Task<void>()> reload);
    ~CoalescedReload();
    CoalescedReload(const CoalescedReload&) = delete;
    CoalescedReload& operator=(const CoalescedReload&) = delete;

    // Starts a run, or marks one more when a run is going.
    void request();
    bool isRunning() const;

private:
    struct State;
    static QCoro::Task<void> runWhileRequested(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

}  // namespace tl
