// A pass of private moves killed at any point leaves a library that the next pass finishes, with no file lost.
#include "app/core/utilities.h"
#include "app/database/library_database.h"
#include "app/library_ops/private_mover.h"
#include "tests/database/database_test_support.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace tl::test {
namespace {

// Fixed, so that a failing run can be repeated.
constexpr unsigned kSeed = 20240310;
// Kills at points that count database statements too, picked at random.
constexpr int kStatementKills = 12;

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

// Every file of the library folder but those of the metadata folder, by path, with its bytes.
QMap<QString, QByteArray> filesOnDisk(const QString& root) {
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(root).relativeFilePath(it.next());
        if (path.startsWith(QStringLiteral(".tessaline/"))) continue;
        QFile file(it.filePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        files.insert(path, file.readAll());
    }
    return files;
}

// Runs the next pass as the next start does (the open works off the journal of deletes too), then checks
// that every file of every item lies in the private folder, whole, with its row pointing at it.
void expectFinished(const TempDir& dir) {
    auto database = std::make_shared<LibraryDatabase>(LibraryDatabase::databaseFile(dir.path()));
    auto store = std::make_shared<LibraryStore>(dir.path(), database);
    runTask(PrivateMover(store).run({}));
    runTask(store->processPendingDeletes());
    EXPECT_EQ(runTask(store->privateMoveCount()), 0);
    const QStringList rows = rawTexts(LibraryDatabase::databaseFile(dir.path()),
                                      QStringLiteral("SELECT path FROM library_resources UNION ALL "
                                                     "SELECT path FROM resource_copies"));
    runTask(database->close());

    QMap<QString, QByteArray> expected;
    for (const SeedFile& file : kFiles) {
        const QString path = QString::fromLatin1(file.path);
        expected.insert(QStringLiteral(".private/") + path, contentOf(path));
    }
    EXPECT_EQ(filesOnDisk(dir.path()), expected);
    EXPECT_EQ(QSet<QString>(rows.begin(), rows.end()), QSet<QString>(expected.keyBegin(), expected.keyEnd()));
}

std::pair<QProcess::ExitStatus, QByteArray> runChild(const TempDir& dir, const QString& mode, int killAt) {
    QProcess child;
    child.start(QStringLiteral(PRIVATE_MOVE_CHILD), {dir.path(), mode, QString::number(killAt)});
    EXPECT_TRUE(child.waitForFinished(60000));
    return {child.exitStatus(), child.readAllStandardOutput()};
}

// The number of points of a whole pass in the mode; checks the pass itself on the way.
int pointsOfAPass(const QString& mode) {
    TempDir dir;
    seedLibrary(dir);
    const auto [exit, output] = runChild(dir, mode, 0);
    EXPECT_EQ(exit, QProcess::NormalExit);
    expectFinished(dir);
    return output.trimmed().toInt();
}

// Kills a pass at each of the points, a few children at a time, and finishes each library afterwards.
void killAndFinish(const QString& mode, const QList<int>& killPoints) {
    constexpr qsizetype kAtOnce = 4;
    for (qsizetype first = 0; first < killPoints.size(); first += kAtOnce) {
        const QList<int> batch = killPoints.mid(first, kAtOnce);
        std::vector<std::unique_ptr<TempDir>> dirs;
        std::vector<std::unique_ptr<QProcess>> children;
        for (const int killAt : batch) {
            dirs.push_back(std::make_unique<TempDir>());
            seedLibrary(*dirs.back());
            children.push_back(std::make_unique<QProcess>());
            children.back()->start(QStringLiteral(PRIVATE_MOVE_CHILD),
                                   {dirs.back()->path(), mode, QString::number(killAt)});
        }
        for (qsizetype i = 0; i < batch.size(); ++i) {
            SCOPED_TRACE(mode.toStdString() + " " + std::to_string(batch[i]));
            ASSERT_TRUE(children[i]->state() == QProcess::NotRunning || children[i]->waitForFinished(60000));
            ASSERT_EQ(children[i]->exitStatus(), QProcess::CrashExit);
            expectFinished(*dirs[i]);
        }
    }
}

TEST(PrivateMoveKillTest, APassKilledAfterAnyStepIsFinishedByTheNextPass) {
    const int steps = pointsOfAPass(QStringLiteral("steps"));
    // Four files are copied and placed (the shared photo once), all five rows recorded, three items finished.
    ASSERT_EQ(steps, 4 * 2 + 5 + 3);
    QList<int> everyStep;
    for (int killAt = 1; killAt <= steps; ++killAt) everyStep << killAt;
    killAndFinish(QStringLiteral("steps"), everyStep);
}

TEST(PrivateMoveKillTest, APassKilledBetweenAnyStatementsIsFinishedByTheNextPass) {
    const int points = pointsOfAPass(QStringLiteral("statements"));
    ASSERT_GT(points, 16);
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> pick(1, points);
    QList<int> picked;
    for (int run = 0; run < kStatementKills; ++run) picked << pick(random);
    killAndFinish(QStringLiteral("statements"), picked);
}

}  // namespace
}  // namespace tl::test
