#include "tests/servers/http_test_support.h"

#include "app/core/log_file_sink.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

namespace tl::test {

const DesktopIdentity& testIdentity() {
    static const DesktopIdentity identity = generateDesktopIdentity();
    return identity;
}

QSslConfiguration testServerTls() { return testIdentity().securityContext(); }

std::optional<QByteArray> RawResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return std::nullopt;
}

RawTlsClient::RawTlsClient(quint16 port) {
    socket_.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket_.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    EXPECT_TRUE(processEventsUntil(
        [this] { return socket_.isEncrypted() || socket_.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(socket_.isEncrypted()) << socket_.errorString().toStdString();
}

void RawTlsClient::send(const QByteArray& bytes) { socket_.write(bytes); }

bool RawTlsClient::fill(qsizetype size) {
    return processEventsUntil([&] {
               buffer_ += socket_.readAll();
               return buffer_.size() >= size ||
                      (socket_.state() == QAbstractSocket::UnconnectedState && socket_.bytesAvailable() == 0);
           }) &&
           buffer_.size() >= size;
}

bool RawTlsClient::readContinue() {
    static const QByteArray line = "HTTP/1.1 100 Continue\r\n\r\n";
    if (!fill(line.size()) || !buffer_.startsWith(line)) return false;
    buffer_.remove(0, line.size());
    return true;
}

RawResponse RawTlsClient::read(bool withBody) {
    RawResponse response;
    qsizetype end = -1;
    processEventsUntil([&] {
        buffer_ += socket_.readAll();
        end = buffer_.indexOf("\r\n\r\n");
        return end >= 0 || socket_.state() == QAbstractSocket::UnconnectedState;
    });
    if (end < 0) {
        ADD_FAILURE() << "no answer";
        return response;
    }
    const QList<QByteArray> lines = buffer_.left(end).split('\n');
    response.status = lines.first().split(' ').value(1).toInt();
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        const QByteArray name = lines[i].left(colon).trimmed().toLower(), value = lines[i].mid(colon + 1).trimmed();
        response.headers.append({name, value});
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
