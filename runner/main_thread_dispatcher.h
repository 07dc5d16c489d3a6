#pragma once

#include <QObject>

#include <functional>

namespace tl {

// The host's bridge from other threads to the main thread: any thread posts a task, and the main
// thread's event loop runs it later. Tasks posted from one thread run in the order they were posted.
// Created and destroyed on the main thread; tasks still waiting when it is destroyed are destroyed
// without running, releasing what they captured (a reply in such a task stays unanswered).
class MainThreadDispatcher : public QObject {
    Q_OBJECT

public:
    using Task = std::function<void()>;

    MainThreadDispatcher();
    ~MainThreadDispatcher() override;

    // Safe on any thread while the dispatcher exists.
    void post(Task task);
};

}  // namespace tl
