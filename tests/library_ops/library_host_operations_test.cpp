// The library host's operations on items, with the host's own expiry and move recovery at open.
#include "app/core/view_model/view_model_binding.h"
#include "app/database/store/app_settings.h"
#include "app/database/store/library_store_albums.h"
#include "app/library/library_host.h"
#include "app/model/item_id_token.h"
#include "tests/database/database_test_support.h"
#include "tests/database/store/print_qstring.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

namespace tl::test {
namespace {

using namespace std::chrono_literals;

// All three items come from the device `phone`, which matters to the push test: that phone is
// never sent any of them.
const ItemId kItem{QStringLiteral("phone"), QStringLiteral("a1")};
const ItemId kOld{QStringLiteral("phone"), QStringLiteral("a2")};
const ItemId kMoved{QStringLiteral("phone"), QStringLiteral("a3")};

// The constructor writes the library straight into its database and folder, before any host
// exists, so that the work under test happens when the host opens it. A test calls open() first;
// paths() and the host's operations need the host it makes.
class HostOperationsTest : public ::testing::Test {
protected:
    HostOperationsTest() {
        runTask(deleteSetting(*app, QStringLiteral("library_bookmark")));
        options.presencePeriod = 10ms;
        // A library with an item, an item trashed 40 days ago and a move whose files all reached their new
        // places before the program stopped.
        QDir(library()).mkpath(QStringLiteral(".tessaline"));
        // This connection lasts only as long as the constructor, so it is gone before a test has
        // the host open the same database.
        DatabaseConnection connection(LibraryDatabase::databaseFile(library()), LibraryDatabase::schema());
        connection.open();
        for (const auto& [item, path] :
             {std::pair{kItem, QStringLiteral("P/a1.JPG")}, std::pair{kOld, QStringLiteral("P/a2.JPG")},
              std::pair{kMoved, QStringLiteral("P/a3.JPG")}}) {
            // Each file holds its own path as text, so the size in its row is right: 8 bytes for
            // P/a1.JPG. The digest `aa` is the same for all three and doesn't belong to the
            // content.
            dir.write(QStringLiteral("Library/") + path, path.toUtf8());
            connection.insert(LibraryResourcesCompanion::insert({.deviceId = item.deviceId,
                                                                 .assetId = item.assetId,
                                                                 .kind = dbName(ResourceKind::photo),
                                                                 .modifiedAt = DateTime::fromLocal(2024, 3, 9),
                                                                 .takenAt = DateTime::fromLocal(2024, 3, 9),
                                                                 .mediaType = QStringLiteral("photo"),
                                                                 .path = path,
                                                                 .size = path.toUtf8().size(),
                                                                 .sha256 = QStringLiteral("aa"),
                                                                 .committedAt = DateTime::fromLocal(2024, 3, 9)}));
        }
        connection.insert(TrashedItemsCompanion::insert(
            {.deviceId = kOld.deviceId, .assetId = kOld.assetId, .trashedAt = DateTime::now().addDays(-40)}));
        // The item's own row still says P/a3.JPG. Only this pending move tells that the file
        // belongs in Q.
        connection.insert(PendingMovesCompanion::insert(
            {.deviceId = kMoved.deviceId, .assetId = kMoved.assetId, .fromPath = "P/a3.JPG", .toPath = "Q/a3.JPG"}));
        // The file in Q keeps the bytes it had in P, so it still fits the size in its row. With
        // the old file removed, the disk is a step ahead of the database.
        dir.write(QStringLiteral("Library/Q/a3.JPG"), "P/a3.JPG");
        QFile::remove(dir.filePath(QStringLiteral("Library/P/a3.JPG")));
    }

    // The order matters: the binding lets go of the host, then the host and its stores are waited
    // for, and only then is the application database they were built on closed. A test that never
    // called open() has no binding and goes straight to the last step.
    ~HostOperationsTest() override {
        if (binding) {
            binding->dispose();
            binding.reset();
            // The passes that follow an open hold their store until they end, so every store gone means no
            // pass is left waiting.
            EXPECT_TRUE(processEventsUntil([&] {
                return host.isNull() && std::all_of(stores.begin(), stores.end(),
                                                    [](const std::weak_ptr<LibraryStore>& s) { return s.expired(); });
            }));
        }
        runTask(app->close());
    }

