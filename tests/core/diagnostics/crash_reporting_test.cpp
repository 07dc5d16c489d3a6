/*
 * Runs crash reporting from start-up to the finished HTTP request, with a small server inside the
 * test as the receiver. A single test goes through blank, unusable and working addresses in that
 * order, because the client, the handler slots and the log belong to the process and later counts
 * include what earlier steps left. Two errors then go in through the handler slots, and the
 * recorded JSON shows what leaves the machine. Server and test share one thread, so requests
 * arrive only while the test processes events.
 */
#include "app/core/diagnostics/crash_reporting.h"

#include "tests/core/diagnostics/diagnostics_test_support.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

namespace tl {
namespace {

// Takes HTTP requests on 127.0.0.1, answers each with 200 and no body and lets the client close the connection.
class RequestRecorder {
public:
    struct Request {
        QByteArray head;
        QByteArray body;
    };

    RequestRecorder() {
        // Port 0 lets the system choose a free port, which port() reports afterwards.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            // One signal can stand for several waiting connections, so the loop takes them until
            // none is left.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // A request may come in several pieces; the handler holds this buffer, so it keeps
                // its content between calls and goes away with the connection.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) return;
                    const QByteArray head = buffer->left(end);
                    const QByteArray lengthName = "content-length:";
                    qsizetype length = 0;
                    // Splitting at the line feed leaves a carriage return on the lines, which
                    // trimmed() removes before the number is read. Without the header the length
                    // stays 0.
                    for (const QByteArray& line : head.split('\n'))
                        if (line.toLower().startsWith(lengthName))
                            length = line.mid(lengthName.size()).trimmed().toLongLong();
                    // The 4 skips the blank line that ends the head: with a head of 100 bytes and
                    // a body of 50 the request is complete at 154.
                    if (buffer->size() < end + 4 + length) return;
                    requests.append({head, buffer->mid(end + 4, length)});
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                    ++closed;
                    // The socket is still emitting its signal here, so it must not be deleted at
                    // once.
                    socket->deleteLater();
                });
            }
        });
    }

    quint16 port() const { return server_.serverPort(); }
    QList<Request> requests;
    // Connections that the client closed after reading its answer.
    int closed = 0;

private:
    // Declared last and so destroyed first: its child sockets go while the list and counter that
    // their handlers write to still exist.
    QTcpServer server_;
};

// Reads the whole log anew on each call, so the sizes checked below add up over the test.
QList<LogRecord> crashRecords() {
    QList<LogRecord> found;
    for (const LogRecord& record : test::runTask(LogFileSink::instance().readRecords()))
        if (record.component == QLatin1String("crash")) found.append(record);
    return found;
}

