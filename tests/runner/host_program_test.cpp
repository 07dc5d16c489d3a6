// Starts the real host program on the offscreen platform and watches it through its diagnostic
// output ("tl.engine" and "tl.runner" debug lines).
#include "runner/window_placement.h"
#include "tests/platform/private_bus.h"
#include "tests/support/patience.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <gmock/gmock.h>

#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <functional>

namespace tl {
namespace {

constexpr int kWaitMs = tl::test::kPatienceMs;

// Runs the program and gathers what it prints in one string, which the line queries search. Output
// arrives only while events are processed, so in practice during the waits.
class HostProcess {
public:
    // `prepare` may change the environment or the working folder before the program starts.
    explicit HostProcess(const QString& program, const QStringList& arguments = {},
                         const std::function<void(QProcess&)>& prepare = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Turns on the debug lines of the "tl." categories, which the tests wait for and compare.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tl.*.debug=true"));
        process_.setProcessEnvironment(environment);
        // Both output channels go into one stream, so the position of a line can be compared with
        // that of another.
        process_.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process_, &QProcess::readyRead, [this] { output_ += QString::fromUtf8(process_.readAll()); });
        // Runs after the defaults are set, so it can build on them or replace them, and before
        // start, which is when the process takes its environment and folder.
        if (prepare) prepare(process_);
        process_.start(program, arguments);
    }
    // Ends a program that a failed assertion left running, so that it cannot get in the way of the
    // next test.
    ~HostProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kWaitMs);
        }
    }

    // Matches a whole line and searches all output so far, so a line printed earlier is found at
    // once. The wait also stops when the program ends, to fail early; the second search tells the
    // two outcomes apart.
    bool waitForLine(const QString& line) {
        return QTest::qWaitFor([&] { return lines().contains(line) || process_.state() == QProcess::NotRunning; },
                               kWaitMs) &&
               lines().contains(line);
    }
    // The exit code, or -1 when the program crashed or did not end.
    int waitForExit() {
        if (!QTest::qWaitFor([&] { return process_.state() == QProcess::NotRunning; }, kWaitMs)) return -1;
        // Picks up output that was still unread when the program ended, so that checks after this
        // call see its last lines.
        output_ += QString::fromUtf8(process_.readAll());
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    qint64 processId() const { return process_.processId(); }
    // Call this only while the program runs: QProcess otherwise gives the process id 0, and kill
    // with 0 signals the caller's whole process group.
    void signal(int number) { ::kill(static_cast<pid_t>(process_.processId()), number); }
    // Waits for the end as well, so that the next start cannot meet a process that is still dying.
    void kill() {
        process_.kill();
        waitForExit();
    }

    QStringList lines() const { return output_.split(QLatin1Char('\n')); }
    // Gives the first match, or -1 when the line was not printed.
    qsizetype indexOf(const QString& line) const { return lines().indexOf(line); }
    const QString& output() const { return output_; }

private:
    QProcess process_;
    QString output_;
};

QString hostProgram() { return QStringLiteral(TL_HOST_PROGRAM); }

// Computes the placement in the test's own process, so the test must see the same primary screen
// as the host. A width of 800, a height of 600 and the position 10,20 would read "800x600 at
// 10,20".
QString expectedPlacementLine() {
    const WindowPlacement placement = WindowPlacement::onPrimaryScreen();
    return QStringLiteral("tl.runner: window opened hidden: %1x%2 at %3,%4")
        .arg(placement.width)
        .arg(placement.height)
        .arg(placement.x)
        .arg(placement.y);
}

// A copy of the host program and the engine in a folder of their own, laid out as when installed, with the
// fixture application as its data/app.so.
class FixtureHost {
public:
    // Without the application there is no data/app.so, which is how a test provokes a failed
    // start. Declare the fixture before its HostProcess, so that the program has ended when the
    // folder is removed.
    explicit FixtureHost(bool withApplication = true) {
        program_ = folder_.filePath(QStringLiteral("tessa_line_desktop"));
        EXPECT_TRUE(QFile::copy(hostProgram(), program_));
        // The copy has to be executable like the original, or it could not be started.
        QFile::setPermissions(program_, QFile::permissions(hostProgram()));
        // The copy keeps its file name, and its full path is what a test later looks for among the
        // files the program has mapped.
        engine_ = folder_.filePath(QFileInfo(QStringLiteral(TL_HOST_ENGINE)).fileName());
        EXPECT_TRUE(QFile::copy(QStringLiteral(TL_HOST_ENGINE), engine_));
        if (withApplication) {
            EXPECT_TRUE(QDir(folder_.path()).mkpath(QStringLiteral("data")));
            EXPECT_TRUE(
                QFile::copy(QStringLiteral(TL_HOST_FIXTURE_APP), folder_.filePath(QStringLiteral("data/app.so"))));
        }
    }
    const QString& program() const { return program_; }
    const QString& engine() const { return engine_; }

private:
    test::TempDir folder_;
    QString program_;
    QString engine_;
};

