/*
 * Kills the process at a chosen passage of the armed crash points or just counts them, with the
 * settings given by the caller or read from the environment.
 */
#include "tests/support/crash_arming.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tl::test {

CrashPointKiller::CrashPointKiller(const QStringList& points, int at)
    : passed_(std::make_shared<std::atomic<int>>(0)),
      arming_(points, [passed = passed_, at](std::string_view, QStringView) {
          // fetch_add gives the count before this passage: with `at` 2, the first passage compares
          // 1 and goes on, the second compares 2 and kills.
          if (passed->fetch_add(1) + 1 == at) ::kill(::getpid(), SIGKILL);
      }) {}

CrashPointsFromEnvironment::CrashPointsFromEnvironment() {
    const QByteArray points = qgetenv(kCrashPointsVariable);
    if (points.isEmpty()) return;
    // An unset or unparsable number reads as 0, which only counts.
    killer_.emplace(QString::fromUtf8(points).split(QLatin1Char(','), Qt::SkipEmptyParts),
                    qEnvironmentVariableIntValue(kCrashAtVariable));
}

CrashPointsFromEnvironment::~CrashPointsFromEnvironment() {
    if (!killer_) return;
    const QString countFile = qEnvironmentVariable(kCrashCountFileVariable);
    if (countFile.isEmpty()) return;
    QFile file(countFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(QByteArray::number(killer_->passed())) < 0)
        std::fprintf(stderr, "cannot write the count of crash points to %s\n", qPrintable(countFile));
}

}  // namespace tl::test
