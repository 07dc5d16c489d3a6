/*
 * Sends HTTPS requests over one blocking OpenSSL connection and starts an nginx that stores PUT
 * bodies as a server to send them to. A request writes its head, streams its body and reads the
 * complete answer before it returns, so a connection carries one request at a time. Connection
 * errors are thrown, and runBesideEventLoop hands them back as text after running the client on
 * its own thread. Meanwhile the calling thread's event loop keeps handling events, which a server
 * living on that thread depends on.
 */
#include "bench/servers/bench_tls_client.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace tl::bench {
namespace {

// The most that one SSL_write gets, which also keeps the length within the int it takes.
constexpr std::size_t kWriteSize = 256 * 1024;

// Binding to port 0 makes the system choose; the number can be bound again once the probe is gone.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// False when the file cannot be opened or written; empty text still counts as written.
bool writeText(const QString& path, const QString& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

// The value of a field in an answer's head, names compared without case; none as -1.
long long fieldNumber(const std::string& head, const std::string& lowerName) {
    // Only the copy used for searching is lowered. Its positions match those in head, from which
    // the value is read.
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // The leading line break ties the match to the start of a field, so "content-length" is not
    // found inside "x-content-length".
    const std::size_t at = lower.find("\r\n" + lowerName + ":");
    if (at == std::string::npos) return -1;
    // The 3 stands for the line break and the colon; stoll skips the space after it and stops at
    // the first character that is not a digit.
    return std::stoll(head.substr(at + lowerName.size() + 3));
}

}  // namespace

BenchTlsClient::BenchTlsClient(quint16 port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect");
    context_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) throw std::runtime_error("handshake");
}

BenchTlsClient::~BenchTlsClient() {
    // The TLS session is ended while its socket is still open, and the descriptor is closed
    // separately because the session does not own it.
    if (ssl_) {
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
    }
    if (context_) SSL_CTX_free(context_);
    if (fd_ >= 0) ::close(fd_);
}

// Goes on from wherever the last write stopped: 600 KiB leave as 256, 256 and 88 KiB. A size of 0
// writes nothing, so empty bodies are fine here.
void BenchTlsClient::writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        const int wrote = SSL_write(ssl_, data, int(std::min(size, kWriteSize)));
        if (wrote <= 0) throw std::runtime_error("write");
        data += wrote;
        size -= std::size_t(wrote);
    }
}

// The body is repeated from its start until size bytes are sent: 8 MiB of body for a size of 20
// MiB go out as 8, 8 and 4 MiB. It must not be empty when size is above 0, or the loop would make
// no progress. Each line in extraHeaders has to bring its own line break, since content-length
// follows directly.
BenchTlsClient::Answer BenchTlsClient::request(const std::string& method, const std::string& target,
                                               const std::string& extraHeaders, const std::string& body,
                                               qint64 size) {
    const std::string head = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\n" + extraHeaders +
                             "content-length: " + std::to_string(size) + "\r\n\r\n";
    writeAll(head.data(), head.size());
    for (qint64 sent = 0; sent < size;) {
        const std::size_t part = std::size_t(std::min<qint64>(size - sent, qint64(body.size())));
        writeAll(body.data(), part);
        sent += qint64(part);
    }
    return readAnswer();
}

// The buffer is local, so bytes beyond this answer are not kept for a later call. That fits a
// client that sends the next request only after the previous answer is complete.
BenchTlsClient::Answer BenchTlsClient::readAnswer() {
    std::string received;
    char buffer[16384];
    std::size_t end;
    while ((end = received.find("\r\n\r\n")) == std::string::npos) {
        const int got = SSL_read(ssl_, buffer, sizeof buffer);
        if (got <= 0) throw std::runtime_error("read");
        received.append(buffer, std::size_t(got));
    }
    const std::string head = received.substr(0, end);
    // A missing field comes back as -1 and is raised to 0, an empty body.
    const long long length = std::max(0LL, fieldNumber(head, "content-length"));
    // The 4 is the blank line after the head: with end at 120 and a length of 50, the answer is
    // complete at 174 bytes.
    while (received.size() < end + 4 + std::size_t(length)) {
        const int got = SSL_read(ssl_, buffer, sizeof buffer);
        if (got <= 0) throw std::runtime_error("read");
        received.append(buffer, std::size_t(got));
    }
    return Answer{std::stoi(head.substr(9, 3)), received.substr(end + 4, std::size_t(length))};
}

// Gives the text of the client's exception, or an empty string when it threw none. The text is
// read after the join, so it needs no lock.
std::string runBesideEventLoop(const std::function<void()>& client) {
    QEventLoop loop;
    std::string failure;
    std::thread thread([&] {
        try {
            client();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Posted to the loop's own thread, where it waits until exec() runs, so a client that
        // finishes at once still ends the loop.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    thread.join();
    return failure;
}

// Generated on the first call and then reused, so the certificate and the key written below match.
const DesktopIdentity& benchIdentity() {
    static const DesktopIdentity generated = generateDesktopIdentity();
    return generated;
}

NginxPutServer::NginxPutServer(const QString& root) : port_(freePort()) {
    // The upload folder must exist beforehand, as nginx creates no missing folders for a PUT
    // unless told to. Bodies are first collected under the same root, where nginx can normally
    // rename them into place instead of copying.
    QDir(root).mkpath(QStringLiteral("www/upload"));
    QDir(root).mkpath(QStringLiteral("body"));
    writeText(root + QStringLiteral("/cert.pem"), benchIdentity().certificatePem);
    writeText(root + QStringLiteral("/key.pem"), benchIdentity().privateKeyPem);
    // A body size limit of 0 turns the limit off, and the high keepalive_requests lets one
    // connection carry many PUTs. Running in the foreground without a master keeps nginx in the
    // process that the destructor terminates.
    writeText(root + QStringLiteral("/nginx.conf"),
              QStringLiteral(
                  "daemon off; master_process off; worker_processes 1; pid %1/nginx.pid;\n"
                  "error_log %1/error.log;\n"
                  "events { worker_connections 16; }\n"
                  "http { access_log off; client_body_temp_path %1/body;\n"
                  "  server { listen 127.0.0.1:%2 ssl; ssl_certificate %1/cert.pem; ssl_certificate_key %1/key.pem;\n"
                  "    ssl_protocols TLSv1.2 TLSv1.3; root %1/www; client_max_body_size 0;\n"
                  "    client_body_buffer_size 256k; keepalive_requests 100000;\n"
                  "    location /upload/ { dav_methods PUT; } } }\n")
                  .arg(root)
                  .arg(port_));
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(QStringLiteral("nginx"), {QStringLiteral("-c"), root + QStringLiteral("/nginx.conf"),
                                             QStringLiteral("-e"), root + QStringLiteral("/error.log")});
    // With no process there is nothing to wait for, so the polling is skipped and ready_ keeps its
    // initial value.
    if (!process_.waitForStarted()) return;
    // Ready once it accepts connections.
    for (int attempt = 0; attempt < 200 && !ready_; ++attempt) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port_);
        ready_ = socket.waitForConnected(50);
        if (!ready_) QThread::msleep(20);
    }
}

NginxPutServer::~NginxPutServer() {
    // Asks nginx to stop and waits for it, so that it no longer uses the caller's folder
    // afterwards.
    process_.terminate();
    process_.waitForFinished();
}

}  // namespace tl::bench
