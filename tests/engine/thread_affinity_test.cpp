// The run-time check of thread affinity: a call on the owner's thread passes; a call on any other thread stops
// the program with a message naming the function, the object and both threads.
#include "engine/threads/thread_affinity.h"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <memory>
#include <thread>

namespace tl {
namespace {

// Runs `work` on a thread of its own, named so that messages can be told apart, and waits for it.
void onWorker(const std::function<void()>& work) {
    // Joining keeps the captured references valid while the work runs. The name comes first so
    // that a failing check can print it; its 15 characters are the most Linux allows.
    std::thread([&] {
        pthread_setname_np(pthread_self(), "affinity-worker");
        work();
    }).join();
}

class Owned {
public:
    void use() const { TL_ASSERT_THREAD(affinity_); }

private:
    // Without a binding argument the constructing thread becomes the owner; the text is the name
    // used in messages.
    ThreadAffinity affinity_{"Owned"};
};

TEST(ThreadAffinityTest, passesOnTheOwnersThread) {
    const Owned owned;
    owned.use();
    // An object made on a worker belongs to that worker.
    onWorker([] { Owned().use(); });

    QObject object;
    TL_ASSERT_THREAD(&object);
    TL_ASSERT_MAIN_THREAD();
}

TEST(ThreadAffinityTest, bindingAtFirstUseTakesTheFirstThreadThatChecks) {
    const ThreadAffinity lazy("Lazy", ThreadAffinity::Binding::firstUse);
    // Asking for the thread does not bind it: the worker's check below can still claim the object.
    EXPECT_EQ(lazy.thread(), nullptr);
    QThread* worker = nullptr;
    onWorker([&] {
        EXPECT_TRUE(lazy.isCurrent());
        EXPECT_TRUE(lazy.isCurrent());
        worker = QThread::currentThread();
    });
    // The worker has ended by now, so its pointer is only compared, never followed.
    EXPECT_EQ(lazy.thread(), worker);
    EXPECT_FALSE(lazy.isCurrent());

    const ThreadAffinity eager("Eager");
    EXPECT_EQ(eager.thread(), QThread::currentThread());
    onWorker([&] { EXPECT_FALSE(eager.isCurrent()); });
}

#ifndef QT_NO_DEBUG
TEST(ThreadAffinityDeathTest, aCallOnAnotherThreadStopsTheProgramNamingObjectAndThreads) {
    // This style runs the test program afresh for each death check instead of only forking, which
    // suits statements that start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Owned owned;
    const ThreadAffinity lazy("Lazy", ThreadAffinity::Binding::firstUse);
    QObject object;
    object.setObjectName(QStringLiteral("registry"));

    struct Case {
        const char* name;
        std::function<void()> call;
        // A regular expression searched for in the error output, hence the escaped parentheses; it
        // need not cover the whole message.
        const char* message;
    };
    const Case cases[] = {
        {"a member bound to its maker's thread",
         [&] { onWorker([&] { owned.use(); }); },
         "Thread affinity broken: void tl::.*Owned::use\\(\\) const ran on thread \"affinity-worker\" \\(0x[0-9a-f]+\\), "
         "but Owned at 0x[0-9a-f]+ belongs to the main thread"},
        {"one bound at first use, checked first here",
         [&] {
             // This binding happens in the child process of the death check, so the parent's
             // object stays unbound.
             EXPECT_TRUE(lazy.isCurrent());
             onWorker([&] { TL_ASSERT_THREAD(lazy); });
         },
         "ran on thread \"affinity-worker\" .*, but Lazy at 0x[0-9a-f]+ belongs to the main thread"},
        {"a QObject, named by its class and object name",
         [&] { onWorker([&] { TL_ASSERT_THREAD(&object); }); },
         "but QObject \"registry\" at 0x[0-9a-f]+ belongs to the main thread"},
        {"a QObject moved to another thread",
         [] {
             // The thread is never started: ownership follows the move, not whether the thread
             // runs.
             QThread thread;
             QObject moved;
             moved.moveToThread(&thread);
             TL_ASSERT_THREAD(&moved);
         },
         "ran on the main thread, but QObject at 0x[0-9a-f]+ belongs to thread 0x[0-9a-f]+"},
        {"the main loop's code",
         [] { onWorker([] { TL_ASSERT_MAIN_THREAD(); }); },
         "ran on thread \"affinity-worker\" .*, but it belongs to the main thread"},
        {"a worker's object used on the main thread",
         [] {
             // The pointer outlives the worker, so the object is used after its owner has ended
             // and still does not pass to the main thread.
             std::unique_ptr<Owned> made;
             onWorker([&] { made = std::make_unique<Owned>(); });
             made->use();
         },
         "Owned::use\\(\\) const ran on the main thread, but Owned at 0x[0-9a-f]+ belongs to thread 0x[0-9a-f]+"},
    };
    for (const Case& test : cases) {
        // Each call dies in its own child process, so the loop goes on; the trace says which case
        // failed.
        SCOPED_TRACE(test.name);
        EXPECT_DEATH(test.call(), test.message);
    }
}
#endif

}  // namespace
}  // namespace tl
