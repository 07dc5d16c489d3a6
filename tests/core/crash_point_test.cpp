/*
 * Checks that named points in the program run an action only while an arming object that matches
 * them is alive. Each test arms some names, passes points by calling `crashPoint`, and looks at
 * what the action recorded. The arming is a scoped, process-wide state, so it has to end before
 * another can begin.
 */
#include "app/core/crash_point.h"

#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tl {
namespace {

// The points that would pass in one run, and the names armed: the action sees exactly those it names.
TEST(CrashPointTest, ArmedNamesAndPrefixesRunTheActionAndNothingElseDoes) {
    // Includes near misses: "moves.other", "db.statements" and "private_move.copied" would be
    // caught by a match that is too loose.
    const std::vector<std::string> passing{"move.journalled", "move.renamed", "moves.other", "db.statement",
                                           "db.statements", "private_move.copied"};
    struct Case {
        QStringList armed;
        std::vector<std::string> seen;
    };
    // "move.*" takes in whatever starts with "move.", "*" takes in everything, and a bare "move"
    // matches only a point of exactly that name, so here nothing.
    const Case cases[] = {
        {{}, {}},
        {{QStringLiteral("move.renamed")}, {"move.renamed"}},
        {{QStringLiteral("move.*")}, {"move.journalled", "move.renamed"}},
        {{QStringLiteral("move.*"), QStringLiteral("db.statement")}, {"move.journalled", "move.renamed", "db.statement"}},
        {{QStringLiteral("*")}, passing},
        {{QStringLiteral("move")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.armed.join(QLatin1Char(',')).toStdString());
        std::vector<std::string> seen;
        {
            const CrashPointArming arming(c.armed, [&seen](std::string_view name, QStringView) { seen.emplace_back(name); });
            for (const std::string& name : passing) crashPoint(name);
        }
        EXPECT_EQ(seen, c.seen);
        // Once the arming went, nothing runs.
        for (const std::string& name : passing) crashPoint(name);
        EXPECT_EQ(seen, c.seen);
    }
}

TEST(CrashPointTest, TheActionGetsTheDetailRunsOnThePassingThreadAndMayThrow) {
    QString detail;
    QThread* thread = nullptr;
    // Stays alive to the end of the test, which is why the second arming below is refused.
    const CrashPointArming arming({QStringLiteral("db.statement"), QStringLiteral("split.cut")},
                                  [&](std::string_view name, QStringView text) {
                                      if (name == "split.cut") throw std::runtime_error("cut off");
                                      detail = text.toString();
                                      thread = QThread::currentThread();
                                  });
    std::unique_ptr<QThread> worker(QThread::create([] { crashPoint("db.statement", u"COMMIT"); }));
    worker->start();
    // Once the worker has ended, what it wrote to `detail` and `thread` can be read here without a
    // lock.
    ASSERT_TRUE(worker->wait());
    EXPECT_EQ(detail, QStringLiteral("COMMIT"));
    EXPECT_EQ(thread, worker.get());
    // The action's exception passes through `crashPoint` to the code at the point.
    EXPECT_THROW(crashPoint("split.cut"), std::runtime_error);
    // One arming at a time.
    EXPECT_THROW(CrashPointArming({QStringLiteral("x")}, [](std::string_view, QStringView) {}), std::logic_error);
}

}  // namespace
}  // namespace tl
