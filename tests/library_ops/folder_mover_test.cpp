/*
 * Runs moves of library items against a real folder and database, and compares three things after
 * each: the files on disk, the index rows and the journal in pending_moves. Each file starts out
 * holding its own path as content, so what is read at a place tells which file ended up there. A
 * move plans free names, journals them, renames the files, checks them in their new place and then
 * updates the index. Crash points between these steps serve as hooks through which a test disturbs
 * a running move. Recovery is tested from the other side: the tests build half-done moves by hand
 * and let the mover settle them.
 */
#include "app/library_ops/folder_mover.h"
#include "app/core/crash_point.h"
#include "app/database/store/library_store_trash.h"
#include "app/library_layout/library_files.h"
#include "tests/library_ops/library_ops_fixture.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace tl::test {
namespace {

// The raw SQL in the tests spells this value out as 'phoneA', so the two must be changed together.
const QString kPhone = QStringLiteral("phoneA");
ItemId item(const char* asset) { return {kPhone, QString::fromLatin1(asset)}; }

// The kinds given to an item's rows in turn (one row per kind).
const QList<ResourceKind> kKinds = {ResourceKind::photo, ResourceKind::pairedVideo, ResourceKind::fullSizePhoto,
                                    ResourceKind::fullSizePairedVideo, ResourceKind::adjustmentData};

// Each call of move() uses a new FolderMover on the shared store, so nothing but the files and the
// database carries over from one move to the next.
class FolderMoverTest : public LibraryOpsTest {
protected:
    // Writes the item's files, each holding its own first path, and their rows.
    void addItem(const ItemId& id, const QStringList& paths) {
        QList<LibraryResourcesCompanion> rows;
        // The index picks the kind as well, so an item can have at most five files, the length of
        // kKinds. The row's size is that of the path's bytes, which is what the file holds; a row
        // with another size would make the mover skip the item.
        for (qsizetype i = 0; i < paths.size(); ++i) {
            dir.write(paths[i], paths[i].toUtf8());
            rows << resource(id, kKinds[i], paths[i], paths[i].toUtf8().size());
        }
        insertRows(rows);
    }
    QStringList pathsOf(const ItemId& id) {
        QStringList paths;
        for (const LibraryResource& row : resourcesOf(id)) paths << row.path;
        // Expected lists have to be in this order too: "P/e (2).JPG" comes before "P/e.JPG",
        // because a space sorts before a dot.
        paths.sort();
        return paths;
    }
    bool onDisk(const QString& path) const { return QFile::exists(dir.filePath(path)); }
    // One text per journalled file, as "from > to". An empty list means that no move is left open.
    QStringList journal() {
        return rawTexts(LibraryDatabase::databaseFile(root()),
                        QStringLiteral("SELECT from_path || ' > ' || to_path FROM pending_moves ORDER BY from_path"));
    }
    MoveReport move(const QList<ItemId>& items, const QString& target) {
        // The temporary mover lives until the end of the full expression, and runTask() finishes
        // the task within it. A task kept for later would outlive its mover.
        return runTask(FolderMover(shared).moveItems(items, target));
    }
};

// All files of an item take the same new stem, so one taken name renames them all; otherwise a
// photo and its video would no longer share a name. Each case fills the target folder in another
// way and states the names that must come out.
TEST_F(FolderMoverTest, NamesInTheTargetFolderAreFreeOnDiskInTheIndexAndInTheJournal) {
    const QString canonical = canonicalStem(QStringLiteral("canon"), DateTime::fromLocal(2024, 3, 9, 13, 0));
    struct Case {
        const char* name;
        QStringList files;
        // Files already in the target, paths only other rows name, and sources of journalled moves elsewhere.
        QStringList onDisk, indexed, journalled;
        QStringList expected;
    };
    // In the third case nothing lies in T on disk. IMG_0002.JPG is named by another item's row and
    // "IMG_0002 (2).JPG" by the journal, so "(3)" is the first free name. In the first case only
    // the HEIC is taken, but the MOV moves on to "(2)" with it.
    const QList<Case> cases = {
        {"a live photo takes one free stem for both files",
         {"P/IMG_0001.HEIC", "P/IMG_0001.MOV"},
         {"T/IMG_0001.HEIC"},
         {},
         {},
         {"T/IMG_0001 (2).HEIC", "T/IMG_0001 (2).MOV"}},
        {"a canonical name takes the collision index, the edit keeps its mark",
         {"P/" + canonical + ".JPG", "P/" + canonical + "_edited.JPG"},
         {"T/" + canonical + ".JPG"},
         {},
         {},
         {"T/" + canonical + "_1.JPG", "T/" + canonical + "_1_edited.JPG"}},
        {"names that only the index or the journal use are passed over",
         {"P/IMG_0002.JPG"},
         {},
         {"T/IMG_0002.JPG"},
         {"T/IMG_0002 (2).JPG"},
         {"T/IMG_0002 (3).JPG"}},
        {"a free name is kept", {"P/sub/IMG_0003.JPG"}, {"T/other.JPG"}, {}, {}, {"T/IMG_0003.JPG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Names left in the index, the journal or the folder T by the case before would count as
        // taken in this one.
        exec(QStringLiteral("DELETE FROM library_resources"));
        exec(QStringLiteral("DELETE FROM pending_moves"));
        QDir(dir.filePath(QStringLiteral("T"))).removeRecursively();
        // The item gets the asset that the canonical stem was made for when its files carry that
        // stem.
        const ItemId moved = item(c.files.first().contains(canonical) ? "canon" : "plain");
        addItem(moved, c.files);
        for (const QString& path : c.onDisk) dir.write(path, "taken");
        for (const QString& path : c.indexed) insertRows({resource(item("other"), ResourceKind::photo, path)});
        // The name goes in as the target of another item's move out of X. Such a name is promised
        // although no file and no row has it yet.
        for (const QString& path : c.journalled)
            exec(QStringLiteral("INSERT INTO pending_moves VALUES ('x', 'y', 'X/elsewhere.JPG', ?)"), {path});

        // An empty report says that no item was skipped and none failed. That the files really
        // moved is shown by the checks after it.
        EXPECT_EQ(move({moved}, QStringLiteral("T")), MoveReport{});
        EXPECT_EQ(pathsOf(moved), c.expected);
        for (const QString& path : c.expected) EXPECT_TRUE(onDisk(path)) << path.toStdString();
        for (const QString& path : c.files) EXPECT_FALSE(onDisk(path)) << path.toStdString();
        // The files that were there first keep their content, so no rename went over them.
        for (const QString& path : c.onDisk) EXPECT_EQ(dir.read(path), "taken");
    }
}

TEST_F(FolderMoverTest, AMoveUpdatesTheIndexAndRemovesEmptiedFoldersBelowThePhoneFolder) {
    const ItemId photo = item("photo");
    addItem(photo, {QStringLiteral("Pixel/2024/2024-03-09/IMG_1.JPG")});
    // The thumbnail cache of Windows belongs to no item. It must not keep the day folder alive
    // once the photo has left.
    dir.write(QStringLiteral("Pixel/2024/2024-03-09/Thumbs.db"), "x");
    // Lies directly in the phone's folder. Moving it as well leaves Pixel without any file, which
    // shows that the clean-up stops there by rule and not because something is left inside.
    addItem(item("top"), {QStringLiteral("Pixel/top.JPG")});
    // video_path names the same file as the photo's row, so it has to follow the move, or it would
    // point at a place that no longer exists.
    runTask(database->write([](DatabaseConnection& connection) {
        connection.execute(
            QStringLiteral("INSERT INTO motion_photos VALUES ('phoneA', 'photo', 'o', 1, 's', 1, "
                           "'v', 1, 'Pixel/2024/2024-03-09/IMG_1.JPG', x'', x'', 'done')"));
    }));
    // The version before the move: it must rise when the path changes, and must stay the same when
    // the item is moved to where it already is.
    const qint64 before = versionOf(photo).value_or(0);

    LogCapture log;
    EXPECT_EQ(move({photo, item("top")}, QStringLiteral("Trips/Best")), MoveReport{});
    const QList<LibraryResource> rows = resourcesOf(photo);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().path, QStringLiteral("Trips/Best/IMG_1.JPG"));
    EXPECT_TRUE(rows.first().placed);
    EXPECT_GT(versionOf(photo).value_or(0), before);
    EXPECT_EQ(rawTexts(LibraryDatabase::databaseFile(root()), QStringLiteral("SELECT video_path FROM motion_photos")),
              QStringList{QStringLiteral("Trips/Best/IMG_1.JPG")});
    EXPECT_EQ(dir.read(QStringLiteral("Trips/Best/IMG_1.JPG")), "Pixel/2024/2024-03-09/IMG_1.JPG");
    EXPECT_TRUE(journal().isEmpty());
    // The day folder held only a leftover file, the year folder only the day folder; the phone's folder stays.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("Pixel/2024"))));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("Pixel"))).isDir());

    const LogFields moved = onlyRecord(log, QStringLiteral("moved to folder"));
    ASSERT_EQ(moved.size(), 5u);
    EXPECT_EQ(moved[0], (std::pair<QString, QString>("moved", "2")));
    EXPECT_EQ(moved[1], (std::pair<QString, QString>("skipped", "0")));
    EXPECT_EQ(moved[2], (std::pair<QString, QString>("failed", "0")));
    // The target is logged by its depth, 2 for Trips/Best, and not by its name. The time taken
    // differs from run to run, so only the name of that field is checked.
    EXPECT_EQ(moved[3], (std::pair<QString, QString>("depth", "2")));
    EXPECT_EQ(moved[4].first, QStringLiteral("ms"));

    // Already in the target: counted as moved, nothing renamed and nothing journalled.
    const qint64 settled = *versionOf(photo);
    EXPECT_EQ(move({photo}, QStringLiteral("Trips/Best")), MoveReport{});
    EXPECT_EQ(*versionOf(photo), settled);
}

// Six items with a different obstacle each: in the trash, an upload still pending, another size on
// disk than in the row, no file on disk, two files that would end up with one name, and no rows at
// all. They count as skipped and not as failed, and no target folder is left behind.
TEST_F(FolderMoverTest, ItemsThatCannotMoveAreSkippedAndLeftAlone) {
    addItem(item("trashed"), {QStringLiteral("P/a.JPG")});
    addItem(item("uploading"), {QStringLiteral("P/b.JPG")});
    addItem(item("resized"), {QStringLiteral("P/c.JPG")});
    // The row says 7 bytes, the length of "P/c.JPG", while the file now has 23. The mover takes
    // such a file for a different one and leaves it.
    dir.write(QStringLiteral("P/c.JPG"), "another size altogether");
    addItem(item("vanished"), {QStringLiteral("P/d.JPG")});
    QFile::remove(dir.filePath(QStringLiteral("P/d.JPG")));
    // Two files that differ only before their common ending would always get one name.
    addItem(item("twins"), {QStringLiteral("P/e.JPG"), QStringLiteral("P/e (2).JPG")});
    runTask(store.trash().trashItems({item("trashed")}, time->now()));
    exec(
        QStringLiteral("INSERT INTO pending_uploads VALUES ('u', 'phoneA', 'uploading', 'photo', 'f', 1, 0, 0, "
                       "'photo', 0)"));

    const QList<ItemId> items = {item("trashed"),  item("uploading"), item("resized"),
                                 item("vanished"), item("twins"),     item("nothing")};
    EXPECT_EQ(move(items, QStringLiteral("T")), (MoveReport{.skipped = 6, .failed = 0}));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("T"))));
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_EQ(pathsOf(item("twins")), (QStringList{QStringLiteral("P/e (2).JPG"), QStringLiteral("P/e.JPG")}));
}

