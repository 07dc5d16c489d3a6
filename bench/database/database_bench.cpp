// Single-row writes and reads through a database's worker, beside the same statements run directly on a
// connection of the calling thread: the difference is what the worker costs per job.
#include "app/database/library_database.h"
#include "app/database/library_tables.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

namespace {

using tl::DatabaseConnection;
using tl::LibrarySettingsCompanion;
using tl::LibrarySettingsTable;

const QString kWhereKey = QStringLiteral("WHERE \"key\" = ?");

LibrarySettingsCompanion setting(qint64 n) {
    return LibrarySettingsCompanion::insert({.key = QStringLiteral("counter"), .value = QString::number(n)});
}

// Runs the event loop until the task has finished and gives its value.
template <typename T>
T await(QCoro::Task<T> task) {
    std::optional<T> value;
    // The closure must outlive the coroutine, which reaches its captures through it.
    auto wrapper = [&]() -> QCoro::Task<void> { value.emplace(co_await std::move(task)); };
    auto running = wrapper();
    while (!value) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return std::move(*value);
}

struct Library {
    Library() {
        QDir().mkpath(dir.filePath(QStringLiteral(".tessaline")));
        file = tl::LibraryDatabase::databaseFile(dir.path());
        DatabaseConnection(file, tl::LibraryDatabase::schema()).open();
    }
    QTemporaryDir dir;
    QString file;
};

void BM_WriteThroughWorker(benchmark::State& state) {
    Library library;
    tl::LibraryDatabase database(library.file);
    qint64 n = 0;
    for (auto _ : state)
        await(database.write([row = setting(++n)](DatabaseConnection& connection) {
            connection.upsert(row);
            return true;
        }));
    await(database.close().then([] { return true; }));
}
BENCHMARK(BM_WriteThroughWorker)->UseRealTime();

void BM_WriteDirect(benchmark::State& state) {
    Library library;
    DatabaseConnection connection(library.file, tl::LibraryDatabase::schema());
    connection.open();
    qint64 n = 0;
    for (auto _ : state) connection.upsert(setting(++n));
}
BENCHMARK(BM_WriteDirect)->UseRealTime();

void BM_ReadThroughWorker(benchmark::State& state) {
    Library library;
    tl::LibraryDatabase database(library.file);
    await(database.write([](DatabaseConnection& connection) {
        connection.upsert(setting(1));
        return true;
    }));
    for (auto _ : state)
        benchmark::DoNotOptimize(await(database.read([](DatabaseConnection& connection) {
            return connection.selectOne<LibrarySettingsTable>(kWhereKey, {QStringLiteral("counter")});
        })));
    await(database.close().then([] { return true; }));
}
BENCHMARK(BM_ReadThroughWorker)->UseRealTime();

void BM_ReadDirect(benchmark::State& state) {
    Library library;
    DatabaseConnection connection(library.file, tl::LibraryDatabase::schema());
    connection.open();
    connection.upsert(setting(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(connection.selectOne<LibrarySettingsTable>(kWhereKey, {QStringLiteral("counter")}));
}
BENCHMARK(BM_ReadDirect)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The opening records go to a log of this run, not to the user's.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
