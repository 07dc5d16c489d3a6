// The program's library host opening a library with the app lock's and the private space's steps.
#include "app/library/lock_and_private_steps.h"
#include "app/core/utilities.h"
#include "app/core/view_model/view_model_binding.h"
#include "app/database/store/app_settings.h"
#include "tests/database/database_test_support.h"
#include "tests/library/host_test_support.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>

#include <gtest/gtest.h>

namespace tl::test {
namespace {

// Seeds a library that holds a lock, a private space and an unfinished private move, then opens it
// with the host, lock and space as the program builds them. Nothing of the lock is put into the
// application's settings, so whatever lock a test sees after open() came out of the library.
class LockAndPrivateStepsTest : public ::testing::Test {
protected:
    LockAndPrivateStepsTest() {
        // The application database is shared, so a bookmark or lock left by another test has to go
        // before this one starts.
        runTask(deleteSetting(*app, QStringLiteral("library_bookmark")));
        runTask(deleteSetting(*app, QStringLiteral("app_lock")));
        // A library that carries a lock and a private space, with one item on its way in.
        QDir(library()).mkpath(QStringLiteral(".tessaline"));
        DatabaseConnection connection(LibraryDatabase::databaseFile(library()), LibraryDatabase::schema());
        connection.open();
        // Size and digest in the row below are taken from these bytes, so the row is true to the
        // file.
        const QByteArray bytes = "photo";
        dir.write(QStringLiteral("Library/Pixel/IMG_1.JPG"), bytes);
        connection.insert(LibraryResourcesCompanion::insert({.deviceId = QStringLiteral("pixel"),
                                                             .assetId = QStringLiteral("a1"),
                                                             .kind = dbName(ResourceKind::photo),
                                                             .modifiedAt = DateTime::fromLocal(2024, 3, 9),
                                                             .takenAt = DateTime::fromLocal(2024, 3, 9),
                                                             .mediaType = QStringLiteral("photo"),
                                                             .path = QStringLiteral("Pixel/IMG_1.JPG"),
                                                             .size = bytes.size(),
                                                             .sha256 = sha256Hex(bytes),
                                                             .committedAt = DateTime::fromLocal(2024, 3, 9)}));
        connection.insert(PrivateItemsCompanion::insert(
            {.deviceId = QStringLiteral("pixel"), .assetId = QStringLiteral("a1"), .addedAt = DateTime{}}));
        // The item counts as private already, but its file still lies at its ordinary path. This
        // row is the queued move that has to bring it in.
        connection.insert(PrivateMovesCompanion::insert(
            {.deviceId = QStringLiteral("pixel"), .assetId = QStringLiteral("a1"), .inward = true}));
        // Two rounds keep the derivation short. The empty last argument means no hint.
        const auto record = [](const QString& password) {
            return runTask(makePasswordRecord(pbkdf2Sha256, 2, password, {}));
        };
        // The two values are bound in the order of the question marks: the lock with its 15 idle
        // minutes first, then the private space's password.
        connection.execute(
            QStringLiteral("INSERT INTO library_settings VALUES ('app_lock', ?), ('private_space', ?)"),
            {AppLockRecord{record(QStringLiteral("lock")), 15}.toJson(), record(QStringLiteral("secret")).toJson()});
    }

    // The services have to be gone before the lock setting is deleted, and the deletion keeps it
    // from reaching the next user of the shared database.
    ~LockAndPrivateStepsTest() override {
        const QPointer<AppLockService> lockLeft(lock);
        const QPointer<PrivateSpaceService> spaceLeft(space);
        EXPECT_TRUE(disposeHost(binding, host));
        EXPECT_TRUE(processEventsUntil([&] {
            // Processing events from a local loop like this leaves objects given to deleteLater()
            // alive, so their deletion is sent by hand on every try.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return lockLeft.isNull() && spaceLeft.isNull();
        }));
        runTask(deleteSetting(*app, QStringLiteral("app_lock")));
    }

    // The program's own library host, app lock and private space, opening the folder.
    void open(const QString& folder) {
        // The folder is set first, then all three services are created, and restoreFolder() comes
        // last, so that lock and space are already there when the library opens.
        runTask(writeSetting(*app, QStringLiteral("library_path"), folder));
        binding = std::make_unique<ViewModelBinding>(nullptr);
        host = binding->read(LibraryHost::spec());
        lock = binding->read(AppLockService::spec());
        space = binding->read(PrivateSpaceService::spec());
        runTask(host->restoreFolder());
    }
    QString library() const { return dir.filePath(QStringLiteral("Library")); }

    TempDir dir;
    std::shared_ptr<AppDatabase> app = sharedAppDatabase();
    std::unique_ptr<ViewModelBinding> binding;
    QPointer<LibraryHost> host;
    QPointer<AppLockService> lock;
    QPointer<PrivateSpaceService> space;
};

TEST_F(LockAndPrivateStepsTest, OpeningALibraryBringsItsLockAndItsPrivateSpace) {
    open(library());
    ASSERT_EQ(host->status(), LibraryStatus::ready);
    // The application's own lock was deleted in the constructor, so being locked here, with the 15
    // minutes of the seeded record, shows that the library brought it.
    EXPECT_TRUE(lock->isLocked());
    EXPECT_EQ(lock->idleMinutes(), 15);
    ASSERT_TRUE(space->libraryReady());
    EXPECT_EQ(PrivateStatus::of(space), (PrivateStatus{true, QString()}));
    // The queue was worked off under the host's gate.
    EXPECT_TRUE(processEventsUntil(
        [&] { return QFileInfo::exists(dir.filePath(QStringLiteral("Library/.private/Pixel/IMG_1.JPG"))); }));
    // The file being in its place doesn't yet mean that its queue entry is gone, so the empty
    // queue gets a wait of its own.
    EXPECT_TRUE(processEventsUntil([&] { return space->pendingMoves() == 0; }));

    // Another folder: the library and its private space are let go.
    const std::weak_ptr<LibraryStore> first = host->store();
    runTask(writeSetting(*app, QStringLiteral("library_path"), dir.filePath(QStringLiteral("Elsewhere"))));
    runTask(host->restoreFolder());
    EXPECT_EQ(host->status(), LibraryStatus::offline);
    // Nothing holds on to it: the passes that followed the open (the split pass yields to the move) stop.
    EXPECT_TRUE(processEventsUntil([&] { return first.expired(); }));
    EXPECT_FALSE(space->libraryReady());
    // The password is the right one, so the error can only come from the library being away.
    EXPECT_EQ(runTask(space->unlock(QStringLiteral("pixel"), QStringLiteral("secret"))).error,
              PrivateError::libraryOffline);
    // The lock stays with the application, which no longer writes to the library.
    EXPECT_TRUE(runTask(lock->disable(QStringLiteral("lock"))));
    EXPECT_FALSE(lock->hasRecord());
    // Read straight from the old library's database file: disabling the lock removed the
    // application's record and left the library's copy there.
    EXPECT_FALSE(rawTexts(LibraryDatabase::databaseFile(library()),
                          QStringLiteral("SELECT value FROM library_settings WHERE key = 'app_lock'"))
                     .isEmpty());
}

}  // namespace
}  // namespace tl::test
