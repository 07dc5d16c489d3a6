// The one-time configuration, the error reporter and the application's error hook.
#include "tests/core/view_model/test_view_models.h"

#include "app/core/log_file_sink.h"
#include "app/core/view_model/log_view_model_error.h"
#include "app/core/view_model/pause_provider.h"

#include "tests/support/run_task.h"

#include <QCoreApplication>

#include <unistd.h>
#include <cstdio>
#include <stdexcept>

namespace tl::test {
namespace {

// The configuration is process-wide and fixed by its first call, so these checks run in a fresh process
// each: a death test in the "threadsafe" style starts the test program again for just that test.
QStringList& printed() {
    static QStringList messages;
    return messages;
}

// Qt takes a plain function as message handler, which cannot capture anything, so the messages go
// to the static list behind printed().
void collect(QtMsgType, const QMessageLogContext&, const QString& message) { printed() << message; }

// Ends the child process and gives the result as its exit code, 0 when there are no problems.
// _exit does not flush stdio, so stderr is flushed first.
[[noreturn]] void finish(const QStringList& problems) {
    for (const QString& problem : problems) std::fprintf(stderr, "%s\n", qPrintable(problem));
    std::fflush(stderr);
    _exit(problems.isEmpty() ? 0 : 1);
}

std::exception_ptr failure(const char* text) { return std::make_exception_ptr(std::runtime_error(text)); }

// The order of the steps matters: the report without a configuration has to come first, because
// the first configure() call cannot be undone in this process.
void checkReportingAndConfiguration() {
    QStringList problems;
    qInstallMessageHandler(collect);

    // Unconfigured: one printed text with the context, the error and the stack trace.
    reportViewModelError(failure("first"), QStringLiteral("#0 frame"), ErrorType::listener,
                         QStringLiteral("notifyListeners error"));
    // Comparing the whole list also checks that exactly one message was printed.
    if (printed() != QStringList{QStringLiteral("view_model ERROR: notifyListeners error: first\n#0 frame")})
        problems << QStringLiteral("unconfigured print: ") + printed().join(QStringLiteral(" | "));

    struct Seen {
        int calls = 0;
        QString error;
        QString stack;
        std::optional<ErrorType> type;
    };
    // Static, so the hook can use it without capturing it. The hook stays configured for the rest
    // of the process and is called again for the third report.
    static Seen seen;
    ViewModel::configure(ViewModelConfig{false, [](std::exception_ptr error, const QString& stack, ErrorType type) {
                                             ++seen.calls;
                                             seen.error = errorText(error);
                                             seen.stack = stack;
                                             seen.type = type;
                                             // Thrown after the arguments are saved, so one call
                                             // checks both what the hook receives and how its own
                                             // failure is printed.
                                             throw std::runtime_error("hook broke");
                                         }});
    // Drops the unconfigured message, so the size check below counts the second report alone.
    printed().clear();
    reportViewModelError(failure("second"), QStringLiteral("#0 second frame"), ErrorType::pauseResume,
                         QStringLiteral("PauseProvider stream error"));
    if (seen.calls != 1 || seen.error != QStringLiteral("second") || seen.stack != QStringLiteral("#0 second frame") ||
        seen.type != ErrorType::pauseResume)
        problems << QStringLiteral("onError did not get the failure");
    // The start must name the hook's own error and the end must carry the original failure with
    // its stack. What stands between them is not compared.
    if (printed().size() != 1 ||
        !printed().value(0).startsWith(QStringLiteral("view_model ERROR: onError callback threw (hook broke)\n")) ||
        !printed().value(0).endsWith(QStringLiteral("\nOriginal: PauseProvider stream error: second\n#0 second frame")))
        problems << QStringLiteral("failing hook print: ") + printed().join(QStringLiteral(" | "));

    // A second configuration changes nothing and adds no observers.
    bool secondHookCalled = false;
    // Differs from the first call in every part: debug logging is on, the hook is another one, and
    // the observer list has a null entry that would make registered() non-empty if it were taken
    // over.
    ViewModel::configure(
        ViewModelConfig{true, [&](std::exception_ptr, const QString&, ErrorType) { secondHookCalled = true; }},
        {nullptr});
    reportViewModelError(failure("third"), QString(), ErrorType::dispose, QStringLiteral("AutoDisposeMixin error"));
    // The third report must go to the first hook, which raises its count from 1 to 2, and debug
    // logging must still be off.
    if (secondHookCalled || seen.calls != 2 || ViewModelConfig::current().debugLogging)
        problems << QStringLiteral("the second configuration took effect");
    if (!ViewModelLifecycleObserver::registered().empty()) problems << QStringLiteral("observers were added");
    finish(problems);
}

// With debug logging on, a disposed view model asked to notify and a paused binding say so.
void checkDebugTexts() {
    QStringList problems;
    qInstallMessageHandler(collect);
    // Needs a process of its own, since debug logging is fixed by the first configuration.
    ViewModel::configure(ViewModelConfig{true, {}});

    PauseProvider provider;
    ViewModelBinding screen([] {});
    screen.addPauseProvider(provider);
    Alpha* alpha = screen.watch(spec<Alpha>("debug"));
    provider.pause();
    // The pause is queued, so it has to be delivered before the notification. Otherwise the screen
    // would rebuild at once and neither the pause text nor the resume text would be printed.
    QCoreApplication::sendPostedEvents();
    alpha->notifyListeners();
    provider.resume();
    QCoreApplication::sendPostedEvents();
    {
        ViewModelBinding other(nullptr);
        // `other` is the sole holder, so this Alpha is disposed when the block ends. No events are
        // sent after that, so its deferred delete has not run and the pointer can still be used
        // for the call below.
        alpha = other.read(spec<Alpha>("debug-disposed"));
    }
    alpha->notifyListeners();

    // Looks for each text among all the messages, so other debug output does not matter.
    for (const QString& expected : {QStringLiteral("ViewModelBinding is paused, delay rebuild"),
                                    QStringLiteral("ViewModelBinding Resume with missed updates, updated"),
                                    QStringLiteral("Alpha: notifyListeners after Disposed")})
        if (!printed().contains(expected)) problems << QStringLiteral("missing debug text: ") + expected;
    finish(problems);
}

TEST(ViewModelConfiguration, FirstConfigurationHoldsAndFailuresAreReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The function leaves through finish() and never returns, so its exit code carries the result
    // of all its checks. A problem gives 1 and fails this expectation.
    EXPECT_EXIT(checkReportingAndConfiguration(), ::testing::ExitedWithCode(0), "");
}

TEST(ViewModelConfiguration, DebugLoggingPrintsTheFrameworkTexts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkDebugTexts(), ::testing::ExitedWithCode(0), "");
}

// Turns each listed kind into its name and back, so a name missing from either direction fails
// here.
TEST(ViewModelErrorTypes, NamesRoundTrip) {
    for (const ErrorType type : {ErrorType::dispose, ErrorType::lifecycle, ErrorType::listener, ErrorType::pauseResume})
        EXPECT_EQ(errorTypeFromName(errorTypeName(type)), type);
    // toString() puts "ErrorType." before the kind, while the log record further down carries the
    // bare name "listener".
    EXPECT_EQ(toString(ErrorType::pauseResume), "ErrorType.pauseResume");
    // An unknown name gives an empty optional, not an exception.
    EXPECT_EQ(errorTypeFromName(QStringLiteral("paused")), std::nullopt);
    EXPECT_EQ(ViewModelError(QStringLiteral("VM must extends ViewModel")).toString(),
              "ViewModel error: VM must extends ViewModel");
}

TEST(LogViewModelError, WritesOneErrorRecordNamedAfterTheKind) {
    logViewModelError(std::make_exception_ptr(std::runtime_error("listener broke")),
                      QStringLiteral("#0 here\n#1 there"), ErrorType::listener);
    // The sink is one instance for the whole process and may already hold other records, so the
    // test looks at the last one, which it has just written.
    const QList<LogRecord> records = runTask(LogFileSink::instance().readRecords());
    // Stops the test when nothing was written, because back() on an empty list is undefined.
    ASSERT_FALSE(records.isEmpty());
    const LogRecord& record = records.back();
    EXPECT_EQ(record.level, LogLevel::error);
    EXPECT_EQ(record.component, "view_model");
    // The message holds just the kind. The error text and the stack trace are kept apart as fields
    // of `data`.
    EXPECT_EQ(record.message, "listener");
    EXPECT_EQ(record.data, (LogFields{{"error", "listener broke"}, {"stack", "#0 here\n#1 there"}}));
}

}  // namespace
}  // namespace tl::test
