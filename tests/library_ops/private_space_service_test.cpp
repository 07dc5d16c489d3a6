// The private space's password, its phone-side operations and their refusals, the desktop's requests, tokens
// and locking.
#include "app/database/store/library_store_private.h"
#include "tests/library_ops/private_space_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace tl::test {
namespace {

// The fixture's setUp() acts for a device of this same name, so the set-up and the later calls
// with kPhone come from one phone.
const QString kPhone = QStringLiteral("phone");
const QString kOtherPhone = QStringLiteral("other phone");
const ItemId kItem{QStringLiteral("phone"), QStringLiteral("a1")};

// Every phone-side operation of the service with one password, as refusals.
std::vector<std::optional<QString>> everyRefusal(PrivateSpaceService& space, const QString& password) {
    // A braced list is evaluated left to right and runTask finishes each operation before the next
    // begins, so the five run one after another against the same service. setUp and unlock answer
    // with a token or an error, and just the error is kept here; the other three return the
    // refusal itself.
    return {runTask(space.setUp(kPhone, password, {})).error, runTask(space.unlock(kPhone, password)).error,
            runTask(space.changePassword(password, QStringLiteral("next one"), {})), runTask(space.disable(password)),
            runTask(space.approve(QStringLiteral("id"), password))};
}

TEST_F(PrivateSpaceTest, WithoutALibraryEveryOperationIsOffline) {
    // One entry for each of the five operations in everyRefusal; adding an operation there means
    // raising this count.
    const std::vector<std::optional<QString>> offline(5, PrivateError::libraryOffline);
    EXPECT_EQ(everyRefusal(space(), QStringLiteral("secret")), offline);
    // An offline space reports the same status as a default-built one, so status alone does not
    // tell a caller that the library is missing.
    EXPECT_EQ(PrivateStatus::of(&space()), PrivateStatus{});
    EXPECT_FALSE(space().isLoaded());

    // The phone API without the service says the same.
    PrivateApi api([] { return nullptr; });
    // The function handed to the API returns null, so each call below has to cope with having no
    // service at all.
    EXPECT_EQ(api.status(), PrivateStatus{});
    EXPECT_EQ(runTask(api.setUp(kPhone, QStringLiteral("secret"), {})).error, PrivateError::libraryOffline);
    EXPECT_EQ(runTask(api.unlock(kPhone, QStringLiteral("secret"))).error, PrivateError::libraryOffline);
    EXPECT_EQ(runTask(api.approve(QStringLiteral("id"), QStringLiteral("secret"))), PrivateError::libraryOffline);
    EXPECT_TRUE(api.pendingRequestIds().isEmpty());
    EXPECT_FALSE(api.tokenValid(kPhone, QStringLiteral("token")));

    // A library that went away takes the private space with it.
    load();
    setUp();
    // The password tried next is the one setUp() has just stored, so the offline answers show that
    // the library is looked for before the password is judged.
    space().detach();
    EXPECT_EQ(everyRefusal(space(), QStringLiteral("secret")), offline);
    EXPECT_EQ(PrivateStatus::of(&space()), PrivateStatus{});
}

TEST_F(PrivateSpaceTest, EachOperationRefusesWhatItsStateDoesNotAllow) {
    // The capture starts before load(), since the "loaded" record is written during it.
    LogCapture log;
    PrivateSpaceService& privateSpace = load();
    EXPECT_EQ(onlyPrivateRecord(log, QStringLiteral("loaded")), (LogFields{{"enabled", "false"}}));
    EXPECT_EQ(runTask(privateSpace.unlock(kPhone, QStringLiteral("secret"))).error, PrivateError::notSetUp);
    EXPECT_EQ(runTask(privateSpace.changePassword(QStringLiteral("secret"), QStringLiteral("next"), {})),
              PrivateError::notSetUp);
    EXPECT_EQ(runTask(privateSpace.disable(QStringLiteral("secret"))), PrivateError::notSetUp);
    EXPECT_EQ(runTask(privateSpace.approve(QStringLiteral("id"), QStringLiteral("secret"))), PrivateError::notSetUp);

    // This local hides the fixture's setUp() for the rest of the test. The answer is kept because
    // the token in it is checked below.
    const PrivateAnswer setUp = runTask(privateSpace.setUp(kPhone, QStringLiteral("secret"), QStringLiteral("pet")));
    ASSERT_FALSE(setUp.error.has_value());
    EXPECT_EQ(setUp.token->token.size(), 43);
    // The same 300 seconds after which an unused token is refused in
    // ATokenLastsWhileItIsUsedWithinFiveMinutes.
    EXPECT_EQ(setUp.token->idleSeconds, 300);
    EXPECT_TRUE(privateSpace.tokenValid(kPhone, setUp.token->token));
    // Setting up gives the phone a token but leaves the desktop shut; that takes an approved
    // request.
    EXPECT_FALSE(privateSpace.isUnlocked());
    EXPECT_EQ(PrivateStatus::of(&privateSpace), (PrivateStatus{true, QStringLiteral("pet")}));
    EXPECT_EQ(onlyPrivateRecord(log, QStringLiteral("set up")), (LogFields{{"hint", "true"}}));
    // The record in the database has to parse back to the one held in memory, or the password
    // would stop working after the next load.
    EXPECT_EQ(PrivatePasswordRecord::parse(runTask(shared->privateSpace().readPrivateSpaceRecord()).value()),
              *privateSpace.record());

    // The operations run while this array is being built, in the order listed, and the loop below
    // just compares their answers. The order matters: the wrong unlock counts as a failure, the
    // right one after it clears the count, and the wrong disable leaves one failure behind.
    const struct {
        const char* what;
        std::optional<QString> refusal;
        std::optional<QString> expected;
    } cases[] = {
        {"set up again", runTask(privateSpace.setUp(kOtherPhone, QStringLiteral("other"), {})).error,
         PrivateError::alreadySetUp},
        {"unlock, wrong", runTask(privateSpace.unlock(kPhone, QStringLiteral("SECRET"))).error,
         PrivateError::wrongPassword},
        {"unlock", runTask(privateSpace.unlock(kPhone, QStringLiteral("secret"))).error, std::nullopt},
        {"approve, no request", runTask(privateSpace.approve(QStringLiteral("id"), QStringLiteral("secret"))),
         PrivateError::notFound},
        // A short wrong password is just wrong.
        {"disable, wrong", runTask(privateSpace.disable(QStringLiteral("s"))), PrivateError::wrongPassword},
    };
    for (const auto& each : cases) EXPECT_EQ(each.refusal, each.expected) << each.what;

    // With an item private, disabling is refused before the password is tried.
    runTask(shared->privateSpace().addPrivateItems({kItem}, time->now()));
    // Compared with itself rather than with zero, because the wrong disable in the table has
    // already been counted.
    const int failures = privateSpace.failures();
    EXPECT_EQ(runTask(privateSpace.disable(QStringLiteral("wrong"))), PrivateError::notEmpty);
    EXPECT_EQ(privateSpace.failures(), failures);
    // Disabling is possible again once no item is private.
    exec(QStringLiteral("DELETE FROM private_items"));

    // A fresh token, taken while the space is still set up, shows below that disabling also ends
    // tokens already handed out.
    const PrivateToken token = *runTask(privateSpace.unlock(kPhone, QStringLiteral("secret"))).token;
    EXPECT_EQ(runTask(privateSpace.disable(QStringLiteral("secret"))), std::nullopt);
    EXPECT_FALSE(privateSpace.record().has_value());
    EXPECT_FALSE(runTask(shared->privateSpace().readPrivateSpaceRecord()).has_value());
    EXPECT_FALSE(privateSpace.tokenValid(kPhone, token.token));
    EXPECT_EQ(onlyPrivateRecord(log, QStringLiteral("disabled")), LogFields{});
}

TEST_F(PrivateSpaceTest, WrongPasswordsCountTogetherWhateverThePhoneOrOperation) {
    load();
    setUp();
    // The approval below needs a waiting request, as without one approve answers notFound.
    space().requestFromPhone();
    const QString request = space().currentRequestId().value();
    LogCapture log;
    // Five failures through four operations and two phones. Had each phone or operation its own
    // count, none would reach five and the lockout below would not come.
    EXPECT_EQ(runTask(space().unlock(kPhone, QStringLiteral("a"))).error, PrivateError::wrongPassword);
    EXPECT_EQ(runTask(space().unlock(kOtherPhone, QStringLiteral("b"))).error, PrivateError::wrongPassword);
    EXPECT_EQ(runTask(space().approve(request, QStringLiteral("c"))), PrivateError::wrongPassword);
    EXPECT_EQ(runTask(space().changePassword(QStringLiteral("d"), QStringLiteral("next"), {})),
              PrivateError::wrongPassword);
    EXPECT_EQ(runTask(space().disable(QStringLiteral("e"))), PrivateError::wrongPassword);
    // The last record belongs to the fifth failure and carries the shared total. "from" holds the
    // word "phone" for kOtherPhone too, as the unlocked record at the end shows, so it tells the
    // kind of caller and not the device.
    EXPECT_EQ(log.matching(QStringLiteral("private"), QStringLiteral("unlock failed")).last().data,
              (LogFields{{"failures", "5"}, {"from", "phone"}}));

    // Locked out: every phone is refused, the right password too, without deriving anything.
    derivations = 0;
    EXPECT_EQ(runTask(space().unlock(kOtherPhone, QStringLiteral("secret"))).error, PrivateError::tooManyTries);
    EXPECT_EQ(runTask(space().approve(request, QStringLiteral("secret"))), PrivateError::tooManyTries);
    // A refusal during the lockout comes before any hashing, so repeated attempts cost no
    // derivation work.
    EXPECT_EQ(derivations, 0);
    // The manual clock has not moved since the fifth failure, so the whole wait is still left.
    EXPECT_EQ(space().retryAfterSeconds(), 30);

    // Exactly 30 seconds later is enough: the wait is over at its end, not one second after it.
    time->setNow(time->now().addSeconds(30));
    EXPECT_EQ(runTask(space().unlock(kOtherPhone, QStringLiteral("secret"))).error, std::nullopt);
    // A right password clears the count, so the next mistake starts again at one.
    EXPECT_EQ(space().failures(), 0);
    EXPECT_EQ(onlyPrivateRecord(log, QStringLiteral("unlocked")), (LogFields{{"from", "phone"}}));
}

TEST_F(PrivateSpaceTest, ParallelWrongPasswordsLockOutAfterExactlyFive) {
    load();
    setUp();
    PrivateApi api([this] { return &space(); });
    // All fifty are made while the first one's derivation is held.
    derivationGate = std::make_shared<Gate>();
    std::vector<QCoro::Task<PrivateAnswer>> attempts;
    // A QCoro task starts running when it is called, so all the attempts are under way before any
    // result is known. A service that looked at the failure count just at the start would let all
    // fifty through, as the count is still zero then.
    for (int n = 0; n < 50; ++n) attempts.push_back(api.unlock(kPhone, QStringLiteral("guess %1").arg(n)));
    // Opened before any attempt is waited for, since the first one cannot finish while its
    // derivation is held.
    derivationGate->open();
    int wrong = 0;
    int tooMany = 0;
    for (QCoro::Task<PrivateAnswer>& attempt : attempts) {
        const PrivateAnswer answer = runTask(std::move(attempt));
        // Each comparison adds one or nothing. As 5 and 45 make up all 50 attempts, no other
        // answer can hide among them.
        wrong += answer.error == PrivateError::wrongPassword;
        tooMany += answer.error == PrivateError::tooManyTries;
    }
    EXPECT_EQ(wrong, 5);
    EXPECT_EQ(tooMany, 45);
}

TEST_F(PrivateSpaceTest, ChangingThePasswordTriesTheCurrentOneBeforeComparingWithTheAppLock) {
    // The app lock gets a password of its own, "app lock", which the private space must refuse to
    // share.
    runTask(appLock().ensureLoaded());
    runTask(appLock().enable(QStringLiteral("app lock"), {}));
    load();
    setUp();
    const PrivateToken token = *runTask(space().unlock(kPhone, QStringLiteral("secret"))).token;

    // Without the current password nothing is learnt of the app lock's: the attempt is simply wrong.
    const int lockFailures = appLock().failures();
    EXPECT_EQ(runTask(space().changePassword(QStringLiteral("guess"), QStringLiteral("app lock"), {})),
              PrivateError::wrongPassword);
    EXPECT_EQ(space().failures(), 1);
    EXPECT_EQ(appLock().failures(), lockFailures);

    EXPECT_EQ(runTask(space().changePassword(QStringLiteral("secret"), QStringLiteral("app lock"), {})),
              PrivateError::sameAsAppLock);
    // The current password was right, so the earlier failure is cleared even though the change
    // itself was refused.
    EXPECT_EQ(space().failures(), 0);
    // A refused change leaves the old password in force.
    EXPECT_TRUE(runTask(space().passwordMatches(QStringLiteral("secret"))));

    LogCapture log;
    EXPECT_EQ(runTask(space().changePassword(QStringLiteral("secret"), QStringLiteral("renewed"), QStringLiteral(""))),
              std::nullopt);
    EXPECT_TRUE(runTask(space().passwordMatches(QStringLiteral("renewed"))));
    EXPECT_EQ(PrivatePasswordRecord::parse(runTask(shared->privateSpace().readPrivateSpaceRecord()).value()),
              *space().record());
    // The token was handed out under the old password and ends with it.
    EXPECT_FALSE(space().tokenValid(kPhone, token.token));
    EXPECT_EQ(onlyPrivateRecord(log, QStringLiteral("password changed")), (LogFields{{"hint", "false"}}));
    // Comparing "renewed" with the app lock's password was a miss and counts there as one failure.
    // The wrong current password before it added none, and the match with "app lock" left none
    // behind.
    EXPECT_EQ(appLock().failures(), 1);
}

TEST_F(PrivateSpaceTest, SettingUpCannotBeUsedToGuessTheAppLocksPassword) {
    runTask(appLock().ensureLoaded());
    runTask(appLock().enable(QStringLiteral("app lock"), {}));
    load();
    // The comparison comes before anything is stored, so a refused set-up leaves no record.
    EXPECT_EQ(runTask(space().setUp(kPhone, QStringLiteral("app lock"), {})).error, PrivateError::sameAsAppLock);
    EXPECT_FALSE(space().record().has_value());

    // Each guess that differs sets the space up and counts against the app lock; taking it down again to
    // guess once more does not reset that count.
    for (int n = 1; n <= 5; ++n) {
        const QString guess = QStringLiteral("guess %1").arg(n);
        ASSERT_EQ(runTask(space().setUp(kPhone, guess, {})).error, std::nullopt);
        // Without taking the space down, the next set-up would answer alreadySetUp and never reach
        // the app lock.
        ASSERT_EQ(runTask(space().disable(guess)), std::nullopt);
    }
    EXPECT_EQ(appLock().failures(), 5);
    // This is the app lock's right password, yet the answer is tooManyTries and not sameAsAppLock,
    // so a sixth guess learns nothing.
    EXPECT_EQ(runTask(space().setUp(kPhone, QStringLiteral("app lock"), {})).error, PrivateError::tooManyTries);
    EXPECT_FALSE(space().record().has_value());
    appLock().lockNow();
    // The throttle is the app lock's own: guesses made by setting up the private space hold back
    // its ordinary unlock as well.
    EXPECT_EQ(runTask(appLock().unlock(QStringLiteral("app lock"))), UnlockResult::throttled);
}

TEST_F(PrivateSpaceTest, TheAppLocksCheckAgainstThePrivatePasswordCountsAgainstThePrivateSpace) {
    load();
    // With no password set there is nothing to match, so the answer is wrong and no failure is
    // counted.
    EXPECT_EQ(runTask(space().attemptMatch(QStringLiteral("anything"))), UnlockResult::wrong);
    EXPECT_EQ(space().failures(), 0);
    setUp();
    EXPECT_EQ(runTask(space().attemptMatch(QStringLiteral("secret"))), UnlockResult::ok);
    for (int n = 0; n < 5; ++n) EXPECT_EQ(runTask(space().attemptMatch(QStringLiteral("other"))), UnlockResult::wrong);
    // After five misses even the right password is refused, here and for the phone's unlock below,
    // because both use one count.
    EXPECT_EQ(runTask(space().attemptMatch(QStringLiteral("secret"))), UnlockResult::throttled);
    EXPECT_EQ(runTask(space().unlock(kPhone, QStringLiteral("secret"))).error, PrivateError::tooManyTries);
}

TEST_F(PrivateSpaceTest, ARecordThatCannotBeReadKeepsThePrivateItemsShut) {
    const struct {
        const char* what;
        std::optional<QString> stored;
        bool privateItem;
        const char* error;
    } cases[] = {
        {"unreadable record", QStringLiteral("{\"salt\":"), false, "load failed"},
        {"items without a record", std::nullopt, true, "items without a password record"},
    };
    // Both cases run on one fixture and one service, each with a load of its own. The first ends
    // locked out and the clock stands still, so the second gets its five tries because loading
    // starts the count afresh.
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        runTask(shared->privateSpace().writePrivateSpaceRecord(each.stored));
        // Clears what an earlier case may have left, so that the row alone decides whether an item
        // is private.
        exec(QStringLiteral("DELETE FROM private_items"));
        if (each.privateItem) runTask(shared->privateSpace().addPrivateItems({kItem}, time->now()));
        LogCapture log;
        load();
        EXPECT_EQ(log.matching(QStringLiteral("private"), QString::fromLatin1(each.error)).size(), 1);
        // Neither case has a usable password record, yet the space counts as enabled; treating it
        // as not set up would bring the private items into view.
        EXPECT_EQ(onlyPrivateRecord(log, QStringLiteral("loaded")), (LogFields{{"enabled", "true"}}));
        // The placeholder stands where the real record would, which keeps the other operations on
        // their ordinary paths.
        EXPECT_EQ(space().record(), PrivatePasswordRecord::placeholder());
        EXPECT_EQ(PrivateStatus::of(&space()), (PrivateStatus{true, QString()}));
        // If this were allowed, whoever set a new password first would get the items hidden under
        // the old one.
        EXPECT_EQ(runTask(space().setUp(kPhone, QStringLiteral("mine now"), {})).error, PrivateError::alreadySetUp);
        // Nothing more goes behind it.
        EXPECT_EQ(runTask(space().hideItems({ItemId{QStringLiteral("phone"), QStringLiteral("a2")}})), 0);
        // Attempts against the placeholder are counted like any others: five are wrong and the
        // sixth is refused.
        for (int n = 1; n <= 5; ++n)
            EXPECT_EQ(runTask(space().unlock(kPhone, QString())).error, PrivateError::wrongPassword);
        EXPECT_EQ(runTask(space().unlock(kPhone, QString())).error, PrivateError::tooManyTries);
    }
}

