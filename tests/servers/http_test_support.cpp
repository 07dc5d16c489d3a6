/*
 * Gives tests a TLS client that speaks raw HTTP bytes to a server on the local machine, along with
 * a shared server identity and a lookup of log records. Bytes collect in one buffer, and the
 * reading methods cut off only what they consume, so anything beyond one answer stays for the next
 * call. Waiting runs the event loop, which lets client and server make progress together.
 */
#include "tests/servers/http_test_support.h"

#include "app/core/log_file_sink.h"
#include "tests/support/run_task.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

namespace tl::test {

const DesktopIdentity& testIdentity() {
    // Generated on the first call and then reused, so callers in one process share one identity.
    static const DesktopIdentity identity = generateDesktopIdentity();
    return identity;
}

QSslConfiguration testServerTls() { return testIdentity().securityContext(); }

std::optional<QByteArray> RawResponse::header(const QByteArray& name) const {
    // The match is exact and the first duplicate wins; read() stores names in lower case, so ask
    // for "content-length".
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return std::nullopt;
}

RawTlsClient::RawTlsClient(quint16 port) {
    socket_.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket_.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    // Stopping on the unconnected state too lets a refused connection end the wait early; the next
    // check then reports the socket's error.
    EXPECT_TRUE(processEventsUntil(
        [this] { return socket_.isEncrypted() || socket_.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(socket_.isEncrypted()) << socket_.errorString().toStdString();
}

void RawTlsClient::send(const QByteArray& bytes) { socket_.write(bytes); }

bool RawTlsClient::ended() const {
    // A closed socket may still hold unread bytes, so it counts as ended only once they are
    // drained.
    return socket_.state() == QAbstractSocket::UnconnectedState && socket_.bytesAvailable() == 0;
}

bool RawTlsClient::awaitNews() {
    // Bytes that came while the loop served another client are news already: their readyRead has gone by.
    if (const QByteArray waiting = socket_.readAll(); !waiting.isEmpty()) {
        buffer_ += waiting;
        return true;
    }
    if (ended()) return false;
    // The loop runs the server's side too, and wakes for the socket's next bytes or its end (no polling delay).
    // The timer only ends a test whose peer went silent; a large answer takes as long as it takes.
    QEventLoop loop;
    QTimer silence;
    silence.setSingleShot(true);
    QObject::connect(&silence, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    QObject::connect(&socket_, &QIODevice::readyRead, &loop, &QEventLoop::quit);
    // A state change counts as news even without bytes, so callers must recheck the buffer after
    // true.
    QObject::connect(&socket_, &QAbstractSocket::stateChanged, &loop, &QEventLoop::quit);
    silence.start(kSilenceMs);
    const bool news = loop.exec() == 0;
    buffer_ += socket_.readAll();
    return news;
}

bool RawTlsClient::fill(qsizetype size) {
    bool open = true;
    while (buffer_.size() < size && open) open = awaitNews();
    return buffer_.size() >= size;
}

bool RawTlsClient::readContinue() {
    static const QByteArray line = "HTTP/1.1 100 Continue\r\n\r\n";
    // On a mismatch the buffer stays untouched, so read() can still parse a final answer sent
    // instead.
    if (!fill(line.size()) || !buffer_.startsWith(line)) return false;
    buffer_.remove(0, line.size());
    return true;
}

RawResponse RawTlsClient::read(bool withBody) {
    RawResponse response;
    qsizetype end = -1;
    bool open = true;
    while ((end = buffer_.indexOf("\r\n\r\n")) < 0 && open) open = awaitNews();
    if (end < 0) {
        ADD_FAILURE() << "no answer";
        return response;
    }
    const QList<QByteArray> lines = buffer_.left(end).split('\n');
    // "HTTP/1.1 200 OK" gives 200; a line without a second word gives 0.
    response.status = lines.first().split(' ').value(1).toInt();
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        const QByteArray name = lines[i].left(colon).trimmed().toLower(), value = lines[i].mid(colon + 1).trimmed();
        response.headers.append({name, value});
        // Without withBody the length stays 0, so an answer that announces a length but sends no
        // body doesn't wait for one.
        if (name == "content-length" && withBody) length = value.toLongLong();
    }
    buffer_.remove(0, end + 4);
    EXPECT_TRUE(fill(length)) << "body cut short";
    response.body = buffer_.left(length);
    buffer_.remove(0, length);
    return response;
}

bool RawTlsClient::waitForDisconnect() {
    return processEventsUntil([this] {
        // Late bytes are kept for a following read().
        buffer_ += socket_.readAll();
        return socket_.state() == QAbstractSocket::UnconnectedState;
    });
}

QList<LogRecord> loggedRecords(const QString& component) {
    LogFileSink& sink = LogFileSink::instance();
    runTask(sink.waitForFlush());
    QList<LogRecord> records;
    for (const LogRecord& record : runTask(sink.readRecords()))
        if (record.component == component) records << record;
    return records;
}

}  // namespace tl::test
