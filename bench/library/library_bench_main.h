#pragma once

#include <QCoreApplication>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace tl::bench {

// The main() of a benchmark program over one library: `generate` fills a temporary folder, which `libraryFolder`
// points at while the benchmarks run.
inline int runOverLibrary(int argc, char** argv, void (*generate)(const QString& root), QTemporaryDir*& libraryFolder) {
    QCoreApplication app(argc, argv);
    // Settings go to a folder of their own, never the user's.
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir folder;
    generate(folder.path());
    libraryFolder = &folder;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    libraryFolder = nullptr;
    return 0;
}

}  // namespace tl::bench
