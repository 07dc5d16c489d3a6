// Records per second that AppLog gets into the file, beside a raw buffered write of the same bytes.
#include "app/core/app_log.h"
#include "app/core/log_file_sink.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <thread>

namespace {

tl::LogRecord sampleRecord() {
    return tl::AppLog::makeRecord(tl::LogLevel::info, QStringLiteral("backup"), QStringLiteral("stored"),
                                  {{QStringLiteral("device"), QStringLiteral("3f2a9c1e")},
                                   {QStringLiteral("path"), QStringLiteral("Phone/2024/20240301_101530_ab12cd34.JPG")},
                                   {QStringLiteral("bytes"), 4194304}});
}

// Drives the event loop from plain code until the sink's flush has ended. The named closure has to
// outlive the coroutine, which reaches `sink` and `done` through it.
void waitIdle(tl::LogFileSink& sink) {
    bool done = false;
    auto wait = [&]() -> QCoro::Task<void> {
        co_await sink.waitForFlush();
        done = true;
    };
    auto task = wait();
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Each iteration adds a batch and waits for its flush, so the measured time includes the writing
// and not just the queueing. With a batch of 1000, 10 iterations count as 10,000 items.
void BM_AppLogToFile(benchmark::State& state) {
    QTemporaryDir dir;
    // Declared after `dir`, so the sink is destroyed before its folder is removed.
    tl::LogFileSink sink([&dir] { return dir.path(); });
    const int batch = int(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) sink.add(sampleRecord());
        waitIdle(sink);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
// Rates use wall-clock time, because time spent waiting for the flush does not show up as CPU
// time.
BENCHMARK(BM_AppLogToFile)->Arg(1000)->UseRealTime();

void BM_RawBufferedWrite(benchmark::State& state) {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("raw.jsonl")));
    file.open(QIODevice::WriteOnly | QIODevice::Append);
    const int batch = int(state.range(0));
    for (auto _ : state) {
        // Builds and serializes a record per line as well, so that this cost is part of the
        // baseline.
        for (int i = 0; i < batch; ++i) file.write(sampleRecord().toJsonLine() + '\n');
        file.flush();
        // Empties the file at the sink's size limit, which bounds its growth over many iterations;
        // append mode puts the next write at the new end.
        if (file.size() >= tl::LogFileSink::kSizeLimit) file.resize(0);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_RawBufferedWrite)->Arg(1000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
