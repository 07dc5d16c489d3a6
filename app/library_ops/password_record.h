#pragma once

// What the two password-guarded features (the app lock and the private space) share: the key derivation,
// the stored password record, the constant-time check of a password against it, and the wrong-password
// throttle that every attempt goes through.

#include "app/core/date_time.h"
#include "app/core/time_source.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tl {

// The outcome of one password attempt.
enum class UnlockResult { ok, wrong, throttled };
QString name(UnlockResult result);
// "UnlockResult." followed by the name.
QString toString(UnlockResult result);
// The value of that exact name; throws std::invalid_argument otherwise.
UnlockResult parseUnlockResult(const QString& text);

// What the app lock's password dialog does.
enum class PasswordAction { enable, change, disable };
QString name(PasswordAction action);
// "PasswordAction." followed by the name.
QString toString(PasswordAction action);
PasswordAction parsePasswordAction(const QString& text);

// The iteration count of new records.
inline constexpr int kDefaultPasswordRounds = 100000;
// Wrong passwords from this many on each start a lockout of kLockoutSeconds.
inline constexpr int kLockoutFailures = 5;
inline constexpr int kLockoutSeconds = 30;

// A key derivation: the 32-byte key of a password, a salt and an iteration count.
using HashPassword = std::function<QCoro::Task<QByteArray>(QString password, QByteArray salt, int rounds)>;

// PBKDF2 with HMAC-SHA256 (RFC 8018) over the password's UTF-8 bytes, as they are, giving 32 bytes; fewer than
// one round counts as one. Blocking.
QByteArray pbkdf2Sha256Now(const QString& password, const QByteArray& salt, int rounds);
// The same on the thread pool, awaited.
QCoro::Task<QByteArray> pbkdf2Sha256(QString password, QByteArray salt, int rounds);

// A salted password hash. Never holds the password.
struct PrivatePasswordRecord {
    QByteArray salt;
    // The derived key.
    QByteArray hash;
    int rounds = 0;
    QString hint;

    // The record that stands in for one that cannot be read: nothing matches it, so what it guards stays shut.
    static const PrivatePasswordRecord& placeholder();
    bool isPlaceholder() const { return *this == placeholder(); }

    // The stored text: a compact JSON object with the keys version, algorithm, salt, hash (both in padded
    // standard base64), rounds and hint, in that order.
    QString toJson() const;
    // Reads a stored text; version and algorithm are not looked at. FormatError when it is not a JSON object,
    // salt or hash is not base64 text, rounds is not an integer or hint is neither text nor absent or null.
    static PrivatePasswordRecord parse(const QString& text);

    // Salt and hash appear by their lengths only.
    QString toString() const;
    bool operator==(const PrivatePasswordRecord&) const = default;
};

// The app lock's record: a password record and the idle time after which the application locks.
struct AppLockRecord {
    PrivatePasswordRecord password;
    // 5, 15, 30 or 60 minutes, or 0 for never.
    int idleMinutes = 0;

    // The placeholder password with 0 idle minutes, held in place of a record that could not be loaded.
    static const AppLockRecord& empty();
    bool isEmpty() const { return *this == empty(); }
    AppLockRecord withIdleMinutes(int minutes) const;

    // The password record's text with "idle_minutes" between "rounds" and "hint".
    QString toJson() const;
    // As PrivatePasswordRecord::parse, and "idle_minutes" must be an integer too; one that is not among the
    // choices reads as 60.
    static AppLockRecord parse(const QString& text);

    QString toString() const;
    bool operator==(const AppLockRecord&) const = default;
};

// A new record of the password: 16 secure random bytes of salt, the key derived with `rounds` iterations, and
// the hint with white space trimmed from both ends.
QCoro::Task<PrivatePasswordRecord> makePasswordRecord(HashPassword hashPassword, int rounds, QString password,
                                                      QString hint);
// Whether the password derives the record's key: false without deriving anything when there is no record or
// it is the placeholder; the keys are compared in constant time.
QCoro::Task<bool> passwordMatches(HashPassword hashPassword, std::optional<PrivatePasswordRecord> record,
                                  QString password);

// The wrong-password throttle of one guarded secret. Attempts run one at a time in the order they were made;
// when an attempt's turn comes during a lockout it is throttled at once: nothing is derived or counted. A
// match clears the count; each wrong password adds one, and from the fifth on starts a 30 s lockout. The count
// survives a lockout's end; only a match or reset() clears it.
//
// The throttle may go while attempts are queued: they hold its state.
class PasswordThrottle {
public:
    explicit PasswordThrottle(std::shared_ptr<TimeSource> time);

    int failures() const { return state_->failures; }
    const std::optional<DateTime>& lockoutUntil() const { return state_->lockoutUntil; }
    // Whole seconds left of the lockout, rounded up; 0 when none runs.
    int retryAfterSeconds() const;
    // Forgets the count and the lockout. An attempt already checking its password when this happens counts
    // nowhere.
    void reset();

    // One attempt, after every attempt made before it; `check` says whether the password matches and runs
    // only when the attempt is not throttled.
    QCoro::Task<UnlockResult> attempt(std::function<QCoro::Task<bool>()> check);

private:
    struct State {
        std::shared_ptr<TimeSource> time;
        int failures = 0;
        std::optional<DateTime> lockoutUntil;
        quint64 generation = 0;
        // The end of the last attempt made.
        QFuture<void> last;
    };
    static int retryAfterSeconds(const State& state);
    static QCoro::Task<UnlockResult> runAttempt(std::shared_ptr<State> state, std::function<QCoro::Task<bool>()> check);

    std::shared_ptr<State> state_;
};

}  // namespace tl