// Bad targets are an error of the caller and throw, where an item that cannot move is only
// counted. The list covers an absolute path, an empty part, a step upwards and names that start
// with a dot, at the top and further down. createFolder() holds its parent to the same rule.
TEST_F(FolderMoverTest, TargetsOutsideTheLibraryFoldersAreRefusedBeforeAnythingMoves) {
    addItem(item("a"), {QStringLiteral("P/a.JPG")});
    for (const char* target : {"/abs", "T//x", "../x", ".tessaline", "T/.hidden", "T/.."}) {
        SCOPED_TRACE(target);
        EXPECT_THROW(move({item("a")}, QString::fromLatin1(target)), ArgumentError);
        EXPECT_THROW(runTask(FolderMover(shared).createFolder(QString::fromLatin1(target), QStringLiteral("n"))),
                     ArgumentError);
    }
    EXPECT_EQ(pathsOf(item("a")), QStringList{QStringLiteral("P/a.JPG")});
}

// Two moves that fail after the journal was written. The first can be undone completely, so its
// journal rows go; the second cannot, so its row must stay.
TEST_F(FolderMoverTest, AFailedRenameRollsTheItemBack) {
    const ItemId live = item("live");
    const QStringList files = {QStringLiteral("P/IMG_9.HEIC"), QStringLiteral("P/IMG_9.MOV")};
    addItem(live, files);
    // Another program takes a planned name between the planning and the renames.
    LogCapture log;
    {
        // The handler runs when the mover passes this point, with the names planned and journalled
        // but no file renamed yet. It throws nothing, so the move goes on and meets the taken name
        // itself. The arming ends with the block and does not touch the later move.
        const CrashPointArming journalled({QStringLiteral("move.journalled")}, [this](std::string_view, QStringView) {
            dir.write(QStringLiteral("T/IMG_9.MOV"), "theirs");
        });
        EXPECT_EQ(runTask(FolderMover(shared).moveItems({live}, QStringLiteral("T"))),
                  (MoveReport{.skipped = 0, .failed = 1}));
    }
    EXPECT_EQ(pathsOf(live), files);
    // The content is compared with the path, so this also shows that the two files did not change
    // places on the way back.
    for (const QString& path : files) EXPECT_EQ(dir.read(path), path.toUtf8());
    EXPECT_FALSE(onDisk(QStringLiteral("T/IMG_9.HEIC")));
    EXPECT_EQ(dir.read(QStringLiteral("T/IMG_9.MOV")), "theirs");
    EXPECT_TRUE(journal().isEmpty());
    const QList<LogRecord> failed = log.matching(QStringLiteral("library"), QStringLiteral("move failed"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(dataValue(failed.first(), QStringLiteral("asset")), QStringLiteral("live"));
    EXPECT_TRUE(dataValue(failed.first(), QStringLiteral("error")).contains(QStringLiteral("Already taken")));

    // A file changed in its new place fails the check after the renames; its old place was taken meanwhile, so
    // it cannot go back, and the journal waits for the next open.
    const ItemId single = item("single");
    addItem(single, {QStringLiteral("P/s.JPG")});
    LogCapture second;
    {
        // Runs after the file was renamed to U/s.JPG. Appending "grown" makes it 7 + 5 = 12 bytes
        // where the row says 7, and the new file at P/s.JPG blocks the way back, since undoing the
        // move would overwrite it.
        const CrashPointArming renamed({QStringLiteral("move.renamed")}, [this](std::string_view, QStringView) {
            dir.write(QStringLiteral("P/s.JPG"), "new file in the old place");
            QFile file(dir.filePath(QStringLiteral("U/s.JPG")));
            if (file.open(QIODevice::Append)) file.write("grown");
        });
        EXPECT_EQ(runTask(FolderMover(shared).moveItems({single}, QStringLiteral("U"))),
                  (MoveReport{.skipped = 0, .failed = 1}));
    }
    // The index still names the old path, since it is updated only after the check. The journal
    // row is then the one record of where the file went.
    EXPECT_EQ(pathsOf(single), QStringList{QStringLiteral("P/s.JPG")});
    EXPECT_EQ(journal(), QStringList{QStringLiteral("P/s.JPG > U/s.JPG")});
    const QList<LogRecord> notInPlace = second.matching(QStringLiteral("library"), QStringLiteral("move failed"));
    ASSERT_EQ(notInPlace.size(), 1);
    EXPECT_TRUE(
        dataValue(notInPlace.first(), QStringLiteral("error")).contains(QStringLiteral("Not in place after the move")));
}

// Builds the states that an interrupted move leaves behind, by writing journal rows and renaming
// files directly, without running a move.
class RecoveryTest : public FolderMoverTest {
protected:
    // Writes one row per file. The rows of an item belong together: recovery finishes or undoes
    // them as a whole.
    void journalMove(const ItemId& id, const QList<std::pair<QString, QString>>& moves) {
        for (const auto& [from, to] : moves)
            exec(QStringLiteral("INSERT INTO pending_moves VALUES (?, ?, ?, ?)"), {id.deviceId, id.assetId, from, to});
    }
    // ASSERT_TRUE returns from this helper only, so the calling test goes on after a failed
    // rename. QFile::rename() does not replace an existing file and does not create folders, hence
    // the mkpath() before it.
    void renameOnDisk(const QString& from, const QString& to) {
        QDir().mkpath(QFileInfo(dir.filePath(to)).absolutePath());
        ASSERT_TRUE(QFile::rename(dir.filePath(from), dir.filePath(to)));
    }
};

// The index still names the old paths of all four items, so the files on disk decide. If every
// file is in its new place the move is finished; if even one is not, those that were renamed go
// back.
TEST_F(RecoveryTest, InterruptedMovesAreFinishedOrUndoneAtOpen) {
    // Journalled, nothing renamed yet.
    const ItemId early = item("early-item");
    addItem(early, {QStringLiteral("P/a.JPG"), QStringLiteral("P/a.MOV")});
    journalMove(early, {{"P/a.JPG", "T/a.JPG"}, {"P/a.MOV", "T/a.MOV"}});
    // One of two files renamed.
    const ItemId halfway = item("halfway");
    addItem(halfway, {QStringLiteral("P/b.JPG"), QStringLiteral("P/b.MOV")});
    journalMove(halfway, {{"P/b.JPG", "T/b.JPG"}, {"P/b.MOV", "T/b.MOV"}});
    renameOnDisk(QStringLiteral("P/b.JPG"), QStringLiteral("T/b.JPG"));
    // Every file renamed, the index not yet updated.
    const ItemId late = item("late");
    addItem(late, {QStringLiteral("P/c.JPG"), QStringLiteral("P/c.MOV")});
    journalMove(late, {{"P/c.JPG", "T/c.JPG"}, {"P/c.MOV", "T/c.MOV"}});
    renameOnDisk(QStringLiteral("P/c.JPG"), QStringLiteral("T/c.JPG"));
    renameOnDisk(QStringLiteral("P/c.MOV"), QStringLiteral("T/c.MOV"));
    // A journal that leads out of the library touches nothing and stays.
    const ItemId strange = item("strange");
    addItem(strange, {QStringLiteral("P/d.JPG")});
    journalMove(strange, {{"P/d.JPG", "../d.JPG"}});

    LogCapture log;
    // One call settles all items. The one whose journal cannot be followed must not stop the
    // others, so it is only logged and its row is kept.
    runTask(FolderMover(shared).recoverPendingMoves());
    EXPECT_EQ(pathsOf(early), (QStringList{QStringLiteral("P/a.JPG"), QStringLiteral("P/a.MOV")}));
    EXPECT_EQ(pathsOf(halfway), (QStringList{QStringLiteral("P/b.JPG"), QStringLiteral("P/b.MOV")}));
    EXPECT_EQ(dir.read(QStringLiteral("P/b.JPG")), "P/b.JPG");
    EXPECT_FALSE(onDisk(QStringLiteral("T/b.JPG")));
    EXPECT_EQ(pathsOf(late), (QStringList{QStringLiteral("T/c.JPG"), QStringLiteral("T/c.MOV")}));
    EXPECT_TRUE(onDisk(QStringLiteral("P/d.JPG")));
    EXPECT_EQ(journal(), QStringList{QStringLiteral("P/d.JPG > ../d.JPG")});

    const QList<LogRecord> undone = log.matching(QStringLiteral("library"), QStringLiteral("move undone on open"));
    ASSERT_EQ(undone.size(), 2);
    // The log shortens the asset to its first eight characters: "early-item" becomes "early-it",
    // while "halfway" fits. The number of files counts those renamed back, none for the first and
    // one for the second.
    EXPECT_EQ(undone[0].data, (LogFields{{"asset", "early-it"}, {"files", "0"}}));
    EXPECT_EQ(undone[1].data, (LogFields{{"asset", "halfway"}, {"files", "1"}}));
    EXPECT_EQ(onlyRecord(log, QStringLiteral("move finished on open")), (LogFields{{"asset", "late"}, {"files", "2"}}));
    const QList<LogRecord> failed = log.matching(QStringLiteral("library"), QStringLiteral("move recovery failed"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.first().level, LogLevel::warning);
    EXPECT_EQ(dataValue(failed.first(), QStringLiteral("asset")), QStringLiteral("strange"));
}

TEST_F(FolderMoverTest, FoldersAreCreatedWithSafeNamesAndListedWithoutHiddenOnes) {
    FolderMover mover(shared);
    LogCapture log;
    // Parent, name as typed and path given back. " Rome: 2024 " loses its outer spaces and has its
    // colon replaced by an underscore; ".secret" would make a hidden folder and becomes "Folder"
    // instead.
    struct Case {
        const char* parent;
        const char* name;
        const char* path;
    };
    // The last one exists already and is given back as if new.
    for (const Case& c : {Case{"", "Trips", "Trips"}, Case{"Trips", " Rome: 2024 ", "Trips/Rome_ 2024"},
                          Case{"Trips", ".secret", "Trips/Folder"}, Case{"Trips", "Folder", "Trips/Folder"}})
        EXPECT_EQ(runTask(mover.createFolder(QString::fromUtf8(c.parent), QString::fromUtf8(c.name))),
                  QString::fromUtf8(c.path));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("Trips/Rome_ 2024"))).isDir());
    const QList<LogRecord> created = log.matching(QStringLiteral("library"), QStringLiteral("folder created"));
    // Four records for four calls: the folder that existed already is logged like a new one.
    ASSERT_EQ(created.size(), 4);
    EXPECT_EQ(created[1].data, (LogFields{{"depth", "2"}}));

    // The inner folder has an ordinary name but lies below a hidden one, so the listing must leave
    // out the whole branch and not just the folder with the dot.
    QDir(root()).mkpath(QStringLiteral("Trips/.hidden/inner"));
    QDir(root()).mkpath(QStringLiteral("B"));
    dir.write(QStringLiteral("Trips/file.JPG"), "x");
    // A link to a folder must not be listed or followed, or Trips and its subfolders would show up
    // a second time below "link".
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("Trips")), dir.filePath(QStringLiteral("link"))));
    EXPECT_EQ(runTask(mover.listFolders()),
              (QStringList{QStringLiteral("B"), QStringLiteral("Trips"), QStringLiteral("Trips/Folder"),
                           QStringLiteral("Trips/Rome_ 2024")}));
}

}  // namespace
}  // namespace tl::test
