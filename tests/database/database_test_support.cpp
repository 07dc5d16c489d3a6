#include "tests/database/database_test_support.h"

#include "app/core/log_file_sink.h"
#include "app/database/media_type.h"
#include "app/database/resource_kind.h"
#include "app/database/sqlite_handle.h"
#include "engine/thread_handoff.h"
#include "tests/support/run_task.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>

#include <sqlite3.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace tl::test {
namespace {

QList<LogRecord> allRecords() {
    runTask(LogFileSink::instance().waitForFlush());
    return runTask(LogFileSink::instance().readRecords());
}

bool setImmutable(const QString& path, bool on) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

}  // namespace

LogCapture::LogCapture() : start_(allRecords().size()) {}

QList<LogRecord> LogCapture::records() const { return allRecords().mid(start_); }

QList<LogRecord> LogCapture::matching(const QString& component, const QString& message) const {
    QList<LogRecord> found;
    for (const LogRecord& record : records())
        if (record.component == component && record.message == message) found << record;
    return found;
}

QString dataValue(const LogRecord& record, const QString& key) {
    for (const auto& [k, v] : record.data)
        if (k == key) return v;
    return QStringLiteral("<absent>");
}

ImmutableFile::ImmutableFile(const QString& path) : path_(path), active_(setImmutable(path, true)) {}

ImmutableFile::~ImmutableFile() {
    if (active_) setImmutable(path_, false);
}

std::unique_ptr<DatabaseConnection> openLibraryConnection(const QString& folder) {
    const QString file = LibraryDatabase::databaseFile(folder);
    QDir().mkpath(QFileInfo(file).path());
    auto connection = std::make_unique<DatabaseConnection>(file, LibraryDatabase::schema());
    connection->open();
    return connection;
}

namespace {

QStringList runningThreads() {
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// The threads of the process besides the forking one that may run at the fork: ThreadSanitizer keeps one of its
// own from the program's second thread on, which holds none of the program's locks and which the sanitizer
// itself brings through the fork.
constexpr qsizetype kSanitizerThreads = kThreadSanitizer ? 1 : 0;

}  // namespace

bool killedAfterStatement(int kill, const std::function<void(const StatementHook&)>& work) {
    // The child has only the forking thread: a lock that another thread held at the fork (the log's, or the
    // allocator's in a thread that is just ending) would be held in the child for ever. So the log is flushed
    // (which ends the log's writer thread) and the pool's threads are joined; a joined thread may still be
    // running its last clean-up, so the fork waits until the system has taken every other thread away.
    runTask(LogFileSink::instance().waitForFlush());
    QThreadPool::globalInstance()->waitForDone();
    QDeadlineTimer patience(kPatienceMs);
    while (runningThreads().size() > 1 + kSanitizerThreads && !patience.hasExpired()) QThread::usleep(500);
    if (const QStringList threads = runningThreads(); threads.size() > 1 + kSanitizerThreads) {
        QStringList names;
        for (const QString& thread : threads) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(thread));
            names.append(comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll().trimmed()) : thread);
        }
        throw std::runtime_error("threads run at the fork: " + names.join(QStringLiteral(", ")).toStdString());
    }
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        int count = 0;
        try {
            work([&count, kill](const QString&) {
                if (++count == kill) raise(SIGKILL);
            });
        } catch (...) {}
        _exit(3);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) throw std::runtime_error("waitpid failed");
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

void execRaw(const QString& file, const QString& sql) {
    const SqliteHandle db = openSqlite(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    const int rc = sqlite3_exec(db.get(), sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw SqliteError(rc, db.get());
}

qint64 rawInteger(const QString& file, const QString& sql) {
    const QStringList values = rawTexts(file, sql);
    if (values.isEmpty()) throw std::runtime_error("No row: " + sql.toStdString());
    return values[0].toLongLong();
}

QStringList rawTexts(const QString& file, const QString& sql) {
    const SqliteHandle db = openSqlite(file, SQLITE_OPEN_READONLY);
    sqlite3_stmt* prepared = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    int rc = sqlite3_prepare_v2(db.get(), utf8.constData(), int(utf8.size()), &prepared, nullptr);
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(prepared, &sqlite3_finalize);
    if (rc != SQLITE_OK) throw SqliteError(rc, db.get());
    QStringList texts;
    while ((rc = sqlite3_step(prepared)) == SQLITE_ROW)
        texts << (sqlite3_column_type(prepared, 0) == SQLITE_NULL
                      ? QStringLiteral("<null>")
                      : QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(prepared, 0))));
    if (rc != SQLITE_DONE) throw SqliteError(rc, db.get());
    return texts;
}

}  // namespace tl::test
