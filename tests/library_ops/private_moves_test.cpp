// Moves of items' files into the private folder and back.
#include "app/core/crash_point.h"
#include "app/core/utilities.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_private.h"
#include "app/library_layout/library_files.h"
#include "app/library_ops/private_mover.h"
#include "tests/library_ops/private_space_test_support.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace tl::test {
namespace {

// Two items from different devices, so a path used by both shows that files are shared across
// devices and not only within one.
const ItemId kPixel{QStringLiteral("pixel"), QStringLiteral("a1")};
const ItemId kGalaxy{QStringLiteral("galaxy"), QStringLiteral("b1")};

// Sets up files, rows and queued moves by hand, so a test can begin from states that hiding an
// item would not give, such as a file already below .private or one that differs from its row.
// Tests that call addFile, queue and pass drive the mover directly; the first test goes through
// the private space of the base fixture instead. Rows and files are written separately, so either
// can be changed alone between addFile and pass.
class PrivateMovesTest : public PrivateSpaceTest {
protected:
    // Writes a file of the item and its row (a main file, or a copy).
    void addFile(const ItemId& item, ResourceKind kind, const QString& path, const QByteArray& bytes,
                 bool copy = false) {
        // Size and hash in the row come from these bytes. A later dir.write to the same path
        // therefore makes a file that no longer matches its index entry.
        dir.write(path, bytes);
        if (copy) {
            // The values go in by position, so a change to the table's columns has to be followed
            // here and in the other raw inserts below.
            exec(QStringLiteral("INSERT INTO resource_copies VALUES (?, ?, ?, ?, ?, ?, NULL)"),
                 {item.deviceId, item.assetId, dbName(kind), path, qint64(bytes.size()), sha256Hex(bytes)});
        } else {
            insertRows({resource(item, kind, path, bytes.size(), sha256Hex(bytes))});
        }
    }
    // Marks the item private with its move queued in that direction.
    void queue(const ItemId& item, bool inward) {
        // A row that is already there stays as it is, so an item can be queued in and later out
        // within one test. The replace below lets the last direction given win.
        exec(QStringLiteral("INSERT OR IGNORE INTO private_items VALUES (?, ?, 0)"), {item.deviceId, item.assetId});
        exec(QStringLiteral("INSERT OR REPLACE INTO private_moves VALUES (?, ?, ?)"),
             {item.deviceId, item.assetId, inward});
    }
    // One pass of a mover over the fixture's library, with each of its crash points given to `hook`.
    PrivateMoveRun pass(std::function<void(std::string_view point)> hook = {}) {
        // Declared outside the if so that the points stay armed while the pass runs and are
        // disarmed when this method returns. Without a hook nothing is armed.
        std::optional<CrashPointArming> points;
        if (hook)
            points.emplace(QStringList{QStringLiteral("private_move.*")},
                           [hook](std::string_view point, QStringView) { hook(point); });
        return runTask(PrivateMover(shared).run({}));
    }
    // Main files only, since copies have a table of their own. The order is that of resourcesOf
    // and not of insertion: a .MOV added after its .JPG comes out first in the tests below.
    QStringList pathsOf(const ItemId& item) {
        QStringList paths;
        for (const LibraryResource& row : resourcesOf(item)) paths << row.path;
        return paths;
    }
    bool exists(const QString& path) const { return QFileInfo::exists(dir.filePath(path)); }
    // An incoming folder that does not exist gives an empty list too, so an empty result means no
    // leftover files whether or not a pass made the folder.
    QStringList leftInIncoming() const {
        return QDir(dir.filePath(QStringLiteral(".tessaline/incoming"))).entryList(QDir::Files);
    }
};

TEST_F(PrivateMovesTest, HidingAnItemHidesTheItemsSharingItsFilesAndUnhidingBringsThemBack) {
    addFile(kPixel, ResourceKind::photo, QStringLiteral("Pixel/2024/IMG_1.JPG"), "shared photo");
    addFile(kGalaxy, ResourceKind::photo, QStringLiteral("Pixel/2024/IMG_1.JPG"), "shared photo");
    addFile(kGalaxy, ResourceKind::video, QStringLiteral("Galaxy/Trip/VID_2.MOV"), "video");
    addFile(kGalaxy, ResourceKind::photo, QStringLiteral("Albums/Trip/IMG_1.JPG"), "shared photo", true);
    load();
    // Not set up: nothing is hidden.
    EXPECT_EQ(runTask(space().hideItems({kPixel})), 0);
    setUp();

    // Capture starts after the refused attempt, so the single "hidden" record expected below
    // belongs to the second call.
    LogCapture log;
    // One item is asked for and two are hidden: kGalaxy's main photo has the same path as
    // kPixel's. The log keeps the two apart, as items 1 and shared 1.
    EXPECT_EQ(runTask(space().hideItems({kPixel})), 2);
    // The paths are checked only after the queued moves have been worked off; hideItems returning
    // is not taken as proof that the files have moved.
    runTask(space().drainMoves());
    EXPECT_EQ(onlyPrivateRecord(log, QStringLiteral("hidden")), (LogFields{{"items", "1"}, {"shared", "1"}}));
    EXPECT_EQ(pathsOf(kPixel), QStringList{QStringLiteral(".private/Pixel/2024/IMG_1.JPG")});
    // The video is not shared with kPixel, yet it moves as well: an item drawn in by one shared
    // file goes in with all its files, its album copy included.
    EXPECT_EQ(pathsOf(kGalaxy), (QStringList{QStringLiteral(".private/Pixel/2024/IMG_1.JPG"),
                                             QStringLiteral(".private/Galaxy/Trip/VID_2.MOV")}));
    EXPECT_EQ(runTask(shared->lookups().itemCopies(kGalaxy.deviceId, kGalaxy.assetId)).first().path,
              QStringLiteral(".private/Albums/Trip/IMG_1.JPG"));
    EXPECT_EQ(dir.read(QStringLiteral(".private/Pixel/2024/IMG_1.JPG")), "shared photo");
    EXPECT_EQ(dir.read(QStringLiteral(".private/Albums/Trip/IMG_1.JPG")), "shared photo");
    // The emptied folders went, up to the phones' own.
    for (const char* gone : {"Pixel/2024/IMG_1.JPG", "Pixel/2024", "Galaxy/Trip", "Albums/Trip"})
        EXPECT_FALSE(exists(QString::fromLatin1(gone))) << gone;
    for (const char* kept : {"Pixel", "Galaxy", "Albums"}) EXPECT_TRUE(exists(QString::fromLatin1(kept))) << kept;
    EXPECT_EQ(space().pendingMoves(), 0);
    EXPECT_EQ(count(QStringLiteral("private_items")), 2);
    EXPECT_TRUE(leftInIncoming().isEmpty());

    // Only while the private space is open.
    runTask(space().unhideItems({kGalaxy}));
    EXPECT_EQ(count(QStringLiteral("private_moves")), 0);
    open();
    // Asking for kGalaxy alone brings kPixel back too, and this record counts both as items. No
    // drain follows, so the files are expected to be back once the unhide task itself ends.
    runTask(space().unhideItems({kGalaxy}));
    EXPECT_EQ(log.matching(QStringLiteral("private"), QStringLiteral("unhiding")).last().data,
              (LogFields{{"items", "2"}}));
    EXPECT_EQ(pathsOf(kPixel), QStringList{QStringLiteral("Pixel/2024/IMG_1.JPG")});
    EXPECT_EQ(pathsOf(kGalaxy),
              (QStringList{QStringLiteral("Pixel/2024/IMG_1.JPG"), QStringLiteral("Galaxy/Trip/VID_2.MOV")}));
    EXPECT_EQ(count(QStringLiteral("private_items")), 0);
    EXPECT_EQ(dir.read(QStringLiteral("Galaxy/Trip/VID_2.MOV")), "video");
    EXPECT_FALSE(exists(QStringLiteral(".private/Pixel/2024")));
    EXPECT_FALSE(exists(QStringLiteral(".private/Galaxy/Trip")));
}

TEST_F(PrivateMovesTest, ASharedFileIsCopiedOnceAndGoesWhenItsLastRowHasMoved) {
    addFile(kPixel, ResourceKind::photo, QStringLiteral("Pixel/IMG_1.JPG"), "shared photo");
    addFile(kGalaxy, ResourceKind::photo, QStringLiteral("Pixel/IMG_1.JPG"), "shared photo");
    queue(kPixel, true);
    queue(kGalaxy, true);
    int copies = 0;
    // Gets one entry for each recorded row, telling whether the old file was still on disk at that
    // moment.
    QList<bool> oldFileAtRecord;
    LogCapture log;
    const PrivateMoveRun run = pass([&](std::string_view point) {
        if (point == "private_move.copied") ++copies;
        if (point == "private_move.recorded") oldFileAtRecord << exists(QStringLiteral("Pixel/IMG_1.JPG"));
    });
    // The first number counts items moved, the second items stopped by an error. Items left in the
    // queue without an error appear in neither, only in the log's "left".
    EXPECT_EQ(run, (PrivateMoveRun{2, 0}));
    EXPECT_EQ(copies, 1);
    // Still the other item's file when the first row moved.
    EXPECT_EQ(oldFileAtRecord, (QList<bool>{true, true}));
    // The old file was still there when the second row was recorded, so it goes only after that. A
    // pass cut off between the two steps leaves a spare file, not a row without one.
    EXPECT_FALSE(exists(QStringLiteral("Pixel/IMG_1.JPG")));
    const QList<LogRecord> moved = log.matching(QStringLiteral("private"), QStringLiteral("files moved"));
    ASSERT_EQ(moved.size(), 1);
    // The last field is cut off by position and not compared. "files" is 2 although one copy was
    // made, so it follows the rows moved and not the copies.
    EXPECT_EQ(LogFields(moved.first().data.begin(), moved.first().data.end() - 1),
              (LogFields{{"items", "2"}, {"files", "2"}, {"failed", "0"}, {"left", "0"}}));
}

// Moving out drops the .private/ prefix and tries the old name first, then the stem with _1, _2
// and so on in the same folder. With IMG_1.JPG and _1 taken, the file lands at _2.
TEST_F(PrivateMovesTest, FilesMovedOutAvoidDifferentFilesWithCanonicalNames) {
    const QString stem = QStringLiteral("Pixel/20240309_130000_F55F");
    const struct {
        const char* what;
        QStringList taken;
        // Without a value the move has to stop; the list of taken names for that case is built in
        // the loop.
        std::optional<QString> expected;
    } cases[] = {
        {"free", {}, QStringLiteral("Pixel/IMG_1.JPG")},
        {"taken", {QStringLiteral("Pixel/IMG_1.JPG")}, stem + QStringLiteral("_1.JPG")},
        {"taken twice",
         {QStringLiteral("Pixel/IMG_1.JPG"), stem + QStringLiteral("_1.JPG")},
         stem + QStringLiteral("_2.JPG")},
        {"every name taken", {}, std::nullopt},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        exec(QStringLiteral("DELETE FROM library_resources"));
        QDir(dir.filePath(QStringLiteral("Pixel"))).removeRecursively();
        addFile(kPixel, ResourceKind::photo, QStringLiteral(".private/Pixel/IMG_1.JPG"), "mine");
        QStringList taken = each.taken;
        if (!each.expected) {
            taken << QStringLiteral("Pixel/IMG_1.JPG");
            // Blocks _1 to _101 besides the plain name, 102 files in all. The range must cover
            // every number the mover tries, or it would find a free name and the case would fail.
            for (int n = 1; n <= 101; ++n) taken << stem + QStringLiteral("_%1.JPG").arg(n);
        }
        // These files get no rows: a name counts as taken because of what lies on disk, not
        // because of the index.
        for (const QString& path : taken) dir.write(path, "theirs");
        queue(kPixel, false);
        LogCapture log;
        const PrivateMoveRun run = pass();
        if (each.expected) {
            EXPECT_EQ(run, (PrivateMoveRun{1, 0}));
            EXPECT_EQ(pathsOf(kPixel), QStringList{*each.expected});
            EXPECT_EQ(dir.read(*each.expected), "mine");
            EXPECT_EQ(count(QStringLiteral("private_items")), 0);
        } else {
            EXPECT_EQ(run, (PrivateMoveRun{0, 1}));
            EXPECT_EQ(onlyPrivateRecord(log, QStringLiteral("move stopped"), LogLevel::warning),
                      (LogFields{{"inward", "false"}, {"error", "No free name for a private space file"}}));
            EXPECT_EQ(count(QStringLiteral("private_moves")), 1);
            // The stopped move stays queued, so it is cleared by hand. A successful pass clears
            // its own.
            exec(QStringLiteral("DELETE FROM private_moves"));
        }
        for (const QString& path : taken) EXPECT_EQ(dir.read(path), "theirs");
        QDir(dir.filePath(QStringLiteral(".private"))).removeRecursively();
    }
}

// Unlike a move out, a move in tries no numbered name: a different file at the same path below
// .private stops it, and the row, the file and the queued move stay as they were.
TEST_F(PrivateMovesTest, FilesMovedInKeepTheirNamesOrStop) {
    addFile(kPixel, ResourceKind::photo, QStringLiteral("Pixel/IMG_1.JPG"), "mine");
    dir.write(QStringLiteral(".private/Pixel/IMG_1.JPG"), "theirs");
    queue(kPixel, true);
    LogCapture log;
    EXPECT_EQ(pass(), (PrivateMoveRun{0, 1}));
    EXPECT_EQ(onlyPrivateRecord(log, QStringLiteral("move stopped"), LogLevel::warning),
              (LogFields{{"inward", "true"}, {"error", "No free name for a private space file"}}));
    EXPECT_EQ(pathsOf(kPixel), QStringList{QStringLiteral("Pixel/IMG_1.JPG")});
    EXPECT_EQ(dir.read(QStringLiteral("Pixel/IMG_1.JPG")), "mine");
    EXPECT_EQ(count(QStringLiteral("private_moves")), 1);
}

TEST_F(PrivateMovesTest, AFileThatIsNotAsIndexedStopsItsItemAndLeavesNothingBehind) {
    const struct {
        const char* what;
        QByteArray onDisk;
        // "MINE" has the 4 bytes that the row expects, so only the check of the finished copy
        // catches it. "mine, longer" has 12 and already fails on size.
        const char* error;
    } cases[] = {
        {"other content", "MINE", "Copy does not match"},
        {"other size", "mine, longer", "File to move has another size"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        exec(QStringLiteral("DELETE FROM library_resources"));
        addFile(kPixel, ResourceKind::photo, QStringLiteral("Pixel/IMG_1.JPG"), "mine");
        dir.write(QStringLiteral("Pixel/IMG_1.JPG"), each.onDisk);
        // In the second case the first one's .private/Galaxy/IMG_2.JPG still lies there with the
        // same bytes, and the move must succeed all the same. Only different content blocks a
        // name.
        addFile(kGalaxy, ResourceKind::photo, QStringLiteral("Galaxy/IMG_2.JPG"), "fine");
        queue(kPixel, true);
        queue(kGalaxy, true);
        LogCapture log;
        // The other item goes on.
        EXPECT_EQ(pass(), (PrivateMoveRun{1, 1}));
        EXPECT_EQ(onlyPrivateRecord(log, QStringLiteral("move stopped"), LogLevel::warning),
                  (LogFields{{"inward", "true"}, {"error", QString::fromLatin1(each.error)}}));
        EXPECT_EQ(dir.read(QStringLiteral("Pixel/IMG_1.JPG")), each.onDisk);
        EXPECT_FALSE(exists(QStringLiteral(".private/Pixel/IMG_1.JPG")));
        EXPECT_EQ(pathsOf(kPixel), QStringList{QStringLiteral("Pixel/IMG_1.JPG")});
        // The "other content" case fails after a copy was made, so this shows that the rejected
        // copy was removed.
        EXPECT_TRUE(leftInIncoming().isEmpty());
        EXPECT_EQ(count(QStringLiteral("private_moves")), 1);
        exec(QStringLiteral("DELETE FROM private_moves"));
    }
}

// A missing file does not stop its item: the pass counts it as moved, and the row gets the new
// path with the time it was found missing. Otherwise one lost file would keep the rest of the item
// from moving.
TEST_F(PrivateMovesTest, AMissingFileIsRecordedAtItsNewPlaceAsMissing) {
    addFile(kPixel, ResourceKind::photo, QStringLiteral("Pixel/IMG_1.JPG"), "photo");
    addFile(kPixel, ResourceKind::pairedVideo, QStringLiteral("Pixel/IMG_1.MOV"), "video");
    QFile::remove(dir.filePath(QStringLiteral("Pixel/IMG_1.MOV")));
    queue(kPixel, true);
    LogCapture log;
    EXPECT_EQ(pass(), (PrivateMoveRun{1, 0}));
    EXPECT_EQ(onlyPrivateRecord(log, QStringLiteral("file to move is missing; record moved"), LogLevel::warning),
              LogFields{});
    const QList<LibraryResource> rows = resourcesOf(kPixel);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].path, QStringLiteral(".private/Pixel/IMG_1.MOV"));
    // An exact comparison, so the fixture's clock must not advance between the pass and this line.
    EXPECT_EQ(rows[0].missingSince, time->now());
    EXPECT_EQ(rows[1].path, QStringLiteral(".private/Pixel/IMG_1.JPG"));
    EXPECT_FALSE(rows[1].missingSince.has_value());
    EXPECT_TRUE(versionOf(kPixel).has_value());
    EXPECT_EQ(count(QStringLiteral("private_moves")), 0);
}

