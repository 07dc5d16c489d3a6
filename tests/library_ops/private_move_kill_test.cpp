// A pass of private moves killed at any point leaves a library that the next pass finishes, with no file lost.
#include "app/core/utilities.h"
#include "app/database/library_database.h"
#include "app/database/store/library_store_deletes.h"
#include "app/database/store/library_store_private.h"
#include "app/library_ops/private_mover.h"
#include "tests/database/database_test_support.h"
#include "tests/library_ops/library_files_on_disk.h"
#include "tests/support/crash_child.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>

#include <gtest/gtest.h>

namespace tl::test {
namespace {

// Fixed, so that a failing run can be repeated.
constexpr unsigned kSeed = 20240310;
// Kills at points that count database statements too, picked at random.
constexpr int kStatementKills = 12;
// The steps of a pass, and those with every database statement.
const QStringList kSteps{QStringLiteral("private_move.*")};
const QStringList kStepsAndStatements{QStringLiteral("private_move.*"), QStringLiteral("db.statement")};

struct SeedFile {
    const char* asset;
    ResourceKind kind;
    const char* path;
    bool copy;
};
// Three items on their way in: one with a photo and its video, one that shares that photo and has an album
// copy, and one in a folder of its own.
const SeedFile kFiles[] = {
    {"a1", ResourceKind::photo, "Pixel/2024/IMG_1.JPG", false},
    {"a1", ResourceKind::pairedVideo, "Pixel/2024/IMG_1.MOV", false},
    {"a2", ResourceKind::photo, "Pixel/2024/IMG_1.JPG", false},
    {"a2", ResourceKind::photo, "Albums/Trip/IMG_1.JPG", true},
    {"a3", ResourceKind::video, "Pixel/2023/VID_3.MP4", false},
};

// Each file holds its own path, so that a file in the wrong place shows.
QByteArray contentOf(const QString& path) { return path.toUtf8(); }

void seedLibrary(const TempDir& dir) {
    QDir(dir.path()).mkpath(QStringLiteral(".tessaline"));
    DatabaseConnection connection(LibraryDatabase::databaseFile(dir.path()), LibraryDatabase::schema());
    connection.open();
    for (const SeedFile& file : kFiles) {
        const QString path = QString::fromLatin1(file.path);
        const QByteArray bytes = contentOf(path);
        dir.write(path, bytes);
        const QString asset = QString::fromLatin1(file.asset);
        if (file.copy) {
            connection.insert(ResourceCopiesCompanion::insert({.deviceId = QStringLiteral("phone"),
                                                               .assetId = asset,
                                                               .kind = dbName(file.kind),
                                                               .path = path,
                                                               .size = bytes.size(),
                                                               .sha256 = sha256Hex(bytes)}));
            continue;
        }
        connection.insert(LibraryResourcesCompanion::insert({.deviceId = QStringLiteral("phone"),
                                                             .assetId = asset,
                                                             .kind = dbName(file.kind),
                                                             .modifiedAt = DateTime::fromLocal(2024, 3, 9),
                                                             .takenAt = DateTime::fromLocal(2024, 3, 9),
                                                             .mediaType = QStringLiteral("photo"),
                                                             .path = path,
                                                             .size = bytes.size(),
                                                             .sha256 = sha256Hex(bytes),
                                                             .committedAt = DateTime::fromLocal(2024, 3, 9)}));
    }
    for (const char* asset : {"a1", "a2", "a3"}) {
        connection.insert(PrivateItemsCompanion::insert(
            {.deviceId = QStringLiteral("phone"), .assetId = QString::fromLatin1(asset), .addedAt = DateTime{}}));
        connection.insert(PrivateMovesCompanion::insert(
            {.deviceId = QStringLiteral("phone"), .assetId = QString::fromLatin1(asset), .inward = true}));
    }
}

// Runs the next pass as the next start does (the open works off the journal of deletes too), then checks
// that every file of every item lies in the private folder, whole, with its row pointing at it.
void expectFinished(const TempDir& dir) {
    auto database = std::make_shared<LibraryDatabase>(LibraryDatabase::databaseFile(dir.path()));
    auto store = std::make_shared<LibraryStore>(dir.path(), database);
    runTask(PrivateMover(store).run({}));
    runTask(store->deletes().processPendingDeletes());
    EXPECT_EQ(runTask(store->privateSpace().privateMoveCount()), 0);
    const QStringList rows = rawTexts(LibraryDatabase::databaseFile(dir.path()),
                                      QStringLiteral("SELECT path FROM library_resources UNION ALL "
                                                     "SELECT path FROM resource_copies"));
    runTask(database->close());

    QMap<QString, QByteArray> expected;
    for (const SeedFile& file : kFiles) {
        const QString path = QString::fromLatin1(file.path);
        expected.insert(QStringLiteral(".private/") + path, contentOf(path));
    }
    EXPECT_EQ(libraryFilesOnDisk(dir.path()), expected);
    EXPECT_EQ(QSet<QString>(rows.begin(), rows.end()), QSet<QString>(expected.keyBegin(), expected.keyEnd()));
}

CrashChild passIn(const TempDir& dir) { return CrashChild::program(QStringLiteral(PRIVATE_MOVE_CHILD), {dir.path()}); }

// A pass on a fresh library, checked as the next start finds it.
CrashRun passRun(const CrashPlan&) {
    auto dir = std::make_shared<TempDir>();
    seedLibrary(*dir);
    return {passIn(*dir), [dir] { expectFinished(*dir); }};
}

// The number of points of a whole pass; checks the pass on the way.
int pointsOfAPass(const QStringList& points) {
    TempDir dir;
    seedLibrary(dir);
    const int passed = passIn(dir).countPoints(points);
    expectFinished(dir);
    return passed;
}

TEST(PrivateMoveKillTest, APassKilledAfterAnyStepIsFinishedByTheNextPass) {
    const int steps = pointsOfAPass(kSteps);
    // Four files are copied and placed (the shared photo once), all five rows recorded, three items finished.
    ASSERT_EQ(steps, 4 * 2 + 5 + 3);
    runUntilKilled(everyPassage(kSteps, steps), passRun);
}

TEST(PrivateMoveKillTest, APassKilledBetweenAnyStatementsIsFinishedByTheNextPass) {
    const int points = pointsOfAPass(kStepsAndStatements);
    ASSERT_GT(points, 16);
    runUntilKilled(randomPassages(kStepsAndStatements, points, kStatementKills, kSeed), passRun);
}

}  // namespace
}  // namespace tl::test
