// Import throughput: 1 GiB of photos (256 files of 4 MiB) imported into an empty library, beside `cp` of the
// same files to another folder of the same file system in the same run. The import reads every file twice
// and its copy once more, and flushes each copy to disk; `cp` then `sync` shows what the flush costs alone.
#include "app/core/view_model/view_model_binding.h"
#include "app/database/store/library_store.h"
#include "app/library/library_host.h"
#include "bench/library/random_photos.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using tl::test::runTask;

// Times an import through the library host, then two plain copies of the same folder. main writes
// the source photos once into the folder that `work` points at, and each benchmark only reads
// them. Each iteration first clears its target and runs `sync` with the timer paused, so neither
// the clearing nor data still waiting to be written from earlier work is counted. An import that
// falls short of kFiles ends its benchmark with an error instead of a time.
constexpr int kFiles = 256;
constexpr qint64 kFileBytes = 4 << 20;
constexpr qint64 kTotalBytes = kFiles * kFileBytes;

QTemporaryDir* work = nullptr;

QString sourceFolder() { return work->filePath(QStringLiteral("photos")); }

// True only for exit code 0; a program that cannot start or crashes gives a negative code and so
// false.
bool run(const QString& program, const QStringList& arguments) { return QProcess::execute(program, arguments) == 0; }

void BM_Import(benchmark::State& state) {
    const QString library = work->filePath(QStringLiteral("library"));
    const std::shared_ptr<tl::AppDatabase> app = tl::AppDatabase::create();
    tl::LibraryPlatform platform;
    // Answers with the library folder at once, so choosing a folder needs nobody at a screen.
    platform.pickFolder = [library]() -> QCoro::Task<std::optional<QString>> {
        co_return std::optional<QString>(library);
    };
    for (auto _ : state) {
        state.PauseTiming();
        QDir(library).removeRecursively();
        QDir().mkpath(library);
        run(QStringLiteral("sync"), {});
        tl::ViewModelBinding binding(nullptr);
        tl::LibraryHost* host =
            binding.read(tl::LibraryHost::spec([&] { return std::make_unique<tl::LibraryHost>(app, platform); }));
        runTask(host->chooseFolder(tl::LibraryLayout::albums));
        state.ResumeTiming();
        const std::optional<tl::ImportReport> report = runTask(host->importFolders({sourceFolder()}), 600000);
        state.PauseTiming();
        if (!report || report->imported != kFiles) {
            state.SkipWithError("not every photo was imported");
            break;
        }
        // Held weakly, so that this pointer does not itself keep the store alive. The wait below
        // lets the old store go before the next iteration deletes its folder.
        std::weak_ptr<tl::LibraryStore> store = host->store();
        binding.dispose();
        tl::test::processEventsUntil([&] { return store.expired(); });
        // The next iteration begins with PauseTiming, which needs a running timer.
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kTotalBytes);
    runTask(app->close());
}
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void copyWithCp(benchmark::State& state, bool thenSync) {
    const QString target = work->filePath(QStringLiteral("copied"));
    for (auto _ : state) {
        state.PauseTiming();
        // The target must not exist: `cp -r` into an existing folder would put the files in
        // copied/photos instead.
        QDir(target).removeRecursively();
        run(QStringLiteral("sync"), {});
        state.ResumeTiming();
        // The flush runs only when asked for and only after a successful copy; `-f` flushes the
        // file system that holds the target.
        if (!run(QStringLiteral("cp"), {QStringLiteral("-r"), sourceFolder(), target}) ||
            (thenSync && !run(QStringLiteral("sync"), {QStringLiteral("-f"), target}))) {
            state.SkipWithError("cp failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

void BM_Cp(benchmark::State& state) { copyWithCp(state, false); }
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CpThenSync(benchmark::State& state) { copyWithCp(state, true); }
BENCHMARK(BM_CpThenSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Settings go to a folder of their own, never the user's.
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir folder;
    // The folder lives until main returns, so the pointer holds for the whole run.
    work = &folder;
    tl::bench::writeRandomPhotos(sourceFolder(), kFiles, kFileBytes);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
