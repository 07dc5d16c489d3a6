// The statistics and the timeline that the library host and the screens read after every change, on a
// library of 100,000 items, each through the database's worker as the app calls them.
#include "app/database/store/library_store.h"
#include "app/database/store/library_store_listings.h"
#include "app/database/store/library_store_trash.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using tl::DatabaseConnection;
using tl::test::runTask;

constexpr qint64 kItems = 100000;

// Item n of phone-(n % 4): a photo; every 10th also a paired video (a live photo), every 25th an edited
// photo; every 100th has its photo marked missing, every 40th a copy in an album folder. Every 20th is held
// by the next phone too, every 50th is trashed, every 97th private, every 100th queued for a push. Capture
// times are spread so that the rows are not stored in timeline order.
const char* const kItemsSql =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
    "INSERT INTO library_resources (device_id, asset_id, kind, modified_at, taken_at, media_type, path, size, sha256, "
    "committed_at, missing_since) SELECT 'phone-' || (i % 4), 'asset-' || i, 'photo', 1577836800 + i, "
    "1577836800 + (i * 7919 % ?1) * 600, CASE WHEN i % 10 = 0 THEN 'livePhoto' ELSE 'photo' END, "
    "'Phone ' || (i % 4) || '/2020/' || i || '.HEIC', 2000000 + i, printf('%064x', i), 1577836800 + i, "
    "CASE WHEN i % 100 = 0 THEN 1700000000 END FROM n";
// The rows derived from the items.
const char* const kDerivedSql[] = {
    "INSERT INTO library_resources SELECT device_id, asset_id, 'paired_video', modified_at, taken_at, media_type, "
    "replace(path, '.HEIC', '.MOV'), size + 1000000, sha256 || 'v', committed_at, NULL, NULL, 0 "
    "FROM library_resources WHERE media_type = 'livePhoto'",
    "INSERT INTO library_resources SELECT device_id, asset_id, 'full_size_photo', modified_at, taken_at, media_type, "
    "replace(path, '.HEIC', '_edited.HEIC'), size, sha256 || 'e', committed_at, NULL, NULL, 0 "
    "FROM library_resources WHERE kind = 'photo' AND CAST(substr(asset_id, 7) AS INTEGER) % 25 = 0",
    "INSERT INTO resource_copies SELECT device_id, asset_id, kind, 'Albums/' || asset_id || '.HEIC', size, sha256, "
    "NULL "
    "FROM library_resources WHERE kind = 'photo' AND CAST(substr(asset_id, 7) AS INTEGER) % 40 = 0",
    "INSERT INTO origins SELECT 'phone-' || ((CAST(substr(asset_id, 7) AS INTEGER) + 1) % 4), 'saved-' || asset_id, "
    "device_id, asset_id, NULL FROM library_resources WHERE kind = 'photo' AND CAST(substr(asset_id, 7) AS INTEGER) % "
    "20 = 0",
    "INSERT INTO trashed_items SELECT device_id, asset_id, 1700000000 FROM library_resources "
    "WHERE kind = 'photo' AND CAST(substr(asset_id, 7) AS INTEGER) % 50 = 0",
    "INSERT INTO private_items SELECT device_id, asset_id, 1700000000 FROM library_resources "
    "WHERE kind = 'photo' AND CAST(substr(asset_id, 7) AS INTEGER) % 97 = 0",
    "INSERT INTO pending_pushes SELECT 'phone-' || ((CAST(substr(asset_id, 7) AS INTEGER) + 2) % 4), device_id, "
    "asset_id, "
    "1700000000 FROM library_resources WHERE kind = 'photo' AND CAST(substr(asset_id, 7) AS INTEGER) % 100 = 0",
};

// The generated library, made on first use (so that listing the benchmarks makes nothing) with the
// application object that its worker's replies need; both last until the program ends.
tl::LibraryStore& store() {
    static int argc = 1;
    static char name[] = "library_listings_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir dir;
    static const std::shared_ptr<tl::LibraryDatabase> database = [] {
        QDir().mkpath(dir.filePath(QStringLiteral(".tessaline")));
        auto made = std::make_shared<tl::LibraryDatabase>(tl::LibraryDatabase::databaseFile(dir.path()));
        runTask(made->transaction([](DatabaseConnection& connection) {
            connection.execute(QString::fromLatin1(kItemsSql), {kItems});
            for (const char* sql : kDerivedSql) connection.execute(QString::fromLatin1(sql));
        }));
        return made;
    }();
    static tl::LibraryStore library(dir.path(), database);
    return library;
}

// The first read on a connection builds what later reads keep current: a second connection to the same file
// each time.
void BM_FirstTotalsOnAConnection(benchmark::State& state) {
    tl::LibraryStore& library = store();
    for (auto _ : state) {
        auto database = std::make_shared<tl::LibraryDatabase>(tl::LibraryDatabase::databaseFile(library.root()));
        tl::LibraryStore opened(library.root(), database);
        benchmark::DoNotOptimize(runTask(opened.listings().totals()));
        runTask(database->close());
    }
}
BENCHMARK(BM_FirstTotalsOnAConnection)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Totals(benchmark::State& state) {
    tl::LibraryStore& library = store();
    runTask(library.listings().totals());
    for (auto _ : state) benchmark::DoNotOptimize(runTask(library.listings().totals()));
}
BENCHMARK(BM_Totals)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_TotalsByPhone(benchmark::State& state) {
    tl::LibraryStore& library = store();
    runTask(library.listings().totalsByPhone());
    for (auto _ : state) benchmark::DoNotOptimize(runTask(library.listings().totalsByPhone()));
}
BENCHMARK(BM_TotalsByPhone)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_TimelineRows(benchmark::State& state) {
    tl::LibraryStore& library = store();
    runTask(library.listings().timelineRows());
    qint64 listed = 0;
    for (auto _ : state) listed += runTask(library.listings().timelineRows()).size();
    state.counters["items"] = benchmark::Counter(double(listed), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TimelineRows)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A change of what the timeline shows (an item trashed, then restored) before each read, as during a backup.
void BM_TimelineRowsAfterAChange(benchmark::State& state) {
    tl::LibraryStore& library = store();
    const QList<tl::ItemId> item{{QStringLiteral("phone-1"), QStringLiteral("asset-1")}};
    bool trashed = false;
    for (auto _ : state) {
        if (trashed) {
            runTask(library.trash().restoreItems(item));
        } else {
            runTask(library.trash().trashItems(item, tl::DateTime::now()));
        }
        trashed = !trashed;
        benchmark::DoNotOptimize(runTask(library.listings().timelineRows()));
        benchmark::DoNotOptimize(runTask(library.listings().totals()));
    }
}
BENCHMARK(BM_TimelineRowsAfterAChange)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
