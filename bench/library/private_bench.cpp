// The private space's costs: one password check (a PBKDF2-HMAC-SHA256 derivation of 100000 rounds) beside the
// `openssl kdf` command doing the same, and hiding 512 MiB of photos (128 files of 4 MiB) beside `cp`, `sync`
// and `sha256sum` of the same files, which is what a move does to each file: a copy, flushed, then read again.
#include "app/core/utilities.h"
#include "app/database/library_database.h"
#include "app/database/library_tables.h"
#include "app/database/store/library_store.h"
#include "app/library_ops/password_record.h"
#include "app/library_ops/private_mover.h"
#include "bench/library/random_photos.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using tl::test::runTask;

// Sets two costs of the private space beside command line tools doing like work: deriving a key
// from a password, and moving photos in. main writes the photos once and keeps their digests,
// which makeLibrary needs for its rows. Hiding uses up the queue of moves, so a new library is
// built for each iteration, outside the timed part. The file benchmarks also flush earlier writes
// before their timer runs.
constexpr int kFiles = 128;
constexpr qint64 kFileBytes = 4 << 20;
constexpr qint64 kTotalBytes = kFiles * kFileBytes;

QTemporaryDir* work = nullptr;
// The digest of each generated photo.
QStringList* digests = nullptr;

QString sourceFolder() { return work->filePath(QStringLiteral("photos")); }

// Runs a program to its end, its output dropped.
bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // -1 waits without a limit, and the wait also fails when the program could not start. The exit
    // status is tested before the code because the code means nothing after a crash.
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A library whose phone folder holds the photos, every one of them queued to move into the private space.
void makeLibrary(const QString& library) {
    // Also makes sure there is no Pixel folder when `cp -r` runs; otherwise the photos would land
    // in Pixel/photos and the paths in the rows would not match.
    QDir(library).removeRecursively();
    QDir().mkpath(library + QStringLiteral("/.tessaline"));
    run(QStringLiteral("cp"), {QStringLiteral("-r"), sourceFolder(), library + QStringLiteral("/Pixel")});
    tl::DatabaseConnection connection(tl::LibraryDatabase::databaseFile(library), tl::LibraryDatabase::schema());
    connection.open();
    // One transaction for all 384 rows, three for each of the 128 photos, so that there is a
    // single commit.
    connection.transaction([&] {
        for (int n = 0; n < kFiles; ++n) {
            const QString asset = QStringLiteral("a%1").arg(n);
            connection.insert(
                tl::LibraryResourcesCompanion::insert({.deviceId = QStringLiteral("pixel"),
                                                       .assetId = asset,
                                                       .kind = tl::dbName(tl::ResourceKind::photo),
                                                       .modifiedAt = tl::DateTime::fromLocal(2024, 3, 9),
                                                       .takenAt = tl::DateTime::fromLocal(2024, 3, 9),
                                                       .mediaType = QStringLiteral("photo"),
                                                       .path = QStringLiteral("Pixel/") + tl::bench::randomPhotoName(n),
                                                       .size = kFileBytes,
                                                       .sha256 = digests->at(n),
                                                       .committedAt = tl::DateTime::fromLocal(2024, 3, 9)}));
            // Each photo needs both rows that follow: this one lists it as private, and the next
            // queues the move, with `inward` giving the direction. Both carry the device and asset
            // ids of the resource row above.
            connection.insert(tl::PrivateItemsCompanion::insert(
                {.deviceId = QStringLiteral("pixel"), .assetId = asset, .addedAt = tl::DateTime{}}));
            connection.insert(tl::PrivateMovesCompanion::insert(
                {.deviceId = QStringLiteral("pixel"), .assetId = asset, .inward = true}));
        }
    });
}

