#pragma once

#include "app/core/log_record.h"
#include "app/servers/http/http_server.h"
#include "app/servers/identity/desktop_identity.h"

#include <QByteArray>
#include <QList>
#include <QSslSocket>
#include <QString>

#include <memory>
#include <optional>

namespace tl::test {

// One identity made for the test program (generating a key pair once is enough), and its TLS configuration.
const DesktopIdentity& testIdentity();
QSslConfiguration testServerTls();

// One answer as a raw client reads it.
struct RawResponse {
    int status = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;  // names lower-cased
    QByteArray body;
    std::optional<QByteArray> header(const QByteArray& name) const;
};

// A TLS client on 127.0.0.1 that writes raw bytes and reads answers one by one, waiting on socket events. A wait
// fails only when the server sends nothing for a long while, however long a large answer takes to arrive.
class RawTlsClient {
public:
    explicit RawTlsClient(quint16 port);
    bool isConnected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    void send(const QByteArray& bytes);
    // The next answer; fails the test when none comes. The answer to a HEAD request has no body, whatever its
    // length says.
    RawResponse read(bool withBody = true);
    // The bytes of an interim "100 Continue" line and its blank line, when the server sent them next.
    bool readContinue();
    bool waitForDisconnect();
    QSslSocket& socket() { return socket_; }

private:
    // How long the server may send nothing before a wait for its bytes fails.
    static constexpr int kSilenceMs = 30000;
    QSslSocket socket_;
    QByteArray buffer_;
    bool ended() const;
    // Runs the event loop until bytes arrive or the connection changes state, and takes in what came; false when
    // the connection has ended or stayed silent for kSilenceMs.
    bool awaitNews();
    // Takes in bytes until the buffer holds `size`, for as long as they keep coming.
    bool fill(qsizetype size);
};

// The records the log sink holds for a component, in order.
QList<LogRecord> loggedRecords(const QString& component);

}  // namespace tl::test