TEST_F(PrivateSpaceTest, ARequestToThePhonesWaitsTwoMinutes) {
    load();
    // Not set up: there is nothing to ask for.
    LogCapture quiet;
    space().requestFromPhone();
    EXPECT_EQ(space().requestState(), PrivateRequestState::none);
    EXPECT_TRUE(quiet.matching(QStringLiteral("private"), QStringLiteral("requested from phone")).isEmpty());
    setUp();

    LogCapture log;
    space().requestFromPhone();
    EXPECT_EQ(space().requestState(), PrivateRequestState::waiting);
    const QString id = space().currentRequestId().value();
    EXPECT_EQ(id.size(), 43);
    EXPECT_EQ(space().pendingRequestIds(), QStringList{id});
    // 119.999 seconds after asking, the request still stands. The next step of 1000 microseconds
    // makes it exactly 120 seconds, and by then it has gone.
    time->setNow(time->now().addMicros(119999000));
    EXPECT_EQ(space().currentRequestId(), id);
    time->setNow(time->now().addMicros(1000));
    // The id is checked against the clock when it is read, so an overdue request cannot be
    // approved even before a tick has noticed it.
    EXPECT_FALSE(space().currentRequestId().has_value());
    EXPECT_EQ(runTask(space().approve(id, QStringLiteral("secret"))), PrivateError::notFound);
    // The tick is what turns the overdue request into the expired state and logs it.
    space().tick();
    EXPECT_EQ(space().requestState(), PrivateRequestState::expired);
    EXPECT_EQ(onlyPrivateRecord(log, QStringLiteral("request expired")), LogFields{});
    // The note stays until the user asks again or dismisses it.
    space().lock();
    EXPECT_EQ(space().requestState(), PrivateRequestState::expired);
    space().cancelRequest();
    EXPECT_EQ(space().requestState(), PrivateRequestState::none);

    space().requestFromPhone();
    const QString denied = space().currentRequestId().value();
    EXPECT_NE(denied, id);
    // The id of the expired request does not touch the new one, so a phone answering late cannot
    // deny a request it was not shown.
    space().deny(id);
    EXPECT_EQ(space().requestState(), PrivateRequestState::waiting);
    space().deny(denied);
    EXPECT_EQ(space().requestState(), PrivateRequestState::denied);
    EXPECT_EQ(onlyPrivateRecord(log, QStringLiteral("request denied")), LogFields{});

    // A request replaced while its approval's password was checked is not opened.
    space().requestFromPhone();
    const QString replaced = space().currentRequestId().value();
    derivationGate = std::make_shared<Gate>();
    // The approval has started and is held at its derivation while the request it names is
    // replaced. The id therefore has to be looked at again after the password was checked;
    // checking it just at the start would open the desktop for a request that is gone.
    QCoro::Task<std::optional<QString>> approving = space().approve(replaced, QStringLiteral("secret"));
    space().requestFromPhone();
    derivationGate->open();
    EXPECT_EQ(runTask(std::move(approving)), PrivateError::notFound);
    EXPECT_FALSE(space().isUnlocked());
}

