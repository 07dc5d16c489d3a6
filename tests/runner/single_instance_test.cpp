/*
 * Runs several instances in one process against temporary folders to check who gets the lock, who
 * is asked to show its window, and which folders are accepted. An instance first claims the lock
 * and then listens on a socket in the same folder; a later claim there fails and, once the first
 * one listens, makes it emit showRequested. The signal arrives through the event loop, so the
 * tests process events until the count is reached. The folder tests steer the choice through
 * environment variables, which are put back after each case. Where no folder is fit, claim still
 * succeeds but listen fails.
 */
#include "runner/single_instance.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>

#include <gmock/gmock.h>

#include <pwd.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tl {
namespace {

using test::processEventsUntil;

TEST(SingleInstanceTest, aLaterStartAsksTheFirstToShowItsWindow) {
    test::TempDir folder;
    SingleInstance first(folder.path());
    ASSERT_TRUE(first.claim());
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    // Before the first instance listens, a later start still ends; nobody is asked.
    EXPECT_FALSE(SingleInstance(folder.path()).claim());
    ASSERT_TRUE(first.listen());
    EXPECT_FALSE(SingleInstance(folder.path()).claim());
    // Each request is waited for before the next start, so the count of 2 below needs a signal
    // from both.
    ASSERT_TRUE(processEventsUntil([&] { return shown.count() == 1; }));
    EXPECT_FALSE(SingleInstance(folder.path()).claim());
    ASSERT_TRUE(processEventsUntil([&] { return shown.count() == 2; }));
}

TEST(SingleInstanceTest, ignoresWhatIsNotAShowRequest) {
    test::TempDir folder;
    SingleInstance first(folder.path());
    ASSERT_TRUE(first.claim());
    ASSERT_TRUE(first.listen());
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    // The first text is another word, the second has no line feed before the connection ends, and
    // the third is 4096 bytes without a line. The fourth holds two full lines but counts once.
    for (const QByteArray& request : {QByteArrayLiteral("hello\n"), QByteArrayLiteral("show"), QByteArray(4096, 'x'),
                                      QByteArrayLiteral("show\nshow\n")}) {
        // Made anew in each round, so the connection closes at the end of the round and an
        // unfinished line stays unfinished.
        QLocalSocket socket;
        socket.connectToServer(folder.filePath(SingleInstance::kName + QLatin1String(".socket")));
        ASSERT_TRUE(socket.waitForConnected(tl::test::kPatienceMs));
        socket.write(request);
        ASSERT_TRUE(socket.waitForBytesWritten(tl::test::kPatienceMs));
    }
    // Only the last sender's first line is a request; what follows it is not read.
    ASSERT_TRUE(processEventsUntil([&] { return shown.count() >= 1; }));
    EXPECT_EQ(shown.count(), 1);
}

TEST(SingleInstanceTest, theLockIsFreeAgainWhenTheFirstInstanceEnds) {
    test::TempDir folder;
    {
        // The inner scope ends this instance before the next one starts in the same folder. The
        // next one must be able to take both the lock and the socket.
        SingleInstance first(folder.path());
        ASSERT_TRUE(first.claim());
        ASSERT_TRUE(first.listen());
    }
    SingleInstance next(folder.path());
    EXPECT_TRUE(next.claim());
    EXPECT_TRUE(next.listen());
}

// Sets or unsets environment variables for a test's lifetime.
class ScopedEnvironment {
public:
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                qputenv(name.constData(), *value);
            } else {
                qunsetenv(name.constData());
            }
        }
    }
    void set(const char* name, const QString& value) {
        save(name);
        qputenv(name, QFile::encodeName(value));
    }
    void unset(const char* name) {
        save(name);
        qunsetenv(name);
    }

private:
    // Runs before each change, so it still sees the old value. An unset variable is kept as
    // nullopt, which is not the same as one set to an empty text: the first is removed again, the
    // second is set again.
    void save(const char* name) {
        if (qEnvironmentVariableIsSet(name)) {
            saved_.emplace_back(name, qgetenv(name));
        } else {
            saved_.emplace_back(name, std::nullopt);
        }
    }
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

// The modes are set in a second step because those of a newly made folder depend on the umask.
// Only the last folder of the path gets them, and one that already exists is changed too.
QString makeFolder(const QString& path, QFile::Permissions permissions) {
    EXPECT_TRUE(QDir().mkpath(path));
    EXPECT_TRUE(QFile::setPermissions(path, permissions));
    return path;
}

constexpr QFile::Permissions kPrivate = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
// As octal modes, kPrivate is 0700 and kOpen is 0755: others may list and enter an open folder but
// not write to it.
constexpr QFile::Permissions kOpen = kPrivate | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

