#include "tests/support/crash_child.h"

#include "app/core/log_file_sink.h"
#include "engine/threads/thread_handoff.h"
#include "tests/support/crash_arming.h"
#include "tests/support/patience.h"
#include "tests/support/run_task.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tl::test {

struct CrashChild::Running {
    CrashPlan plan;
    // A child program while it runs.
    std::unique_ptr<QProcess> process;
    // How a fork ended.
    std::optional<::testing::AssertionResult> forked;
};

namespace {

QStringList runningThreads() {
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// The child of a fork has only the forking thread: a lock that another thread held at the fork (the log's, or the
// allocator's in a thread that is just ending) would be held in the child for ever. So the log is flushed (which
// ends the log's writer thread) and the pool's threads are joined; a joined thread may still be running its last
// clean-up, so the fork waits until the system has taken every other thread away. ThreadSanitizer keeps a thread
// of its own from the program's second thread on, which holds none of the program's locks and which the sanitizer
// itself brings through the fork.
constexpr qsizetype kSanitizerThreads = kThreadSanitizer ? 1 : 0;

void waitUntilTheOnlyThread() {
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
}

::testing::AssertionResult killedInFork(const std::function<void()>& work, const CrashPlan& plan) {
    waitUntilTheOnlyThread();
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        try {
            const CrashPointKiller killer(plan.points, plan.at);
            work();
        } catch (...) {
        }
        ::_exit(3);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) throw std::runtime_error("waitpid failed");
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return ::testing::AssertionSuccess();
    if (WIFSIGNALED(status))
        return ::testing::AssertionFailure() << "the fork died of signal " << WTERMSIG(status) << " before "
                                             << plan.toString();
    return ::testing::AssertionFailure() << "the fork ended (" << WEXITSTATUS(status) << ") before "
                                         << plan.toString();
}

QProcessEnvironment environmentFor(const QStringList& points, int at, const QString& countFile) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kCrashPointsVariable), points.join(QLatin1Char(',')));
    environment.insert(QString::fromLatin1(kCrashAtVariable), QString::number(at));
    if (!countFile.isEmpty()) environment.insert(QString::fromLatin1(kCrashCountFileVariable), countFile);
    return environment;
}

std::string outputOf(QProcess& process) {
    return (process.readAllStandardOutput() + process.readAllStandardError()).toStdString();
}

}  // namespace

std::string CrashPlan::toString() const {
    return points.join(QLatin1Char(',')).toStdString() + " at " + std::to_string(at);
}

QList<CrashPlan> everyPassage(const QStringList& points, int last) {
    QList<CrashPlan> plans;
    for (int at = 1; at <= last; ++at) plans.append({points, at});
    return plans;
}

QList<CrashPlan> randomPassages(const QStringList& points, int last, int count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(1, last);
    QList<CrashPlan> plans;
    for (int n = 0; n < count; ++n) plans.append({points, pick(random)});
    return plans;
}

QList<CrashPlan> firstPassageOfEach(const QStringList& names) {
    QList<CrashPlan> plans;
    for (const QString& name : names) plans.append({{name}, 1});
    return plans;
}

CrashChild CrashChild::program(QString path, QStringList arguments) {
    CrashChild child;
    child.program_ = std::move(path);
    child.arguments_ = std::move(arguments);
    return child;
}

CrashChild CrashChild::function(std::function<void()> work) {
    CrashChild child;
    child.work_ = std::move(work);
    return child;
}

int CrashChild::countPoints(const QStringList& points) const {
    if (work_) {
        const CrashPointKiller counter(points, 0);
        work_();
        return counter.passed();
    }
    const QTemporaryDir dir;
    const QString countFile = dir.filePath(QStringLiteral("count"));
    QProcess process;
    process.setProcessEnvironment(environmentFor(points, 0, countFile));
    process.start(program_, arguments_);
    if (!process.waitForFinished(kPatienceMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        // A child that failed on its way out (a leak found at exit, say) says why in its own words.
        ADD_FAILURE() << program_.toStdString() << " did not get to its end: " << outputOf(process);
        return -1;
    }
    QFile count(countFile);
    if (!count.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << program_.toStdString() << " wrote no count of crash points; does it arm them?";
        return -1;
    }
    return count.readAll().trimmed().toInt();
}

std::unique_ptr<CrashChild::Running> CrashChild::start(const CrashPlan& plan) const {
    auto running = std::make_unique<Running>();
    running->plan = plan;
    if (work_) {
        running->forked = killedInFork(work_, plan);
        return running;
    }
    running->process = std::make_unique<QProcess>();
    running->process->setProcessEnvironment(environmentFor(plan.points, plan.at, QString()));
    running->process->start(program_, arguments_);
    return running;
}

::testing::AssertionResult CrashChild::finish(Running& running) {
    if (running.forked) return *running.forked;
    QProcess& process = *running.process;
    // A child that ended while another was awaited is not running any more.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(kPatienceMs))
        return ::testing::AssertionFailure() << "the child still runs, past " << running.plan.toString();
    if (process.exitStatus() == QProcess::CrashExit && process.exitCode() == SIGKILL)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the child ended ("
                                         << (process.exitStatus() == QProcess::CrashExit ? "signal " : "exit code ")
                                         << process.exitCode() << ") before " << running.plan.toString() << ": "
                                         << outputOf(process);
}

::testing::AssertionResult CrashChild::runUntilKilled(const CrashPlan& plan) const {
    const std::unique_ptr<Running> running = start(plan);
    return finish(*running);
}

void runUntilKilled(const QList<CrashPlan>& plans, const std::function<CrashRun(const CrashPlan&)>& prepare) {
    constexpr std::size_t kAtOnce = 4;
    std::vector<std::pair<CrashRun, std::unique_ptr<CrashChild::Running>>> started;
    // Waits for the children started and checks each; false when one ended other than planned.
    const auto settle = [&started] {
        for (auto& [run, child] : started) {
            SCOPED_TRACE(child->plan.toString());
            const ::testing::AssertionResult killed = CrashChild::finish(*child);
            EXPECT_TRUE(killed);
            if (!killed) return false;
            try {
                run.check();
            } catch (const std::exception& error) {
                ADD_FAILURE() << "the check threw: " << error.what();
            }
        }
        started.clear();
        return true;
    };
    for (const CrashPlan& plan : plans) {
        CrashRun run = prepare(plan);
        std::unique_ptr<CrashChild::Running> child = run.child.start(plan);
        // A fork has ended already, and the next one may start from the same place: its check comes first.
        const bool forked = child->forked.has_value();
        started.emplace_back(std::move(run), std::move(child));
        if ((forked || started.size() == kAtOnce) && !settle()) return;
    }
    settle();
}

}  // namespace tl::test
