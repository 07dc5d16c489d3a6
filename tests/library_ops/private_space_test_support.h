#pragma once

#include "app/core/pool_task.h"
#include "app/core/view_model/view_model_binding.h"
#include "app/database/store/app_settings.h"
#include "app/library_ops/app_lock_service.h"
#include "app/library_ops/private_space_service.h"
#include "tests/library_ops/library_ops_fixture.h"
#include "tests/support/manual_time.h"

#include <QCoreApplication>
#include <QPointer>

#include <atomic>
#include <memory>

namespace tl::test {

// A library in a temporary folder with the application-wide app lock and private space over it, read through
// a binding as the application reads them, both on the test's clock and with cheap derivations that count.
class PrivateSpaceTest : public LibraryOpsTest {
protected:
    PrivateSpaceTest() { runTask(deleteSetting(*app, QStringLiteral("app_lock"))); }
    ~PrivateSpaceTest() override {
        const QPointer<PrivateSpaceService> spaceLeft(spacePointer);
        const QPointer<AppLockService> lockLeft(lockPointer);
        binding->dispose();
        EXPECT_TRUE(processEventsUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return spaceLeft.isNull() && lockLeft.isNull();
        }));
        runTask(deleteSetting(*app, QStringLiteral("app_lock")));
        runTask(app->close());
    }

    // The data of the one record of that message of the component "private"; fails the test when there is
    // not exactly one.
    static LogFields onlyPrivateRecord(const LogCapture& log, const QString& message, LogLevel level = LogLevel::info) {
        const QList<LogRecord> records = log.matching(QStringLiteral("private"), message);
        EXPECT_EQ(records.size(), 1) << message.toStdString();
        if (records.size() != 1) return {};
        EXPECT_EQ(records.first().level, level) << message.toStdString();
        return records.first().data;
    }

    // Derives on the pool as the default does, held there while `derivationGate` is set and closed.
    HashPassword countingHash() {
        return [this](QString password, QByteArray salt, int rounds) {
            ++derivations;
            return onThreadPool([gate = derivationGate, password, salt, rounds] {
                if (gate) gate->wait();
                return pbkdf2Sha256Now(password, salt, rounds);
            });
        };
    }
    ViewModelSpec<AppLockService> appLockSpec() {
        return AppLockService::spec([this] {
            AppLockOptions options;
            options.rounds = 2;
            options.hashPassword = countingHash();
            options.time = time;
            return std::make_unique<AppLockService>(std::make_shared<AppDatabaseLockSettings>(app), options);
        });
    }
    PrivateSpaceService& space() {
        if (!spacePointer) {
            spacePointer = binding->read(PrivateSpaceService::spec([this] {
                PrivateSpaceOptions options;
                options.rounds = 2;
                options.hashPassword = countingHash();
                options.time = time;
                options.appLock = appLockSpec();
                return std::make_unique<PrivateSpaceService>(options);
            }));
        }
        return *spacePointer;
    }
    AppLockService& appLock() {
        if (!lockPointer) lockPointer = binding->read(appLockSpec());
        return *lockPointer;
    }
    // Loads the fixture's library in a session of its own (as each open of the library makes one), and waits
    // for the first pass over the queue.
    PrivateSpaceService& load() {
        session = LibrarySession::create(shared, {.time = time});
        runTask(space().load(session));
        runTask(space().drainMoves());
        return space();
    }
    // Sets the private space up from a phone with its password.
    void setUp(const QString& password = QStringLiteral("secret")) {
        const PrivateAnswer answer = runTask(space().setUp(QStringLiteral("phone"), password, {}));
        ASSERT_FALSE(answer.error.has_value()) << answer.error->toStdString();
    }
    // Opens the private space on the desktop through a phone's approval.
    void open(const QString& password = QStringLiteral("secret")) {
        space().requestFromPhone();
        ASSERT_EQ(runTask(space().approve(space().currentRequestId().value(), password)), std::nullopt);
    }

    std::shared_ptr<AppDatabase> app = AppDatabase::create();
    // The session of the last load.
    std::shared_ptr<LibrarySession> session;
    std::atomic<int> derivations{0};
    std::shared_ptr<Gate> derivationGate;
    std::unique_ptr<ViewModelBinding> binding = std::make_unique<ViewModelBinding>(nullptr);
    QPointer<PrivateSpaceService> spacePointer;
    QPointer<AppLockService> lockPointer;
};

}  // namespace tl::test
