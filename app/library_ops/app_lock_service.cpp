/*
 * Locks the application behind a password and keeps the lock's record in two places. The
 * application's own database holds the deciding copy; the open library holds a mirror, whose
 * failures are logged and otherwise ignored. The record is loaded once through ensureLoaded, after
 * which enable, changePassword, disable and setIdleMinutes write storage first and change the
 * state in memory afterwards. A repeating timer compares the last noted activity with the idle
 * time and locks when it has passed. The service may be destroyed during a co_await, so methods
 * that use it afterwards hold a QPointer and test it first.
 */
#include "app/library_ops/app_lock_service.h"

#include "app/core/app_log.h"
#include "app/core/diagnostics/uncaught_error_hooks.h"
#include "app/database/store/app_settings.h"
#include "app/database/store/library_store_settings.h"
#include "app/database/store/store_context.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QPromise>

#include <exception>
#include <stdexcept>
#include <utility>

namespace tl {
namespace {

const QString kAppLockComponent = QStringLiteral("app_lock");
const QString kSettingKey = QStringLiteral("app_lock");
constexpr int kNewRecordIdleMinutes = 60;
// The idle time while no record is set.
constexpr int kIdleMinutesWithoutRecord = 60;

}  // namespace

// ---- Where the record is kept ----

AppDatabaseLockSettings::AppDatabaseLockSettings(std::shared_ptr<AppDatabase> database)
    : database_(std::move(database)) {}

QCoro::Task<std::optional<QString>> AppDatabaseLockSettings::read() { return readSetting(*database_, kSettingKey); }

QCoro::Task<void> AppDatabaseLockSettings::write(std::optional<QString> text) {
    // No text means no record: the setting is deleted, so a later read finds nothing instead of an
    // empty value.
    if (text) {
        co_await writeSetting(*database_, kSettingKey, *text);
    } else {
        co_await deleteSetting(*database_, kSettingKey);
    }
}

// Only a weak reference is kept, so a mirror held by the lock service does not keep a closed
// library alive.
StoreAppLockMirror::StoreAppLockMirror(const std::shared_ptr<LibraryStore>& store) : store_(store) {}

std::shared_ptr<LibraryStore> StoreAppLockMirror::heldStore() const {
    std::shared_ptr<LibraryStore> store = store_.lock();
    // read and write below are not coroutines, so this is thrown at the call itself and not at the
    // co_await. Callers therefore need the call inside their try block as well.
    if (!store) throw DatabaseClosedError();
    return store;
}

QCoro::Task<std::optional<QString>> StoreAppLockMirror::read() { return heldStore()->settings().readAppLockRecord(); }

QCoro::Task<void> StoreAppLockMirror::write(std::optional<QString> text) {
    return heldStore()->settings().writeAppLockRecord(std::move(text));
}

// ---- AppLockService ----

const QString AppLockService::kServiceKey = QStringLiteral("app-lock");

ViewModelSpec<AppLockService> AppLockService::spec(std::function<std::unique_ptr<AppLockService>()> builder) {
    return ViewModelSpec<AppLockService>(std::move(builder), kServiceKey);
}

ViewModelSpec<AppLockService> AppLockService::spec() {
    return spec([] {
        // The shared database is fetched when the service is built, not when the spec is made.
        return std::make_unique<AppLockService>(std::make_shared<AppDatabaseLockSettings>(sharedAppDatabase()));
    });
}

// The throttle and the first activity time are taken from options_ after the move, so options_ has
// to be declared before them in the class, and options.time must not be null. Counting starts at
// construction.
AppLockService::AppLockService(std::shared_ptr<AppLockSettingsStore> settingsStore, AppLockOptions options)
    : settingsStore_(std::move(settingsStore)), options_(std::move(options)), throttle_(options_.time),
      lastActivity_(options_.time->now()) {
    startIdleTimer();
}

void AppLockService::startIdleTimer() {
    idleTimer_ = options_.time->startTimer(kIdleCheckPeriod, [this] {
        // The next timer is armed before the check. The check may notify listeners, and if one of
        // them disposes the service, dispose then drops the new timer; armed afterwards, it would
        // outlive the disposal.
        startIdleTimer();
        idleCheck();
    });
}

void AppLockService::dispose() {
    // The timer's callback holds a plain this, so the timer is let go before the base class is
    // disposed.
    idleTimer_.reset();
    ViewModel::dispose();
}

QString AppLockService::hint() const { return record_ ? record_->password.hint : QString(); }

// The first caller starts the load and every later one waits for the same future, so the record is
// read once however many callers there are. The future is stored before the load starts, so a call
// made during the load joins it instead of starting another.
QCoro::Task<void> AppLockService::ensureLoaded() {
    if (!loading_) {
        auto done = std::make_shared<QPromise<void>>();
        done->start();
        loading_ = done->future();
        // The service and the promise are passed as parameters because a coroutine copies those
        // into its frame, whereas captures would vanish with the temporary lambda at the first
        // suspension.
        runDetached([](QPointer<AppLockService> self, std::shared_ptr<QPromise<void>> promise) -> QCoro::Task<void> {
            // Finishing in a destructor releases the waiting callers on each way out, also when
            // the service is gone or the load throws; without it they would wait forever.
            struct Finish {
                std::shared_ptr<QPromise<void>> promise;
                ~Finish() { promise->finish(); }
            } const finish{promise};
            if (self) co_await self->load();
        }(QPointer<AppLockService>(this), done));
    }
    // The local copy keeps the wait independent of the member, which disappears if the service is
    // destroyed meanwhile.
    const QFuture<void> loading = *loading_;
    co_await loading;
}

QCoro::Task<void> AppLockService::load() {
    const QPointer<AppLockService> self(this);
    std::optional<AppLockRecord> loaded;
    try {
        QCoro::Task<std::optional<QString>> reading = settingsStore_->read();
        const std::optional<QString> text = co_await std::move(reading);
        // Absent text leaves loaded empty, which means no lock is set up. Text that fails to parse
        // throws and is handled like a failed read below.
        if (text) loaded = AppLockRecord::parse(*text);
    } catch (...) {
        if (!self) co_return;
        AppLog::error(kAppLockComponent, QStringLiteral("load failed"), {}, errorText(std::current_exception()));
        loaded = AppLockRecord::empty();
    }
    if (!self) co_return;
    // The application starts locked behind a record; an unreadable one keeps it locked for good.
    if (loaded) applyRecord(*loaded);
    // Set after a failed read too: the empty record is then the result of the load, and it is not
    // tried again.
    loaded_ = true;
    AppLog::info(kAppLockComponent, QStringLiteral("loaded"),
                 {{QStringLiteral("enabled"), record_.has_value()}, {QStringLiteral("idle_minutes"), idleMinutes_}});
    notifyListeners();
}

// Used for records that come from storage, hence the locking. saveRecord leaves locked_ alone, so
// a user who enables the lock or changes the password is not shut out.
void AppLockService::applyRecord(const AppLockRecord& record) {
    record_ = record;
    idleMinutes_ = record.idleMinutes;
    locked_ = true;
}

// Brings the two copies into line. An own record wins and overwrites a differing one in the
// library; without an own record the library's is adopted and locks the application at once.
// Failures on the way are logged and the current state is kept.
QCoro::Task<void> AppLockService::syncWithLibrary(std::shared_ptr<LibraryAppLockMirror> mirror) {
    const QPointer<AppLockService> self(this);
    // Set before waiting for the load, so that a record saved in the meantime reaches this library
    // too.
    libraryMirror_ = mirror;
    QCoro::Task<void> loading = ensureLoaded();
    co_await std::move(loading);
    if (!self) co_return;
    try {
        if (!record_) {
            QCoro::Task<std::optional<QString>> reading = mirror->read();
            const std::optional<QString> text = co_await std::move(reading);
            // record_ is tested again because enable may have finished during the read; its record
            // must not be replaced by the library's.
            if (!self || !text || record_) co_return;
            // Parsed before anything is stored, so unreadable text from a library ends in the
            // warning below and never reaches the application's own settings.
            const AppLockRecord adopted = AppLockRecord::parse(*text);
            QCoro::Task<void> writing = settingsStore_->write(*text);
            co_await std::move(writing);
            if (!self) co_return;
            applyRecord(adopted);
            AppLog::info(kAppLockComponent, QStringLiteral("adopted from library"));
            notifyListeners();
            co_return;
        }
        // The empty record stands for a record this application could not read: nothing is spread from it.
        if (record_->isEmpty()) co_return;
        const QString own = record_->toJson();
        QCoro::Task<std::optional<QString>> reading = mirror->read();
        const std::optional<QString> text = co_await std::move(reading);
        // An absent library record also differs from own and is written; an equal one costs no
        // write.
        if (text != own) {
            QCoro::Task<void> writing = mirror->write(own);
            co_await std::move(writing);
        }
    } catch (...) {
        if (self)
            AppLog::warning(kAppLockComponent, QStringLiteral("library sync failed"), {},
                            errorText(std::current_exception()));
    }
}

// Only the mirror is dropped. The record and the lock state stay, so closing a library does not
// unlock the application.
void AppLockService::detachLibrary() { libraryMirror_.reset(); }

// Nothing of the service is used after the co_await, so no QPointer is needed here.
QCoro::Task<AppLockRecord> AppLockService::makeRecord(QString password, int idleMinutes, QString hint) {
    QCoro::Task<PrivatePasswordRecord> making =
        makePasswordRecord(options_.hashPassword, options_.rounds, std::move(password), std::move(hint));
    const PrivatePasswordRecord made = co_await std::move(making);
    co_return AppLockRecord{made, idleMinutes};
}

// Stores in the order own database, library, memory. If the first write throws, the library and
// memory still hold the old record; if only the library write fails, the new record takes effect
// and a later syncWithLibrary can bring the library up to date.
QCoro::Task<void> AppLockService::saveRecord(AppLockRecord record) {
    const QPointer<AppLockService> self(this);
    const QString text = record.toJson();
    // Passed on: without the application's own copy nothing has changed.
    QCoro::Task<void> writing = settingsStore_->write(text);
    co_await std::move(writing);
    if (!self) co_return;
    // The local pointer keeps the mirror alive during the write even if detachLibrary is called
    // meanwhile.
    if (const std::shared_ptr<LibraryAppLockMirror> mirror = libraryMirror_) {
        try {
            QCoro::Task<void> mirroring = mirror->write(text);
            co_await std::move(mirroring);
        } catch (...) {
            if (self)
                AppLog::warning(kAppLockComponent, QStringLiteral("library write failed"), {},
                                errorText(std::current_exception()));
        }
        if (!self) co_return;
    }
    record_ = record;
    idleMinutes_ = record.idleMinutes;
    notifyListeners();
}

QCoro::Task<void> AppLockService::enable(QString password, QString hint) {
    const QPointer<AppLockService> self(this);
    QCoro::Task<void> loading = ensureLoaded();
    co_await std::move(loading);
    if (!self) co_return;
    if (record_) throw StateError("already enabled");
    QCoro::Task<AppLockRecord> making = makeRecord(password, kNewRecordIdleMinutes, hint);
    const AppLockRecord made = co_await std::move(making);
    // Another enable may have finished while the key was derived.
    if (!self) co_return;
    if (record_) throw StateError("already enabled");
    QCoro::Task<void> saving = saveRecord(made);
    co_await std::move(saving);
    if (!self) co_return;
    // Deriving the key and saving take time, so the idle period is counted from the moment the
    // lock is in place.
    lastActivity_ = options_.time->now();
    AppLog::info(kAppLockComponent, QStringLiteral("enabled"), {{QStringLiteral("hint"), !hint.isEmpty()}});
}

// Returns false when the current password does not match, or when the service goes away before
// saving; a failed save is thrown instead. The idle time carries over from the old record.
QCoro::Task<bool> AppLockService::changePassword(QString current, QString next, QString hint) {
    const QPointer<AppLockService> self(this);
    QCoro::Task<bool> checking = passwordMatches(current);
    const bool matches = co_await std::move(checking);
    if (!self || !matches) co_return false;
    QCoro::Task<AppLockRecord> making = makeRecord(next, idleMinutes_, hint);
    const AppLockRecord made = co_await std::move(making);
    if (!self) co_return false;
    QCoro::Task<void> saving = saveRecord(made);
    co_await std::move(saving);
    // The new record is already stored at this point, so the change counts as done even though the
    // service is gone.
    if (!self) co_return true;
    AppLog::info(kAppLockComponent, QStringLiteral("password changed"), {{QStringLiteral("hint"), !hint.isEmpty()}});
    co_return true;
}

QCoro::Task<bool> AppLockService::disable(QString current) {
    const QPointer<AppLockService> self(this);
    QCoro::Task<bool> checking = passwordMatches(current);
    const bool matches = co_await std::move(checking);
    if (!self || !matches) co_return false;
    // The own copy goes first and a failure is passed on, leaving the lock as it was.
    QCoro::Task<void> deleting = settingsStore_->write(std::nullopt);
    co_await std::move(deleting);
    if (!self) co_return true;
    if (const std::shared_ptr<LibraryAppLockMirror> mirror = libraryMirror_) {
        try {
            // The library's copy has to go as well: with no own record left, the next
            // syncWithLibrary would adopt it and lock the application again.
            QCoro::Task<void> mirroring = mirror->write(std::nullopt);
            co_await std::move(mirroring);
        } catch (...) {
            if (self)
                AppLog::warning(kAppLockComponent, QStringLiteral("library write failed"), {},
                                errorText(std::current_exception()));
        }
        if (!self) co_return true;
    }
    record_.reset();
    locked_ = false;
    idleMinutes_ = kIdleMinutesWithoutRecord;
    AppLog::info(kAppLockComponent, QStringLiteral("disabled"));
    notifyListeners();
    co_return true;
}

QCoro::Task<void> AppLockService::setIdleMinutes(int minutes) {
    const QPointer<AppLockService> self(this);
    // The empty record marks stored text that could not be read; saving it with a new idle time
    // would overwrite that text.
    if (!record_ || record_->isEmpty()) co_return;
    QCoro::Task<void> saving = saveRecord(record_->withIdleMinutes(minutes));
    co_await std::move(saving);
    if (!self) co_return;
    // Restarts the idle period. Going from 60 to 5 minutes with the last activity 10 minutes ago
    // would otherwise lock at the next check.
    lastActivity_ = options_.time->now();
    AppLog::info(kAppLockComponent, QStringLiteral("idle changed"), {{QStringLiteral("minutes"), minutes}});
}

QCoro::Task<bool> AppLockService::passwordMatches(QString password) {
    return tl::passwordMatches(options_.hashPassword, record_ ? std::optional(record_->password) : std::nullopt,
                               std::move(password));
}

QCoro::Task<UnlockResult> AppLockService::attempt(QString password) {
    // The record is the one current when the attempt's turn comes.
    return throttle_.attempt([self = QPointer<AppLockService>(this), password]() -> QCoro::Task<bool> {
        // The outer lambda is not a coroutine, so it needs a finished task to return; this inner
        // one, which captures nothing, supplies a plain false when the service is gone.
        if (!self) return []() -> QCoro::Task<bool> { co_return false; }();
        return self->passwordMatches(password);
    });
}

QCoro::Task<UnlockResult> AppLockService::unlock(QString password) {
    const QPointer<AppLockService> self(this);
    QCoro::Task<UnlockResult> attempting = attempt(password);
    const UnlockResult result = co_await std::move(attempting);
    // A throttled attempt leaves the lock state as it was, so listeners are not told.
    if (!self || result == UnlockResult::throttled) co_return result;
    if (result == UnlockResult::ok) {
        locked_ = false;
        lastActivity_ = options_.time->now();
        AppLog::info(kAppLockComponent, QStringLiteral("unlocked"));
    } else {
        AppLog::info(kAppLockComponent, QStringLiteral("unlock failed"), {{QStringLiteral("failures"), failures()}});
    }
    notifyListeners();
    co_return result;
}

// Checks a password without touching the lock state. It goes through the same throttle as unlock,
// so wrong passwords given here and there add up. Without a usable record it answers wrong at once
// and nothing is counted.
QCoro::Task<UnlockResult> AppLockService::attemptMatch(QString password) {
    const QPointer<AppLockService> self(this);
    if (!record_ || record_->isEmpty()) co_return UnlockResult::wrong;
    QCoro::Task<UnlockResult> attempting = attempt(password);
    const UnlockResult result = co_await std::move(attempting);
    // The count, and maybe a lockout, changed.
    if (self && result == UnlockResult::wrong) notifyListeners();
    co_return result;
}

void AppLockService::lockNow() {
    if (!record_ || locked_) return;
    AppLog::info(kAppLockComponent, QStringLiteral("locked"), {{QStringLiteral("reason"), QStringLiteral("manual")}});
    locked_ = true;
    notifyListeners();
}

void AppLockService::noteActivity() { lastActivity_ = options_.time->now(); }

void AppLockService::idleCheck() {
    // An idle time of 0 or less switches idle locking off; lockNow still works.
    if (!record_ || locked_ || idleMinutes_ <= 0) return;
    // Reaching the limit exactly is enough: with 5 minutes and the last activity at 14:00:00, the
    // first check at or after 14:05:00 locks. The widening to qint64 comes before the
    // multiplication, which would overflow a 32-bit int from 35,791,395 minutes on.
    if (options_.time->now() < lastActivity_.addSeconds(qint64(idleMinutes_) * 60)) return;
    AppLog::info(kAppLockComponent, QStringLiteral("locked"), {{QStringLiteral("reason"), QStringLiteral("idle")}});
    locked_ = true;
    notifyListeners();
}

}  // namespace tl
