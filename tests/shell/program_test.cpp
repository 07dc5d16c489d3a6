// Starts the real program with isolated folders on the offscreen platform, pairs a phone with it from another
// process over TLS (and backs up a photo), closes it as the session does, and reads its log.
#include "app/core/json.h"
#include "app/core/log_record.h"
#include "app/database/app_database.h"
#include "app/database/app_tables.h"
#include "tests/platform/private_bus.h"
#include "tests/support/patience.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace tl {
namespace {

using namespace Qt::StringLiterals;

constexpr int kWaitMs = tl::test::kPatienceMs;

// The program with its own folders and a library folder chosen at an earlier run, without a session bus and
// without an mDNS daemon, printing its pairing URI once its phone server runs.
class Program : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef TL_TEST_HOOKS
        GTEST_SKIP() << "the program prints its pairing URI only in a build with TL_TEST_HOOKS";
#endif
        environment = QProcessEnvironment::systemEnvironment();
        for (const QString& name :
             {u"XDG_DATA_HOME"_s, u"XDG_CONFIG_HOME"_s, u"XDG_CACHE_HOME"_s, u"XDG_RUNTIME_DIR"_s}) {
            const QString path = home.filePath(name);
            ASSERT_TRUE(QDir().mkpath(path));
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            environment.insert(name, path);
        }
        environment.insert(u"HOME"_s, home.path());
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        environment.insert(u"QT_LOGGING_RULES"_s, u"tl.*.debug=true"_s);
        environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
        // No mDNS daemon: the phone service is not announced on this machine's network, and the server runs all
        // the same.
        environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, u"unix:path="_s + home.filePath(u"no-bus"_s));
        // The test build prints the pairing URI once the phone server runs.
        environment.insert(u"TL_TEST_PAIRING_URI"_s, u"1"_s);

        // A library folder chosen at an earlier run.
        const QString library = home.filePath(u"Library"_s);
        ASSERT_TRUE(QDir().mkpath(library));
        const QString dataFolder = home.filePath(u"XDG_DATA_HOME/tavo/glimmerhold"_s);
        ASSERT_TRUE(QDir().mkpath(dataFolder));
        DatabaseConnection settings(dataFolder + u"/tessaline_desktop.sqlite"_s, AppDatabase::schema());
        settings.open();
        settings.upsert(SettingsCompanion::insert({.key = u"library_path"_s, .value = library}));
    }

    // Starts the program and waits for its window and its pairing URI.
    void start() {
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&program, &QProcess::readyRead, [&] { output += QString::fromUtf8(program.readAll()); });
        program.start(QStringLiteral(TL_PROGRAM));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return output.contains(u"tl.runner: window shown"_s) || program.state() == QProcess::NotRunning; },
            kWaitMs))
            << output.toStdString();
        ASSERT_TRUE(output.contains(u"tl.runner: window shown"_s)) << output.toStdString();

        static const QRegularExpression kUriLine(u"^pairing-uri: (\\S+)$"_s, QRegularExpression::MultilineOption);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return kUriLine.match(output).hasMatch() || program.state() == QProcess::NotRunning; }, kWaitMs))
            << output.toStdString();
        uri = kUriLine.match(output).captured(1);
        ASSERT_TRUE(uri.startsWith(u"tessaline://pair?"_s)) << output.toStdString();
    }

    // A phone in another process pairs over TLS on loopback with the printed URI's one-time code; `options`
    // asks it for more. Gives what it printed.
    QString runPhone(const QStringList& options = {}) {
        QProcess phone;
        phone.setProcessChannelMode(QProcess::MergedChannels);
        phone.start(QStringLiteral(TL_PHONE_CLIENT), options + QStringList{uri, u"127.0.0.1"_s});
        EXPECT_TRUE(phone.waitForFinished(kWaitMs));
        const QString printed = QString::fromUtf8(phone.readAll());
        EXPECT_EQ(phone.exitCode(), 0) << printed.toStdString() << output.toStdString();
        return printed;
    }

    // The program's log as "<component> <message>" lines.
    QStringList logRecords() {
        QFile log(home.filePath(u"XDG_DATA_HOME/tavo/glimmerhold/logs/app.jsonl"_s));
        EXPECT_TRUE(log.open(QIODevice::ReadOnly));
        QStringList records;
        for (const QByteArray& line : log.readAll().split('\n')) {
            if (line.isEmpty()) continue;
            const std::optional<LogRecord> record = LogRecord::fromJson(Json::parse(line.toStdString()));
            EXPECT_TRUE(record.has_value());
            if (record) records.append(record->component + u' ' + record->message);
        }
        return records;
    }

    void backUpThenQuit(const std::function<bool()>& requested);

    test::TempDir home;
    QProcessEnvironment environment;
    QProcess program;
    QString output;
    QString uri;
};

