/*
 * Drives the process-wide error handlers and checks two results for each failure: the log record
 * it leaves and the call that reaches the handler set before. A test sets its own handler first
 * and then installs the hooks, which wrap whatever handler is there at that moment. Failures come
 * in through the framework report, the platform callback, or a detached task that nobody awaits.
 * Manual time and a pumped event loop decide when the detached tasks end.
 */
#include "app/core/diagnostics/uncaught_error_hooks.h"

#include "tests/core/diagnostics/diagnostics_test_support.h"
#include "tests/support/manual_time.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tl {
namespace {

using namespace std::chrono_literals;

std::exception_ptr failure(const char* what) { return std::make_exception_ptr(std::runtime_error(what)); }

// Gives the lines "#0 frame", "#1 frame" and so on without a final newline, so a stack cut to n
// lines equals stackOf(n).
QString stackOf(int lines) {
    QStringList frames;
    for (int i = 0; i < lines; ++i) frames << QStringLiteral("#%1 frame").arg(i);
    return frames.join(QLatin1Char('\n'));
}

class UncaughtErrorHooks : public ::testing::Test {
protected:
    // Handlers are set through static calls and capture locals of the test by reference, so they
    // must not outlast it. This member spans each test body.
    test::ScopedErrorHandlers saved;
};

TEST_F(UncaughtErrorHooks, FrameworkErrorsAreLoggedThenPassedOn) {
    QList<FrameworkErrorDetails> passedOn;
    ErrorHandlers::setFramework([&passedOn](const FrameworkErrorDetails& details) { passedOn.append(details); });
    installUncaughtErrorHooks();

    const FrameworkErrorDetails withLibrary{failure("widget build failed"), stackOf(30), QStringLiteral("rendering")};
    reportFrameworkError(withLibrary);
    reportFrameworkError({failure("gesture failed"), stackOf(3), std::nullopt});

    ASSERT_EQ(passedOn.size(), 2);
    EXPECT_EQ(passedOn[0].error, withLibrary.error);
    EXPECT_EQ(passedOn[0].library, withLibrary.library);

    const QList<LogRecord> built = test::loggedWithMessage(QStringLiteral("widget build failed"));
    ASSERT_EQ(built.size(), 1);
    EXPECT_EQ(built[0].level, LogLevel::error);
    EXPECT_EQ(built[0].component, QStringLiteral("qt"));
    EXPECT_EQ(test::dataEntry(built[0], QStringLiteral("library")), QStringLiteral("rendering"));
    // Of the 30 lines passed in, the first 12 are kept, #0 to #11.
    EXPECT_EQ(test::dataEntry(built[0], QStringLiteral("stack")), stackOf(12));
    // The error's text is already the message, so it is not repeated as a pair.
    EXPECT_EQ(test::dataEntry(built[0], QStringLiteral("error")), std::nullopt);

    const QList<LogRecord> gesture = test::loggedWithMessage(QStringLiteral("gesture failed"));
    ASSERT_EQ(gesture.size(), 1);
    EXPECT_EQ(test::dataEntry(gesture[0], QStringLiteral("library")), std::nullopt);
}

TEST_F(UncaughtErrorHooks, PlatformErrorsGiveTheReplacedHandlersAnswer) {
    // With no handler to ask, the hook answers false, meaning not handled.
    ErrorHandlers::setPlatform({});
    installUncaughtErrorHooks();
    EXPECT_FALSE(onPlatformError(failure("first unhandled"), stackOf(2)));

    int calls = 0;
    ErrorHandlers::setPlatform([&calls](const std::exception_ptr&, const QString&) { return ++calls > 0; });
    // The hooks are installed again after each setPlatform, since that call put the new handler in
    // place of the earlier hook. The single record per message below shows that the hooks do not
    // pile up.
    installUncaughtErrorHooks();
    EXPECT_TRUE(onPlatformError(failure("second handled"), stackOf(2)));
    EXPECT_EQ(calls, 1);

    ErrorHandlers::setPlatform([](const std::exception_ptr&, const QString&) { return false; });
    installUncaughtErrorHooks();
    EXPECT_FALSE(onPlatformError(failure("third declined"), stackOf(2)));

    for (const char* message : {"first unhandled", "second handled", "third declined"}) {
        const QList<LogRecord> records = test::loggedWithMessage(QString::fromLatin1(message));
        ASSERT_EQ(records.size(), 1) << message;
        EXPECT_EQ(records[0].component, QStringLiteral("uncaught"));
        EXPECT_EQ(records[0].level, LogLevel::error);
    }
}

QCoro::Task<int> failLater(TimeSource& time, const char* what) {
    // The task holds a reference to the time source across this wait, so the source must outlive
    // it.
    co_await time.sleep(5ms);
    throw std::runtime_error(what);
}

QCoro::Task<void> failAtOnce(const char* what) {
    throw std::runtime_error(what);
    // Never reached, but it makes the function a coroutine. Without it the exception would leave
    // the call itself, before runDetached had a task to watch.
    co_return;
}

TEST_F(UncaughtErrorHooks, TasksNobodyAwaitsReportTheirFailureOnce) {
    std::vector<QString> reported;
    ErrorHandlers::setPlatform([&reported](const std::exception_ptr& error, const QString&) {
        reported.push_back(errorText(error));
        return true;
    });
    installUncaughtErrorHooks();

    test::ManualTime time;
    runDetached(failLater(time, "detached task failed later"));
    runDetached(failAtOnce("detached task failed at once"));
    // The first task started is still asleep until this line, so its failure is reported second,
    // although it was launched first.
    time.advance(5ms);
    ASSERT_TRUE(test::processEventsUntil([&reported] { return reported.size() == 2; }));
    EXPECT_EQ(reported, (std::vector<QString>{QStringLiteral("detached task failed at once"),
                                              QStringLiteral("detached task failed later")}));

    for (const char* message : {"detached task failed later", "detached task failed at once"}) {
        const QList<LogRecord> records = test::loggedWithMessage(QString::fromLatin1(message));
        ASSERT_EQ(records.size(), 1) << message;
        EXPECT_EQ(records[0].component, QStringLiteral("uncaught"));
        const std::optional<QString> stack = test::dataEntry(records[0], QStringLiteral("stack"));
        ASSERT_TRUE(stack);
        EXPECT_FALSE(stack->isEmpty());
        EXPECT_LE(stack->split(QLatin1Char('\n')).size(), 12);
    }
}

TEST_F(UncaughtErrorHooks, TasksThatSucceedReportNothing) {
    int reported = 0;
    ErrorHandlers::setPlatform([&reported](const std::exception_ptr&, const QString&) { return ++reported > 0; });
    bool finished = false;
    test::ManualTime time;
    // The references are parameters, not captures: the lambda object is gone at the end of this
    // statement while the coroutine still sleeps, and only parameters are kept in the coroutine's
    // own frame.
    runDetached([](TimeSource& clock, bool& done) -> QCoro::Task<void> {
        co_await clock.sleep(1ms);
        done = true;
    }(time, finished));
    time.advance(1ms);
    ASSERT_TRUE(test::processEventsUntil([&finished] { return finished; }));
    EXPECT_EQ(reported, 0);
}

}  // namespace
}  // namespace tl
