// 256-pixel thumbnails of 12-megapixel JPEG photos: the host's thumbnail job beside vipsthumbnail over the
// same files in the same run, one file after the other on one thread each. Prints the ratio of their best
// times at the end.
#include "runner/media_thumbnail.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

constexpr int kPhotos = 8;
constexpr int kBox = 256;

// Both benchmarks share this state. The folder lives as long as the JPEG paths in files are used,
// and both best times start at the largest double so that the first measured run replaces them
// through std::min.
struct Photos {
    QTemporaryDir dir;
    QStringList files;
    double bestOwn = std::numeric_limits<double>::max();
    double bestVips = std::numeric_limits<double>::max();
};

// Builds the pictures on the first call and gives the same object on later ones, so both
// benchmarks read identical files.
Photos& photos() {
    static Photos made = [] {
        Photos set;
        // The fixed seed gives the same noise, and so the same pixels, in each run of the program.
        QRandomGenerator random(12);
        for (int index = 0; index < kPhotos; ++index) {
            // A smooth picture with fine noise, which costs a JPEG decoder about what a photo does.
            QImage image(4000, 3000, QImage::Format_RGB32);
            for (int y = 0; y < image.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    const int noise = static_cast<int>(random.bounded(24));
                    // The mask wraps red and green into 0 to 255: at x = 3999 in picture 7 with
                    // noise 23, red is 249 + 140 + 23 = 412, which becomes 156. Blue peaks at 6998
                    // / 28 = 249 and needs no wrapping.
                    line[x] =
                        qRgb((x / 16 + index * 20 + noise) & 0xff, (y / 12 + noise) & 0xff, ((x + y) / 28) & 0xff);
                }
            }
            const QString file = set.dir.filePath(QStringLiteral("photo-%1.jpg").arg(index));
            image.save(file, "JPEG", 92);
            set.files.append(file);
        }
        return set;
    }();
    return made;
}

void ownThumbnails(benchmark::State& state) {
    Photos& set = photos();
    for (auto _ : state) {
        QTemporaryDir out;
        QElapsedTimer timer;
        timer.start();
        for (const QString& file : set.files) {
            const tl::ResultCode code = tl::makeThumbnail(
                file, out.filePath(QFileInfo(file).completeBaseName() + QStringLiteral(".jpg")), kBox);
            if (code != tl::kResultOk) state.SkipWithError("thumbnail failed");
        }
        // The time is taken before out is destroyed, so deleting the thumbnails does not count
        // towards the best time.
        set.bestOwn = std::min(set.bestOwn, timer.nsecsElapsed() / 1e9);
    }
}

void vipsThumbnails(benchmark::State& state) {
    Photos& set = photos();
    for (auto _ : state) {
        QTemporaryDir out;
        QProcess vips;
        // setProcessEnvironment replaces the child's whole environment, so the system's is copied
        // first and one variable added.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VIPS_CONCURRENCY"), QStringLiteral("1"));
        vips.setProcessEnvironment(environment);
        QElapsedTimer timer;
        timer.start();
        // One process takes all the files, so its start-up is paid once and is part of the
        // measured time. The tool puts each input's base name in place of %s.
        vips.start(QStringLiteral("vipsthumbnail"),
                   QStringList{QStringLiteral("-s"), QString::number(kBox), QStringLiteral("-o"),
                               out.filePath(QStringLiteral("%s.jpg[Q=85]"))}
                       << set.files);
        // -1 waits without a time limit; a program that could not be started also ends up here as
        // a failure.
        if (!vips.waitForFinished(-1) || vips.exitCode() != 0) state.SkipWithError("vipsthumbnail failed");
        set.bestVips = std::min(set.bestVips, timer.nsecsElapsed() / 1e9);
    }
}

BENCHMARK(ownThumbnails)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(vipsThumbnails)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Makes the pictures before any benchmark runs, which keeps their encoding out of the first
    // measurement.
    photos();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Photos& set = photos();
    // A ratio below 1 means the own job was faster: 0.8 s against 1.0 s prints 0.80.
    std::printf("%d photos of 4000x3000 at %d px: own %.3f s, vipsthumbnail %.3f s, ratio %.2f\n", kPhotos, kBox,
                set.bestOwn, set.bestVips, set.bestOwn / set.bestVips);
    return 0;
}
