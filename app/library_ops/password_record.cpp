/*
 * Derives password keys with PBKDF2, writes and reads the JSON text of password records, and
 * limits repeated wrong attempts. Making a record draws a salt and derives a key from it; a later
 * check derives again with the salt and rounds held in the record and compares the two keys. The
 * derivation is passed in as a function, so both work with whatever the caller supplies. The
 * throttle knows nothing of records: it is given the check as a function and queues attempts on
 * one shared state. Unreadable text throws FormatError, and a failing OpenSSL call throws
 * std::runtime_error.
 */
#include "app/library_ops/password_record.h"

#include "app/core/format_error.h"
#include "app/core/json.h"
#include "app/core/openssl_threads.h"
#include "app/core/pool_task.h"
#include "app/database/enum_names.h"

#include <QCoro/QCoroFuture>
#include <QPromise>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tl {

// These names are both what name() gives and what parseUnlockResult accepts, so changing one
// changes both directions.
template <>
struct EnumNames<UnlockResult> {
    static constexpr const char* type = "UnlockResult";
    static constexpr std::array<EnumName<UnlockResult>, 3> names{{
        {UnlockResult::ok, "ok"},
        {UnlockResult::wrong, "wrong"},
        {UnlockResult::throttled, "throttled"},
    }};
};

template <>
struct EnumNames<PasswordAction> {
    static constexpr const char* type = "PasswordAction";
    static constexpr std::array<EnumName<PasswordAction>, 3> names{{
        {PasswordAction::enable, "enable"},
        {PasswordAction::change, "change"},
        {PasswordAction::disable, "disable"},
    }};
};

namespace {

// Sets both the buffer size and the length asked of PBKDF2. sameKey refuses keys of unequal
// length, so after a change here stored 32-byte hashes would no longer match.
constexpr int kKeyBytes = 32;
constexpr int kSaltBytes = 16;
const QList<int> kIdleChoices = {5, 15, 30, 60, 0};
constexpr int kDefaultIdleMinutes = 60;

QString base64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

// The record's keys in their order, with the app lock's idle minutes after the rounds when given.
Json recordJson(const PrivatePasswordRecord& record, std::optional<int> idleMinutes) {
    Json json = Json::object();
    json["version"] = 1;
    json["algorithm"] = "pbkdf2-sha256";
    json["salt"] = toStd(base64(record.salt));
    json["hash"] = toStd(base64(record.hash));
    json["rounds"] = record.rounds;
    // AppLockRecord::parse insists on this key, so text written without it reads back only as a
    // PrivatePasswordRecord. The other way round works, since passwordFields does not look at the
    // key.
    if (idleMinutes) json["idle_minutes"] = *idleMinutes;
    json["hint"] = toStd(record.hint);
    return json;
}

Json parseObject(const QString& text) {
    std::optional<Json> json = parseJson(text.toUtf8());
    if (!json || !json->is_object()) throw FormatError(QStringLiteral("Password record is not a JSON object"));
    // The move is spelled out because returning *json alone would copy the whole object.
    return std::move(*json);
}

QByteArray base64Field(const Json& json, const char* key) {
    const auto found = json.find(key);
    if (found == json.end() || !found->is_string())
        throw FormatError(QStringLiteral("Password record field %1 is not text").arg(QLatin1String(key)));
    const QByteArray text = QByteArray::fromStdString(found->get<std::string>());
    // Without the abort option Qt skips characters that are not base64, and a damaged salt or hash
    // would decode to other bytes and look like a wrong password instead of an unreadable record.
    QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw FormatError(QStringLiteral("Password record field %1 is not base64").arg(QLatin1String(key)));
    return std::move(decoded.decoded);
}

int integerField(const Json& json, const char* key) {
    const auto found = json.find(key);
    if (found == json.end() || !found->is_number_integer())
        throw FormatError(QStringLiteral("Password record field %1 is not an integer").arg(QLatin1String(key)));
    // Read as the widest integer first, so that a value that does not fit is refused rather than cut.
    const bool fits = found->is_number_unsigned() ? found->get<quint64>() <= quint64(std::numeric_limits<int>::max())
                                                  : found->get<qint64>() >= std::numeric_limits<int>::min() &&
                                                        found->get<qint64>() <= std::numeric_limits<int>::max();
    // For example 4294967396 is 2^32 + 100; cut to 32 bits it would pass as 100 rounds, so it is
    // refused here.
    if (!fits) throw FormatError(QStringLiteral("Password record field %1 is out of range").arg(QLatin1String(key)));
    return int(found->get<qint64>());
}

PrivatePasswordRecord passwordFields(const Json& json) {
    PrivatePasswordRecord record;
    record.salt = base64Field(json, "salt");
    record.hash = base64Field(json, "hash");
    // Zero and negative counts are accepted at this point; pbkdf2Sha256Now raises them to one
    // round.
    record.rounds = integerField(json, "rounds");
    const auto hint = json.find("hint");
    if (hint != json.end() && !hint->is_null()) {
        if (!hint->is_string()) throw FormatError(QStringLiteral("Password record field hint is not text"));
        record.hint = toQString(hint->get<std::string>());
    }
    return record;
}

// Whether the two keys are equal, looking at every byte whatever the first difference.
bool sameKey(const QByteArray& derived, const QByteArray& stored) {
    // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree
    // first.
    if (derived.size() != stored.size()) return false;
    return CRYPTO_memcmp(derived.constData(), stored.constData(), size_t(derived.size())) == 0;
}

}  // namespace

