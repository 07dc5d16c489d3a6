#pragma once

// What the HTTP benchmarks share: the certificate, nginx as the peer to compare with, a blocking TLS client on
// its own thread and the process's resident memory.

#include "app/servers/identity/desktop_identity.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <openssl/ssl.h>

#include <functional>
#include <string>

namespace tl::bench {

// One identity for the whole run (generating a key pair once is enough).
const DesktopIdentity& benchIdentity();

// nginx (Debian's package) listening with TLS 1.2 and 1.3 on 127.0.0.1 with the bench identity's certificate,
// one worker, `serverDirectives` inside its server block. Stopped when it goes.
class NginxServer {
public:
    explicit NginxServer(const QString& serverDirectives);
    ~NginxServer();
    // Whether it started and accepts connections; when not, `failure` says why.
    bool isReady() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }
    quint16 port() const { return port_; }

private:
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
    std::string failure_;
};

// A blocking TLS connection to 127.0.0.1 made with OpenSSL. Every failure throws std::runtime_error.
class TlsClient {
public:
    explicit TlsClient(quint16 port);
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    void write(const char* data, int size);
    void write(const std::string& text) { write(text.data(), int(text.size())); }
    // Up to `capacity` bytes; throws at the end of the connection.
    int read(char* buffer, int capacity);

    // The status and content length of the next answer's head; what was read beyond the head is kept for the
    // body.
    struct Head {
        int status = 0;
        qint64 contentLength = 0;
    };
    Head readHead();
    // Reads and drops the body of the answer whose head was read; gives its length.
    qint64 skipBody(const Head& head);
    // Reads the body of the answer whose head was read.
    std::string readBody(const Head& head);

private:
    int fd_ = -1;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string leftover_;
};

// Runs `client` on a thread of its own while this thread's event loop serves; a failure of the client ends
// the benchmark with its text.
void runClient(benchmark::State& state, const std::function<void()>& client);

// The resident memory of this process, in bytes.
qint64 residentBytes();

}  // namespace tl::bench
