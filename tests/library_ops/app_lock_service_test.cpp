// The app lock: its record in the application settings and in the open library, unlocking under the throttle,
// and idle locking.
#include "app/library_ops/app_lock_service.h"
#include "app/database/store/app_settings.h"
#include "app/database/store/library_store_settings.h"
#include "app/database/store/store_context.h"
#include "tests/library_ops/library_ops_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace tl::test {
namespace {

using namespace std::chrono_literals;

// Key of the record in the application database. The tests read and write it directly, past the
// service, so they check the stored text and not the service's own view of it.
const QString kSetting = QStringLiteral("app_lock");

// The application setting, with switches that make reading or writing it fail.
class SwitchableSettings final : public AppLockSettingsStore {
public:
    explicit SwitchableSettings(std::shared_ptr<AppDatabase> database) : real_(std::move(database)) {}
    // A plain function that hands on the real store's task, not a coroutine: the count goes up and
    // the exception is thrown at the call itself, before a task exists. Failed reads are therefore
    // counted too.
    QCoro::Task<std::optional<QString>> read() override {
        ++reads;
        if (failReads) throw std::runtime_error("settings unreadable");
        return real_.read();
    }
    QCoro::Task<void> write(std::optional<QString> text) override {
        if (failWrites) throw std::runtime_error("settings read-only");
        return real_.write(std::move(text));
    }

    bool failReads = false;
    bool failWrites = false;
    int reads = 0;

private:
    AppDatabaseLockSettings real_;
};

// Holds the application database, its settings and one service at a time. The order of the members
// matters: settings is built from app, so app must be declared before it.
class AppLockTest : public LibraryOpsTest {
protected:
    AppLockTest() { runTask(deleteSetting(*app, kSetting)); }
    // The service goes first, since it uses the settings and the fixture's time. The record is
    // deleted while the database is still open, and closing comes last.
    ~AppLockTest() override {
        service.reset();
        runTask(deleteSetting(*app, kSetting));
        runTask(app->close());
    }

    // The service as the next start of the application makes it, loaded.
    AppLockService& start() {
        AppLockOptions options;
        options.rounds = 2;
        options.time = time;
        // Counting here lets a test tell an attempt refused before any hashing from one that was
        // hashed and found wrong. The lambda captures the fixture, which outlives the service
        // because the destructor resets it first.
        options.hashPassword = [this](QString password, QByteArray salt, int rounds) {
            ++derivations;
            return pbkdf2Sha256(password, salt, rounds);
        };
        service = std::make_unique<AppLockService>(settings, options);
        runTask(service->ensureLoaded());
        return *service;
    }
    std::optional<QString> setting() { return runTask(readSetting(*app, kSetting)); }
    std::optional<QString> libraryCopy() { return runTask(shared->settings().readAppLockRecord()); }
    // With nothing stored, value() throws, so a missing record fails the test instead of being
    // parsed as empty text.
    static AppLockRecord recordOf(const std::optional<QString>& text) { return AppLockRecord::parse(text.value()); }

