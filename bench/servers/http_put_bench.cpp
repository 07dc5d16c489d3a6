// 1 GiB of PUT bodies over TLS on 127.0.0.1, streamed into a file: our HTTP core beside nginx (Debian's
// package, started here with a small configuration) receiving the same PUTs in the same run. One client thread
// with OpenSSL sends 64 bodies of 16 MiB on one kept-alive connection; MB/s is the bytes_per_second counter.
#include "app/servers/http/http_server.h"
#include "bench/servers/bench_tls_client.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <string>

namespace {

using tl::bench::BenchTlsClient;

constexpr qint64 kBodySize = 16LL * 1024 * 1024;
constexpr int kBodies = 64;  // 1 GiB in all

// Sends the PUTs on one TLS connection and reads each answer; throws on any failure.
void sendPuts(quint16 port) {
    BenchTlsClient client(port);
    const std::string chunk(256 * 1024, 'p');
    for (int i = 0; i < kBodies; ++i) {
        const BenchTlsClient::Answer answer = client.request("PUT", "/upload/" + std::to_string(i), {}, chunk, kBodySize);
        if (answer.status != 200 && answer.status != 201 && answer.status != 204)
            throw std::runtime_error("refused: " + std::to_string(answer.status));
    }
}

void runClient(quint16 port, benchmark::State& state) {
    const std::string failure = tl::bench::runBesideEventLoop([port] { sendPuts(port); });
    if (!failure.empty()) state.SkipWithError(failure.c_str());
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
    for (auto _ : state) runClient(server->port(), state);
    state.SetBytesProcessed(state.iterations() * kBodies * kBodySize);
}

void BM_PutOverTls_Nginx(benchmark::State& state) {
    QTemporaryDir dir;
    tl::bench::NginxPutServer nginx(dir.path());
    if (!nginx.ready()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    for (auto _ : state) runClient(nginx.port(), state);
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
