#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace tl::test {

// Where a kill test ends a child: as it passes the at-th of the crash points `points` (app/core/crash_point.h).
struct CrashPlan {
    QStringList points;
    int at = 1;

    // "<points> at <n>", for the trace of a failing run.
    std::string toString() const;
};

// A plan for each passage of `points` from the first to the `last`.
QList<CrashPlan> everyPassage(const QStringList& points, int last);
// `count` plans at passages between 1 and `last` of `points`, picked at random from a fixed seed, so that a failing
// run can be repeated.
QList<CrashPlan> randomPassages(const QStringList& points, int last, int count, unsigned seed);
// A plan for the first passage of each of the named points.
QList<CrashPlan> firstPassageOfEach(const QStringList& names);

struct CrashRun;

// The child of a kill test: a program with its arguments, whose main() arms the points through
// CrashPointsFromEnvironment (tests/support/crash_arming.h), or a function of this test program run in a fork of it.
class CrashChild {
public:
    static CrashChild program(QString path, QStringList arguments);
    static CrashChild function(std::function<void()> work);

    // Runs the child to its end with `points` counted and gives how many it passed: a child program in a process
    // of its own, a function in this process. A child program that fails fails the test and gives -1.
    int countPoints(const QStringList& points) const;
    // Runs the child until it dies at the plan's point; fails (with what a child program printed) when it ended
    // any other way.
    ::testing::AssertionResult runUntilKilled(const CrashPlan& plan) const;

private:
    struct Running;
    friend void runUntilKilled(const QList<CrashPlan>&, const std::function<CrashRun(const CrashPlan&)>&);

    // Starts the child on the plan; a fork of this program has ended when this returns.
    std::unique_ptr<Running> start(const CrashPlan& plan) const;
    static ::testing::AssertionResult finish(Running& running);

    QString program_;
    QStringList arguments_;
    std::function<void()> work_;
};

// One run of a kill test: the child, and the check of what it left behind once it died.
struct CrashRun {
    CrashChild child;
    std::function<void()> check;
};

// For each plan, `prepare` makes a fresh start and gives the run there; its child runs until it dies at the plan's
// point (one that ends any other way fails the test and ends the runs), then the run's check looks at what it
// left. Child programs run four at a time, each with a start of its own; a fork of this program is checked before
// the next plan is prepared, so forks may start from the same place each time.
void runUntilKilled(const QList<CrashPlan>& plans, const std::function<CrashRun(const CrashPlan&)>& prepare);

}  // namespace tl::test