    // Writes the folder into the settings first, because restoreFolder() is given no path, and
    // returns once that task has ended. The status may then be ready or offline; each test checks
    // which one it needs.
    LibraryHost& open(const QString& folder) {
        runTask(writeSetting(*app, QStringLiteral("library_path"), folder));
        binding = std::make_unique<ViewModelBinding>(nullptr);
        // The host is built from the fixture's own database and options in place of the defaults
        // of its spec.
        host = binding->read(LibraryHost::spec(
            [this] { return std::make_unique<LibraryHost>(app, std::nullopt, LibraryHostHooks{}, options); }));
        // Connected before restoreFolder(), so that the first store is noted too. One store may be
        // noted several times, which does no harm as the destructor only asks that all have
        // expired. The host is also the context object, so the connection ends with it.
        QObject::connect(host, &ViewModel::changed, host, [this] {
            if (host && host->store()) stores << host->store();
        });
        runTask(host->restoreFolder());
        return *host;
    }

    QString library() const { return dir.filePath(QStringLiteral("Library")); }
    // Read through the open library's own connection: the passes that follow an open may be writing.
    QStringList paths() {
        return runTask(host->store()->database().read([](DatabaseConnection& connection) {
            QStringList found;
            // A row reads like "a1 P/a1.JPG". Sorting by asset id puts a1 first, which the tests
            // rely on when they take first().
            connection.query(QStringLiteral("SELECT asset_id || ' ' || path FROM library_resources ORDER BY asset_id"),
                             {}, [&](const ResultRow& row) { found << row.get<QString>(0); });
            return found;
        }));
    }

