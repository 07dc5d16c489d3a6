// Key derivation, password records and the wrong-password throttle.
#include "app/library_ops/password_record.h"
#include "app/core/format_error.h"
#include "app/core/json.h"
#include "tests/database/store/print_qstring.h"
#include "tests/support/manual_time.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace tl::test {
namespace {

// A password check whose outcome is known beforehand and that has nothing to wait for.
QCoro::Task<bool> answer(bool value) { co_return value; }

// A wrong password found so by a real derivation on the pool, so that attempts would overlap if they could.
QCoro::Task<bool> wrongAfterDeriving() {
    // The derived key is thrown away; only the time the 2000 rounds take matters.
    QCoro::Task<QByteArray> deriving = pbkdf2Sha256(QStringLiteral("guess"), "salt", 2000);
    co_await std::move(deriving);
    co_return false;
}

struct Vector {
    QString password;
    QByteArray salt;
    int rounds;
    // Lower-case hex, as toHex() writes it: 64 digits for a key of 32 bytes.
    const char* key;
};

TEST(PasswordRecordTest, KeysAreDerivedWithPbkdf2HmacSha256) {
    const QString longPassword =
        QStringLiteral("Ünïcødé pässwörd that is longer than sixty-four bytes in UTF-8 form!!");
    // Guards the last vector: HMAC-SHA256 hashes a key only when it is longer than its block of 64
    // bytes and pads a shorter one, so a shorter password would miss that path. The size is
    // counted in UTF-8, where each accented letter takes two bytes.
    ASSERT_GT(longPassword.toUtf8().size(), 64);
    const std::vector<Vector> vectors = {
        {QStringLiteral("password"), "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {QStringLiteral("password"), "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {QStringLiteral("password"), "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
        {QStringLiteral("password"), "salt", 100000,
         "0394a2ede332c9a13eb82e9b24631604c31df978b4e2f0fbd2c549944f9d79a5"},
        // No round counts as one.
        {QStringLiteral("password"), "salt", 0, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {QStringLiteral("password"), "salt", -3, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {QString(), "salt", 1, "f135c27993baf98773c5cdb40a5706ce6a345cde61b000a67858650cd6a324d7"},
        // Longer than a block: the HMAC key is the password's digest, as HMAC prescribes.
        {longPassword, "saltSALTsaltSALT", 3, "720ed282d21fcb3f3b0bdbfc7584a7c50e0997da9f7b55653802459489ccfa38"},
    };
    for (const Vector& vector : vectors) {
        SCOPED_TRACE(vector.rounds);
        EXPECT_EQ(pbkdf2Sha256Now(vector.password, vector.salt, vector.rounds).toHex(), QByteArray(vector.key));
    }
    // The form that runs as a task has to give the same key as the direct one; vectors[1] is the
    // case with 2 rounds.
    EXPECT_EQ(runTask(pbkdf2Sha256(QStringLiteral("password"), "salt", 2)).toHex(), QByteArray(vectors[1].key));
}

TEST(PasswordRecordTest, AMadeRecordReadsBackFromItsText) {
    const PrivatePasswordRecord record =
        runTask(makePasswordRecord(pbkdf2Sha256, 3, QStringLiteral("secret"), QStringLiteral("  the usual  ")));
    EXPECT_EQ(record.salt.size(), 16);
    // The hash is derived again with the record's own salt, as the test has no say in which salt
    // is used.
    EXPECT_EQ(record.hash, pbkdf2Sha256Now(QStringLiteral("secret"), record.salt, 3));
    // Spaces go at both ends only; the one between the words stays.
    EXPECT_EQ(record.hint, QStringLiteral("the usual"));

    const QString text = record.toJson();
    const Json json = *parseJson(text.toUtf8());
    // The keys are compared as a list, so their order in the text is checked along with their
    // presence.
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "algorithm", "salt", "hash", "rounds", "hint"}));
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(json["algorithm"], "pbkdf2-sha256");
    const std::string salt = json["salt"];
    const std::string hash = json["hash"];
    // Base64 writes 3 bytes as 4 characters. The 16 bytes of salt are five groups and one byte
    // over, so 24 characters ending in "=="; the 32 bytes of hash are ten groups and two over, so
    // 44 ending in a single "=".
    EXPECT_EQ(salt.size(), 24u);
    EXPECT_TRUE(salt.ends_with("=="));
    EXPECT_EQ(hash.size(), 44u);
    EXPECT_TRUE(hash.ends_with("=") && !hash.ends_with("=="));
    EXPECT_EQ(PrivatePasswordRecord::parse(text), record);

    // A hint of only spaces is no hint.
    EXPECT_EQ(runTask(makePasswordRecord(pbkdf2Sha256, 1, QStringLiteral("x"), QStringLiteral("   "))).hint, QString());
    // The text never shows the salt or the hash.
    EXPECT_FALSE(record.toString().contains(QString::fromStdString(hash)));
}

TEST(PasswordRecordTest, TheAppLockRecordCarriesItsIdleTimeBetweenRoundsAndHint) {
    // Salt and hash of one repeated letter have a base64 form that can be written out, so the
    // whole text can be compared character by character.
    const AppLockRecord record{{QByteArray(16, 'a'), QByteArray(32, 'b'), 7, QStringLiteral("h")}, 15};
    const QString text = record.toJson();
    EXPECT_EQ(text,
              QStringLiteral("{\"version\":1,\"algorithm\":\"pbkdf2-sha256\",\"salt\":\"YWFhYWFhYWFhYWFhYWFhYQ==\","
                             "\"hash\":\"YmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmI=\",\"rounds\":7,"
                             "\"idle_minutes\":15,\"hint\":\"h\"}"));
    EXPECT_EQ(AppLockRecord::parse(text), record);
    // Gives a changed copy. The record itself is const and is used again on the next line.
    EXPECT_EQ(record.withIdleMinutes(0).idleMinutes, 0);
    EXPECT_EQ(record.withIdleMinutes(0).password, record.password);

    // Idle times other than the choices read as an hour.
    const std::vector<std::pair<int, int>> idleTimes = {{0, 0}, {5, 5}, {30, 30}, {60, 60}, {10, 60}, {-5, 60}};
    for (const auto& [stored, read] : idleTimes) {
        // The number is changed in the text itself, so that parse() meets values such as 10 or -5.
        // The pattern has to match the text above exactly, or nothing would be replaced and 15
        // would be read.
        QString changed = text;
        changed.replace(QStringLiteral("\"idle_minutes\":15"), QStringLiteral("\"idle_minutes\":%1").arg(stored));
        EXPECT_EQ(AppLockRecord::parse(changed).idleMinutes, read) << stored;
    }
}

TEST(PasswordRecordTest, RecordTextsOfTheWrongShapeAreRefused) {
    // Valid base64 for "aaa" and, below, "bbb". Their length is not the usual one, and parse()
    // takes them all the same.
    const QString salt = QStringLiteral("\"salt\":\"YWFh\"");
    const QString hash = QStringLiteral("\"hash\":\"YmJi\"");
    const auto object = [&](const QString& rest) {
        return QStringLiteral("{") + salt + QStringLiteral(",") + hash + rest + QStringLiteral("}");
    };
    // Version and algorithm are not looked at; the hint may be missing or null.
    for (const QString& good :
         {object(QStringLiteral(",\"rounds\":1")),
          object(QStringLiteral(",\"rounds\":1,\"hint\":null,\"version\":9,\"algorithm\":\"x\""))}) {
        const PrivatePasswordRecord record = PrivatePasswordRecord::parse(good);
        EXPECT_EQ(record.salt, QByteArray("aaa"));
        EXPECT_EQ(record.hint, QString());
    }
    // Each text has one fault: not JSON, not an object, a salt that is no text, a hash that is no
    // base64, rounds given as text, as a fraction, as 2 to the power of 32 (too large for a 32-bit
    // int) or not at all, and a hint that is a number.
    const QStringList bad = {
        QStringLiteral("not json"),
        QStringLiteral("[1]"),
        QStringLiteral("{\"salt\":1,") + hash + QStringLiteral(",\"rounds\":1}"),
        QStringLiteral("{") + salt + QStringLiteral(",\"hash\":\"@@@\",\"rounds\":1}"),
        object(QStringLiteral(",\"rounds\":\"1\"")),
        object(QStringLiteral(",\"rounds\":1.5")),
        object(QStringLiteral(",\"rounds\":4294967296")),
        object(QString()),
        object(QStringLiteral(",\"rounds\":1,\"hint\":3")),
    };
    for (const QString& text : bad) EXPECT_THROW(PrivatePasswordRecord::parse(text), FormatError) << text.toStdString();
    // The app lock's record needs its idle time.
    EXPECT_THROW(AppLockRecord::parse(object(QStringLiteral(",\"rounds\":1"))), FormatError);
    // A number written as text is refused, as it is for the rounds.
    EXPECT_THROW(AppLockRecord::parse(object(QStringLiteral(",\"rounds\":1,\"idle_minutes\":\"5\""))), FormatError);
}

TEST(PasswordRecordTest, APasswordMatchesOnlyTheRecordMadeFromIt) {
    std::atomic<int> derivations{0};
    // The real derivation with a counter in front, so the test can tell a password that was
    // derived and refused from one refused without any derivation.
    const HashPassword counting = [&derivations](QString password, QByteArray salt, int rounds) {
        ++derivations;
        return pbkdf2Sha256(password, salt, rounds);
    };
    const PrivatePasswordRecord record = runTask(makePasswordRecord(counting, 2, QStringLiteral("right"), {}));
    const PrivatePasswordRecord empty = runTask(makePasswordRecord(counting, 2, QString(), {}));
    PrivatePasswordRecord shortHash = record;
    // 31 bytes that all agree with the right hash: a comparison that stopped at the shorter length
    // would accept them.
    shortHash.hash.chop(1);
    // Making the two records took derivations as well, and only those of the matching are to be
    // counted.
    derivations = 0;

    EXPECT_TRUE(runTask(passwordMatches(counting, record, QStringLiteral("right"))));
    EXPECT_FALSE(runTask(passwordMatches(counting, record, QStringLiteral("Right"))));
    EXPECT_FALSE(runTask(passwordMatches(counting, record, QString())));
    // An empty password is a password like any other when the record was made from it.
    EXPECT_TRUE(runTask(passwordMatches(counting, empty, QString())));
    EXPECT_FALSE(runTask(passwordMatches(counting, shortHash, QStringLiteral("right"))));
    // One for each of the five calls above, so even the hash of the wrong length was refused only
    // after deriving.
    EXPECT_EQ(derivations, 5);
    // Nothing to derive against: no record, or the placeholder that stands for an unreadable one.
    EXPECT_FALSE(runTask(passwordMatches(counting, std::nullopt, QStringLiteral("right"))));
    // Tried with the empty password, which must not open a placeholder. The count stays at 5, so
    // this is decided without deriving.
    EXPECT_FALSE(runTask(passwordMatches(counting, PrivatePasswordRecord::placeholder(), QString())));
    EXPECT_TRUE(AppLockRecord::empty().password.isPlaceholder());
    EXPECT_EQ(derivations, 5);
}

TEST(PasswordRecordTest, EnumerationsHaveTheirTextForms) {
    // The text form has the type's name in front, while the parsers below take the bare value, in
    // its exact case.
    EXPECT_EQ(toString(UnlockResult::throttled), QStringLiteral("UnlockResult.throttled"));
    EXPECT_EQ(parseUnlockResult(QStringLiteral("ok")), UnlockResult::ok);
    EXPECT_EQ(toString(PasswordAction::disable), QStringLiteral("PasswordAction.disable"));
    EXPECT_EQ(parsePasswordAction(QStringLiteral("change")), PasswordAction::change);
    EXPECT_THROW(parsePasswordAction(QStringLiteral("Change")), std::invalid_argument);
}

// The throttle gets its time from a clock that moves only when a test moves it, so lockouts of 30
// seconds pass without waiting and their ends can be met exactly.
class ThrottleTest : public ::testing::Test {
protected:
    // One attempt whose password matches or not; counts the checks that ran.
    UnlockResult attempt(bool right) {
        // The check is handed over as a function, so the throttle decides whether it runs at all.
        // An attempt that is turned away leaves `checks` as it was.
        return runTask(throttle.attempt([this, right] {
            ++checks;
            return answer(right);
        }));
    }

    // Declared before the throttle, which is built from it.
    std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>(DateTime::fromLocal(2024, 3, 9, 12, 0, 0));
    PasswordThrottle throttle{time};
    int checks = 0;
};

TEST_F(ThrottleTest, TheFifthWrongPasswordStartsALockoutAndEveryLaterOneAnother) {
    // Four failures are counted but cost nothing yet: no lockout and no waiting time.
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(attempt(false), UnlockResult::wrong);
    EXPECT_EQ(throttle.failures(), 4);
    EXPECT_FALSE(throttle.lockoutUntil().has_value());
    EXPECT_EQ(throttle.retryAfterSeconds(), 0);

    EXPECT_EQ(attempt(false), UnlockResult::wrong);
    // The 30 seconds run from the fifth failure, on the test's clock.
    EXPECT_EQ(throttle.lockoutUntil(), time->now().addSeconds(30));
    EXPECT_EQ(throttle.retryAfterSeconds(), 30);

    // During the lockout nothing is checked or counted, the right password included.
    time->advance(std::chrono::milliseconds(800));
    // Part of a second counts as a whole one, so a caller who waits as long as told is never
    // early.
    EXPECT_EQ(throttle.retryAfterSeconds(), 30);  // 29.2 s left
    EXPECT_EQ(attempt(true), UnlockResult::throttled);
    // Still the five from before: the right password was turned away without being looked at.
    EXPECT_EQ(checks, 5);
    EXPECT_EQ(throttle.failures(), 5);

    // With exactly nothing left the attempt is checked, and a wrong one locks out again at once.
    time->setNow(*throttle.lockoutUntil());
    EXPECT_EQ(throttle.retryAfterSeconds(), 0);
    EXPECT_EQ(attempt(false), UnlockResult::wrong);
    // The end of a lockout doesn't clear the count. It goes from 5 to 6, and being past the limit
    // already, this one failure brings the next 30 seconds.
    EXPECT_EQ(throttle.failures(), 6);
    EXPECT_EQ(throttle.retryAfterSeconds(), 30);

    time->advance(std::chrono::seconds(30));
    EXPECT_EQ(attempt(true), UnlockResult::ok);
    // Only the right password brings the count back to 0, so that four wrong ones are free again.
    EXPECT_EQ(throttle.failures(), 0);
    EXPECT_FALSE(throttle.lockoutUntil().has_value());
}

// If attempts could overlap, many of them would pass the lockout test before the first failure was
// counted. The number of derivations shows how many really got as far as a check.
TEST_F(ThrottleTest, ParallelAttemptsTakeTurnsSoTheLockoutHoldsAfterExactlyFive) {
    std::atomic<int> derivations{0};
    const auto slowWrong = [&derivations] {
        ++derivations;
        return wrongAfterDeriving();
    };
    std::vector<QCoro::Task<UnlockResult>> attempts;
    // All fifty are started before any is waited for.
    for (int n = 0; n < 50; ++n) attempts.push_back(throttle.attempt(slowWrong));
    int wrong = 0;
    int throttled = 0;
    for (QCoro::Task<UnlockResult>& each : attempts) {
        const UnlockResult result = runTask(std::move(each));
        wrong += result == UnlockResult::wrong;
        throttled += result == UnlockResult::throttled;
    }
    // The fifth failure starts the lockout and the other 45 find it in force. The clock stands
    // still meanwhile, so it can't run out however long the derivations take.
    EXPECT_EQ(wrong, 5);
    EXPECT_EQ(throttled, 45);
    EXPECT_EQ(derivations, 5);
}

TEST_F(ThrottleTest, AResetForgetsTheCountAndWhatWasBeingCheckedAtTheTime) {
    for (int n = 0; n < 5; ++n) attempt(false);
    ASSERT_GT(throttle.retryAfterSeconds(), 0);
    throttle.reset();
    EXPECT_EQ(throttle.failures(), 0);
    EXPECT_EQ(throttle.retryAfterSeconds(), 0);

    // An attempt that was checking its password across a reset belongs to what was reset.
    const UnlockResult result = runTask(throttle.attempt([this]() -> QCoro::Task<bool> {
        throttle.reset();
        return answer(false);
    }));
    EXPECT_EQ(result, UnlockResult::wrong);
    EXPECT_EQ(throttle.failures(), 0);

    // The throttle may go while an attempt is queued behind a running one.
    auto gone = std::make_unique<PasswordThrottle>(time);
    // The first attempt is held up by its derivation, so the second, which could answer at once,
    // has to queue behind it.
    QCoro::Task<UnlockResult> first = gone->attempt(wrongAfterDeriving);
    QCoro::Task<UnlockResult> second = gone->attempt([] { return answer(true); });
    // Destroys the throttle with both attempts unfinished. Each must still come to its own result,
    // so what they need to go on can't live in the throttle object alone.
    gone.reset();
    EXPECT_EQ(runTask(std::move(first)), UnlockResult::wrong);
    EXPECT_EQ(runTask(std::move(second)), UnlockResult::ok);
}

}  // namespace
}  // namespace tl::test
