// Starts the real program with isolated folders on the offscreen platform, closes it as the session does,
// and reads its log.
#include "app/core/json.h"
#include "app/core/log_record.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace tl {
namespace {

using namespace Qt::StringLiterals;

constexpr int kWaitMs = 60000;

TEST(Program, StartsInOrderAndQuitsOnceOnTwoCloseRequests) {
    test::TempDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : {u"XDG_DATA_HOME"_s, u"XDG_CONFIG_HOME"_s, u"XDG_CACHE_HOME"_s, u"XDG_RUNTIME_DIR"_s}) {
        const QString path = home.filePath(name);
        ASSERT_TRUE(QDir().mkpath(path));
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert(name, path);
    }
    environment.insert(u"HOME"_s, home.path());
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"QT_LOGGING_RULES"_s, u"tl.*.debug=true"_s);
    environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);

    QProcess program;
    QString output;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&program, &QProcess::readyRead, [&] { output += QString::fromUtf8(program.readAll()); });
    program.start(QStringLiteral(TL_PROGRAM));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return output.contains(u"tl.runner: window shown"_s) || program.state() == QProcess::NotRunning; },
        kWaitMs))
        << output.toStdString();
    ASSERT_TRUE(output.contains(u"tl.runner: window shown"_s)) << output.toStdString();

    // Two requests in a row, as a session that asks twice: one quit routine, then the window closes.
    ::kill(pid_t(program.processId()), SIGTERM);
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(kWaitMs)) << output.toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << output.toStdString();

    QFile log(home.filePath(u"XDG_DATA_HOME/tavo/glimmerhold/logs/app.jsonl"_s));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    QStringList records;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        const std::optional<LogRecord> record = LogRecord::fromJson(Json::parse(line.toStdString()));
        ASSERT_TRUE(record.has_value());
        records.append(record->component + u' ' + record->message);
    }
    EXPECT_EQ(records.count(u"app launch"_s), 1);
    EXPECT_EQ(records.count(u"app quit"_s), 1);
    EXPECT_EQ(records.first(), u"app launch"_s);
    EXPECT_EQ(records.last(), u"app quit"_s);
    EXPECT_TRUE(QFile::exists(home.filePath(u"XDG_DATA_HOME/tavo/glimmerhold/tessaline_desktop.sqlite"_s)));
}

}  // namespace
}  // namespace tl
