/*
 * Runs a library operation in a child process, either to its end or killed at chosen points, and
 * has the folder it leaves checked. Both kinds of run seed a fresh temporary folder, start the
 * child on it, wait for its end and only then call `check`. The file listing turns a folder into a
 * map of paths to bytes, so that two states can be compared by value.
 */
#include "tests/library_ops/killed_child.h"
#include "tests/support/patience.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tl::test {

QMap<QString, QByteArray> libraryFilesOnDisk(const QString& root) {
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(root).relativeFilePath(it.next());
        // The prefix ends in a slash, so only what lies inside that folder is left out.
        if (path.startsWith(QStringLiteral(".tessaline/"))) continue;
        QFile file(it.filePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        files.insert(path, file.readAll());
    }
    return files;
}

int KilledChild::runWhole(const QString& mode, const std::function<void(const TempDir&)>& more) const {
    TempDir dir;
    seed(dir);
    QProcess child;
    child.start(program, arguments(dir.path(), mode, 0));
    EXPECT_TRUE(child.waitForFinished(tl::test::kPatienceMs));
    // A child that failed on its way out (a leak found at exit, say) prints no count: its own words say why.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    check(dir);
    if (more) more(dir);
    // Text that is not a number gives 0 here.
    return child.readAllStandardOutput().trimmed().toInt();
}

void KilledChild::killAtEach(const QString& mode, const QList<int>& points) const {
    constexpr qsizetype kAtOnce = 4;
    // Ten points run as batches of 4, 4 and 2: mid() cuts the last one short.
    for (qsizetype first = 0; first < points.size(); first += kAtOnce) {
        const QList<int> batch = points.mid(first, kAtOnce);
        // Declared before the children, so on every way out, a failed ASSERT included, the
        // processes go before the folders they work in.
        std::vector<std::unique_ptr<TempDir>> dirs;
        std::vector<std::unique_ptr<QProcess>> children;
        for (const int killAt : batch) {
            dirs.push_back(std::make_unique<TempDir>());
            seed(*dirs.back());
            children.push_back(std::make_unique<QProcess>());
            children.back()->start(program, arguments(dirs.back()->path(), mode, killAt));
        }
        for (qsizetype i = 0; i < batch.size(); ++i) {
            SCOPED_TRACE(mode.toStdString() + " " + std::to_string(batch[i]));
            // A child that ended while another was awaited is not running any more.
            ASSERT_TRUE(children[i]->state() == QProcess::NotRunning || children[i]->waitForFinished(tl::test::kPatienceMs));
            // A point beyond the child's last one lets it end normally, which fails here and
            // leaves the remaining points untried.
            ASSERT_EQ(children[i]->exitStatus(), QProcess::CrashExit);
            check(*dirs[i]);
        }
    }
}

QList<int> KilledChild::randomPoints(int last, int count, unsigned seed) {
    std::mt19937 random(seed);
    // Both ends can be picked, so `last` has to be at least 1. The same point may come up twice.
    std::uniform_int_distribution<int> pick(1, last);
    QList<int> picked;
    for (int n = 0; n < count; ++n) picked << pick(random);
    return picked;
}

}  // namespace tl::test