// The application was asked to close, stopped, and only then the window closed and the host tore down.
void expectClosedThroughTheApplication(const HostProcess& host) {
    const qsizetype held = host.indexOf(QStringLiteral("tl.engine: close held back"));
    const qsizetype requested = host.indexOf(QStringLiteral("fixture: close requested"));
    const qsizetype stopped = host.indexOf(QStringLiteral("fixture: stopped"));
    const qsizetype closed = host.indexOf(QStringLiteral("tl.engine: view closed"));
    const qsizetype tornDown = host.indexOf(QStringLiteral("tl.runner: content torn down"));
    EXPECT_TRUE(0 <= held && held < requested && requested < stopped && stopped < closed && closed < tornDown)
        << host.output().toStdString();
}

TEST(HostProgramTest, showsTheWindowAfterTheFirstFrameAndEndsWithZeroWhenClosed) {
    HostProcess host(hostProgram());
    ASSERT_TRUE(host.waitForLine(QStringLiteral("tl.runner: window shown"))) << host.output().toStdString();
    EXPECT_TRUE(host.lines().contains(expectedPlacementLine())) << host.output().toStdString();
    // The check above found this line, so its position is at least 0, and the chain below then
    // demands that each later line exists too.
    const qsizetype opened = host.indexOf(expectedPlacementLine());
    const qsizetype entry = host.indexOf(QStringLiteral("tl.engine: calling the entry point"));
    const qsizetype root = host.indexOf(QStringLiteral("tl.engine: root view set"));
    const qsizetype returned = host.indexOf(QStringLiteral("tl.engine: entry point returned"));
    const qsizetype frame = host.indexOf(QStringLiteral("tl.engine: frame drawn"));
    const qsizetype shown = host.indexOf(QStringLiteral("tl.runner: window shown"));
    EXPECT_TRUE(opened < entry && entry < root && root < returned && returned < frame && frame < shown)
        << host.output().toStdString();

    // The host must turn the signal into an orderly close. If the signal itself ended the program,
    // waitForExit would return -1.
    host.signal(SIGTERM);
    EXPECT_EQ(host.waitForExit(), 0) << host.output().toStdString();
    EXPECT_LT(host.indexOf(QStringLiteral("tl.engine: view closed")),
              host.indexOf(QStringLiteral("tl.runner: content torn down")));
    // Counted after the end, so a later frame that showed the window again would be noticed.
    EXPECT_EQ(host.lines().count(QStringLiteral("tl.runner: window shown")), 1);
}

TEST(HostProgramTest, aSecondStartBringsTheFirstWindowForwardAndEndsWithZero) {
    HostProcess first(hostProgram());
    ASSERT_TRUE(first.waitForLine(QStringLiteral("tl.runner: window shown"))) << first.output().toStdString();
    // The argument shows that a second start defers whatever it is given.
    HostProcess second(hostProgram(), {QStringLiteral("--anything")});
    EXPECT_EQ(second.waitForExit(), 0) << second.output().toStdString();
    EXPECT_TRUE(second.lines().contains(QStringLiteral("tl.runner: asked the running instance to show its window")));
    // The later start has to end before the engine prints anything, so no second application gets
    // going.
    EXPECT_FALSE(second.output().contains(QStringLiteral("tl.engine")));
    EXPECT_TRUE(first.waitForLine(QStringLiteral("tl.runner: a later start asks to show the window")));
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(), 0) << first.output().toStdString();
}

TEST(HostProgramTest, aStartAfterAKilledInstanceRunsAsTheFirst) {
    {
        HostProcess killed(hostProgram());
        ASSERT_TRUE(killed.waitForLine(QStringLiteral("tl.runner: window shown"))) << killed.output().toStdString();
        // A killed program cannot clean up, so whatever marked it as the running instance may be
        // left behind. The next start must not defer to it.
        killed.kill();
    }
    HostProcess next(hostProgram());
    ASSERT_TRUE(next.waitForLine(QStringLiteral("tl.runner: window shown"))) << next.output().toStdString();
    // A third start shows that the second one really took over the place of the first, and does
    // not merely run beside it.
    HostProcess later(hostProgram());
    EXPECT_EQ(later.waitForExit(), 0);
    EXPECT_TRUE(next.waitForLine(QStringLiteral("tl.runner: a later start asks to show the window")));
    next.signal(SIGTERM);
    EXPECT_EQ(next.waitForExit(), 0) << next.output().toStdString();
}

