#include "runner/main_thread_dispatcher.h"

#include <QCoreApplication>
#include <QEvent>

namespace tl {
namespace {

const QEvent::Type kTaskEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

struct TaskEvent : QEvent {
    explicit TaskEvent(MainThreadDispatcher::Task work) : QEvent(kTaskEvent), task(std::move(work)) {}
    MainThreadDispatcher::Task task;
};

}  // namespace

MainThreadDispatcher::MainThreadDispatcher() = default;

MainThreadDispatcher::~MainThreadDispatcher() { QCoreApplication::removePostedEvents(this, kTaskEvent); }

void MainThreadDispatcher::post(Task task) { QCoreApplication::postEvent(this, new TaskEvent(std::move(task))); }

bool MainThreadDispatcher::event(QEvent* event) {
    if (event->type() != kTaskEvent) return QObject::event(event);
    static_cast<TaskEvent*>(event)->task();
    return true;
}

}  // namespace tl
