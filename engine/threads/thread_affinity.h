#pragma once

// Thread affinity, checked at run time. Much of the program is bound to one thread: QObjects to the thread they
// live in, the services of the open library to the main loop, a database connection to its worker. Where a
// comment says so, a check says so too:
//
//     TL_ASSERT_THREAD(this);          // a QObject: the thread it lives in (QObject::thread())
//     TL_ASSERT_THREAD(affinity_);     // anything else: a ThreadAffinity member, bound when it is made
//     TL_ASSERT_MAIN_THREAD();         // the thread of the application object
//
// Called on another thread, a check stops the program with a message that names the function, the object and
// both threads. The checks are made where Qt's own assertions are (builds without QT_NO_DEBUG: the Debug builds
// the tests run in, the sanitizers' among them); elsewhere the macros expand to nothing and a ThreadAffinity
// costs its two pointers.
//
// Header only, so that the engine and every library of the application use the same check without linking
// anything for it.

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QtGlobal>

#include <pthread.h>

#include <atomic>
#include <cstdlib>

namespace tl {

// The thread that an object which is not a QObject belongs to. `owner` names the object in a failed check (a
// class name, kept as a pointer: give it a literal).
class ThreadAffinity {
public:
    // Bound to the thread that makes the object, or to the first thread that checks it: for an object made on
    // one thread for the use of another (a worker's state, made before the worker runs).
    enum class Binding { creator, firstUse };

    explicit ThreadAffinity(const char* owner, Binding binding = Binding::creator) noexcept
        : owner_(owner), thread_(binding == Binding::creator ? QThread::currentThread() : nullptr) {}
    ThreadAffinity(const ThreadAffinity&) = delete;
    ThreadAffinity& operator=(const ThreadAffinity&) = delete;

    const char* owner() const { return owner_; }
    // The thread it is bound to; null while one bound at first use has not been checked yet.
    QThread* thread() const { return thread_.load(std::memory_order_acquire); }
    // True on the thread it is bound to. One bound at first use is bound by this call when it is not yet.
    bool isCurrent() const {
        QThread* const current = QThread::currentThread();
        QThread* bound = thread_.load(std::memory_order_acquire);
        if (!bound && thread_.compare_exchange_strong(bound, current, std::memory_order_acq_rel)) return true;
        return bound == current;
    }

private:
    const char* owner_;
    mutable std::atomic<QThread*> thread_;
};

namespace thread_affinity_detail {

// How a failed check names a thread: the main thread, or the thread's name and its QThread object.
inline QByteArray describe(QThread* thread, bool isCurrent) {
    if (!thread) return QByteArrayLiteral("no thread");
    const QCoreApplication* application = QCoreApplication::instance();
    if (application && application->thread() == thread) return QByteArrayLiteral("the main thread");
    QByteArray name;
    // Only the calling thread's own names are read: another thread may be renaming itself or gone.
    if (isCurrent) {
        name = thread->objectName().toUtf8();
        if (name.isEmpty()) {
            char system[16] = {};
            if (pthread_getname_np(pthread_self(), system, sizeof system) == 0) name = system;
        }
    }
    const QByteArray address = QByteArray::number(reinterpret_cast<quintptr>(thread), 16);
    return name.isEmpty() ? "thread 0x" + address : "thread \"" + name + "\" (0x" + address + ")";
}

// Stops the program: `where` ran on the calling thread, but `subject` belongs to `ownerThread`.
[[noreturn]] Q_DECL_COLD_FUNCTION Q_NEVER_INLINE inline void fail(const char* where, const QByteArray& subject,
                                                                  QThread* ownerThread) {
    const QByteArray current = describe(QThread::currentThread(), true);
    const QByteArray bound = describe(ownerThread, false);
    qFatal("Thread affinity broken: %s ran on %s, but %s belongs to %s", where, current.constData(),
           subject.constData(), bound.constData());
    std::abort();  // qFatal has stopped the program already; Qt 6.4 does not declare it so
}

inline QByteArray objectText(const QByteArray& name, const void* object) {
    return name + " at 0x" + QByteArray::number(reinterpret_cast<quintptr>(object), 16);
}

}  // namespace thread_affinity_detail

// Stops the program unless called on the affinity's thread; `where` names the caller.
inline void assertThread(const ThreadAffinity& affinity, const char* where) {
    if (Q_LIKELY(affinity.isCurrent())) return;
    thread_affinity_detail::fail(where, thread_affinity_detail::objectText(affinity.owner(), &affinity),
                                 affinity.thread());
}

// Stops the program unless called on the thread the object lives in.
inline void assertThread(const QObject* object, const char* where) {
    QThread* const thread = object->thread();
    if (Q_LIKELY(QThread::currentThread() == thread)) return;
    QByteArray name = object->metaObject()->className();
    if (const QString objectName = object->objectName(); !objectName.isEmpty())
        name += " \"" + objectName.toUtf8() + '"';
    thread_affinity_detail::fail(where, thread_affinity_detail::objectText(name, object), thread);
}

// Stops the program unless called on the application object's thread (any thread while there is none).
inline void assertMainThread(const char* where) {
    const QCoreApplication* application = QCoreApplication::instance();
    if (Q_LIKELY(!application || QThread::currentThread() == application->thread())) return;
    thread_affinity_detail::fail(where, QByteArrayLiteral("it"), application->thread());
}

}  // namespace tl

#ifndef QT_NO_DEBUG
#define TL_ASSERT_THREAD(owner) ::tl::assertThread((owner), Q_FUNC_INFO)
#define TL_ASSERT_MAIN_THREAD() ::tl::assertMainThread(Q_FUNC_INFO)
#else
#define TL_ASSERT_THREAD(owner) static_cast<void>(0)
#define TL_ASSERT_MAIN_THREAD() static_cast<void>(0)
#endif
