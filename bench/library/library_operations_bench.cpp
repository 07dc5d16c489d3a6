// Operations on an open library of 1,000 items, through the library host as the screens call them. Each
// benchmark reports the time per operation:
// - BM_TrashAndRestore: 1,000 pairs of trashItems and restoreItems, one after the other (each changes the
//   recently-deleted area and reloads the totals);
// - BM_QueuedMoves: 50 moves of single items to another folder asked for at once, so that each waits at the
//   operation gate for the one before it (and all of them back again).
#include "app/core/utilities.h"
#include "app/core/view_model/view_model_binding.h"
#include "app/database/store/app_settings.h"
#include "app/database/store/library_store.h"
#include "app/database/store/library_store_resources.h"
#include "app/database/store/library_store_settings.h"
#include "app/library/library_host.h"
#include "bench/library/library_bench_main.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using tl::DateTime;
using tl::test::runTask;

// Times trashing, restoring and moving items through a library host that is open on real files.
// The library is generated once, and each run of a benchmark function opens it anew through
// OpenLibrary and closes it at the end. All runs work on the same folder, so each benchmark has to
// leave the items as it found them: trashed items are restored, and moved items go back in the
// next iteration. Times are taken by hand and divided by the number of operations, so the reports
// show one operation and not one iteration.
constexpr int kItems = 1000;
constexpr int kPairs = 1000;
constexpr int kQueuedMoves = 50;
constexpr int kNoLimit = 3600 * 1000;
const QString kPhone = QStringLiteral("phone");

// Gives the same ids that generate() writes into the rows, so item(7) names the photo with the
// asset id asset-7.
tl::ItemId item(int n) { return {kPhone, QStringLiteral("asset-%1").arg(n)}; }

// A library of 1,000 photos in the folder "Pixel", files and rows.
void generate(const QString& root) {
    QDir().mkpath(root + QStringLiteral("/.tessaline"));
    QDir().mkpath(root + QStringLiteral("/Pixel"));
    auto database = std::make_shared<tl::LibraryDatabase>(tl::LibraryDatabase::databaseFile(root));
    tl::LibraryStore store(root, database);
    runTask(store.settings().writeLayout(tl::LibraryLayout::albums));
    const DateTime taken = DateTime::fromLocal(2024, 3, 9, 12);
    QList<tl::LibraryResourcesCompanion> rows;
    for (int n = 0; n < kItems; ++n) {
        // The number is padded to four digits: n = 42 gives Pixel/IMG_0042.JPG.
        const QString path = QStringLiteral("Pixel/IMG_%1.JPG").arg(n, 4, 10, QLatin1Char('0'));
        // Each photo has its own text, "photo 42" for n = 42, so no two files share a digest. The
        // row below takes its size and digest from these same bytes and therefore agrees with the
        // file.
        const QByteArray bytes = "photo " + QByteArray::number(n);
        QFile file(root + QLatin1Char('/') + path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) std::abort();
        file.close();
        rows << tl::LibraryResourcesCompanion::insert({.deviceId = kPhone,
                                                       .assetId = item(n).assetId,
                                                       .kind = tl::dbName(tl::ResourceKind::photo),
                                                       .modifiedAt = taken,
                                                       .takenAt = taken,
                                                       .mediaType = tl::name(tl::MediaType::photo),
                                                       .path = path,
                                                       .size = bytes.size(),
                                                       .sha256 = tl::sha256Hex(bytes),
                                                       .committedAt = taken,
                                                       .originalFilename = std::nullopt,
                                                       .missingSince = std::nullopt});
    }
    runTask(store.resources().insertResources(rows), kNoLimit);
    // Closed here because the benchmarks open the same library again through the host.
    runTask(database->close());
}

QTemporaryDir* libraryFolder = nullptr;