TEST(HostProgramTest, theApplicationGetsEveryArgumentAndHoldsTheCloseUntilItHasStopped) {
    FixtureHost fixture;
    // The empty argument must arrive as well: it is the gap between the two bars in "two
    // words||-platform".
    HostProcess host(fixture.program(), {QStringLiteral("first"), QStringLiteral("two words"), QString(),
                                         QStringLiteral("-platform"), QStringLiteral("offscreen")});
    ASSERT_TRUE(host.waitForLine(QStringLiteral("tl.runner: window shown"))) << host.output().toStdString();
    // Qt took "-platform offscreen" for itself after the host had copied it.
    EXPECT_TRUE(host.lines().contains(QStringLiteral("fixture: arguments [first|two words||-platform|offscreen]")))
        << host.output().toStdString();

    host.signal(SIGTERM);
    EXPECT_EQ(host.waitForExit(), 0) << host.output().toStdString();
    expectClosedThroughTheApplication(host);
}

TEST(HostProgramTest, sigintClosesThroughTheApplicationAsSigtermDoes) {
    // Each signal gets a fresh copy of the program, as the one before has ended.
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number == SIGINT ? "SIGINT" : "SIGTERM");
        FixtureHost fixture;
        HostProcess host(fixture.program());
        ASSERT_TRUE(host.waitForLine(QStringLiteral("tl.runner: window shown"))) << host.output().toStdString();
        host.signal(number);
        EXPECT_EQ(host.waitForExit(), 0) << host.output().toStdString();
        expectClosedThroughTheApplication(host);
    }
}

// Quitting while keep-awake is wanted: without any bus to ask, and while the desktop portal leaves the request
// unanswered. The program ends with zero, and in a sanitizer build with leak checking nothing of the request is
// left behind.
TEST(HostProgramTest, quitsWithZeroWhileKeepAwakeIsRequested) {
    // Declared outside the loop, so that the bus and the portal outlive each host and the
    // unanswered call stays open while the host quits.
    test::PrivateBus bus;
    test::SilentInhibitPortal portal;
    if (bus.isRunning()) {
        ASSERT_TRUE(
            bus.services().registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.services().registerService("org.freedesktop.portal.Desktop"));
    }
    // Nothing is ever created in this folder, so the system bus address below leads to no socket.
    const test::TempDir nowhere;
    for (const bool withBus : {false, true}) {
        SCOPED_TRACE(withBus ? "a portal that does not answer" : "no bus");
        // Without a daemon the round with no bus has still been checked by now; only the second
        // round is skipped.
        if (withBus && !bus.isRunning()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
        FixtureHost fixture;
        HostProcess host(fixture.program(), {QStringLiteral("--hold")}, [&](QProcess& process) {
            // Starts from what HostProcess has set, so the offscreen platform and the debug lines
            // stay in force.
            QProcessEnvironment environment = process.processEnvironment();
            // The private bus stands for the session bus; nothing answers for logind on the system bus.
            environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
            if (withBus) environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
            environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                               QStringLiteral("unix:path=") + nowhere.filePath(QStringLiteral("no-bus")));
            // Options that are already set are kept: "halt_on_error=1" becomes
            // "halt_on_error=1:detect_leaks=1".
            const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
            environment.insert(
                QStringLiteral("ASAN_OPTIONS"),
                (sanitizer.isEmpty() ? QString() : sanitizer + QLatin1Char(':')) + QStringLiteral("detect_leaks=1"));
            process.setProcessEnvironment(environment);
        });
        // Quitting before this line could miss the case, as the application might not have asked
        // for anything yet.
        ASSERT_TRUE(host.waitForLine(QStringLiteral("fixture: holding off sleep"))) << host.output().toStdString();
        // The portal lives in this process, so the wait also processes the events that deliver the
        // call to it. Only after that is a request really pending.
        if (withBus) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !portal.calls.isEmpty(); }, kWaitMs))
                << host.output().toStdString();
        }

        host.signal(SIGTERM);
        EXPECT_EQ(host.waitForExit(), 0) << host.output().toStdString();
        expectClosedThroughTheApplication(host);
        // The reports of the address and the leak sanitizer both contain this word in their names.
        EXPECT_FALSE(host.output().contains(QStringLiteral("Sanitizer"))) << host.output().toStdString();
    }
}

