// A library closed while its work runs: an upload, an import, a reconcile pass, the split pass and a private
// move. Every job stops or finishes before the next library opens, and none of it lands there.
#include "app/core/utilities.h"
#include "app/core/view_model/view_model_binding.h"
#include "app/database/store/app_settings.h"
#include "app/database/store/library_store.h"
#include "app/library/library_host.h"
#include "app/library/lock_and_private_steps.h"
#include "app/library/motion_photo_service.h"
#include "app/library_ops/private_space_service.h"
#include "app/servers/uploads/incoming_uploads.h"
#include "tests/database/database_test_support.h"
#include "tests/library/host_test_support.h"
#include "tests/library/motion_fixtures.h"
#include "tests/servers/uploads/uploads_fixture.h"
#include "tests/support/manual_time.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPromise>

#include <gtest/gtest.h>

#include <memory>

namespace tl::test {
namespace {

using namespace std::chrono_literals;

const DateTime kTakenAt = DateTime::fromLocal(2024, 3, 9, 14, 25, 1);

// A promise the test finishes; what waits on it resumes from the event loop.
struct Latch {
    Latch() { promise.start(); }
    void open() {
        if (!promise.future().isFinished()) promise.finish();
    }
    QCoro::Task<void> wait() {
        const QFuture<void> opened = promise.future();
        co_await opened;
    }
    QPromise<void> promise;
};

class LibraryCloseTest : public ::testing::Test {
protected:
    LibraryCloseTest() {
        runTask(deleteSetting(*app, QStringLiteral("library_bookmark")));
        options.time = time;
        platform.pickFolder = [this]() -> QCoro::Task<std::optional<QString>> { co_return picked; };
        // The import's second item waits here until the test lets it go.
        platform.captureDate = [this](QString) -> QCoro::Task<std::optional<DateTime>> {
            if (++captureDates == 2) {
                importWaiting = true;
                co_await importRelease.wait();
            }
            co_return kTakenAt;
        };
        addLockAndPrivateSpaceSteps(
            hooks, [] { return static_cast<AppLockService*>(nullptr); }, [this] { return space.data(); });
        makeLibraryA();
        QDir().mkpath(libraryB());
    }

    ~LibraryCloseTest() override {
        importRelease.open();
        if (feed) feed->holdAt.reset();
        const QPointer<PrivateSpaceService> spaceLeft(space);
        EXPECT_TRUE(disposeHost(binding, host));
        EXPECT_TRUE(processEventsUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return spaceLeft.isNull();
        }));
        runTask(app->close());
    }

    QString libraryA() const { return dir.filePath(QStringLiteral("A")); }
    QString libraryB() const { return dir.filePath(QStringLiteral("B")); }

    // Library A: a private space with one item to hide, three motion photos that were never split and a file that
    // the index does not know yet.
    void makeLibraryA() {
        QDir(libraryA()).mkpath(QStringLiteral(".tessaline"));
        auto connection = openLibraryConnection(libraryA());
        const auto addPhoto = [&](const QString& asset, const QString& path, const QByteArray& bytes) {
            dir.write(QStringLiteral("A/") + path, bytes);
            connection->insert(LibraryResourcesCompanion::insert({.deviceId = QStringLiteral("pixel"),
                                                                  .assetId = asset,
                                                                  .kind = dbName(ResourceKind::photo),
                                                                  .modifiedAt = kTakenAt,
                                                                  .takenAt = kTakenAt,
                                                                  .mediaType = QStringLiteral("photo"),
                                                                  .path = path,
                                                                  .size = bytes.size(),
                                                                  .sha256 = sha256Hex(bytes),
                                                                  .committedAt = kTakenAt}));
        };
        addPhoto(QStringLiteral("secret"), QStringLiteral("Pixel/secret.JPG"), "a photo to hide");
        const QByteArray video = mp4("isom", 20000);
        for (int n = 1; n <= 3; ++n)
            addPhoto(QStringLiteral("m%1").arg(n), QStringLiteral("Pixel/m%1.JPG").arg(n),
                     jpeg(containerXmp(video.size()), 6000 + n) + video);
        const PrivatePasswordRecord record = runTask(makePasswordRecord(pbkdf2Sha256, 2, QStringLiteral("secret"), {}));
        connection->execute(QStringLiteral("INSERT INTO library_settings VALUES ('private_space', ?)"),
                            {record.toJson()});
        dir.write(QStringLiteral("A/Strays/stray.JPG"), "a stray");
    }

    LibraryHost& start() {
        runTask(writeSetting(*app, QStringLiteral("library_path"), libraryA()));
        binding = std::make_unique<ViewModelBinding>(nullptr);
        space = binding->read(PrivateSpaceService::spec([this] {
            PrivateSpaceOptions spaceOptions;
            spaceOptions.rounds = 2;
            spaceOptions.time = time;
            return std::make_unique<PrivateSpaceService>(spaceOptions);
        }));
        host = binding->read(
            LibraryHost::spec([this] { return std::make_unique<LibraryHost>(app, platform, hooks, options); }));
        return *host;
    }

