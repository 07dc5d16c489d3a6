#include "runner/main_thread_dispatcher.h"

#include <QCoreApplication>
#include <QThread>

namespace tl {
namespace {

bool onMainThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

MainThreadDispatcher::MainThreadDispatcher() { Q_ASSERT(onMainThread()); }

MainThreadDispatcher::~MainThreadDispatcher() {
    Q_ASSERT(onMainThread());
    // Each waiting task is a queued call to this object; taking them out of the queue destroys them unrun.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

void MainThreadDispatcher::post(Task task) {
    QMetaObject::invokeMethod(
        this,
        [task = std::move(task)] {
            Q_ASSERT(onMainThread());
            task();
        },
        Qt::QueuedConnection);
}

}  // namespace tl
