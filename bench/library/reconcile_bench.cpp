// Full reconcile passes: over a library of 100,000 indexed files that are all unchanged (no file is read),
// and over 10,000 new files of 1 MiB that the pass hashes and indexes, beside `sha256sum` over the same
// files in the same run.
#include "app/core/utilities.h"
#include "app/database/database_connection.h"
#include "app/database/library_tables.h"
#include "app/database/store/library_store.h"
#include "app/library/library_reconciler.h"
#include "app/library_layout/library_files.h"
#include "app/library_layout/library_folder.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace std::chrono_literals;
using tl::test::runTask;

// Times full reconcile passes over two generated libraries, one whose index already matches its
// files and one whose files are all new. Both go through fullPass, which opens the library, runs
// one pass, closes the database and checks the outcome. The unchanged library is used again as it
// is, while the new one has its index deleted before each pass. `sha256sum` over the new files
// gives the time to compare with, and it has to run before the pass that hashes them.
constexpr int kIndexedFiles = 100000;
constexpr int kFilesPerFolder = 1000;
constexpr int kNewFiles = 10000;
constexpr qint64 kNewFileBytes = 1 << 20;
constexpr int kNoLimit = 3600 * 1000;

QTemporaryDir* work = nullptr;

QString indexedLibrary() { return work->filePath(QStringLiteral("indexed")); }
QString newFilesLibrary() { return work->filePath(QStringLiteral("new")); }

// Ends the program on a failed or short write, since a library with missing or cut files would
// give meaningless times.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// 100,000 small photos in folders of 1,000, each with its row, written in one transaction.
void generateIndexed() {
    const QString root = indexedLibrary();
    QDir().mkpath(root + QStringLiteral("/.tessaline"));
    tl::DatabaseConnection connection(tl::LibraryDatabase::databaseFile(root), tl::LibraryDatabase::schema());
    connection.open();
    const tl::DateTime taken = tl::DateTime::fromLocal(2020, 1, 1);
    // Without the one transaction, each of the 100,000 rows would be a commit of its own.
    connection.transaction([&] {
        for (int n = 0; n < kIndexedFiles; ++n) {
            // Integer division picks the folder: n = 12345 goes into Pixel/012, which is made when
            // n = 12000 comes up.
            const QString folder = QStringLiteral("Pixel/%1").arg(n / kFilesPerFolder, 3, 10, QLatin1Char('0'));
            if (n % kFilesPerFolder == 0) QDir().mkpath(root + u'/' + folder);
            const QString asset = QStringLiteral("asset-%1").arg(n);
            const QString path = folder + u'/' + tl::canonicalStem(asset, taken.addSeconds(n)) + QStringLiteral(".JPG");
            // The content is just the asset id, which keeps the files tiny. The row's size and
            // digest come from these same bytes, so the index agrees with what is on disk.
            const QByteArray bytes = asset.toUtf8();
            writeFile(root + u'/' + path, bytes);
            connection.insert(tl::LibraryResourcesCompanion::insert({.deviceId = QStringLiteral("phone"),
                                                                     .assetId = asset,
                                                                     .kind = tl::dbName(tl::ResourceKind::photo),
                                                                     .modifiedAt = taken,
                                                                     .takenAt = taken,
                                                                     .mediaType = QStringLiteral("photo"),
                                                                     .path = path,
                                                                     .size = bytes.size(),
                                                                     .sha256 = tl::sha256Hex(bytes),
                                                                     .committedAt = taken}));
        }
    });
}