TEST_F(PrivateSpaceTest, AnApprovedRequestOpensTheDesktopUntilItLocksAgain) {
    load();
    setUp();
    LogCapture log;
    open();
    EXPECT_TRUE(space().isUnlocked());
    // An approved request is used up, unlike an expired or denied one, which leaves a note behind.
    EXPECT_EQ(space().requestState(), PrivateRequestState::none);
    EXPECT_EQ(onlyPrivateRecord(log, QStringLiteral("opened from phone")), LogFields{});
    // Open already: nothing to ask for.
    space().requestFromPhone();
    EXPECT_EQ(space().requestState(), PrivateRequestState::none);

    // Idle for five minutes: the next tick locks.
    time->setNow(time->now().addSeconds(200));
    // Activity restarts the idle time. The first tick comes 499 seconds after opening but 299
    // after this call, so the space stays open; one second more makes 300 and it locks.
    space().noteActivity();
    time->setNow(time->now().addSeconds(299));
    space().tick();
    EXPECT_TRUE(space().isUnlocked());
    time->setNow(time->now().addSeconds(1));
    space().tick();
    EXPECT_FALSE(space().isUnlocked());
    EXPECT_EQ(onlyPrivateRecord(log, QStringLiteral("locked")), (LogFields{{"reason", "idle"}}));

    // The app lock locking locks the private space with it.
    runTask(appLock().ensureLoaded());
    runTask(appLock().enable(QStringLiteral("app lock"), {}));
    open();
    markUserActivity(appLock(), space());
    // Nothing here tells the private space to lock; it has to follow from the app lock alone.
    appLock().lockNow();
    EXPECT_FALSE(space().isUnlocked());
}

