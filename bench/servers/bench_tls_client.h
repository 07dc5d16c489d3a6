#pragma once

// What the server benchmarks share: a blocking TLS client on its own thread, and nginx started with a small
// configuration that takes PUTs over TLS, to run beside our servers in the same run.

#include "app/servers/identity/desktop_identity.h"

#include <QProcess>
#include <QString>

#include <functional>
#include <string>

struct ssl_ctx_st;
struct ssl_st;

namespace tl::bench {

// One kept-alive TLS connection to 127.0.0.1. Every failure throws std::runtime_error.
class BenchTlsClient {
public:
    struct Answer {
        int status = 0;
        std::string body;
    };

    explicit BenchTlsClient(quint16 port);
    ~BenchTlsClient();
    BenchTlsClient(const BenchTlsClient&) = delete;
    BenchTlsClient& operator=(const BenchTlsClient&) = delete;

    // Sends one request with `extraHeaders` (each line ending in "\r\n") and a body of `size` bytes taken from
    // `body` over and over, then reads the answer.
    Answer request(const std::string& method, const std::string& target, const std::string& extraHeaders,
                   const std::string& body, qint64 size);
    Answer request(const std::string& method, const std::string& target, const std::string& extraHeaders,
                   const std::string& body) {
        return request(method, target, extraHeaders, body, qint64(body.size()));
    }

private:
    void writeAll(const char* data, std::size_t size);
    Answer readAnswer();

    int fd_ = -1;
    ssl_ctx_st* context_ = nullptr;
    ssl_st* ssl_ = nullptr;
};

// Runs `client` on a thread of its own while this thread's event loop runs (our servers serve on it); gives
// the client's failure, empty when it succeeded.
std::string runBesideEventLoop(const std::function<void()>& client);

// One identity for the benchmark program's servers.
const DesktopIdentity& benchIdentity();

// nginx taking PUTs under /upload/ over TLS on 127.0.0.1, writing each body to a file below `root`, with the
// benchmark identity's certificate. `ready` is false when it could not be started.
class NginxPutServer {
public:
    explicit NginxPutServer(const QString& root);
    ~NginxPutServer();
    bool ready() const { return ready_; }
    quint16 port() const { return port_; }

private:
    QProcess process_;
    quint16 port_ = 0;
    bool ready_ = false;
};

}  // namespace tl::bench
