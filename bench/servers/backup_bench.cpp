// Phone backups over TLS on 127.0.0.1 through the phone server into a real library, in one run:
// - a 1 GiB file sent in chunks of 8 MiB, verified and placed (plan, 128 PUTs, commit), beside nginx taking the
//   same 128 PUTs; both on the disk's temporary folder ("disk") and on /dev/shm ("memory"), where flushing
//   costs nothing, so the two show what the disk and what the server costs;
// - 10,000 photos of 100 KB each planned in pages of 200, sent and committed one by one: the seconds of the
//   first and of the last 1,000 (which must not grow);
// - the peak resident memory of the program while a 4 GiB file arrives and is committed.
// One client thread with OpenSSL on one kept-alive connection; MB/s is the bytes_per_second counter.
#include "app/core/sha256_digest.h"
#include "app/core/utilities.h"
#include "app/core/view_model/view_model_binding.h"
#include "app/database/store/library_path.h"
#include "app/database/store/library_store.h"
#include "app/database/store/library_store_settings.h"
#include "app/servers/phone/phone_api.h"
#include "bench/servers/bench_support.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using tl::Json;
using tl::bench::TlsClient;
using tl::test::runTask;

constexpr qint64 kChunk = 8 << 20;
constexpr qint64 kLargeFile = 1LL << 30;
constexpr qint64 kHugeFile = 4LL << 30;
constexpr int kSmallFiles = 10000;
constexpr qint64 kSmallFile = 100000;
constexpr int kPage = 200;

// Random bytes that every file of a benchmark repeats.
std::string randomBlock(qint64 size, quint32 seed) {
    std::string block(std::size_t(size), '\0');
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    return block;
}

// The SHA-256 of `size` bytes of `block` repeated.
QString repeatedSha256(const std::string& block, qint64 size) {
    tl::Sha256Digest digest;
    for (qint64 done = 0; done < size; done += qint64(block.size()))
        digest.add(QByteArrayView(block.data(), std::min<qint64>(size - done, qint64(block.size()))));
    return digest.hex();
}

// The folder a benchmark's files go to: 0 the disk's temporary folder, 1 memory.
QString baseFolder(const benchmark::State& state) {
    return state.range(0) == 0 ? QDir::tempPath() : QStringLiteral("/dev/shm");
}

// A library with the phone server in front of it and one paired phone.
class BackupServer {
public:
    explicit BackupServer(const QString& base) : folder_(base + QStringLiteral("/backup-bench-XXXXXX")) {
        QDir(root()).mkpath(tl::kMetadataFolderName);
        database_ = std::make_shared<tl::LibraryDatabase>(tl::LibraryDatabase::databaseFile(root()));
        store_ = std::make_shared<tl::LibraryStore>(root(), database_);
        runTask(store_->settings().writeLayout(tl::LibraryLayout::byDate));
        repository_ = binding_.read(
            tl::PairedDeviceRepository::spec([this] { return std::make_unique<tl::PairedDeviceRepository>(app_); }));
        token_ = tl::randomToken();
        runTask(repository_->save(tl::PairedPhone{QStringLiteral("bench-phone"), QStringLiteral("Bench"),
                                                  QStringLiteral("Pixel 8"), tl::tokenHash(token_),
                                                  tl::DateTime::now(), std::nullopt, std::nullopt}));
        tl::PhoneApiHooks hooks;
        hooks.identity = std::make_shared<const tl::DesktopIdentity>(tl::bench::benchIdentity());
        hooks.desktopName = [] { return QStringLiteral("Bench"); };
        hooks.repository = repository_;
        hooks.library = [store = store_] { return store; };
        api_ = tl::PhoneApi::create(std::move(hooks));
        port_ = api_->listen(0);
    }
    ~BackupServer() {
        api_->close();
        api_.reset();
        store_.reset();
        runTask(database_->close());
        binding_.dispose();
        runTask(app_->close());
    }

    QString root() const { return folder_.filePath(QStringLiteral("library")); }
    quint16 port() const { return port_; }
    std::string authorization() const { return "authorization: Bearer " + token_.toStdString() + "\r\n"; }

private:
    QTemporaryDir folder_;
    std::shared_ptr<tl::AppDatabase> app_ = tl::AppDatabase::create();
    tl::ViewModelBinding binding_{nullptr};
    tl::PairedDeviceRepository* repository_ = nullptr;
    std::shared_ptr<tl::LibraryDatabase> database_;
    std::shared_ptr<tl::LibraryStore> store_;
    std::shared_ptr<tl::PhoneApi> api_;
    QString token_;
    quint16 port_ = 0;
};