    TempDir dir;
    std::shared_ptr<AppDatabase> app = AppDatabase::create();
    LibraryHostOptions options;
    std::unique_ptr<ViewModelBinding> binding;
    // Becomes null when the host is destroyed, which is what the destructor waits for.
    QPointer<LibraryHost> host;
    // Every store the host has held.
    QList<std::weak_ptr<LibraryStore>> stores;
};

TEST_F(HostOperationsTest, OpeningExpiresTheTrashFinishesInterruptedMovesAndSweepsTheIncomingFolder) {
    // A copy an import left when the program stopped.
    dir.write(QStringLiteral("Library/.tessaline/incoming/import-x.part"), "x");
    // Starts before the open, since the records looked for below are written during it.
    LogCapture log;
    LibraryHost& h = open(library());
    ASSERT_EQ(h.status(), LibraryStatus::ready);
    // a2 has lost its row as well as its file, and the row of a3 now names the place where its
    // file already was.
    EXPECT_EQ(paths(), (QStringList{QStringLiteral("a1 P/a1.JPG"), QStringLiteral("a3 Q/a3.JPG")}));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Library/P/a2.JPG"))));
    EXPECT_EQ(log.matching(QStringLiteral("library"), QStringLiteral("trash expired")).size(), 1);
    EXPECT_EQ(log.matching(QStringLiteral("library"), QStringLiteral("move finished on open")).size(), 1);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Library/.tessaline/incoming/import-x.part"))));
    // Three items were seeded and one expired, which leaves a1 and a3.
    EXPECT_EQ(h.totals().assets, 2);
}

TEST_F(HostOperationsTest, ItemOperationsFollowTheOpenLibrary) {
    LibraryHost& h = open(library());
    ASSERT_EQ(h.status(), LibraryStatus::ready);

    runTask(h.trashItems({kItem}));
    EXPECT_EQ(h.totals().assets, 1);  // reloaded: trashed items are not counted
    runTask(h.restoreItems({kItem}));
    EXPECT_EQ(h.totals().assets, 2);

    // An empty parent stands for the top of the library: the new folder's path is just its name.
    EXPECT_EQ(runTask(h.createFolder(QString(), QStringLiteral("Trips"))), QStringLiteral("Trips"));
    // A move without trouble gives a report equal to a default one. It is not nullopt, which is
    // the answer when no move took place.
    EXPECT_EQ(runTask(h.moveToFolder({kItem}, QStringLiteral("Trips"))), MoveReport{});
    EXPECT_EQ(paths().first(), QStringLiteral("a1 Trips/a1.JPG"));
    // P is still listed although none of the seeded files is left in it: a1 has just moved, a2
    // expired and a3 went to Q.
    EXPECT_EQ(runTask(h.listFolders()),
              (QStringList{QStringLiteral("P"), QStringLiteral("Q"), QStringLiteral("Trips")}));

    QSignalSpy notified(&h, &ViewModel::changed);
    // The last operation names an album that doesn't exist. It gets its own notFound, in the
    // position it had in the batch, and the two before it stay in force.
    const QList<MutationOp> batch = {
        {QStringLiteral("album_create"), QStringLiteral("x"), std::nullopt, Json{{"title", "X"}}},
        {QStringLiteral("album_add"), QStringLiteral("x"), std::nullopt,
         Json{{"items", Json::array({encodeItemId(kItem).toStdString()})}}},
        {QStringLiteral("album_rename"), QStringLiteral("nope"), std::nullopt, Json{{"title", "Y"}}}};
    EXPECT_EQ(
        runTask(h.applyAlbumMutations(batch)),
        (QList<AlbumMutationResult>{AlbumMutationResult::ok, AlbumMutationResult::ok, AlbumMutationResult::notFound}));
    EXPECT_GE(notified.size(), 1);
    // Two operations took effect, yet the version stands at 1 and not 2: the batch counts as one
    // change.
    EXPECT_EQ(runTask(h.store()->albums().albumsVersion()), 1);

    runTask(h.trashItems({kItem}));
    runTask(h.deleteForever({kItem}));
    // The file is looked for in Trips, where the move above had put it.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Library/Trips/a1.JPG"))));
    EXPECT_EQ(h.totals().assets, 1);
    EXPECT_EQ(runTask(h.store()->albums().albumsVersion()), 2);  // it was in an album
}

TEST_F(HostOperationsTest, PushesAreQueuedOnceForPhonesThatLackTheItem) {
    LibraryHost& h = open(library());
    ASSERT_EQ(h.status(), LibraryStatus::ready);
    LogCapture log;
    // Two items for two phones make four pairs. Both items came from `phone`, so only the two
    // pairs with `tablet` become requests.
    const QSet<QString> phones{QStringLiteral("phone"), QStringLiteral("tablet")};
    // The phone that backed the item up has it already.
    EXPECT_EQ(runTask(h.pushToPhones({kItem, kMoved}, phones)), 2);
    // A phone with nothing waiting has no entry at all, not one with a count of 0.
    EXPECT_EQ(h.pendingPushesByPhone(), (QMap<QString, qint64>{{QStringLiteral("tablet"), 2}}));
    // The request for a1 on the tablet is still waiting, so asking again adds none.
    EXPECT_EQ(runTask(h.pushToPhones({kItem}, phones)), 0);
    const QList<LogRecord> records = log.matching(QStringLiteral("library"), QStringLiteral("pushed to phones"));
    // The second push is logged too, although it queued nothing. Its record has 0 requests.
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(dataValue(records[0], QStringLiteral("items")), QStringLiteral("2"));
    EXPECT_EQ(dataValue(records[0], QStringLiteral("requests")), QStringLiteral("2"));
    EXPECT_EQ(dataValue(records[1], QStringLiteral("requests")), QStringLiteral("0"));
}

TEST_F(HostOperationsTest, WithoutAnOpenLibraryNothingHappens) {
    // Nothing has made this folder, so the host comes up offline instead of ready.
    LibraryHost& h = open(dir.filePath(QStringLiteral("Elsewhere")));
    ASSERT_EQ(h.status(), LibraryStatus::offline);
    LogCapture log;
    EXPECT_EQ(runTask(h.pushToPhones({kItem}, {QStringLiteral("tablet")})), 0);
    // On an open library even a push that queues nothing leaves a record; without a library there
    // is none.
    EXPECT_TRUE(log.matching(QStringLiteral("library"), QStringLiteral("pushed to phones")).isEmpty());
    runTask(h.trashItems({kItem}));
    runTask(h.deleteForever({kItem}));
    // nullopt tells "no library" apart from a move that ran and had nothing to report.
    EXPECT_EQ(runTask(h.moveToFolder({kItem}, QStringLiteral("Trips"))), std::nullopt);
    EXPECT_EQ(runTask(h.createFolder(QString(), QStringLiteral("Trips"))), std::nullopt);
    EXPECT_TRUE(runTask(h.listFolders()).isEmpty());
    const QList<MutationOp> batch = {
        {QStringLiteral("album_create"), QStringLiteral("x"), std::nullopt, Json{{"title", "X"}}},
        {QStringLiteral("album_delete"), QStringLiteral("x"), std::nullopt, Json::object()}};
    // Each operation still gets an answer of its own, so the results line up with the batch. Even
    // a create, which needs no earlier album, is answered with notFound.
    EXPECT_EQ(runTask(h.applyAlbumMutations(batch)),
              (QList<AlbumMutationResult>{AlbumMutationResult::notFound, AlbumMutationResult::notFound}));
    // Neither the attempt to open nor any of the operations, createFolder included, may bring the
    // folder into being.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("Elsewhere"))));
}

// The move is asked for while one store is open and gets its turn when another has taken its
// place. It has to notice that and leave the files alone, even though the folder is the same.
TEST_F(HostOperationsTest, AMoveThatWaitedWhileTheLibraryChangedDoesNothing) {
    LibraryHost& h = open(library());
    ASSERT_EQ(h.status(), LibraryStatus::ready);
    // Another operation holds the gate while the move is asked for.
    std::optional<OperationHold> other(runTask(h.enterGate(GateWait::operations)));
    // The outer optional tells whether the move has ended, the inner one is what moveToFolder
    // gave. A move that ended without doing anything is thus a set value holding nullopt.
    std::optional<std::optional<MoveReport>> report;
    // Takes the host and the result as parameters and captures nothing. Both refer to things that
    // live until the test ends, longer than the coroutine.
    auto moving = [](LibraryHost& on, std::optional<std::optional<MoveReport>>& out) -> QCoro::Task<void> {
        // A local of the coroutine lives in its frame, so the list is still there when the move
        // goes on after its wait.
        const QList<ItemId> items = {kItem};
        out = co_await on.moveToFolder(items, QStringLiteral("Trips"));
    };
    // The coroutine runs at once up to the gate and stops there. The task is kept in a variable
    // while the library changes underneath it.
    QCoro::Task<void> waiting = moving(h, report);
    EXPECT_FALSE(report.has_value());

    // The same folder opened afresh: a new store.
    const std::shared_ptr<LibraryStore> before = h.store();
    runTask(writeSetting(*app, QStringLiteral("library_path"), library()));
    // This ends while the other operation still has the gate, so opening doesn't wait for it. That
    // is what lets the store change under the waiting move.
    runTask(h.restoreFolder());
    ASSERT_EQ(h.status(), LibraryStatus::ready);
    ASSERT_NE(h.store(), before);
    // Letting the gate go is what wakes the move, now that the store is a different one.
    other.reset();
    ASSERT_TRUE(processEventsUntil([&] { return report.has_value(); }));
    EXPECT_EQ(*report, std::nullopt);
    EXPECT_EQ(paths().first(), QStringLiteral("a1 P/a1.JPG"));
    // The move let the gate go; the reconcile pass of the new open may still hold it for a moment.
    EXPECT_TRUE(processEventsUntil([&] { return h.runningOperations() == 0; }));
}

}  // namespace
}  // namespace tl::test
