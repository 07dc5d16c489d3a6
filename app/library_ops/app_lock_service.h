#pragma once

#include "app/core/date_time.h"
#include "app/core/time_source.h"
#include "app/core/view_model/view_model.h"
#include "app/core/view_model/view_model_spec.h"
#include "app/database/app_database.h"
#include "app/database/store/library_store.h"
#include "app/library_ops/password_record.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tl {

// Where the app lock keeps its record for the application: the text, or none when the lock is off.
class AppLockSettingsStore {
public:
    virtual ~AppLockSettingsStore() = default;
    virtual QCoro::Task<std::optional<QString>> read() = 0;
    // None deletes the record.
    virtual QCoro::Task<void> write(std::optional<QString> text) = 0;
};

// The application setting "app_lock".
class AppDatabaseLockSettings final : public AppLockSettingsStore {
public:
    explicit AppDatabaseLockSettings(std::shared_ptr<AppDatabase> database);
    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<void> write(std::optional<QString> text) override;

private:
    std::shared_ptr<AppDatabase> database_;
};

// The copy of the app lock's record that an open library carries, so that the lock travels with it.
class LibraryAppLockMirror {
public:
    virtual ~LibraryAppLockMirror() = default;
    virtual QCoro::Task<std::optional<QString>> read() = 0;
    // None deletes the copy.
    virtual QCoro::Task<void> write(std::optional<QString> text) = 0;
};

// The library setting "app_lock" of an open library's store. It holds the store weakly, as the library host
// owns it: once the host has let the store go, reading and writing fail.
class StoreAppLockMirror final : public LibraryAppLockMirror {
public:
    explicit StoreAppLockMirror(const std::shared_ptr<LibraryStore>& store);
    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<void> write(std::optional<QString> text) override;

private:
    std::shared_ptr<LibraryStore> heldStore() const;
    std::weak_ptr<LibraryStore> store_;
};

struct AppLockOptions {
    // The iteration count of new records.
    int rounds = kDefaultPasswordRounds;
    HashPassword hashPassword = pbkdf2Sha256;
    std::shared_ptr<TimeSource> time = systemTime();
};

// The app lock: a password asked for when the application starts and after it has sat idle. It covers only
// the window; backups and servers go on. The record lives in the application settings and is mirrored into
// the open library, so a library carries its lock: opening a locked library where the application has no
// lock adopts it. Listeners are notified on every change of the state the screens show.
class AppLockService : public ViewModel {
    Q_OBJECT

public:
    static const QString kServiceKey;
    // How often the idle time is checked.
    static constexpr std::chrono::seconds kIdleCheckPeriod{10};
    // The application-wide instance made by `builder`.
    static ViewModelSpec<AppLockService> spec(std::function<std::unique_ptr<AppLockService>()> builder);
    // The application-wide instance over the running program's application database.
    static ViewModelSpec<AppLockService> spec();

    // The idle check starts at once.
    explicit AppLockService(std::shared_ptr<AppLockSettingsStore> settingsStore, AppLockOptions options = {});

    // ---- State ----
    bool isLoaded() const { return loaded_; }
    bool isLocked() const { return locked_; }
    // A record is set (the empty one too): the lock is on.
    bool hasRecord() const { return record_.has_value(); }
    const std::optional<AppLockRecord>& record() const { return record_; }
    // The record's hint, "" without one.
    QString hint() const;
    int idleMinutes() const { return idleMinutes_; }
    int failures() const { return throttle_.failures(); }
    const DateTime& lastActivity() const { return lastActivity_; }
    int remainingLockoutSeconds() const { return throttle_.retryAfterSeconds(); }

    // ---- Life with the application and its libraries ----

    // Loads the application's record once; every call awaits that one load, which never fails: a record
    // that cannot be read keeps the application locked behind the empty record.
    QCoro::Task<void> ensureLoaded();
    // Called at every library open: adopts the library's record when the application has none, otherwise
    // writes the application's record to the library when it differs. Failures are logged; never fails.
    QCoro::Task<void> syncWithLibrary(std::shared_ptr<LibraryAppLockMirror> mirror);
    void detachLibrary();

    // ---- Settings ----

    // Sets a first password with 60 idle minutes; StateError "already enabled" while any record is set.
    // The application stays unlocked. A failed write of the application setting reaches the caller.
    QCoro::Task<void> enable(QString password, QString hint);
    // False, and nothing changed, when the current password is wrong.
    QCoro::Task<bool> changePassword(QString current, QString next, QString hint);
    QCoro::Task<bool> disable(QString current);
    // Only with a record other than the empty one.
    QCoro::Task<void> setIdleMinutes(int minutes);

    // ---- Locking ----

    // A password attempt under the throttle; the right password unlocks.
    QCoro::Task<UnlockResult> unlock(QString password);
    // Whether the password is the lock's, without the throttle; false without a record or with the empty one.
    QCoro::Task<bool> passwordMatches(QString password);
    // For a service whose own password may not be this one: a counted password attempt under the throttle
    // that opens nothing. `ok` when it is the lock's password, `throttled` during a lockout; `wrong`, without
    // deriving or counting anything, when no record or the empty one is set.
    QCoro::Task<UnlockResult> attemptMatch(QString password);
    // Locks when a record is set and the application is not locked.
    void lockNow();
    // User input: the idle time starts again.
    void noteActivity();
    // Locks once the idle time has passed since the last input or unlock; run by the idle timer.
    void idleCheck();

protected:
    void dispose() override;

private:
    QCoro::Task<void> load();
    void applyRecord(const AppLockRecord& record);
    QCoro::Task<AppLockRecord> makeRecord(QString password, int idleMinutes, QString hint);
    QCoro::Task<void> saveRecord(AppLockRecord record);
    QCoro::Task<UnlockResult> attempt(QString password);
    void startIdleTimer();

    std::shared_ptr<AppLockSettingsStore> settingsStore_;
    AppLockOptions options_;
    PasswordThrottle throttle_;
    std::shared_ptr<LibraryAppLockMirror> libraryMirror_;
    std::optional<QFuture<void>> loading_;
    bool loaded_ = false;
    bool locked_ = false;
    int idleMinutes_ = 60;
    std::optional<AppLockRecord> record_;
    DateTime lastActivity_;
    std::shared_ptr<void> idleTimer_;
};

}  // namespace tl