// Writes `size` bytes of `block` repeated.
void writeRepeated(TlsClient& client, const std::string& block, qint64 size) {
    constexpr qint64 kWrite = 256 * 1024;
    for (qint64 sent = 0; sent < size;) {
        const qint64 at = sent % qint64(block.size());
        const qint64 part = std::min({kWrite, size - sent, qint64(block.size()) - at});
        client.write(block.data() + at, int(part));
        sent += part;
    }
}

// The phone's side of one backup on one connection.
class BenchPhone {
public:
    explicit BenchPhone(const BackupServer& server) : client_(server.port()), authorization_(server.authorization()) {}

    // Plans photos of `size` bytes each; gives the upload id of each.
    std::vector<std::string> plan(const std::vector<std::string>& assetIds, qint64 size) {
        Json assets = Json::array();
        for (const std::string& assetId : assetIds)
            assets.push_back(Json{{"asset_id", assetId},
                                  {"taken_at", "2024-03-09T14:25:01Z"},
                                  {"modified_at", "2024-03-09T14:25:01Z"},
                                  {"media_type", "photo"},
                                  {"resources", Json::array({Json{{"kind", "photo"},
                                                                  {"original_filename", "IMG_" + assetId + ".JPG"},
                                                                  {"size", size}}})}});
        const Json answer = call("POST", "/v1/backup/plan", tl::jsonBytes(Json{{"assets", assets}}).toStdString());
        std::vector<std::string> ids;
        for (const Json& asset : answer["assets"]) ids.push_back(asset["resources"][0]["upload_id"].get<std::string>());
        return ids;
    }
    // Sends `size` bytes of `block` repeated in chunks of 8 MiB, then commits them; gives the library path.
    std::string send(const std::string& uploadId, const std::string& block, qint64 size, const QString& sha256) {
        for (qint64 offset = 0; offset < size; offset += kChunk)
            call("PUT", "/v1/uploads/" + uploadId + "?offset=" + std::to_string(offset), block,
                 std::min(kChunk, size - offset));
        const Json answer = call("POST", "/v1/uploads/" + uploadId + "/commit",
                                 tl::jsonBytes(Json{{"sha256", sha256.toStdString()}, {"size", size}}).toStdString());
        return answer["path"].get<std::string>();
    }

private:
    Json call(const std::string& method, const std::string& target, const std::string& body, qint64 size = -1) {
        const qint64 length = size < 0 ? qint64(body.size()) : size;
        client_.write(method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\n" + authorization_ +
                      "content-length: " + std::to_string(length) + "\r\n\r\n");
        writeRepeated(client_, body, length);
        const TlsClient::Head head = client_.readHead();
        const std::string answer = client_.readBody(head);
        if (head.status != 200) throw std::runtime_error(method + " " + target + ": " + answer);
        return Json::parse(answer);
    }

    TlsClient client_;
    std::string authorization_;
};

// The peak resident memory of this process since the last reset, in bytes; resets it afterwards.
qint64 takePeakResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    qint64 peak = 0;
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:")) peak = line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    if (reset.open(QIODevice::WriteOnly)) reset.write("5");
    return peak;
}

void BM_Backup1GiB_Ours(benchmark::State& state) {
    std::string block = randomBlock(kChunk, 1);
    BackupServer server(baseFolder(state));
    int run = 0;
    for (auto _ : state) {
        // Every run a file of its own, so that each is placed rather than found a copy of the one before.
        state.PauseTiming();
        const std::string assetId = "large-" + std::to_string(run);
        std::memcpy(block.data(), &run, sizeof run);
        ++run;
        const QString sha256 = repeatedSha256(block, kLargeFile);
        state.ResumeTiming();
        std::string placed;
        tl::bench::runClient(state, [&] {
            BenchPhone phone(server);
            placed = phone.send(phone.plan({assetId}, kLargeFile).front(), block, kLargeFile, sha256);
        });
        // As nginx overwrites its files, so that both hold the same space at the end of each run.
        state.PauseTiming();
        QFile::remove(QDir(server.root()).filePath(QString::fromStdString(placed)));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kLargeFile);
}