    // The files of a library below its folder, apart from its index, relative to it.
    static QStringList filesOf(const QString& root) {
        QStringList files;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = QDir(root).relativeFilePath(it.next());
            if (!path.startsWith(QStringLiteral(".tessaline/library.db"))) files << path;
        }
        files.sort();
        return files;
    }
    // Read with a connection of its own: A is closed.
    qint64 rowsInA(const QString& table) const {
        return rawInteger(LibraryDatabase::databaseFile(libraryA()), QStringLiteral("SELECT count(*) FROM ") + table);
    }
    // Read through B's own connection: the passes that follow its open may be writing.
    qint64 rowsInB(const QString& table) {
        return runTask(host->store()->database().read([table](DatabaseConnection& connection) {
            qint64 count = 0;
            connection.query(QStringLiteral("SELECT count(*) FROM ") + table, {},
                             [&count](const ResultRow& row) { count = row.get<qint64>(0); });
            return count;
        }));
    }

    TempDir dir;
    std::shared_ptr<AppDatabase> app = AppDatabase::create();
    std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>(DateTime::fromLocal(2024, 3, 9, 14, 0, 0));
    LibraryPlatform platform;
    LibraryHostHooks hooks;
    LibraryHostOptions options;
    std::optional<QString> picked;
    int captureDates = 0;
    bool importWaiting = false;
    Latch importRelease;
    std::shared_ptr<BodyFeed> feed;
    std::unique_ptr<ViewModelBinding> binding;
    QPointer<PrivateSpaceService> space;
    QPointer<LibraryHost> host;
};

