// A process that works off a library's queue of private moves and is killed (SIGKILL) at a chosen point of
// the pass: after its n-th completed move step ("steps"), or its n-th point counting database statements too
// ("statements"). With 0 it runs to the end and prints how many points it went through.
//
// Usage: private_move_child <library folder> steps|statements <kill at>

#include "app/database/library_database.h"
#include "app/database/store/library_store.h"
#include "app/library_ops/private_mover.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    using namespace tl;
    QCoreApplication app(argc, argv);
    if (argc != 4) return 2;
    const QString root = QString::fromLocal8Bit(argv[1]);
    const bool statements = QByteArray(argv[2]) == "statements";
    const int killAt = QByteArray(argv[3]).toInt();

    std::atomic<int> points{0};
    const auto point = [&points, killAt](const QString&) {
        if (++points == killAt) std::raise(SIGKILL);
    };
    auto database = std::make_shared<LibraryDatabase>(LibraryDatabase::databaseFile(root));
    auto store = std::make_shared<LibraryStore>(root, database);
    if (statements)
        test::runTask(database->write([point](DatabaseConnection& connection) { connection.setStatementHook(point); }));
    PrivateMover mover(store);
    mover.setStepHook(point);
    test::runTask(mover.run({}));
    test::runTask(database->close());
    std::printf("%d\n", points.load());
    return 0;
}