TEST_F(PrivateSpaceTest, ATokenLastsWhileItIsUsedWithinFiveMinutes) {
    load();
    setUp();
    const QString token = runTask(space().unlock(kPhone, QStringLiteral("secret"))).token->token;
    time->setNow(time->now().addSeconds(299));
    // A successful check renews the token. The next one comes 598 seconds after the unlock but 299
    // after this use, so it passes too.
    EXPECT_TRUE(space().tokenValid(kPhone, token));
    // Another phone cannot use it, and does not spoil it.
    EXPECT_FALSE(space().tokenValid(kOtherPhone, token));
    time->setNow(time->now().addSeconds(299));
    EXPECT_TRUE(space().tokenValid(kPhone, token));
    // Exactly 300 seconds unused is already too long.
    time->setNow(time->now().addSeconds(300));
    EXPECT_FALSE(space().tokenValid(kPhone, token));
    // Refused once, it is forgotten.
    time->setNow(time->now().addSeconds(-300));
    EXPECT_FALSE(space().tokenValid(kPhone, token));
    EXPECT_FALSE(space().tokenValid(kPhone, std::nullopt));
    EXPECT_FALSE(space().tokenValid(kPhone, QString()));

    // A phone may give its token back; removing a phone forgets its tokens only.
    const QString kept = runTask(space().unlock(kPhone, QStringLiteral("secret"))).token->token;
    const QString givenBack = runTask(space().unlock(kPhone, QStringLiteral("secret"))).token->token;
    const QString others = runTask(space().unlock(kOtherPhone, QStringLiteral("secret"))).token->token;
    space().revokeToken(givenBack);
    // Giving back no token changes nothing, as the kept one still works below.
    space().revokeToken(std::nullopt);
    EXPECT_FALSE(space().tokenValid(kPhone, givenBack));
    EXPECT_TRUE(space().tokenValid(kPhone, kept));
    space().forgetDevice(kPhone);
    EXPECT_FALSE(space().tokenValid(kPhone, kept));
    EXPECT_TRUE(space().tokenValid(kOtherPhone, others));
}

}  // namespace
}  // namespace tl::test
