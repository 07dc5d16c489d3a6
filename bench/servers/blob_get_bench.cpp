// A 1 GiB library file downloaded over TLS on 127.0.0.1: the blob responder on our HTTP core beside nginx
// (Debian's package) serving the same file over TLS in the same run; MB/s is the bytes_per_second counter. Then
// 100 clients at once each ask a range of it (1, 8, 32 or 64 MiB, the argument), from both servers; the counter
// rss_growth_MiB is how far the resident memory of this process (server and clients) rose above what it was
// before the requests while they ran, which must not grow with the size of the ranges.
#include "app/database/library_database.h"
#include "app/database/library_tables.h"
#include "app/database/resource_kind.h"
#include "app/database/store/library_store.h"
#include "app/servers/blobs/library_blob.h"
#include "app/servers/http/api_router.h"
#include "app/servers/http/http_server.h"
#include "bench/servers/bench_support.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using tl::bench::TlsClient;

constexpr qint64 kFileSize = 1024LL * 1024 * 1024;
constexpr int kConcurrent = 100;
// The index names the file by this digest; the responder does not read the content to check it.
const QString kDigest = QStringLiteral("5ca1ab1e").repeated(8);

// The library with the 1 GiB file, made once for the run.
struct Library {
    QTemporaryDir dir;
    std::shared_ptr<tl::LibraryDatabase> database;
    std::shared_ptr<tl::LibraryStore> store;

    Library() {
        QDir(dir.path()).mkpath(QStringLiteral(".tessaline"));
        QDir(dir.path()).mkpath(QStringLiteral("P"));
        QFile file(dir.filePath(QStringLiteral("P/big.mov")));
        file.open(QIODevice::WriteOnly);
        // Random bytes, each MiB told apart by its first eight.
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        for (qint64 written = 0; written < kFileSize; written += block.size()) {
            std::memcpy(block.data(), &written, sizeof written);
            file.write(block);
        }
        file.close();
        database = std::make_shared<tl::LibraryDatabase>(tl::LibraryDatabase::databaseFile(dir.path()));
        store = std::make_shared<tl::LibraryStore>(dir.path(), database);
        tl::test::runTask(database->write([](tl::DatabaseConnection& connection) {
            connection.insert(
                tl::LibraryResourcesCompanion::insert({.deviceId = QStringLiteral("phone"),
                                                       .assetId = QStringLiteral("a1"),
                                                       .kind = tl::dbName(tl::ResourceKind::video),
                                                       .modifiedAt = tl::DateTime::fromLocal(2024, 1, 1),
                                                       .takenAt = tl::DateTime::fromLocal(2024, 1, 1),
                                                       .mediaType = QStringLiteral("video"),
                                                       .path = QStringLiteral("P/big.mov"),
                                                       .size = kFileSize,
                                                       .sha256 = kDigest,
                                                       .committedAt = tl::DateTime::fromLocal(2024, 1, 1)}));
        }));
        // nginx serves the same file under the same path.
        QDir(dir.path()).mkpath(QStringLiteral("v1/blobs"));
        QFile::link(dir.filePath(QStringLiteral("P/big.mov")), dir.filePath(QStringLiteral("v1/blobs/") + kDigest));
    }
};

Library& library() {
    static Library made;
    return made;
}

// Our server: the blob route alone, without the phone server's token check.
struct OurServer {
    tl::ApiRouter router{tl::ApiRouter::Kind::phone,
                         {{QStringLiteral("GET"), QStringLiteral("/v1/blobs/"), tl::ApiRoute::Match::prefix,
                           [](tl::HttpRequest& request) -> QCoro::Task<std::optional<tl::Json>> {
                               QCoro::Task<void> serving =
                                   tl::serveLibraryBlob(request, library().store, request.path().mid(10));
                               co_await std::move(serving);
                               co_return std::nullopt;
                           }}}};
    std::unique_ptr<tl::HttpServer> server =
        tl::HttpServer::bindAnyAddress(0, tl::bench::benchIdentity().securityContext());

    OurServer() {
        server->listen([this](std::shared_ptr<tl::HttpRequest> request) { return router.handle(std::move(request)); },
                       {});
    }
};

QString nginxDirectives() { return QStringLiteral("root %1;").arg(library().dir.path()); }

// Downloads the blob, or one range of it; gives the bytes received.
qint64 download(quint16 port, const std::string& range = {}) {
    TlsClient client(port);
    client.write("GET /v1/blobs/" + kDigest.toStdString() + " HTTP/1.1\r\nhost: 127.0.0.1\r\n" +
                 (range.empty() ? std::string() : "range: bytes=" + range + "\r\n") + "\r\n");
    const TlsClient::Head head = client.readHead();
    if (head.status != (range.empty() ? 200 : 206)) throw std::runtime_error("status " + std::to_string(head.status));
    return client.skipBody(head);
}

void downloadWhole(benchmark::State& state, quint16 port) {
    for (auto _ : state)
        tl::bench::runClient(state, [port] {
            if (download(port) != kFileSize) throw std::runtime_error("short");
        });
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

// 100 clients at once, each asking its own range; the peak resident memory is sampled while they run.
void concurrentRanges(benchmark::State& state, quint16 port) {
    const qint64 rangeSize = state.range(0) * 1024 * 1024;
    const qint64 baseline = tl::bench::residentBytes();
    std::atomic<qint64> peak = baseline;
    std::atomic<bool> sampling = true;
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max(peak.load(), tl::bench::residentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (auto _ : state) {
        tl::bench::runClient(state, [port, rangeSize] {
            std::vector<std::thread> clients;
            std::atomic<int> failures = 0;
            for (int i = 0; i < kConcurrent; ++i) {
                const qint64 first = i * ((kFileSize - rangeSize) / (kConcurrent - 1));
                clients.emplace_back([&, first] {
                    pthread_setname_np(pthread_self(), "bench-client");
                    try {
                        if (download(port, std::to_string(first) + '-' + std::to_string(first + rangeSize - 1)) !=
                            rangeSize)
                            ++failures;
                    } catch (const std::exception&) {
                        ++failures;
                    }
                });
            }
            for (std::thread& client : clients) client.join();
            if (failures > 0) throw std::runtime_error(std::to_string(failures.load()) + " clients failed");
        });
    }
    sampling = false;
    sampler.join();
    state.SetBytesProcessed(state.iterations() * kConcurrent * rangeSize);
    state.counters["rss_growth_MiB"] = double(peak - baseline) / (1024 * 1024);
}

// The same client work against our server and against nginx.
template <void (*Run)(benchmark::State&, quint16)>
void againstOurs(benchmark::State& state) {
    OurServer ours;
    Run(state, ours.server->port());
}

template <void (*Run)(benchmark::State&, quint16)>
void againstNginx(benchmark::State& state) {
    tl::bench::NginxServer nginx(nginxDirectives());
    if (!nginx.isReady()) return state.SkipWithError(nginx.failure().c_str());
    Run(state, nginx.port());
}

BENCHMARK(againstOurs<downloadWhole>)
    ->Name("BM_BlobGet_Ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(againstNginx<downloadWhole>)
    ->Name("BM_BlobGet_Nginx")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(againstOurs<concurrentRanges>)
    ->Name("BM_ConcurrentRanges_Ours")
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(againstNginx<concurrentRanges>)
    ->Name("BM_ConcurrentRanges_Nginx")
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Made before any server runs: making it runs the event loop, which must not serve requests that need it.
    library();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    library().store.reset();
    tl::test::runTask(library().database->close());
    return 0;
}
