// The clean-up helpers of awaited work: when the clean-up runs, which error goes on, and the record of a clean-up
// that fails itself.
#include "app/core/on_failure.h"

#include "app/core/log_file_sink.h"
#include "tests/support/run_task.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace tl {
namespace {

// The work's own error, which must reach the caller as it was thrown.
class WorkFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QList<LogRecord> records() { return test::runTask(LogFileSink::instance().readRecords()); }

QList<LogRecord> cleanupRecordsSince(qsizetype start) {
    QList<LogRecord> found;
    const QList<LogRecord> all = records();
    for (qsizetype i = start; i < all.size(); ++i)
        if (all[i].component == QStringLiteral("app") && all[i].message == QStringLiteral("clean-up failed"))
            found << all[i];
    return found;
}

// Work that ends once the test opens its gate: with 7, or with WorkFailed.
QCoro::Task<int> work(QFuture<void> gate, bool fails) {
    co_await gate;
    if (fails) throw WorkFailed("disk full");
    co_return 7;
}

enum class Helper { onFailure, onExit };
enum class CleanupKind { plain, awaited };

// What one run of a helper did.
struct Outcome {
    bool cleanedUpBeforeTheWorkEnded = false;
    int cleanups = 0;
    std::optional<int> value;
    std::optional<std::string> workError;
    std::optional<std::string> otherError;
};

Outcome run(Helper helper, CleanupKind kind, bool workFails, bool cleanupFails) {
    Outcome outcome;
    QPromise<void> gate;
    gate.start();
    const auto plain = [&] {
        ++outcome.cleanups;
        if (cleanupFails) throw std::logic_error("cannot remove the copy");
    };
    const auto awaited = [&]() -> QCoro::Task<void> {
        QPromise<void> later;
        later.start();
        later.finish();
        co_await later.future();
        plain();
    };
    QCoro::Task<int> task = [&]() -> QCoro::Task<int> {
        QCoro::Task<int> running = work(gate.future(), workFails);
        if (helper == Helper::onFailure) {
            if (kind == CleanupKind::plain) co_return co_await onFailure(std::move(running), plain);
            co_return co_await onFailure(std::move(running), awaited);
        }
        if (kind == CleanupKind::plain) co_return co_await onExit(std::move(running), plain);
        co_return co_await onExit(std::move(running), awaited);
    }();
    outcome.cleanedUpBeforeTheWorkEnded = outcome.cleanups > 0;
    gate.finish();
    try {
        outcome.value = test::runTask(std::move(task));
    } catch (const WorkFailed& error) {
        outcome.workError = error.what();
    } catch (const std::exception& error) {
        outcome.otherError = error.what();
    }
    return outcome;
}

TEST(OnFailureTest, TheCleanupRunsWhenItShouldAndTheRightErrorGoesOn) {
    const struct {
        Helper helper;
        bool workFails;
        bool cleanupFails;
        int cleanups;
        std::optional<int> value;
        std::optional<std::string> workError;
        std::optional<std::string> otherError;
        bool logged;
    } cases[] = {
        // Only a failure calls for the clean-up; the work's error goes on.
        {Helper::onFailure, false, false, 0, 7, {}, {}, false},
        {Helper::onFailure, true, false, 1, {}, "disk full", {}, false},
        // A clean-up that fails itself is logged, and the work's error still goes on.
        {Helper::onFailure, true, true, 1, {}, "disk full", {}, true},
        // After either end of the work.
        {Helper::onExit, false, false, 1, 7, {}, {}, false},
        {Helper::onExit, true, false, 1, {}, "disk full", {}, false},
        {Helper::onExit, true, true, 1, {}, "disk full", {}, true},
        // With nothing else to report, the clean-up's failure is the error.
        {Helper::onExit, false, true, 1, {}, {}, "cannot remove the copy", false},
    };
    for (const auto& c : cases) {
        for (const CleanupKind kind : {CleanupKind::plain, CleanupKind::awaited}) {
            SCOPED_TRACE(testing::Message() << (c.helper == Helper::onFailure ? "onFailure" : "onExit")
                                            << (kind == CleanupKind::plain ? " plain" : " awaited") << " work "
                                            << (c.workFails ? "fails" : "succeeds") << ", clean-up "
                                            << (c.cleanupFails ? "fails" : "succeeds"));
            const qsizetype logStart = records().size();
            const Outcome outcome = run(c.helper, kind, c.workFails, c.cleanupFails);
            EXPECT_FALSE(outcome.cleanedUpBeforeTheWorkEnded);
            EXPECT_EQ(outcome.cleanups, c.cleanups);
            EXPECT_EQ(outcome.value, c.value);
            EXPECT_EQ(outcome.workError, c.workError);
            EXPECT_EQ(outcome.otherError, c.otherError);
            const QList<LogRecord> logged = cleanupRecordsSince(logStart);
            ASSERT_EQ(logged.size(), c.logged ? 1 : 0);
            if (c.logged) {
                EXPECT_EQ(logged[0].level, LogLevel::warning);
                EXPECT_EQ(logged[0].data,
                          (LogFields{{QStringLiteral("after"), QStringLiteral("disk full")},
                                     {QStringLiteral("error"), QStringLiteral("cannot remove the copy")}}));
            }
        }
    }
}

}  // namespace
}  // namespace tl
