// The library store's busiest paths on a library of 100,000 items: committing a phone upload and reading a
// page of the change feed, each through the database's worker as the servers call them.
#include "app/core/utilities.h"
#include "app/database/store/library_store.h"
#include "app/database/store/library_store_listings.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_uploads.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using tl::DatabaseConnection;
using tl::DateTime;
using tl::test::runTask;

constexpr int kItems = 100000;
const QString kPhones[] = {QStringLiteral("phone-one"), QStringLiteral("phone-two"), QStringLiteral("phone-three"),
                           QStringLiteral("phone-four")};

QString assetId(int n) { return QStringLiteral("asset-%1").arg(n, 6, 10, QLatin1Char('0')); }

// A library with 100,000 items of four phones: every tenth a live photo with two files, every twentieth saved
// by another phone, every fiftieth trashed and every hundredth private; one version per item.
class GeneratedLibrary {
public:
    GeneratedLibrary() {
        QDir().mkpath(dir_.filePath(QStringLiteral(".tessaline")));
        database_ = std::make_shared<tl::LibraryDatabase>(tl::LibraryDatabase::databaseFile(dir_.path()));
        store_ = std::make_unique<tl::LibraryStore>(dir_.path(), database_);
        runTask(database_->transaction([](DatabaseConnection& connection) { fill(connection); }));
    }
    ~GeneratedLibrary() { runTask(database_->close()); }

    tl::LibraryStore& store() { return *store_; }
    tl::LibraryDatabase& database() { return *database_; }

private:
    static void fill(DatabaseConnection& connection) {
        const qint64 day = DateTime::fromLocal(2020, 1, 1).secondsSinceEpoch();
        const QString insertResource = QStringLiteral(
            "INSERT INTO library_resources (device_id, asset_id, kind, modified_at, taken_at, media_type, "
            "path, size, sha256, committed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (int n = 1; n <= kItems; ++n) {
            const QString phone = kPhones[n % 4];
            const QString asset = assetId(n);
            const bool live = n % 10 == 0;
            const QString mediaType = live ? QStringLiteral("livePhoto") : QStringLiteral("photo");
            const QString stem = phone + QStringLiteral("/2020/") + asset;
            const qint64 at = day + n * 600;
            connection.execute(insertResource, {phone, asset, QStringLiteral("photo"), at, at, mediaType,
                                                stem + QStringLiteral(".HEIC"), qint64(2000000 + n),
                                                tl::sha256Hex(asset.toUtf8()), at});
            if (live)
                connection.execute(insertResource, {phone, asset, QStringLiteral("paired_video"), at, at, mediaType,
                                                    stem + QStringLiteral(".MOV"), qint64(3000000 + n),
                                                    tl::sha256Hex(asset.toUtf8() + "v"), at});
            if (n % 20 == 0)
                connection.execute(QStringLiteral("INSERT INTO origins VALUES (?, ?, ?, ?, NULL)"),
                                   {kPhones[(n + 1) % 4], QStringLiteral("saved-") + asset, phone, asset});
            if (n % 50 == 0)
                connection.execute(QStringLiteral("INSERT INTO trashed_items VALUES (?, ?, ?)"), {phone, asset, at});
            if (n % 100 == 0)
                connection.execute(QStringLiteral("INSERT INTO private_items VALUES (?, ?, ?)"), {phone, asset, at});
            connection.execute(QStringLiteral("INSERT INTO item_versions VALUES (?, ?, ?)"), {phone, asset, qint64(n)});
        }
    }

    QTemporaryDir dir_;
    std::shared_ptr<tl::LibraryDatabase> database_;
    std::unique_ptr<tl::LibraryStore> store_;
};

// Made by main() before the benchmarks run, and closed while the application object still stands.
GeneratedLibrary* generated = nullptr;

GeneratedLibrary& library() { return *generated; }

// The next upload to commit: alternately the photo of a new item and the video of an existing item that turns
// it into a live photo.
struct Upload {
    tl::UploadSession session;
    QString path;
    QString sha256;
};

Upload nextUpload() {
    static int next = 0;
    ++next;
    const DateTime takenAt = DateTime::fromLocal(2024, 3, 9, 14, 25, 1);
    const bool video = next % 2 == 0;
    const QString asset = video ? assetId(1 + (next * 7) % kItems) : QStringLiteral("new-") + QString::number(next);
    return {{QStringLiteral("upload-") + QString::number(next), kPhones[next % 4], asset,
             video ? tl::ResourceKind::pairedVideo : tl::ResourceKind::photo, QStringLiteral("IMG_0001.HEIC"), 2500000,
             takenAt, takenAt, video ? tl::MediaType::livePhoto : tl::MediaType::photo},
            QStringLiteral("P/2024/") + asset + QStringLiteral(".HEIC"),
            tl::sha256Hex(asset.toUtf8())};
}

// One commit per job, each its own transaction, as the phone API commits a file.
void BM_CommitUpload(benchmark::State& state) {
    tl::LibraryStore& store = library().store();
    for (auto _ : state) {
        const Upload upload = nextUpload();
        runTask(store.uploads().commitUpload(upload.session, upload.path, upload.sha256, 2500000));
    }
    state.counters["commits/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CommitUpload)->UseRealTime();

// A hundred commits joined into one transaction: the store's own work, without a disk sync per commit.
void BM_CommitUploadJoined(benchmark::State& state) {
    tl::LibraryStore& store = library().store();
    constexpr int kBatch = 100;
    for (auto _ : state) {
        QList<Upload> uploads;
        for (int i = 0; i < kBatch; ++i) uploads.append(nextUpload());
        runTask(library().database().transaction([&store, uploads](DatabaseConnection& connection) {
            for (const Upload& upload : uploads)
                store.uploads().commitUpload(connection, upload.session, upload.path, upload.sha256, 2500000);
        }));
    }
    state.counters["commits/s"] = benchmark::Counter(double(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CommitUploadJoined)->UseRealTime();

// The same once the listings are kept current on the connection (a totals read makes their triggers), as
// while the library is on screen: the difference to the one above is what keeping them costs a commit.
void BM_CommitUploadJoinedWithListingsKept(benchmark::State& state) {
    runTask(library().store().listings().totals());
    BM_CommitUploadJoined(state);
}
BENCHMARK(BM_CommitUploadJoinedWithListingsKept)->UseRealTime();

// Pages of the given size from a rotating starting version across the whole feed.
void BM_ChangesSince(benchmark::State& state) {
    tl::LibraryStore& store = library().store();
    const int limit = int(state.range(0));
    qint64 since = 0;
    qint64 entries = 0;
    for (auto _ : state) {
        const tl::ChangesPage page = runTask(store.lookups().changesSince(since, limit, kPhones[0]));
        entries += page.items.size();
        since = page.hasMore ? page.next : 0;
    }
    state.counters["pages/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["entries/s"] = benchmark::Counter(double(entries), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChangesSince)->Arg(100)->Arg(500)->Arg(1000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    GeneratedLibrary library;
    generated = &library;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