void BM_Put1GiB_Nginx(benchmark::State& state) {
    const std::string block = randomBlock(kChunk, 1);
    QTemporaryDir folder(baseFolder(state) + QStringLiteral("/nginx-bench-XXXXXX"));
    QDir(folder.path()).mkpath(QStringLiteral("upload"));
    QDir(folder.path()).mkpath(QStringLiteral("body"));
    // Bodies are received and kept on the same file system as ours.
    tl::bench::NginxServer nginx(QStringLiteral("root %1; client_body_temp_path %1/body; client_max_body_size 0;\n"
                                                "    client_body_buffer_size 256k; location /upload/ { dav_methods PUT; }")
                                     .arg(folder.path()));
    if (!nginx.isReady()) {
        state.SkipWithError(nginx.failure().c_str());
        return;
    }
    for (auto _ : state) {
        tl::bench::runClient(state, [&] {
            TlsClient client(nginx.port());
            for (qint64 chunk = 0; chunk < kLargeFile / kChunk; ++chunk) {
                client.write("PUT /upload/" + std::to_string(chunk) + " HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-length: " +
                             std::to_string(kChunk) + "\r\n\r\n");
                writeRepeated(client, block, kChunk);
                const TlsClient::Head head = client.readHead();
                client.skipBody(head);
                if (head.status != 201 && head.status != 204)
                    throw std::runtime_error("refused: " + std::to_string(head.status));
            }
        });
    }
    state.SetBytesProcessed(state.iterations() * kLargeFile);
}

void BM_Backup10000Photos(benchmark::State& state) {
    const std::string block = randomBlock(kSmallFile, 2);
    BackupServer server(baseFolder(state));
    std::vector<double> perThousand;
    for (auto _ : state) {
        tl::bench::runClient(state, [&] {
            BenchPhone phone(server);
            QElapsedTimer stopwatch;
            stopwatch.start();
            for (int page = 0; page < kSmallFiles / kPage; ++page) {
                std::vector<std::string> assetIds;
                for (int i = 0; i < kPage; ++i) assetIds.push_back("photo-" + std::to_string(page * kPage + i));
                const std::vector<std::string> ids = phone.plan(assetIds, kSmallFile);
                for (int i = 0; i < kPage; ++i) {
                    // Every photo its own content, so that none is taken for a copy of another.
                    std::string photo = block;
                    const int number = page * kPage + i;
                    std::memcpy(photo.data(), &number, sizeof number);
                    phone.send(ids[std::size_t(i)], photo, kSmallFile,
                               tl::sha256Hex(QByteArray(photo.data(), qsizetype(photo.size()))));
                }
                if ((page + 1) * kPage % 1000 == 0) perThousand.push_back(double(stopwatch.restart()) / 1000);
            }
        });
    }
    if (perThousand.size() == kSmallFiles / 1000) {
        state.counters["first1000_s"] = perThousand.front();
        state.counters["last1000_s"] = perThousand.back();
    }
    state.SetBytesProcessed(state.iterations() * kSmallFiles * kSmallFile);
}

void BM_Backup4GiBPeakMemory(benchmark::State& state) {
    const std::string block = randomBlock(kChunk, 3);
    const QString sha256 = repeatedSha256(block, kHugeFile);
    BackupServer server(baseFolder(state));
    const qint64 before = takePeakResidentBytes();
    qint64 peak = 0;
    for (auto _ : state) {
        tl::bench::runClient(state, [&] {
            BenchPhone phone(server);
            phone.send(phone.plan({"huge"}, kHugeFile).front(), block, kHugeFile, sha256);
        });
        peak = takePeakResidentBytes();
    }
    state.counters["rss_before_MB"] = double(before) / (1 << 20);
    state.counters["peak_rss_MB"] = double(peak) / (1 << 20);
    state.SetBytesProcessed(state.iterations() * kHugeFile);
}

BENCHMARK(BM_Backup1GiB_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Put1GiB_Nginx)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Backup10000Photos)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Backup4GiBPeakMemory)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The paired phone goes to an application database of its own, never the user's.
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