// Thumbs.db does not keep "Day 1" alive, while notes.txt keeps "Trip". The move out then has to
// create "Day 1" again.
TEST_F(PrivateMovesTest, FoldersLeftWithOnlyAFileManagersLeftoversGo) {
    addFile(kPixel, ResourceKind::photo, QStringLiteral("Pixel/Trip/Day 1/IMG_1.JPG"), "photo");
    dir.write(QStringLiteral("Pixel/Trip/Day 1/Thumbs.db"), "x");
    dir.write(QStringLiteral("Pixel/Trip/notes.txt"), "kept");
    queue(kPixel, true);
    pass();
    EXPECT_FALSE(exists(QStringLiteral("Pixel/Trip/Day 1")));
    EXPECT_TRUE(exists(QStringLiteral("Pixel/Trip/notes.txt")));

    queue(kPixel, false);
    pass();
    EXPECT_EQ(dir.read(QStringLiteral("Pixel/Trip/Day 1/IMG_1.JPG")), "photo");
    // Below the private folder the phone's folder stays too.
    EXPECT_FALSE(exists(QStringLiteral(".private/Pixel/Trip")));
    EXPECT_TRUE(exists(QStringLiteral(".private/Pixel")));
}

TEST_F(PrivateMovesTest, ItemsThatCannotMoveYetStayQueuedAndAnEmptyQueueTouchesNothing) {
    LogCapture quiet;
    EXPECT_EQ(pass(), PrivateMoveRun{});
    EXPECT_TRUE(quiet.matching(QStringLiteral("private"), QStringLiteral("files moved")).isEmpty());
    EXPECT_FALSE(exists(QStringLiteral(".private")));

    // A motion photo whose split is not done yet.
    addFile(kPixel, ResourceKind::photo, QStringLiteral("Pixel/IMG_1.JPG"), "photo");
    exec(QStringLiteral("INSERT INTO motion_photos VALUES (?, ?, 'o', 1, 's', 1, 'v', 1, 'Pixel/IMG_1.MP4', x'', x'', "
                        "'files')"),
         {kPixel.deviceId, kPixel.assetId});
    queue(kPixel, true);
    LogCapture log;
    // The item is neither moved nor failed, so the result equals that of an empty queue; only
    // "left" in the log tells them apart.
    EXPECT_EQ(pass(), PrivateMoveRun{});
    const LogFields moved = onlyPrivateRecord(log, QStringLiteral("files moved"));
    EXPECT_EQ(LogFields(moved.begin(), moved.end() - 1),
              (LogFields{{"items", "0"}, {"files", "0"}, {"failed", "0"}, {"left", "1"}}));
    // A queue that is not empty is enough to create the folder, even when no file goes into it.
    EXPECT_TRUE(exists(QStringLiteral(".private")));
    EXPECT_EQ(dir.read(QStringLiteral("Pixel/IMG_1.JPG")), "photo");

    // A move turned round while it runs is left for the pass that serves the new direction.
    exec(QStringLiteral("DELETE FROM motion_photos"));
    // A second row gives the item a point between two records. The inward move queued above is
    // still there, so the next pass needs no new queue call.
    addFile(kPixel, ResourceKind::pairedVideo, QStringLiteral("Pixel/IMG_1.MOV"), "video");
    EXPECT_EQ(pass([this](std::string_view point) {
                  // Waits until the queue holds the outward direction, so the change is in place
                  // before the pass takes its next step.
                  if (point == "private_move.recorded")
                      runTask(shared->privateSpace().queuePrivateMovesOut({kPixel}));
              }),
              PrivateMoveRun{});
    EXPECT_EQ(runTask(shared->privateSpace().privateMoves()),
              (QList<PrivateMove>{{kPixel.deviceId, kPixel.assetId, false}}));
    // At least one row had already been recorded below .private when the move was turned round, so
    // this pass must bring back an item caught halfway.
    EXPECT_EQ(pass(), (PrivateMoveRun{1, 0}));
    EXPECT_EQ(pathsOf(kPixel), (QStringList{QStringLiteral("Pixel/IMG_1.MOV"), QStringLiteral("Pixel/IMG_1.JPG")}));
}

}  // namespace
}  // namespace tl::test