TEST(HostProgramTest, runsFromItsOwnFolderWhateverTheWorkingFolder) {
    FixtureHost fixture;
    test::TempDir elsewhere;
    HostProcess host(fixture.program(), {}, [&](QProcess& process) {
        QProcessEnvironment environment = process.processEnvironment();
        // With this variable set, the loader could find an engine in another folder, and the test
        // would prove nothing about the program's own.
        environment.remove(QStringLiteral("LD_LIBRARY_PATH"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(elsewhere.path());
    });
    ASSERT_TRUE(host.waitForLine(QStringLiteral("tl.runner: window shown"))) << host.output().toStdString();
    EXPECT_TRUE(host.lines().contains(QStringLiteral("fixture: arguments []"))) << host.output().toStdString();
    // The engine beside the program is the one loaded, not the one it was built against.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(host.processId()));
    // Has to happen before the signal, since this file disappears together with the process.
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QString mapped = QString::fromUtf8(maps.readAll());
    EXPECT_TRUE(mapped.contains(fixture.engine())) << mapped.toStdString();
    EXPECT_FALSE(mapped.contains(QStringLiteral(TL_HOST_ENGINE))) << mapped.toStdString();
    host.signal(SIGTERM);
    EXPECT_EQ(host.waitForExit(), 0) << host.output().toStdString();
}

TEST(HostProgramTest, withoutAUsableRuntimeFolderAStartFromAnotherFolderStillDefersToTheFirst) {
    // No XDG_RUNTIME_DIR, and the folder Qt falls back to ("$TMPDIR/runtime-<user>") open to other users.
    test::TempDir root;
    // For a user called "tester" this is "tmp/runtime-tester" in the test's folder. The name comes
    // from the effective user id, not from the environment.
    const QString fallback =
        root.filePath(QStringLiteral("tmp/runtime-") + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name));
    ASSERT_TRUE(QDir().mkpath(fallback));
    // Sets the mode outright, because what mkpath creates depends on the umask. 0755 lets the
    // group and others read and enter the folder.
    ASSERT_EQ(::chmod(QFile::encodeName(fallback).constData(), 0755), 0);
    test::TempDir firstFolder;
    test::TempDir secondFolder;
    // Makes the prepare function for one start. Both starts share the temporary and cache folders
    // but not the working folder, so they can find each other only through a place that does not
    // depend on where they were started. The references it keeps are used within HostProcess's
    // constructor, while the folders still exist.
    const auto in = [&](const test::TempDir& folder) {
        return [&](QProcess& process) {
            QProcessEnvironment environment = process.processEnvironment();
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            environment.insert(QStringLiteral("TMPDIR"), root.filePath(QStringLiteral("tmp")));
            environment.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
            process.setProcessEnvironment(environment);
            process.setWorkingDirectory(folder.path());
        };
    };
    HostProcess first(hostProgram(), {}, in(firstFolder));
    ASSERT_TRUE(first.waitForLine(QStringLiteral("tl.runner: window shown"))) << first.output().toStdString();
    HostProcess second(hostProgram(), {}, in(secondFolder));
    EXPECT_EQ(second.waitForExit(), 0) << second.output().toStdString();
    EXPECT_TRUE(second.lines().contains(QStringLiteral("tl.runner: asked the running instance to show its window")))
        << second.output().toStdString();
    EXPECT_TRUE(first.waitForLine(QStringLiteral("tl.runner: a later start asks to show the window")));
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(), 0) << first.output().toStdString();
    // A "tavo." file in a working folder would mean that a start had used a place that the other
    // one cannot see. The root and its tmp folder have to be free of such files too.
    for (const test::TempDir* folder : {&firstFolder, &secondFolder, &root}) {
        EXPECT_TRUE(QDir(folder->path()).entryList({QStringLiteral("tavo.*")}).isEmpty())
            << folder->path().toStdString();
    }
    EXPECT_TRUE(QDir(root.filePath(QStringLiteral("tmp"))).entryList({QStringLiteral("tavo.*")}).isEmpty());
}

// Covers two stages of failure: first there is no application to load, then one loads but its
// entry point refuses because of "--fail". Both must end with 1 and not with a crash, which would
// give -1.
TEST(HostProgramTest, endsWithOneWhenTheApplicationCannotStart) {
    {
        FixtureHost withoutApplication(false);
        HostProcess host(withoutApplication.program());
        EXPECT_EQ(host.waitForExit(), 1) << host.output().toStdString();
        EXPECT_TRUE(host.lines().contains(QStringLiteral("Failed to create view controller.")));
    }
    FixtureHost fixture;
    HostProcess host(fixture.program(), {QStringLiteral("--fail")});
    EXPECT_EQ(host.waitForExit(), 1) << host.output().toStdString();
    EXPECT_TRUE(host.output().contains(QStringLiteral("the app's entry point failed: fixture refuses to start")));
    // Searches the whole output for a part of a line, so it holds whatever stands before these
    // words.
    EXPECT_FALSE(host.output().contains(QStringLiteral("window shown")));
}

}  // namespace
}  // namespace tl