TEST_F(LibraryCloseTest, EveryJobEndsBeforeTheNextLibraryOpensAndNothingReachesIt) {
    LibraryHost& h = start();
    // An import of two photos, started as soon as A is ready: it takes the gate before the open's reconcile pass,
    // which waits behind it, and stops at the second photo's capture date.
    dir.write(QStringLiteral("Source/IMG_0001.JPG"), "first imported");
    dir.write(QStringLiteral("Source/IMG_0002.JPG"), "second imported");
    std::optional<QCoro::Task<std::optional<ImportReport>>> importing;
    // The watches below end with the test's body.
    QObject watching;
    QObject::connect(
        host, &ViewModel::changed, &watching,
        [&] {
            if (host->status() != LibraryStatus::ready || importing) return;
            importing.emplace(h.importFolders({dir.filePath(QStringLiteral("Source"))}));
        },
        Qt::QueuedConnection);
    runTask(h.restoreFolder());
    ASSERT_EQ(h.status(), LibraryStatus::ready);
    const std::shared_ptr<LibrarySession> a = h.session();
    ASSERT_TRUE(space->libraryReady());
    ASSERT_TRUE(processEventsUntil([&] { return importWaiting; }));
    ASSERT_EQ(a->runningOperations(), 1);
    EXPECT_TRUE(processEventsUntil([&] { return a->runningJobs(SessionWork::operations) == 2; }));

    // The split pass waits for the gate to be free.
    QCoro::Task<void> splitting = MotionPhotoService::splitPass(a, {});
    EXPECT_EQ(a->runningJobs(SessionWork::splitPass), 1);

    // A private move: queued, waiting for the gate and the import.
    ASSERT_EQ(runTask(space->hideItems({ItemId{QStringLiteral("pixel"), QStringLiteral("secret")}})), 1);
    ASSERT_TRUE(processEventsUntil([&] { return a->runningJobs(SessionWork::privateMoves) == 1; }));

    // An upload whose chunk is half received.
    const std::shared_ptr<IncomingUploads> uploads =
        IncomingUploads::of(a, [](const QString&) { return std::optional<qint64>(64LL << 30); });
    const QByteArray bytes = filler(512 * 1024, 7);
    const PlanAsset asset{
        QStringLiteral("upload-1"),
        kTakenAt,
        kTakenAt,
        MediaType::photo,
        std::nullopt,
        std::nullopt,
        {PlanResource{ResourceKind::photo, QStringLiteral("IMG_9.JPG"), bytes.size(), sha256Hex(bytes)}},
        {}};
    const BackupPlan plan =
        runTask(uploads->plan(QStringLiteral("phone"), QStringLiteral("Pixel 8"), BackupPlanRequest{{asset}, false}));
    const QString uploadId = plan.assets.value(0).resources.value(0).uploadId.value_or(QString());
    ASSERT_FALSE(uploadId.isEmpty());
    feed = std::make_shared<BodyFeed>();
    feed->bytes = bytes;
    feed->pieceSize = 64 * 1024;
    feed->holdAt = 256 * 1024;
    Latch bodyRelease;
    feed->release = bodyRelease.promise.future();
    QCoro::Task<qint64> chunk = uploads->writeChunk(QStringLiteral("phone"), QStringLiteral("Pixel"), uploadId, 0,
                                                    bytes.size(), readerOf(feed));
    ASSERT_TRUE(processEventsUntil([&] { return feed->sent == 256 * 1024; }));

    EXPECT_EQ(a->runningJobs(SessionWork::uploads), 1);
    EXPECT_EQ(a->runningJobs(SessionWork::privateMoves), 1);
    EXPECT_EQ(a->runningJobs(SessionWork::splitPass), 1);
    // The import and the reconcile pass waiting behind it.
    EXPECT_TRUE(processEventsUntil([&] { return a->runningJobs(SessionWork::operations) == 2; }));
    EXPECT_FALSE(splitting.isReady());

    // The user picks library B. Once A is closing, the import and the phone go on.
    bool aEndedAtReady = false;
    QObject::connect(host, &ViewModel::changed, &watching, [&] {
        if (host->status() == LibraryStatus::ready && host->session() && host->session() != a) {
            int running = 0;
            for (const SessionWork kind :
                 {SessionWork::uploads, SessionWork::privateMoves, SessionWork::splitPass, SessionWork::operations})
                running += a->runningJobs(kind);
            aEndedAtReady = a->isClosed() && running == 0;
        }
    });
    picked = libraryB();
    QCoro::Task<bool> opening = h.chooseFolder();
    ASSERT_TRUE(processEventsUntil([&] { return !a->isOpen(); }));
    importRelease.open();
    bodyRelease.open();
    EXPECT_TRUE(runTask(std::move(opening)));
    ASSERT_EQ(h.status(), LibraryStatus::ready);
    ASSERT_EQ(h.folderPath(), libraryB());
    EXPECT_TRUE(aEndedAtReady);

    // The answers of A's jobs were dropped: the import reports nothing, the phone is told to come back later.
    EXPECT_EQ(runTask(std::move(*importing)), std::nullopt);
    EXPECT_TRUE(splitting.isReady());
    EXPECT_EQ(refusalOf([&] { runTask(std::move(chunk)); }, 503).code, QStringLiteral("library_offline"));
    EXPECT_THROW(runTask(uploads->resumeOffset(QStringLiteral("phone"), uploadId)), PhoneApiException);

    // Nothing of A's work reached B.
    EXPECT_EQ(filesOf(libraryB()), QStringList{QStringLiteral("README.txt")});
    for (const QString& table :
         {QStringLiteral("library_resources"), QStringLiteral("private_items"), QStringLiteral("private_moves"),
          QStringLiteral("motion_photos"), QStringLiteral("pending_uploads"), QStringLiteral("pending_deletes")})
        EXPECT_EQ(rowsInB(table), 0) << table.toStdString();
    EXPECT_EQ(h.totals().files, 0);
    EXPECT_FALSE(space->record().has_value());

    // A is left whole: the import ended after the item under way, the move and the splits wait for its next
    // open, the stray for its next pass, and the upload's part holds no byte of the dropped chunk.
    EXPECT_EQ(rawInteger(LibraryDatabase::databaseFile(libraryA()),
                         QStringLiteral("SELECT count(*) FROM library_resources WHERE device_id = 'imported'")),
              2);
    EXPECT_EQ(rowsInA(QStringLiteral("private_moves")), 1);
    EXPECT_EQ(rowsInA(QStringLiteral("motion_photos")), 0);
    EXPECT_EQ(rowsInA(QStringLiteral("pending_uploads")), 1);
    EXPECT_EQ(rawInteger(LibraryDatabase::databaseFile(libraryA()),
                         QStringLiteral("SELECT count(*) FROM library_resources WHERE path LIKE 'Strays/%'")),
              0);
    const QStringList left = filesOf(libraryA());
    EXPECT_TRUE(left.contains(QStringLiteral("Pixel/secret.JPG")));
    for (const QString& file : left) {
        EXPECT_FALSE(file.endsWith(QStringLiteral(".MP4"))) << file.toStdString();
        EXPECT_FALSE(file.startsWith(QStringLiteral(".private/"))) << file.toStdString();
        EXPECT_FALSE(file.startsWith(QStringLiteral(".tessaline/incoming/")) &&
                     !file.endsWith(uploadId + QStringLiteral(".part")))
            << file.toStdString();
    }
    EXPECT_EQ(
        QFileInfo(libraryA() + QStringLiteral("/.tessaline/incoming/") + uploadId + QStringLiteral(".part")).size(), 0);
}

}  // namespace
}  // namespace tl::test