TEST_F(Program, StartsOpensTheLibraryPairsAPhoneAndQuitsOnceOnTwoCloseRequests) {
    ASSERT_NO_FATAL_FAILURE(start());
    const QString paired = runPhone();
    EXPECT_TRUE(paired.startsWith(u"paired: phone-client-"_s)) << paired.toStdString();

    // Two requests in a row, as a session that asks twice: one quit routine, then the window closes.
    ::kill(pid_t(program.processId()), SIGTERM);
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(kWaitMs)) << output.toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << output.toStdString();

    const QStringList records = logRecords();
    ASSERT_FALSE(records.isEmpty());
    EXPECT_EQ(records.count(u"app launch"_s), 1);
    EXPECT_EQ(records.count(u"app quit"_s), 1);
    EXPECT_EQ(records.first(), u"app launch"_s);
    for (const QString& record : {u"library ready"_s, u"server running"_s, u"pairing qr code shown"_s, u"pairing paired"_s})
        EXPECT_TRUE(records.contains(record)) << record.toStdString();
    // The server host goes with the root view, once the quit routine has let the window close.
    EXPECT_EQ(records.mid(records.indexOf(u"app quit"_s) + 1), QStringList{u"server stopping"_s});
    EXPECT_TRUE(QFile::exists(home.filePath(u"XDG_DATA_HOME/tavo/glimmerhold/tessaline_desktop.sqlite"_s)));
}

// A phone backs up a photo, which holds off sleep until the quit; `requested` tells when the host program has
// asked the desktop to keep the system awake. Quitting then ends with zero: the hold's release, cut short by the
// quit, is no error, and (with leak checking in a sanitizer build) nothing of an unanswered request is left behind.
void Program::backUpThenQuit(const std::function<bool()>& requested) {
    const QString sanitizer = environment.value(u"ASAN_OPTIONS"_s);
    environment.insert(u"ASAN_OPTIONS"_s, (sanitizer.isEmpty() ? QString() : sanitizer + u':') + u"detect_leaks=1"_s);
    ASSERT_NO_FATAL_FAILURE(start());
    const QString phone = runPhone({u"--back-up"_s});
    EXPECT_TRUE(phone.contains(u"backed up: "_s)) << phone.toStdString();
    ASSERT_TRUE(QTest::qWaitFor(requested, kWaitMs)) << output.toStdString();

    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(kWaitMs)) << output.toStdString();
    output += QString::fromUtf8(program.readAll());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
    EXPECT_FALSE(output.contains(u"Unhandled error"_s)) << output.toStdString();
    EXPECT_FALSE(output.contains(u"Sanitizer"_s)) << output.toStdString();

    const QStringList records = logRecords();
    EXPECT_TRUE(records.contains(u"power holding off sleep"_s));
    EXPECT_TRUE(records.contains(u"power sleep allowed again"_s));
    for (const QString& record : records) EXPECT_FALSE(record.startsWith(u"uncaught "_s)) << record.toStdString();
}

// Neither a session bus nor a system bus: neither the portal nor logind can be asked.
TEST_F(Program, QuitsQuietlyAfterABackupWithoutAServiceToKeepTheSystemAwake) {
    backUpThenQuit([&] { return output.contains(u"tl.runner: holding off sleep"_s); });
}

// A session bus whose desktop portal takes the request and never answers it.
TEST_F(Program, QuitsQuietlyAfterABackupWhileThePortalLeavesTheRequestUnanswered) {
    test::PrivateBus bus;
    if (!bus.isRunning()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    test::SilentInhibitPortal portal;
    ASSERT_TRUE(
        bus.services().registerObject(u"/org/freedesktop/portal/desktop"_s, &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.services().registerService(u"org.freedesktop.portal.Desktop"_s));
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, bus.address());
    backUpThenQuit([&] { return !portal.calls.isEmpty(); });
}

}  // namespace
}  // namespace tl