void BM_PasswordCheck(benchmark::State& state) {
    // Password, salt and rounds are the same as in BM_OpensslKdf, so both derive from equal input.
    // DoNotOptimize keeps the compiler from dropping a result that nobody reads.
    const QByteArray salt(16, 's');
    for (auto _ : state) benchmark::DoNotOptimize(tl::pbkdf2Sha256Now(QStringLiteral("correct horse"), salt, 100000));
}
BENCHMARK(BM_PasswordCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every iteration starts a process, so the time includes the start of openssl as well as the
// derivation. The key length of 32 bytes is one SHA-256 output, thus one PBKDF2 block; a longer
// key would need a second block and twice the rounds.
void BM_OpensslKdf(benchmark::State& state) {
    const QStringList arguments = {QStringLiteral("kdf"),
                                   QStringLiteral("-keylen"),
                                   QStringLiteral("32"),
                                   QStringLiteral("-kdfopt"),
                                   QStringLiteral("digest:SHA256"),
                                   QStringLiteral("-kdfopt"),
                                   QStringLiteral("pass:correct horse"),
                                   QStringLiteral("-kdfopt"),
                                   QStringLiteral("salt:ssssssssssssssss"),
                                   QStringLiteral("-kdfopt"),
                                   QStringLiteral("iter:100000"),
                                   QStringLiteral("PBKDF2")};
    for (auto _ : state) {
        if (!run(QStringLiteral("openssl"), arguments)) {
            state.SkipWithError("openssl kdf failed");
            break;
        }
    }
}
BENCHMARK(BM_OpensslKdf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HidePhotos(benchmark::State& state) {
    const QString library = work->filePath(QStringLiteral("library"));
    for (auto _ : state) {
        state.PauseTiming();
        makeLibrary(library);
        run(QStringLiteral("sync"), {});
        // Opened after makeLibrary has let go of its own connection, and before the timer resumes,
        // so only the mover's run is measured.
        auto database = std::make_shared<tl::LibraryDatabase>(tl::LibraryDatabase::databaseFile(library));
        auto store = std::make_shared<tl::LibraryStore>(library, database);
        state.ResumeTiming();
        const tl::PrivateMoveRun moved = runTask(tl::PrivateMover(store).run({}), 600000);
        state.PauseTiming();
        // Closed before the result is checked, so the failing path closes it as well, and before
        // the next iteration deletes the folder beneath it.
        runTask(database->close());
        // A run that moved fewer photos would look faster than it is, so it counts as a failure.
        if (moved.items != kFiles) {
            state.SkipWithError("not every photo was moved");
            break;
        }
        // Timing has to be running again when the loop comes round, since the next iteration
        // starts by pausing it.
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kTotalBytes);
}
BENCHMARK(BM_HidePhotos)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CpSyncSha256sum(benchmark::State& state) {
    const QString target = work->filePath(QStringLiteral("copied"));
    for (auto _ : state) {
        state.PauseTiming();
        QDir(target).removeRecursively();
        run(QStringLiteral("sync"), {});
        state.ResumeTiming();
        QStringList copies;
        // The copies are hashed, not the sources, as the file is read again after its flush in a
        // move. The target is a copy of the source folder itself, so the names are the same.
        for (int n = 0; n < kFiles; ++n) copies << target + QLatin1Char('/') + tl::bench::randomPhotoName(n);
        // Runs strictly in this order and stops at the first failure: copy, flush, then read.
        if (!run(QStringLiteral("cp"), {QStringLiteral("-r"), sourceFolder(), target}) ||
            !run(QStringLiteral("sync"), {QStringLiteral("-f"), target}) || !run(QStringLiteral("sha256sum"), copies)) {
            state.SkipWithError("the commands failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kTotalBytes);
}
BENCHMARK(BM_CpSyncSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir folder;
    work = &folder;
    // The list has to outlive the benchmarks, which reach it through `digests`; as a local of main
    // it does.
    QStringList generated = tl::bench::writeRandomPhotos(sourceFolder(), kFiles, kFileBytes);
    digests = &generated;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