    std::shared_ptr<AppDatabase> app = AppDatabase::create();
    std::shared_ptr<SwitchableSettings> settings = std::make_shared<SwitchableSettings>(app);
    std::shared_ptr<StoreAppLockMirror> mirror = std::make_shared<StoreAppLockMirror>(shared);
    // Atomic, so that the count holds on whichever thread the service derives a password.
    std::atomic<int> derivations{0};
    std::unique_ptr<AppLockService> service;
};

// Expects exactly one captured record with this message, at this level, and returns its fields.
// With none or several it returns empty fields, which keeps first() off an empty list; a
// comparison with empty LogFields would then pass, but the size check has already failed the test.
LogFields onlyAppLockRecord(const LogCapture& log, const QString& message, LogLevel level = LogLevel::info) {
    const QList<LogRecord> records = log.matching(QStringLiteral("app_lock"), message);
    EXPECT_EQ(records.size(), 1) << message.toStdString();
    if (records.size() != 1) return {};
    EXPECT_EQ(records.first().level, level) << message.toStdString();
    return records.first().data;
}

TEST_F(AppLockTest, TheApplicationStartsOpenWithoutARecordAndLockedWithOne) {
    {
        LogCapture log;
        AppLockService& lock = start();
        EXPECT_TRUE(lock.isLoaded());
        EXPECT_FALSE(lock.isLocked());
        EXPECT_FALSE(lock.hasRecord());
        EXPECT_EQ(onlyAppLockRecord(log, QStringLiteral("loaded")),
                  (LogFields{{"enabled", "false"}, {"idle_minutes", "60"}}));
        // Every caller shares the one load.
        runTask(lock.ensureLoaded());
        EXPECT_EQ(settings->reads, 1);
    }
    // Stored past the service, as if left by an earlier run. Its 15 minutes differ from the 60
    // reported without a record, so the idle time checked below can only come from this text.
    const PrivatePasswordRecord stored =
        runTask(makePasswordRecord(pbkdf2Sha256, 2, QStringLiteral("open sesame"), {}));
    runTask(writeSetting(*app, kSetting, AppLockRecord{stored, 15}.toJson()));
    {
        LogCapture log;
        AppLockService& lock = start();
        EXPECT_TRUE(lock.isLocked());
        EXPECT_EQ(lock.idleMinutes(), 15);
        EXPECT_EQ(onlyAppLockRecord(log, QStringLiteral("loaded")),
                  (LogFields{{"enabled", "true"}, {"idle_minutes", "15"}}));
        EXPECT_EQ(runTask(lock.unlock(QStringLiteral("open sesame"))), UnlockResult::ok);
        EXPECT_FALSE(lock.isLocked());
    }
}

// The first round reads a text that does not parse as a record, the second cannot read at all.
// Both must end in the same state: locked, with no password that opens it.
TEST_F(AppLockTest, ARecordThatCannotBeLoadedKeepsTheApplicationLockedForGood) {
    for (const bool unreadable : {false, true}) {
        SCOPED_TRACE(unreadable);
        runTask(writeSetting(*app, kSetting, QStringLiteral("{\"salt\": 1}")));
        // Only the service's reads go through this switch. The fixture's own access to the setting
        // still works, which is how the stored text can be compared at the end of both rounds.
        settings->failReads = unreadable;
        LogCapture log;
        AppLockService& lock = start();
        EXPECT_EQ(log.matching(QStringLiteral("app_lock"), QStringLiteral("load failed")).size(), 1);
        EXPECT_TRUE(lock.isLocked());
        // The empty record stands in for the one that failed to load. It counts as a record, so
        // the lock holds, yet it has no password to match and an idle time of 0.
        EXPECT_EQ(lock.record(), AppLockRecord::empty());
        EXPECT_EQ(lock.idleMinutes(), 0);
        EXPECT_EQ(runTask(lock.unlock(QString())), UnlockResult::wrong);
        // Enabling here would replace the stored text and open the application under a new
        // password, so it is refused and the text stays as it was.
        EXPECT_THROW(runTask(lock.enable(QStringLiteral("1234"), {})), StateError);
        EXPECT_EQ(setting(), QStringLiteral("{\"salt\": 1}"));
    }
}

TEST_F(AppLockTest, EnablingChangingAndTurningOffKeepTheSettingAndTheLibraryCopyInStep) {
    AppLockService& lock = start();
    // Attaching the mirror is what lets the later changes reach the library. Without this call
    // only the setting would be written.
    runTask(lock.syncWithLibrary(mirror));
    int notifications = 0;
    lock.addListener([&notifications] { ++notifications; });

    LogCapture log;
    runTask(lock.enable(QStringLiteral("1234"), QStringLiteral("digits")));
    EXPECT_FALSE(lock.isLocked());
    EXPECT_EQ(lock.idleMinutes(), 60);
    EXPECT_EQ(lock.hint(), QStringLiteral("digits"));
    EXPECT_EQ(setting(), lock.record()->toJson());
    EXPECT_EQ(libraryCopy(), setting());
    EXPECT_EQ(onlyAppLockRecord(log, QStringLiteral("enabled")), (LogFields{{"hint", "true"}}));
    EXPECT_GE(notifications, 1);
    // Kept as the reference for two refusals: the second enable must leave the whole text alone,
    // and the password change with a wrong old password must leave the stored password alone.
    const QString enabled = *setting();
    EXPECT_THROW(runTask(lock.enable(QStringLiteral("5678"), {})), StateError);
    EXPECT_EQ(setting(), enabled);

    runTask(lock.setIdleMinutes(5));
    EXPECT_EQ(recordOf(setting()).idleMinutes, 5);
    EXPECT_EQ(onlyAppLockRecord(log, QStringLiteral("idle changed")), (LogFields{{"minutes", "5"}}));

    // A wrong old password is an ordinary answer, false, while enabling twice is a misuse and
    // throws.
    EXPECT_FALSE(runTask(lock.changePassword(QStringLiteral("12345"), QStringLiteral("abcd"), {})));
    EXPECT_EQ(recordOf(setting()).password, recordOf(enabled).password);
    // A change of password keeps the idle time of 5 minutes but replaces the hint, here "digits"
    // by an empty one.
    EXPECT_TRUE(runTask(lock.changePassword(QStringLiteral("1234"), QStringLiteral("abcd"), QString())));
    EXPECT_EQ(recordOf(setting()).idleMinutes, 5);
    EXPECT_EQ(lock.hint(), QString());
    EXPECT_EQ(libraryCopy(), setting());
    EXPECT_TRUE(runTask(lock.passwordMatches(QStringLiteral("abcd"))));
    EXPECT_EQ(onlyAppLockRecord(log, QStringLiteral("password changed")), (LogFields{{"hint", "false"}}));

    lock.lockNow();
    // Disabling asks for the password that holds now, so the replaced "1234" leaves the record in
    // place. The right one removes the record and opens the application in one step, even from the
    // locked state.
    EXPECT_FALSE(runTask(lock.disable(QStringLiteral("1234"))));
    EXPECT_TRUE(lock.hasRecord());
    EXPECT_TRUE(runTask(lock.disable(QStringLiteral("abcd"))));
    EXPECT_FALSE(lock.hasRecord());
    EXPECT_FALSE(lock.isLocked());
    EXPECT_EQ(lock.idleMinutes(), 60);
    EXPECT_FALSE(setting().has_value());
    EXPECT_FALSE(libraryCopy().has_value());
    EXPECT_EQ(onlyAppLockRecord(log, QStringLiteral("disabled")), LogFields{});
}

// The setting decides and the library only holds a copy. A change whose setting cannot be written
// must not take effect in memory either, while one whose copy fails stands and is logged.
TEST_F(AppLockTest, AFailedSettingWriteReachesTheCallerWhileAFailedLibraryCopyIsOnlyLogged) {
    AppLockService& lock = start();
    settings->failWrites = true;
    EXPECT_THROW(runTask(lock.enable(QStringLiteral("1234"), {})), std::runtime_error);
    EXPECT_FALSE(lock.hasRecord());
    settings->failWrites = false;

    // The library's store is gone: its copy cannot be written.
    runTask(
        lock.syncWithLibrary(std::make_shared<StoreAppLockMirror>(std::make_shared<LibraryStore>(root(), database))));
    LogCapture log;
    runTask(lock.enable(QStringLiteral("1234"), {}));
    EXPECT_EQ(log.matching(QStringLiteral("app_lock"), QStringLiteral("library write failed")).size(), 1);
    EXPECT_TRUE(lock.hasRecord());
    EXPECT_EQ(setting(), lock.record()->toJson());

    // The record in memory must not run ahead of the setting: after each throw the idle time is
    // still 60 and "1234" still matches, just as the stored text says.
    settings->failWrites = true;
    EXPECT_THROW(runTask(lock.setIdleMinutes(15)), std::runtime_error);
    EXPECT_EQ(lock.idleMinutes(), 60);
    EXPECT_THROW(runTask(lock.changePassword(QStringLiteral("1234"), QStringLiteral("abcd"), {})), std::runtime_error);
    EXPECT_TRUE(runTask(lock.passwordMatches(QStringLiteral("1234"))));
}

TEST_F(AppLockTest, WrongPasswordsLockOutFromTheFifthOnWithoutDerivingDuringALockout) {
    AppLockService& lock = start();
    runTask(lock.enable(QStringLiteral("1234"), {}));
    lock.lockNow();
    // Set to zero after enabling, so that the count covers the unlock attempts alone.
    derivations = 0;
    LogCapture log;
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(runTask(lock.unlock(QStringLiteral("0000"))), UnlockResult::wrong);
    EXPECT_EQ(lock.remainingLockoutSeconds(), 30);
    const QList<LogRecord> failed = log.matching(QStringLiteral("app_lock"), QStringLiteral("unlock failed"));
    ASSERT_EQ(failed.size(), 5);
    EXPECT_EQ(failed.last().data, (LogFields{{"failures", "5"}}));

    // With 29 of the 30 seconds gone even the right password is turned away. The derivations stay
    // at 5, so the refusal comes before any hashing and says nothing about the password.
    time->advance(29s);
    EXPECT_EQ(runTask(lock.unlock(QStringLiteral("1234"))), UnlockResult::throttled);
    EXPECT_EQ(derivations, 5);
    EXPECT_TRUE(lock.isLocked());
    // The count survives what the user does meanwhile.
    EXPECT_TRUE(runTask(lock.changePassword(QStringLiteral("1234"), QStringLiteral("abcd"), {})));
    EXPECT_EQ(lock.failures(), 5);

    // 29 + 1 = 30 s ends the lockout. "1234" is the old password by now, so this is failure 6, and
    // it starts another 30 s at once: the end of a lockout does not bring back the four tries
    // without a wait.
    time->advance(1s);
    EXPECT_EQ(runTask(lock.unlock(QStringLiteral("1234"))), UnlockResult::wrong);
    EXPECT_EQ(lock.failures(), 6);
    EXPECT_EQ(lock.remainingLockoutSeconds(), 30);
    time->advance(30s);
    EXPECT_EQ(runTask(lock.unlock(QStringLiteral("abcd"))), UnlockResult::ok);
    EXPECT_FALSE(lock.isLocked());
    EXPECT_EQ(lock.failures(), 0);
    // Unlocking counts as activity, so the idle time runs from here and not from before the
    // lockout.
    EXPECT_EQ(lock.lastActivity(), time->now());
    EXPECT_EQ(onlyAppLockRecord(log, QStringLiteral("unlocked")), LogFields{});
}

TEST_F(AppLockTest, TheApplicationLocksOnceItHasSatIdleForItsTime) {
    AppLockService& lock = start();
    // Without a record nothing locks, not even on request.
    LogCapture quiet;
    lock.lockNow();
    // A day is far beyond the 60 minutes reported without a record, so it is the missing record
    // alone that keeps the application open.
    time->setNow(time->now().addDays(1));
    lock.idleCheck();
    EXPECT_FALSE(lock.isLocked());
    EXPECT_TRUE(quiet.records().isEmpty());

    runTask(lock.enable(QStringLiteral("1234"), {}));
    runTask(lock.setIdleMinutes(5));
    // The idle timer checks every 10 s from when the service was made.
    time->advance(4min);
    // Starts the idle time anew. At the next check 4 min + 4 min 59 s have passed since enabling,
    // over the limit of 5, but only 4 min 59 s since this call.
    lock.noteActivity();
    time->advance(5min - 1s);
    lock.idleCheck();
    EXPECT_FALSE(lock.isLocked());
    LogCapture log;
    // The timer does the locking within this step: 4 + 5 minutes are 540 s, a whole number of 10 s
    // periods. The idleCheck() that follows finds the lock closed and must not log a second time.
    time->advance(1s);
    EXPECT_TRUE(lock.isLocked());
    lock.idleCheck();
    EXPECT_EQ(onlyAppLockRecord(log, QStringLiteral("locked")), (LogFields{{"reason", "idle"}}));
    // Locked already: nothing more.
    lock.lockNow();
    EXPECT_EQ(log.matching(QStringLiteral("app_lock"), QStringLiteral("locked")).size(), 1);

    runTask(lock.unlock(QStringLiteral("1234")));
    // Zero turns idle locking off; it does not mean locking at once. Thirty idle days change
    // nothing, while lockNow() still works and logs its own reason.
    runTask(lock.setIdleMinutes(0));
    time->setNow(time->now().addDays(30));
    lock.idleCheck();
    EXPECT_FALSE(lock.isLocked());
    LogCapture manual;
    lock.lockNow();
    EXPECT_TRUE(lock.isLocked());
    EXPECT_EQ(onlyAppLockRecord(manual, QStringLiteral("locked")), (LogFields{{"reason", "manual"}}));
}

// Nothing here calls idleCheck() or ensureLoaded(): the service is built directly, so enabling
// must work without an explicit load and the locking must come from the timer.
TEST_F(AppLockTest, TheIdleTimerRunsTheCheck) {
    AppLockOptions options;
    options.rounds = 2;
    options.time = time;
    AppLockService lock(settings, options);
    runTask(lock.enable(QStringLiteral("1234"), {}));
    runTask(lock.setIdleMinutes(5));
    // One pending timer only: enabling and changing the idle time must not start further ones
    // beside it.
    EXPECT_EQ(time->pendingDelays(), std::vector<std::chrono::milliseconds>{AppLockService::kIdleCheckPeriod});
    time->advance(5min - 1s);
    EXPECT_FALSE(lock.isLocked());
    time->advance(1s);
    EXPECT_TRUE(lock.isLocked());
}

TEST_F(AppLockTest, ALibraryCarriesTheLockToAnApplicationWithout) {
    const AppLockRecord carried{runTask(makePasswordRecord(pbkdf2Sha256, 2, QStringLiteral("carried"), {})), 30};
    runTask(shared->settings().writeAppLockRecord(carried.toJson()));
    // The setting is still empty, so the application opens unlocked. The lock seen after the sync
    // therefore comes from the library's record.
    AppLockService& lock = start();
    ASSERT_FALSE(lock.isLocked());
    LogCapture log;
    runTask(lock.syncWithLibrary(mirror));
    EXPECT_TRUE(lock.isLocked());
    EXPECT_EQ(lock.idleMinutes(), 30);
    EXPECT_EQ(setting(), carried.toJson());
    EXPECT_EQ(onlyAppLockRecord(log, QStringLiteral("adopted from library")), LogFields{});
    EXPECT_EQ(runTask(lock.unlock(QStringLiteral("carried"))), UnlockResult::ok);

    // Turned off while no library is open: the library keeps its copy and brings the lock back next time.
    lock.detachLibrary();
    EXPECT_TRUE(runTask(lock.disable(QStringLiteral("carried"))));
    EXPECT_EQ(libraryCopy(), carried.toJson());
    runTask(lock.syncWithLibrary(mirror));
    EXPECT_TRUE(lock.isLocked());
    EXPECT_EQ(setting(), carried.toJson());
}

// With a record of its own the application wins over whatever the library holds: a missing copy
// and the text "other", which is no valid record, are both replaced, and the application stays
// unlocked.
TEST_F(AppLockTest, TheApplicationsRecordOverwritesADifferentLibraryCopy) {
    AppLockService& lock = start();
    runTask(lock.enable(QStringLiteral("1234"), {}));
    const QString own = *setting();
    for (const std::optional<QString>& before : {std::optional<QString>(), std::optional(QStringLiteral("other"))}) {
        runTask(shared->settings().writeAppLockRecord(before));
        runTask(lock.syncWithLibrary(mirror));
        EXPECT_EQ(libraryCopy(), own);
        EXPECT_FALSE(lock.isLocked());
    }

    // A library copy that cannot be read leaves the application as it was.
    lock.detachLibrary();
    // Without a record of its own the application would adopt the library's at the next sync.
    // "broken" cannot be parsed, so the sync ends in a warning and writes nothing to the setting.
    EXPECT_TRUE(runTask(lock.disable(QStringLiteral("1234"))));
    runTask(shared->settings().writeAppLockRecord(QStringLiteral("broken")));
    LogCapture log;
    runTask(lock.syncWithLibrary(mirror));
    EXPECT_EQ(onlyAppLockRecord(log, QStringLiteral("library sync failed"), LogLevel::warning).size(), 1u);
    EXPECT_FALSE(lock.hasRecord());
    EXPECT_FALSE(setting().has_value());
}

// The empty record of a failed load counts as the application's own, yet the sync must run in
// neither direction: copying it would destroy the library's text, and adopting that text would
// replace the lock that is meant to hold.
TEST_F(AppLockTest, AnUnreadableRecordIsNeverSpreadToALibrary) {
    runTask(writeSetting(*app, kSetting, QStringLiteral("broken")));
    AppLockService& lock = start();
    runTask(shared->settings().writeAppLockRecord(QStringLiteral("the library's")));
    runTask(lock.syncWithLibrary(mirror));
    EXPECT_EQ(libraryCopy(), QStringLiteral("the library's"));
    EXPECT_EQ(lock.record(), AppLockRecord::empty());
}

// attemptMatch() tests a password without locking or unlocking anything, but it shares its failure
// count with unlock(), so wrong guesses made through one also throttle the other.
TEST_F(AppLockTest, AnotherServicesTestOfThePasswordCountsAgainstTheLock) {
    AppLockService& lock = start();
    // Nothing to guess: no attempt is made.
    EXPECT_EQ(runTask(lock.attemptMatch(QStringLiteral("1234"))), UnlockResult::wrong);
    EXPECT_EQ(lock.failures(), 0);

    runTask(lock.enable(QStringLiteral("1234"), {}));
    EXPECT_EQ(runTask(lock.attemptMatch(QStringLiteral("1234"))), UnlockResult::ok);
    EXPECT_FALSE(lock.isLocked());
    // The fifth guess is still answered as wrong and starts the lockout. The call after it is
    // throttled even with the right password.
    for (int n = 0; n < 5; ++n) EXPECT_EQ(runTask(lock.attemptMatch(QStringLiteral("guess"))), UnlockResult::wrong);
    EXPECT_EQ(runTask(lock.attemptMatch(QStringLiteral("1234"))), UnlockResult::throttled);
    lock.lockNow();
    EXPECT_EQ(runTask(lock.unlock(QStringLiteral("1234"))), UnlockResult::throttled);
}

}  // namespace
}  // namespace tl::test
