/*
 * Runs blocking HTTPS clients against servers on the loopback address and starts nginx as one such
 * server, with a generated configuration and certificate. The client splits answers by their
 * content length and keeps bytes that arrived early in leftover_, so each head read must be
 * followed by reading or skipping its body before the next head. Client failures travel as
 * exceptions up to runClient, which turns them into a skipped benchmark. It runs the client on a
 * second thread because the calling thread's event loop has to stay free to serve.
 */
#include "bench/servers/bench_support.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tl::bench {
namespace {

// Port 0 lets the system pick an unused port. The probe closes on return, which leaves the number
// for nginx to bind.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool writeText(const QString& path, const QString& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

}  // namespace

// The certificate and key files written for nginx must belong to the same pair, so both are taken
// from this one object.
const DesktopIdentity& benchIdentity() {
    static const DesktopIdentity generated = generateDesktopIdentity();
    return generated;
}

NginxServer::NginxServer(const QString& serverDirectives) : port_(freePort()) {
    const QString root = dir_.path();
    QDir(root).mkpath(QStringLiteral("body"));
    writeText(root + QStringLiteral("/cert.pem"), benchIdentity().certificatePem);
    writeText(root + QStringLiteral("/key.pem"), benchIdentity().privateKeyPem);
    // With daemon and master process off, nginx stays in the very process that QProcess started,
    // so terminate() reaches it. The directives are filled in last, so place markers inside them
    // are not replaced by the root or the port.
    writeText(root + QStringLiteral("/nginx.conf"),
              QStringLiteral("daemon off; master_process off; worker_processes 1; pid %1/nginx.pid;\n"
                             "error_log %1/error.log;\n"
                             "events { worker_connections 256; }\n"
                             "http { access_log off; client_body_temp_path %1/body;\n"
                             "  server { listen 127.0.0.1:%2 ssl; ssl_certificate %1/cert.pem;\n"
                             "    ssl_certificate_key %1/key.pem; ssl_protocols TLSv1.2 TLSv1.3;\n"
                             "    keepalive_requests 1000;\n"
                             "    %3 } }\n")
                  .arg(root)
                  .arg(port_)
                  .arg(serverDirectives));
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    // -e names the log for messages that nginx writes before it has read its configuration.
    process_.start(QStringLiteral("nginx"), {QStringLiteral("-c"), root + QStringLiteral("/nginx.conf"),
                                             QStringLiteral("-e"), root + QStringLiteral("/error.log")});
    if (!process_.waitForStarted()) {
        failure_ = "nginx did not start";
        return;
    }
    // Ready once it accepts connections.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Each attempt uses a fresh socket. Returning from here leaves failure_ empty, which is
        // what isReady() tests; 200 refused attempts with their pauses take about 4 seconds.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port_);
        if (socket.waitForConnected(50)) return;
        QThread::msleep(20);
    }
    failure_ = "nginx does not listen";
}

NginxServer::~NginxServer() {
    // Waits for the process to end before the members are destroyed, as nginx still uses the files
    // in dir_ until then.
    process_.terminate();
    process_.waitForFinished();
}

TlsClient::TlsClient(quint16 port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
    // A request's head and body go out as written, not held back until the head is acknowledged.
    const int noDelay = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    context_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) throw std::runtime_error("handshake");
}

TlsClient::~TlsClient() {
    // The TLS closing message needs the open socket, so the descriptor goes last; SSL_free does
    // not close one given through SSL_set_fd.
    if (ssl_) {
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
    }
    if (context_) SSL_CTX_free(context_);
    if (fd_ >= 0) ::close(fd_);
}

// On a blocking socket SSL_write returns after the whole size is written, so no loop is needed.
// The size must be above 0, since a result of 0 counts as failure.
void TlsClient::write(const char* data, int size) {
    if (SSL_write(ssl_, data, size) <= 0) throw std::runtime_error("write");
}

int TlsClient::read(char* buffer, int capacity) {
    const int got = SSL_read(ssl_, buffer, capacity);
    if (got <= 0) throw std::runtime_error("read");
    return got;
}

TlsClient::Head TlsClient::readHead() {
    char chunk[16 * 1024];
    std::size_t end;
    while ((end = leftover_.find("\r\n\r\n")) == std::string::npos)
        leftover_.append(chunk, std::size_t(read(chunk, sizeof chunk)));
    // The head is cut before its blank line, and the 4 bytes of that line are dropped, so
    // leftover_ then starts at the body.
    std::string head = leftover_.substr(0, end);
    leftover_.erase(0, end + 4);
    // Field names have no fixed case, so the head is lowered before the search.
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    Head parsed;
    // "HTTP/1.1 " is 9 characters long, so the three digits of the status start at index 9.
    parsed.status = std::stoi(head.substr(9, 3));
    // The searched text is 18 characters long, which puts at + 18 on the first digit. Without the
    // field the length stays 0 and the body counts as empty.
    if (const std::size_t at = head.find("\r\ncontent-length: "); at != std::string::npos)
        parsed.contentLength = std::stoll(head.substr(at + 18));
    return parsed;
}

qint64 TlsClient::skipBody(const Head& head) {
    qint64 left = head.contentLength;
    // Bytes that came with the head are used up first: with a length of 1000 and 300 buffered, 700
    // are still read. Reads are capped at what is left, so they take nothing of a following
    // answer.
    const qint64 buffered = std::min<qint64>(left, qint64(leftover_.size()));
    leftover_.erase(0, std::size_t(buffered));
    left -= buffered;
    std::string buffer(256 * 1024, '\0');
    while (left > 0) left -= read(buffer.data(), int(std::min<qint64>(left, qint64(buffer.size()))));
    return head.contentLength;
}

std::string TlsClient::readBody(const Head& head) {
    char chunk[16 * 1024];
    while (qint64(leftover_.size()) < head.contentLength) leftover_.append(chunk, std::size_t(read(chunk, sizeof chunk)));
    std::string body = leftover_.substr(0, std::size_t(head.contentLength));
    // A read may go past this body; the surplus stays in leftover_ for the next head.
    leftover_.erase(0, std::size_t(head.contentLength));
    return body;
}

void runClient(benchmark::State& state, const std::function<void()>& client) {
    QEventLoop loop;
    std::string failure;
    std::thread thread([&] {
        // Told apart from the server's threads in profiles.
        pthread_setname_np(pthread_self(), "bench-client");
        // An exception leaving a thread's function would end the program, so its text is kept and
        // reported after the join, when no other thread touches it.
        try {
            client();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Queued, so that the quit is handled inside exec() even when the client finishes before
        // the loop has started; a direct call that early would be lost.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    thread.join();
    if (!failure.empty()) state.SkipWithError(failure.c_str());
}

qint64 residentBytes() {
    std::ifstream statm("/proc/self/statm");
    // The second number in statm is the resident page count: 2560 pages of 4096 bytes give 10 MiB.
    // An unreadable file gives 0.
    qint64 pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

}  // namespace tl::bench