// The library host with the generated library open, once the passes that follow the open have ended.
class OpenLibrary {
public:
    OpenLibrary() {
        // The path has to be saved before restoreFolder, which opens the folder found in the
        // settings.
        runTask(tl::writeSetting(*app_, QStringLiteral("library_path"), libraryFolder->path()));
        host_ = binding_.read(
            tl::LibraryHost::spec([this] { return std::make_unique<tl::LibraryHost>(app_, tl::LibraryPlatform{}); }));
        runTask(host_->restoreFolder(), kNoLimit);
        // The full reconcile pass holds the gate until it ends; the split pass follows it.
        runTask(host_->enterGate(tl::GateWait::operations), kNoLimit);
        // qWait keeps the event loop running, so work queued on this thread goes on during the
        // wait; a plain sleep would hold it up.
        QTest::qWait(2000);
    }
    ~OpenLibrary() {
        // Taken before dispose, while the host can still be asked. It is weak because a shared
        // pointer here would keep the store alive and the wait below would not end.
        const std::weak_ptr<tl::LibraryStore> store = host_->store();
        binding_.dispose();
        tl::test::processEventsUntil([&] { return store.expired(); });
        runTask(app_->close());
    }
    tl::LibraryHost& host() { return *host_; }
    // The count is checked too, so a library that opens with items missing is not measured.
    bool ready() const { return host_->status() == tl::LibraryStatus::ready && host_->totals().assets == kItems; }

private:
    // Declared before the binding and so destroyed after it; the host made through the binding
    // uses this database.
    std::shared_ptr<tl::AppDatabase> app_ = tl::AppDatabase::create();
    tl::ViewModelBinding binding_{nullptr};
    tl::LibraryHost* host_ = nullptr;
};

void BM_TrashAndRestore(benchmark::State& state) {
    OpenLibrary library;
    if (!library.ready()) {
        state.SkipWithError("the library did not open");
        return;
    }
    tl::LibraryHost& host = library.host();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (int n = 0; n < kPairs; ++n) {
            // The remainder keeps the index within the library if kPairs is raised above kItems;
            // with both at 1,000, each item is used once per iteration.
            const QList<tl::ItemId> items{item(n % kItems)};
            runTask(host.trashItems(items));
            runTask(host.restoreItems(items));
        }
        // A pair is two operations, so an iteration of 4 seconds is reported as 4 / 2,000 s, or 2
        // ms.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9 / (2 * kPairs));
    }
    if (host.totals().assets != kItems) state.SkipWithError("an item stayed in the recently-deleted area");
}
BENCHMARK(BM_TrashAndRestore)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);

void BM_QueuedMoves(benchmark::State& state) {
    OpenLibrary library;
    if (!library.ready()) {
        state.SkipWithError("the library did not open");
        return;
    }
    tl::LibraryHost& host = library.host();
    // Tells where the items are now. The targets alternate Moved, Pixel, Moved, Pixel, so an even
    // number of iterations, like the 4 set below, ends with the items back in Pixel.
    bool there = false;
    for (auto _ : state) {
        const QString target = there ? QStringLiteral("Pixel") : QStringLiteral("Moved");
        QElapsedTimer timer;
        timer.start();
        // A QCoro task starts running when it is called, not when it is awaited, so all the moves
        // are under way before the loop below waits for the first.
        std::vector<QCoro::Task<std::optional<tl::MoveReport>>> moves;
        for (int n = 0; n < kQueuedMoves; ++n) {
            const QList<tl::ItemId> items{item(n)};
            moves.push_back(host.moveToFolder(items, target));
        }
        int moved = 0;
        // Tasks can only be moved, not copied. An empty result counts as a move that did not run.
        for (QCoro::Task<std::optional<tl::MoveReport>>& move : moves)
            moved += runTask(std::move(move), kNoLimit).has_value() ? 1 : 0;
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9 / kQueuedMoves);
        there = !there;
        if (moved != kQueuedMoves) {
            state.SkipWithError("a move did not run");
            break;
        }
    }
}
BENCHMARK(BM_QueuedMoves)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(4);

}  // namespace

int main(int argc, char** argv) { return tl::bench::runOverLibrary(argc, argv, &generate, libraryFolder); }