TEST(SingleInstanceTest, keepsTheLockInAFolderOnlyThisUserCanEnter) {
    const bool root = ::geteuid() == 0;
    const QString user = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
    const QString cacheFolder = QStringLiteral("cache/") + QCoreApplication::applicationName();
    // Each case prepares XDG_RUNTIME_DIR and the folder Qt falls back to without it ("$TMPDIR/runtime-<user>");
    // the cache folder is "$XDG_CACHE_HOME/<application name>". Empty `expected`: no folder at all.
    const struct {
        const char* name;
        bool needsRoot;
        std::function<void(const test::TempDir&, ScopedEnvironment&)> prepare;
        QString expected;
    } cases[] = {
        {"private runtime folder", false,
         [](const test::TempDir& dir, ScopedEnvironment& env) {
             env.set("XDG_RUNTIME_DIR", makeFolder(dir.filePath(QStringLiteral("run")), kPrivate));
         },
         QStringLiteral("run")},
        {"no runtime folder, the fallback open to others", false,
         [&](const test::TempDir& dir, ScopedEnvironment& env) {
             env.unset("XDG_RUNTIME_DIR");
             makeFolder(dir.filePath(QStringLiteral("tmp/runtime-") + user), kOpen);
         },
         cacheFolder},
        {"no runtime folder, the fallback someone else's", true,
         [&](const test::TempDir& dir, ScopedEnvironment& env) {
             env.unset("XDG_RUNTIME_DIR");
             // The modes are private, so the owner is the only thing that can rule this folder
             // out.
             const QString fallback = makeFolder(dir.filePath(QStringLiteral("tmp/runtime-") + user), kPrivate);
             EXPECT_EQ(::chown(QFile::encodeName(fallback).constData(), 65534, 65534), 0);
         },
         cacheFolder},
        {"runtime folder open to others", false,
         [&](const test::TempDir& dir, ScopedEnvironment& env) {
             env.set("XDG_RUNTIME_DIR", makeFolder(dir.filePath(QStringLiteral("run")), kOpen));
             // The fallback is open as well, which leaves the cache folder as the only choice.
             makeFolder(dir.filePath(QStringLiteral("tmp/runtime-") + user), kOpen);
         },
         cacheFolder},
        {"runtime folder a link to a private folder", false,
         [&](const test::TempDir& dir, ScopedEnvironment& env) {
             makeFolder(dir.filePath(QStringLiteral("elsewhere")), kPrivate);
             EXPECT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere")), dir.filePath(QStringLiteral("run"))));
             // With a slash at the end the system follows the link, and the path looks like the
             // private folder behind it. The link must be noticed all the same.
             env.set("XDG_RUNTIME_DIR", dir.filePath(QStringLiteral("run")) + QLatin1Char('/'));
             makeFolder(dir.filePath(QStringLiteral("tmp/runtime-") + user), kOpen);
         },
         cacheFolder},
        {"the cache folder made earlier with other modes is closed", false,
         [&](const test::TempDir& dir, ScopedEnvironment& env) {
             env.unset("XDG_RUNTIME_DIR");
             makeFolder(dir.filePath(QStringLiteral("tmp/runtime-") + user), kOpen);
             // Here the cache folder exists with mode 0755. It is still the expected one, and the
             // isPrivateFolder check below passes only if it was closed to others.
             makeFolder(dir.filePath(cacheFolder), kOpen);
         },
         cacheFolder},
        {"the cache folder a link", false,
         [&](const test::TempDir& dir, ScopedEnvironment& env) {
             env.unset("XDG_RUNTIME_DIR");
             makeFolder(dir.filePath(QStringLiteral("tmp/runtime-") + user), kOpen);
             makeFolder(dir.filePath(QStringLiteral("elsewhere")), kPrivate);
             // The parent has to exist, or the link inside it could not be made.
             makeFolder(dir.filePath(QStringLiteral("cache")), kPrivate);
             EXPECT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere")), dir.filePath(cacheFolder)));
         },
         QString()},
    };
    for (const auto& entry : cases) {
        if (entry.needsRoot && !root) continue;  // only root can hand a folder to another user
        SCOPED_TRACE(entry.name);
        test::TempDir dir;
        // Declared after `dir`, so the variables are restored before the folder they point into is
        // removed.
        ScopedEnvironment env;
        env.set("TMPDIR", makeFolder(dir.filePath(QStringLiteral("tmp")), kOpen));
        env.set("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")));
        entry.prepare(dir, env);

        const QString folder = SingleInstance::privateFolder();
        // An empty expectation is compared as it is, because joined to `dir` it would no longer be
        // empty.
        EXPECT_EQ(folder, entry.expected.isEmpty() ? QString() : dir.filePath(entry.expected));
        if (!folder.isEmpty()) {
            EXPECT_TRUE(SingleInstance::isPrivateFolder(folder));
            continue;
        }
        // Without a private folder the program runs, but takes no lock and opens no socket anywhere.
        SingleInstance instance;
        EXPECT_TRUE(instance.claim());
        EXPECT_FALSE(instance.listen());
        EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("elsewhere"))).isEmpty());
        EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("tmp"))).entryList({SingleInstance::kName + u'*'}).isEmpty());
        // A default QDir is the working directory, where a file name joined to no folder would end
        // up.
        EXPECT_TRUE(QDir().entryList({SingleInstance::kName + u'*'}).isEmpty());
    }
}

TEST(SingleInstanceTest, usesNoGivenFolderThatOthersCouldReach) {
    test::TempDir dir;
    const QString open = makeFolder(dir.filePath(QStringLiteral("open")), kOpen);
    const QString link = dir.filePath(QStringLiteral("link"));
    // The link leads to the test's own folder, which other tests use with success, so it is
    // refused for being a link.
    ASSERT_TRUE(QFile::link(dir.path(), link));
    for (const QString& folder : {open, link, dir.filePath(QStringLiteral("missing"))}) {
        SCOPED_TRACE(folder.toStdString());
        SingleInstance first(folder);
        EXPECT_TRUE(first.claim());
        EXPECT_FALSE(first.listen());
        // `first` is still alive here, so a second successful claim shows that neither of them
        // took a lock.
        EXPECT_TRUE(SingleInstance(folder).claim());
    }
    EXPECT_TRUE(QDir(open).isEmpty());
}

}  // namespace
}  // namespace tl
