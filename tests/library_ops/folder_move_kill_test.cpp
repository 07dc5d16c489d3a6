// A move of many files killed at any point is finished or undone at the next open, and no file is lost.
#include "app/database/library_database.h"
#include "app/database/store/library_store_moves.h"
#include "app/library_ops/folder_mover.h"
#include "tests/database/database_test_support.h"
#include "tests/library_ops/library_files_on_disk.h"
#include "tests/support/crash_child.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tl::test {
namespace {

// Fixed, so that a failing run can be repeated.
constexpr unsigned kSeed = 20240309;
// Kills at points that count database statements too, picked at random.
constexpr int kStatementKills = 12;
// The steps of a move, and those with every database statement.
const QStringList kSteps{QStringLiteral("move.*")};
const QStringList kStepsAndStatements{QStringLiteral("move.*"), QStringLiteral("db.statement")};
const QString kTarget = QStringLiteral("Trips/Rome");

// Item n has n % 3 + 1 files in a day folder of its phone.
QStringList filesOf(int n) {
    const QString stem = QStringLiteral("Pixel/2024/03/IMG_%1").arg(n);
    const QStringList all = {stem + QStringLiteral(".JPG"), stem + QStringLiteral(".MOV"),
                             stem + QStringLiteral("_edited.JPG")};
    return all.mid(0, n % 3 + 1);
}
constexpr int kItems = 6;
const QList<ResourceKind> kKinds = {ResourceKind::photo, ResourceKind::pairedVideo, ResourceKind::fullSizePhoto};

// A library whose items each hold their files, every file holding its own path; one name in the target
// folder is taken already.
void seedLibrary(const TempDir& dir) {
    QDir(dir.path()).mkpath(QStringLiteral(".tessaline"));
    DatabaseConnection connection(LibraryDatabase::databaseFile(dir.path()), LibraryDatabase::schema());
    connection.open();
    for (int n = 0; n < kItems; ++n) {
        const QStringList files = filesOf(n);
        for (qsizetype i = 0; i < files.size(); ++i) {
            dir.write(files[i], files[i].toUtf8());
            connection.insert(LibraryResourcesCompanion::insert({.deviceId = QStringLiteral("phone"),
                                                                 .assetId = QStringLiteral("a%1").arg(n),
                                                                 .kind = dbName(kKinds[i]),
                                                                 .modifiedAt = DateTime::fromLocal(2024, 3, 9),
                                                                 .takenAt = DateTime::fromLocal(2024, 3, 9),
                                                                 .mediaType = QStringLiteral("photo"),
                                                                 .path = files[i],
                                                                 .size = files[i].toUtf8().size(),
                                                                 .sha256 = QStringLiteral("aa"),
                                                                 .committedAt = DateTime::fromLocal(2024, 3, 9)}));
        }
    }
    dir.write(kTarget + QStringLiteral("/IMG_1.JPG"), "theirs");
}

// Opens the library as the next start does, recovers, and checks that every item lies whole in its old or
// its new folder, with each row naming the file it named before the move.
void expectRecovered(const TempDir& dir) {
    auto database = std::make_shared<LibraryDatabase>(LibraryDatabase::databaseFile(dir.path()));
    auto store = std::make_shared<LibraryStore>(dir.path(), database);
    runTask(FolderMover(store).recoverPendingMoves());
    const QList<LibraryResource> rows = runTask(database->read([](DatabaseConnection& connection) {
        return connection.select<LibraryResourcesTable>(QStringLiteral("ORDER BY asset_id, kind"));
    }));
    EXPECT_EQ(runTask(store->moves().pendingMovesByItem()).size(), 0);
    runTask(database->close());

    const QMap<QString, QByteArray> files = libraryFilesOnDisk(dir.path());
    EXPECT_EQ(files.value(kTarget + QStringLiteral("/IMG_1.JPG")), "theirs");
    EXPECT_EQ(files.size(), rows.size() + 1);
    QHash<QString, QSet<QString>> foldersOfItem;
    for (const LibraryResource& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        const QByteArray original = files.value(row.path);
        // The row's file is the one it had: same kind, same item.
        EXPECT_TRUE(original.startsWith("Pixel/2024/03/IMG_" + row.assetId.mid(1).toUtf8()));
        EXPECT_EQ(original.endsWith("_edited.JPG"), row.kind == dbName(ResourceKind::fullSizePhoto));
        foldersOfItem[row.assetId].insert(folderOf(row.path));
    }
    for (const auto& [asset, folders] : foldersOfItem.asKeyValueRange()) {
        EXPECT_EQ(folders.size(), 1) << asset.toStdString();
        EXPECT_TRUE(folders.contains(kTarget) || folders.contains(QStringLiteral("Pixel/2024/03")));
    }
}

CrashChild moverIn(const TempDir& dir) {
    return CrashChild::program(QStringLiteral(FOLDER_MOVE_CHILD), {dir.path(), kTarget});
}

// A move on a fresh library, checked as the next open finds it.
CrashRun moveRun(const CrashPlan&) {
    auto dir = std::make_shared<TempDir>();
    seedLibrary(*dir);
    return {moverIn(*dir), [dir] { expectRecovered(*dir); }};
}

// The number of points of a whole move; checks the move itself on the way.
int pointsOfAMove(const QStringList& points) {
    TempDir dir;
    seedLibrary(dir);
    const int passed = moverIn(dir).countPoints(points);
    expectRecovered(dir);
    // Moved whole: the phone's day folders went with their last files.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("Pixel/2024"))));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(kTarget + QStringLiteral("/IMG_1 (2).JPG"))));
    return passed;
}

TEST(FolderMoveKillTest, AMoveKilledAfterAnyStepIsFinishedOrUndoneAtTheNextOpen) {
    const int steps = pointsOfAMove(kSteps);
    // Journal, renames and index update of every item.
    int files = 0;
    for (int n = 0; n < kItems; ++n) files += int(filesOf(n).size());
    ASSERT_EQ(steps, 2 * kItems + files);
    runUntilKilled(everyPassage(kSteps, steps), moveRun);
}

TEST(FolderMoveKillTest, AMoveKilledBetweenAnyStatementsIsFinishedOrUndoneAtTheNextOpen) {
    const int points = pointsOfAMove(kStepsAndStatements);
    ASSERT_GT(points, 3 * kItems);
    runUntilKilled(randomPassages(kStepsAndStatements, points, kStatementKills, kSeed), moveRun);
}

}  // namespace
}  // namespace tl::test
