// 1 GiB of PUT bodies over TLS on 127.0.0.1, streamed into a file: our HTTP core beside nginx (Debian's
// package, started here with a small configuration) receiving the same PUTs in the same run. One client thread
// with OpenSSL sends 64 bodies of 16 MiB on one kept-alive connection; MB/s is the bytes_per_second counter.
#include "app/servers/http/http_server.h"
#include "app/servers/identity/desktop_identity.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace {

constexpr qint64 kBodySize = 16LL * 1024 * 1024;
constexpr int kBodies = 64;  // 1 GiB in all
constexpr int kWriteSize = 256 * 1024;

// Sends the PUTs on one TLS connection and reads each answer; throws on any failure.
void sendPuts(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) throw std::runtime_error("handshake");
    const std::string chunk(kWriteSize, 'p');
    char answer[4096];
    for (int i = 0; i < kBodies; ++i) {
        const std::string head = "PUT /upload/" + std::to_string(i) +
                                 " HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-length: " + std::to_string(kBodySize) +
                                 "\r\n\r\n";
        if (SSL_write(ssl, head.data(), int(head.size())) <= 0) throw std::runtime_error("write");
        for (qint64 sent = 0; sent < kBodySize; sent += kWriteSize)
            if (SSL_write(ssl, chunk.data(), kWriteSize) <= 0) throw std::runtime_error("write");
        // Small answers: the head with a short body or none; read until the head ends, then what it declares.
        std::string received;
        std::size_t end;
        while ((end = received.find("\r\n\r\n")) == std::string::npos) {
            const int got = SSL_read(ssl, answer, sizeof answer);
            if (got <= 0) throw std::runtime_error("read");
            received.append(answer, std::size_t(got));
        }
        if (received.compare(0, 12, "HTTP/1.1 200") != 0 && received.compare(0, 12, "HTTP/1.1 201") != 0 &&
            received.compare(0, 12, "HTTP/1.1 204") != 0)
            throw std::runtime_error("refused: " + received.substr(0, 40));
        std::size_t length = 0;
        if (const std::size_t at = received.find("ontent-Length: "); at != std::string::npos && at < end)
            length = std::stoul(received.substr(at + 15));
        else if (const std::size_t lower = received.find("ontent-length: "); lower != std::string::npos && lower < end)
            length = std::stoul(received.substr(lower + 15));
        while (received.size() < end + 4 + length) {
            const int got = SSL_read(ssl, answer, sizeof answer);
            if (got <= 0) throw std::runtime_error("read");
            received.append(answer, std::size_t(got));
        }
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
    SSL_CTX_free(context);
    ::close(fd);
}

// Runs the client on its own thread while this thread's event loop serves (or sleeps, for nginx).
void runClient(quint16 port, benchmark::State& state) {
    QEventLoop loop;
    std::string failure;
    std::thread client([&] {
        try {
            sendPuts(port);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    client.join();
    if (!failure.empty()) state.SkipWithError(failure.c_str());
}

const tl::DesktopIdentity& identity() {
    static const tl::DesktopIdentity generated = tl::generateDesktopIdentity();
    return generated;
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
    const std::unique_ptr<tl::HttpServer> server = tl::HttpServer::bindAnyAddress(0, identity().securityContext());
    const QString folder = dir.path();
    server->listen([folder](std::shared_ptr<tl::HttpRequest> request) { return storeBody(std::move(request), folder); },
                   {});
    for (auto _ : state) runClient(server->port(), state);
    state.SetBytesProcessed(state.iterations() * kBodies * kBodySize);
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool writeText(const QString& path, const QString& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

void BM_PutOverTls_Nginx(benchmark::State& state) {
    QTemporaryDir dir;
    const QString root = dir.path();
    const quint16 port = freePort();
    QDir(root).mkpath(QStringLiteral("www/upload"));
    QDir(root).mkpath(QStringLiteral("body"));
    writeText(root + QStringLiteral("/cert.pem"), identity().certificatePem);
    writeText(root + QStringLiteral("/key.pem"), identity().privateKeyPem);
    writeText(root + QStringLiteral("/nginx.conf"),
              QStringLiteral(
                  "daemon off; master_process off; worker_processes 1; pid %1/nginx.pid;\n"
                  "error_log %1/error.log;\n"
                  "events { worker_connections 16; }\n"
                  "http { access_log off; client_body_temp_path %1/body;\n"
                  "  server { listen 127.0.0.1:%2 ssl; ssl_certificate %1/cert.pem; ssl_certificate_key %1/key.pem;\n"
                  "    ssl_protocols TLSv1.2 TLSv1.3; root %1/www; client_max_body_size 0;\n"
                  "    client_body_buffer_size 256k; keepalive_requests 1000;\n"
                  "    location /upload/ { dav_methods PUT; } } }\n")
                  .arg(root)
                  .arg(port));
    QProcess nginx;
    nginx.setProcessChannelMode(QProcess::ForwardedChannels);
    nginx.start(QStringLiteral("nginx"), {QStringLiteral("-c"), root + QStringLiteral("/nginx.conf"),
                                          QStringLiteral("-e"), root + QStringLiteral("/error.log")});
    if (!nginx.waitForStarted()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    // Ready once it accepts connections.
    bool ready = false;
    for (int attempt = 0; attempt < 200 && !ready; ++attempt) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        ready = socket.waitForConnected(50);
        if (!ready) QThread::msleep(20);
    }
    if (!ready) {
        state.SkipWithError("nginx does not listen");
    } else {
        for (auto _ : state) runClient(port, state);
        state.SetBytesProcessed(state.iterations() * kBodies * kBodySize);
    }
    nginx.terminate();
    nginx.waitForFinished();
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
