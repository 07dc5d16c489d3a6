// 1 GiB of PUT bodies over TLS on 127.0.0.1, streamed into a file: our HTTP core beside nginx (Debian's
// package, started here with a small configuration) receiving the same PUTs in the same run. One client thread
// with OpenSSL sends 64 bodies of 16 MiB on one kept-alive connection; MB/s is the bytes_per_second counter.
#include "app/servers/http/http_server.h"
#include "bench/servers/bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

namespace {

using tl::bench::TlsClient;

constexpr qint64 kBodySize = 16LL * 1024 * 1024;
constexpr int kBodies = 64;  // 1 GiB in all
constexpr int kWriteSize = 256 * 1024;

// Sends the PUTs on one TLS connection and reads each answer; throws on any failure.
void sendPuts(quint16 port) {
    TlsClient client(port);
    const std::string chunk(kWriteSize, 'p');
    for (int i = 0; i < kBodies; ++i) {
        client.write("PUT /upload/" + std::to_string(i) +
                     " HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-length: " + std::to_string(kBodySize) + "\r\n\r\n");
        for (qint64 sent = 0; sent < kBodySize; sent += kWriteSize) client.write(chunk);
        const TlsClient::Head head = client.readHead();
        if (head.status != 200 && head.status != 201 && head.status != 204)
            throw std::runtime_error("refused: " + std::to_string(head.status));
        client.skipBody(head);
    }
}

QCoro::Task<void> storeBody(std::shared_ptr<tl::HttpRequest> request, QString folder) {
    request->setBodyLimit(std::uint64_t(kBodySize));
    QFile file(folder + QStringLiteral("/body.part"));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (QByteArray piece = co_await request->readBodyPiece(); !piece.isEmpty();
         piece = co_await request->readBodyPiece())
        file.write(piece);
    file.close();
    request->response().setStatus(200);
    request->response().setHeader("content-type", "application/json; charset=utf-8");
    request->response().write("{}");
    request->response().close();
}

void BM_PutOverTls_Ours(benchmark::State& state) {
    QTemporaryDir dir;
    const std::unique_ptr<tl::HttpServer> server =
        tl::HttpServer::bindAnyAddress(0, tl::bench::benchIdentity().securityContext());
    const QString folder = dir.path();
    server->listen([folder](std::shared_ptr<tl::HttpRequest> request) { return storeBody(std::move(request), folder); },
                   {});
    for (auto _ : state) tl::bench::runClient(state, [&] { sendPuts(server->port()); });
    state.SetBytesProcessed(state.iterations() * kBodies * kBodySize);
}

void BM_PutOverTls_Nginx(benchmark::State& state) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("upload"));
    tl::bench::NginxServer nginx(QStringLiteral("root %1; client_max_body_size 0; client_body_buffer_size 256k;\n"
                                                "    location /upload/ { dav_methods PUT; }")
                                     .arg(dir.path()));
    if (!nginx.isReady()) {
        state.SkipWithError(nginx.failure().c_str());
        return;
    }
    for (auto _ : state) tl::bench::runClient(state, [&] { sendPuts(nginx.port()); });
    state.SetBytesProcessed(state.iterations() * kBodies * kBodySize);
}

BENCHMARK(BM_PutOverTls_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PutOverTls_Nginx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
