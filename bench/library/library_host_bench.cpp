// Opening a library of 100,000 items: the time from restoring the saved folder to the status ready, with the
// opening checks, the layout, the totals and the folder watch (the later opening steps have nothing behind
// them here). The library has rows only, no files, so the reconcile pass that follows an open is left out:
// it would find every file missing.
#include "app/core/utilities.h"
#include "app/core/view_model/view_model_binding.h"
#include "app/database/store/app_settings.h"
#include "app/database/store/library_store.h"
#include "app/database/store/library_store_resources.h"
#include "app/database/store/library_store_settings.h"
#include "app/library/library_host.h"
#include "app/library_layout/library_files.h"
#include "app/library_layout/library_folder.h"
#include "bench/library/library_bench_main.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using tl::DateTime;
using tl::test::runTask;

constexpr int kItems = 100000;
constexpr int kBatch = 5000;
// Generating the library takes long; no step of it is cut short.
constexpr int kNoLimit = 3600 * 1000;
const QString kPhones[] = {QStringLiteral("phone-one"), QStringLiteral("phone-two"), QStringLiteral("phone-three"),
                           QStringLiteral("phone-four")};

// A library of 100,000 items of four phones placed as uploads place them (canonical names in date folders),
// every tenth a live photo with its video; written through the store.
void generate(const QString& root) {
    QDir().mkpath(root + QStringLiteral("/.tessaline"));
    auto database = std::make_shared<tl::LibraryDatabase>(tl::LibraryDatabase::databaseFile(root));
    tl::LibraryStore store(root, database);
    runTask(store.settings().writeLayout(tl::LibraryLayout::byDate));
    QString folders[4];
    for (int p = 0; p < 4; ++p)
        folders[p] = runTask(store.resources().deviceFolderFor(kPhones[p], QStringLiteral("Pixel")));
    const DateTime first = DateTime::fromLocal(2020, 1, 1);
    QList<tl::LibraryResourcesCompanion> rows;
    for (int n = 1; n <= kItems; ++n) {
        const QString phone = kPhones[n % 4];
        const QString asset = QStringLiteral("asset-%1").arg(n);
        const DateTime taken = first.addSeconds(qint64(n) * 600);
        const bool live = n % 10 == 0;
        const QString folder = *tl::datedFolderFor(tl::LibraryLayout::byDate, folders[n % 4], taken);
        const QString stem = tl::canonicalStem(asset, taken);
        const auto row = [&](tl::ResourceKind kind, const QString& extension, qint64 size) {
            return tl::LibraryResourcesCompanion::insert(
                {.deviceId = phone,
                 .assetId = asset,
                 .kind = tl::dbName(kind),
                 .modifiedAt = taken,
                 .takenAt = taken,
                 .mediaType = tl::name(live ? tl::MediaType::livePhoto : tl::MediaType::photo),
                 .path = tl::joinRelative(folder, tl::buildFileName(stem, kind, extension)),
                 .size = size,
                 .sha256 = tl::sha256Hex(asset.toUtf8() + extension.toUtf8()),
                 .committedAt = taken,
                 .originalFilename = std::nullopt,
                 .missingSince = std::nullopt});
        };
        rows << row(tl::ResourceKind::photo, QStringLiteral("HEIC"), 2000000 + n);
        if (live) rows << row(tl::ResourceKind::pairedVideo, QStringLiteral("MOV"), 3000000 + n);
        if (rows.size() >= kBatch || n == kItems)
            runTask(store.resources().insertResources(std::exchange(rows, {})), kNoLimit);
    }
    runTask(database->close());
}

QTemporaryDir* libraryFolder = nullptr;

void BM_OpenToReady(benchmark::State& state) {
    const std::shared_ptr<tl::AppDatabase> app = tl::AppDatabase::create();
    runTask(tl::writeSetting(*app, QStringLiteral("library_path"), libraryFolder->path()));
    for (auto _ : state) {
        tl::ViewModelBinding binding(nullptr);
        tl::LibraryHostHooks hooks;
        hooks.reconcile = [](std::shared_ptr<tl::LibrarySession>, std::optional<QStringList>) -> QCoro::Task<void> {
            co_return;
        };
        tl::LibraryHost* host = binding.read(tl::LibraryHost::spec(
            [app, hooks] { return std::make_unique<tl::LibraryHost>(app, std::nullopt, hooks); }));
        QElapsedTimer timer;
        timer.start();
        runTask(host->restoreFolder(), kNoLimit);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (host->status() != tl::LibraryStatus::ready || host->totals().assets != kItems) {
            state.SkipWithError("the library did not open with every item");
            break;
        }
        std::weak_ptr<tl::LibraryStore> store = host->store();
        binding.dispose();
        tl::test::processEventsUntil([&] { return store.expired(); });
    }
    runTask(app->close());
}
BENCHMARK(BM_OpenToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) { return tl::bench::runOverLibrary(argc, argv, &generate, libraryFolder); }