QString name(UnlockResult result) { return enumName(result); }
QString toString(UnlockResult result) { return enumText(result); }
UnlockResult parseUnlockResult(const QString& text) { return parseEnumName<UnlockResult>(text); }

QString name(PasswordAction action) { return enumName(action); }
QString toString(PasswordAction action) { return enumText(action); }
PasswordAction parsePasswordAction(const QString& text) { return parseEnumName<PasswordAction>(text); }

QByteArray pbkdf2Sha256Now(const QString& password, const QByteArray& salt, int rounds) {
    const QByteArray bytes = password.toUtf8();
    QByteArray key(kKeyBytes, Qt::Uninitialized);
    releaseOpenSslStateWithThread();
    // Lengths are passed explicitly, so a zero character inside the password counts like any
    // other. The result must be tested, because the key buffer starts uninitialized and must not
    // be returned unfilled.
    if (PKCS5_PBKDF2_HMAC(bytes.constData(), int(bytes.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                          std::max(rounds, 1), EVP_sha256(), kKeyBytes,
                          reinterpret_cast<unsigned char*>(key.data())) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return key;
}

QCoro::Task<QByteArray> pbkdf2Sha256(QString password, QByteArray salt, int rounds) {
    // The lambda owns the password and salt, because this function is no coroutine and its
    // parameters are gone once it has returned the task.
    return onThreadPool([password = std::move(password), salt = std::move(salt), rounds] {
        return pbkdf2Sha256Now(password, salt, rounds);
    });
}

// ---- PrivatePasswordRecord ----

const PrivatePasswordRecord& PrivatePasswordRecord::placeholder() {
    // Empty salt and hash, zero rounds and no hint. isPlaceholder compares by value, so copies of
    // this record count as placeholders too.
    static const PrivatePasswordRecord record;
    return record;
}

QString PrivatePasswordRecord::toJson() const { return jsonText(recordJson(*this, std::nullopt)); }

PrivatePasswordRecord PrivatePasswordRecord::parse(const QString& text) { return passwordFields(parseObject(text)); }

QString PrivatePasswordRecord::toString() const {
    return QStringLiteral("PrivatePasswordRecord(salt: %1 bytes, hash: %2 bytes, rounds: %3, hint: %4)")
        .arg(salt.size())
        .arg(hash.size())
        .arg(rounds)
        .arg(hint);
}

// ---- AppLockRecord ----

const AppLockRecord& AppLockRecord::empty() {
    static const AppLockRecord record;
    return record;
}

// The minutes are taken as given; only parse holds them to the choices.
AppLockRecord AppLockRecord::withIdleMinutes(int minutes) const { return {password, minutes}; }

QString AppLockRecord::toJson() const { return jsonText(recordJson(password, idleMinutes)); }

AppLockRecord AppLockRecord::parse(const QString& text) {
    const Json json = parseObject(text);
    AppLockRecord record;
    record.password = passwordFields(json);
    const int idle = integerField(json, "idle_minutes");
    // A stored 7 becomes 60, while 0 is kept because it is one of the choices.
    record.idleMinutes = kIdleChoices.contains(idle) ? idle : kDefaultIdleMinutes;
    return record;
}

QString AppLockRecord::toString() const {
    return QStringLiteral("AppLockRecord(password: %1, idleMinutes: %2)").arg(password.toString()).arg(idleMinutes);
}

// ---- Making and checking ----

QCoro::Task<PrivatePasswordRecord> makePasswordRecord(HashPassword hashPassword, int rounds, QString password,
                                                      QString hint) {
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    releaseOpenSslStateWithThread();
    // On failure the salt would be uninitialized memory, so no record may be made from it.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) != 1)
        throw std::runtime_error("secure random source failed");
    QCoro::Task<QByteArray> deriving = hashPassword(password, salt, rounds);
    QByteArray hash = co_await std::move(deriving);
    // The rounds are stored exactly as they were passed to the derivation, so that a later check
    // repeats the same computation.
    co_return PrivatePasswordRecord{std::move(salt), std::move(hash), rounds, hint.trimmed()};
}

QCoro::Task<bool> passwordMatches(HashPassword hashPassword, std::optional<PrivatePasswordRecord> record,
                                  QString password) {
    // An empty hash could not equal a 32-byte key anyway; leaving here saves the cost of the
    // derivation.
    if (!record || record->isPlaceholder()) co_return false;
    // Using the record's own count keeps old records valid when kDefaultPasswordRounds changes.
    QCoro::Task<QByteArray> deriving = hashPassword(password, record->salt, record->rounds);
    const QByteArray derived = co_await std::move(deriving);
    co_return sameKey(derived, record->hash);
}

// ---- PasswordThrottle ----

PasswordThrottle::PasswordThrottle(std::shared_ptr<TimeSource> time) : state_(std::make_shared<State>()) {
    state_->time = std::move(time);
    // Already finished, so the first attempt has nothing to wait for.
    state_->last = QtFuture::makeReadyFuture();
}

int PasswordThrottle::retryAfterSeconds(const State& state) {
    if (!state.lockoutUntil) return 0;
    const qint64 leftMicros = state.lockoutUntil->micros - state.time->now().micros;
    // The end time stays set after a lockout has run out, so a time in the past is normal here and
    // means no lockout.
    if (leftMicros < 0) return 0;
    const qint64 leftMs = leftMicros / 1000;
    // With 29,500,000 microseconds left, leftMs is 29500 and (29500 + 999) / 1000 gives 30.
    return int((leftMs + 999) / 1000);
}

int PasswordThrottle::retryAfterSeconds() const { return retryAfterSeconds(*state_); }

void PasswordThrottle::reset() {
    state_->failures = 0;
    state_->lockoutUntil.reset();
    // Tells an attempt whose check is running that its result belongs to the time before the
    // reset. The queue in `last` is left alone, so waiting attempts keep their turns.
    ++state_->generation;
}

QCoro::Task<UnlockResult> PasswordThrottle::attempt(std::function<QCoro::Task<bool>()> check) {
    // The coroutine gets its own share of the state and does not touch `this`, which lets the
    // throttle be destroyed while attempts wait.
    return runAttempt(state_, std::move(check));
}

QCoro::Task<UnlockResult> PasswordThrottle::runAttempt(std::shared_ptr<State> state,
                                                       std::function<QCoro::Task<bool>()> check) {
    // Each attempt waits for the one made before it, so parallel attempts cannot all pass one lockout check.
    auto turnDone = std::make_shared<QPromise<void>>();
    turnDone->start();
    // Taking the predecessor's end and leaving this attempt's own happens before the first
    // suspension, so turns follow the order of the calls: of A, B and C, B waits for A and C for
    // B.
    const QFuture<void> previous = std::exchange(state->last, turnDone->future());
    // Ends the turn on every way out, including a throttled return or an exception from the check;
    // otherwise all later attempts would wait forever.
    struct TurnEnd {
        std::shared_ptr<QPromise<void>> promise;
        ~TurnEnd() { promise->finish(); }
    } const turnEnd{turnDone};
    co_await previous;

    // Must come after the wait, since the attempt before may have just started a lockout. Of six
    // wrong passwords sent together, the fifth starts it and the sixth is throttled without its
    // check being run.
    if (retryAfterSeconds(*state) > 0) co_return UnlockResult::throttled;
    // Read only once the turn has come, so a reset during the wait does not stop this attempt from
    // counting.
    const quint64 generation = state->generation;
    QCoro::Task<bool> checking = check();
    const bool match = co_await std::move(checking);
    const bool counted = state->generation == generation;
    if (match) {
        if (counted) {
            state->failures = 0;
            state->lockoutUntil.reset();
        }
        co_return UnlockResult::ok;
    }
    // The count goes up only when no reset intervened, as && skips the increment otherwise. It
    // stays at 5 after the first lockout, so the next wrong password makes it 6 and locks again at
    // once. The 30 seconds run from the end of the check, and the attempt that starts a lockout
    // still reports wrong.
    if (counted && ++state->failures >= kLockoutFailures)
        state->lockoutUntil = state->time->now().addSeconds(kLockoutSeconds);
    co_return UnlockResult::wrong;
}

}  // namespace tl