// 10,000 photos of 1 MiB of random bytes in folders of 1,000, in a library with an empty index.
void generateNewFiles() {
    const QString root = newFilesLibrary();
    QDir().mkpath(root + QStringLiteral("/.tessaline"));
    // A fixed seed gives the same bytes in every run; the generator carries on from file to file,
    // so the files differ from each other.
    QRandomGenerator random(42);
    QByteArray bytes(kNewFileBytes, Qt::Uninitialized);
    for (int n = 0; n < kNewFiles; ++n) {
        // For n = 1234 the file is Camera/01/IMG_01234.JPG. BM_Sha256sum builds the same names by
        // itself, so a change here has to be made there too.
        const QString folder = root + QStringLiteral("/Camera/%1").arg(n / kFilesPerFolder, 2, 10, QLatin1Char('0'));
        if (n % kFilesPerFolder == 0) QDir().mkpath(folder);
        // Fills whole 32-bit numbers, 262,144 of them for 1 MiB. A size that is not a multiple of
        // 4 would leave its last bytes unset.
        random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        writeFile(folder + QStringLiteral("/IMG_%1.JPG").arg(n, 5, 10, QLatin1Char('0')), bytes);
    }
}

// One full pass over the library; false when it did not end as expected.
bool fullPass(const QString& root, int expectIndexed) {
    // Each pass gets a newly opened database and store, so nothing held in memory by an earlier
    // pass helps it; opening and closing are part of the measured time.
    auto database = std::make_shared<tl::LibraryDatabase>(tl::LibraryDatabase::databaseFile(root));
    auto store = std::make_shared<tl::LibraryStore>(root, database);
    tl::LibraryReconciler reconciler(store, 0ms, tl::systemTime(), {});
    const tl::ReconcileResult result = runTask(reconciler.pass(std::nullopt), kNoLimit);
    // Closed before returning, because BM_FullPassNewFiles deletes the database file ahead of its
    // next pass.
    runTask(database->close());
    // When nothing is expected to be indexed, the counters must be empty as well. This catches a
    // pass that did needless work on unchanged files and still reported 0 indexed.
    const bool nothingRead = expectIndexed > 0 || reconciler.counters().empty();
    return result.indexed == expectIndexed && result.missingTotal == 0 && nothingRead;
}

void BM_FullPassUnchanged(benchmark::State& state) {
    for (auto _ : state) {
        if (!fullPass(indexedLibrary(), 0)) {
            state.SkipWithError("the unchanged library was not found unchanged");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kIndexedFiles);
}
BENCHMARK(BM_FullPassUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// sha256sum first, so that both read the files from the page cache.
void BM_Sha256sum(benchmark::State& state) {
    // Paths are relative to the working directory set below, which keeps the command line short:
    // 10,000 names of 23 characters make about 240 kB.
    QStringList files;
    for (int n = 0; n < kNewFiles; ++n)
        files << QStringLiteral("Camera/%1/IMG_%2.JPG")
                     .arg(n / kFilesPerFolder, 2, 10, QLatin1Char('0'))
                     .arg(n, 5, 10, QLatin1Char('0'));
    for (auto _ : state) {
        QProcess process;
        process.setWorkingDirectory(newFilesLibrary());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral("sha256sum"), files);
        // The wait has no limit; it gives false if the program did not start.
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            state.SkipWithError("sha256sum failed");
            break;
        }
    }
    // iterations() is a 64-bit number, so the product is too; one iteration alone is
    // 10,485,760,000 bytes, more than an int holds.
    state.SetBytesProcessed(state.iterations() * kNewFiles * kNewFileBytes);
}
// Benchmarks run in the order they are registered, so this line has to stay above the one for
// BM_FullPassNewFiles.
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FullPassNewFiles(benchmark::State& state) {
    const QString index = tl::LibraryDatabase::databaseFile(newFilesLibrary());
    for (auto _ : state) {
        state.PauseTiming();
        // Without its index the library counts as new again, so every pass has all 10,000 files to
        // hash. On the first iteration there is no index yet, and the failed removal does not
        // matter.
        QFile::remove(index);
        state.ResumeTiming();
        if (!fullPass(newFilesLibrary(), kNewFiles)) {
            state.SkipWithError("not every new file was indexed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kNewFiles * kNewFileBytes);
}
BENCHMARK(BM_FullPassNewFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir folder;
    work = &folder;
    // Both libraries are written before the benchmark arguments are read, so a filter that picks
    // one benchmark still waits for both.
    generateIndexed();
    generateNewFiles();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