TEST(CrashReporting, StartsOnceWithAnAddressAndSendsScrubbedReports) {
    // Must outlive the handlers set below: one of them refers to a local counter and would dangle
    // if it stayed in its slot after the test.
    test::ScopedErrorHandlers saved;
    RequestRecorder recorder;
    ASSERT_NE(recorder.port(), 0);
    // The blanks around the address and the slash at its end must not reach the request, which
    // goes to plain /api/7.
    const QString address = QStringLiteral(" http://clientkey123@127.0.0.1:%1/api/7 ").arg(recorder.port());

    // No address: nothing starts and nothing is logged.
    for (const QString& blank : {QString(), QStringLiteral("   ")}) {
        test::runTask(startCrashReporting(blank));
        EXPECT_FALSE(isCrashReportingConfigured());
    }
    EXPECT_FALSE(CrashClient::isEnabled());
    EXPECT_TRUE(crashRecords().isEmpty());

    // An address the client cannot use: a warning with the error, and start-up goes on.
    test::runTask(startCrashReporting(QStringLiteral("ftp://clientkey123@127.0.0.1/7")));
    // Configured means that an address was given, enabled that the client runs; a failed start
    // leaves the first true and the second false.
    EXPECT_TRUE(isCrashReportingConfigured());
    EXPECT_FALSE(CrashClient::isEnabled());
    QList<LogRecord> records = crashRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].level, LogLevel::warning);
    EXPECT_EQ(records[0].message, QStringLiteral("reporting failed to start"));
    EXPECT_TRUE(test::dataEntry(records[0], QStringLiteral("error")));
    EXPECT_TRUE(test::dataEntry(records[0], QStringLiteral("stack")));

    // The client runs in front of the handlers already in the slots.
    int frameworkCalls = 0;
    ErrorHandlers::setFramework([&frameworkCalls](const FrameworkErrorDetails&) { ++frameworkCalls; });
    ErrorHandlers::setPlatform([](const std::exception_ptr&, const QString&) { return true; });
    test::runTask(startCrashReporting(address));
    test::runTask(startCrashReporting(address));
    EXPECT_TRUE(CrashClient::isEnabled());
    records = crashRecords();
    // The earlier warning plus one new record: the second start with the same address logs
    // nothing.
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[1].level, LogLevel::info);
    EXPECT_EQ(records[1].message, QStringLiteral("reporting on"));
    // Looks at records of every component, since the key from the address must not show up
    // anywhere in the log.
    for (const LogRecord& record : test::runTask(LogFileSink::instance().readRecords()))
        EXPECT_FALSE(record.toJsonLine().contains("clientkey123"));

    reportFrameworkError({std::make_exception_ptr(std::runtime_error("cannot open /home/anna/library.db")),
                          QStringLiteral("#0 /home/anna/bin/app(tl::open()+0x1a) [0x55d0c0a1b2c3]\n"
                                         "*** *** *** *** *** *** *** ***\n"
                                         "#1 /usr/lib/libc.so.6(+0x2724a) [0x7f2d1c02724a]"),
                          QStringLiteral("event delivery")});
    EXPECT_EQ(frameworkCalls, 1);
    EXPECT_TRUE(ErrorHandlers::platform()(std::make_exception_ptr(std::logic_error("peer 10.1.2.3 left")), QString()));
    ASSERT_TRUE(
        test::processEventsUntil([&recorder] { return recorder.requests.size() == 2 && recorder.closed == 2; }));

    // The two reports travel on connections of their own, so they may arrive in either order.
    std::map<std::string, std::pair<QByteArray, Json>> reports;
    for (const RequestRecorder::Request& request : recorder.requests) {
        const std::optional<Json> event = parseJson(request.body);
        ASSERT_TRUE(event && event->contains("exception"));
        reports[(*event)["exception"]["values"].at(0).at("type").get<std::string>()] = {request.head, *event};
    }
    // Checked before the lookups below, because operator[] would add an empty entry for a missing
    // type.
    ASSERT_EQ(reports.count("std::runtime_error"), 1u);
    ASSERT_EQ(reports.count("std::logic_error"), 1u);

    const auto& [head, event] = reports["std::runtime_error"];
    EXPECT_TRUE(head.startsWith("POST /api/7 HTTP/1.1\r\n"));
    // The user part of the address travels as the bearer token and is left out of the request
    // path.
    EXPECT_TRUE(head.contains("\r\nAuthorization: Bearer clientkey123\r\n"));
    EXPECT_TRUE(head.contains("\r\nContent-Type: application/json\r\n"));
    EXPECT_EQ(event.at("level"), "error");
    EXPECT_EQ(event.at("environment"), "release");
    EXPECT_FALSE(event.contains("server_name"));
    EXPECT_FALSE(event.contains("user"));
    EXPECT_FALSE(event.at("contexts").at("device").contains("name"));
    EXPECT_TRUE(event.at("contexts").at("device").contains("arch"));
    EXPECT_EQ(event.at("extra"), (Json{{"library", "event delivery"}}));
    const Json& exception = event.at("exception").at("values").at(0);
    EXPECT_EQ(exception.at("value"), "cannot open <path>");
    // Frames are sent in reverse, so #1 comes before #0, and the line of stars is gone. The libc
    // frame has no symbol and therefore no function key, and the offset +0x1a is cut from the
    // other one.
    EXPECT_EQ(exception.at("stacktrace").at("frames"),
              Json::parse(
                  R"json([{"abs_path":"/usr/lib/libc.so.6","filename":"libc.so.6","instruction_addr":"0x7f2d1c02724a"},
                              {"abs_path":"<path>","filename":"app","function":"tl::open()","instruction_addr":"0x55d0c0a1b2c3"}])json"));

    EXPECT_EQ(reports["std::logic_error"].second.at("exception").at("values").at(0).at("value"), "peer <ip> left");
}

}  // namespace
}  // namespace tl
