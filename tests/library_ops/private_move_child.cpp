// A process that works off a library's queue of private moves, with the crash points that its environment names
// armed over the pass (tests/support/crash_arming.h).
//
// Usage: private_move_child <library folder>

#include "app/database/library_database.h"
#include "app/database/store/library_store.h"
#include "app/library_ops/private_mover.h"
#include "tests/support/crash_arming.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>

#include <memory>

int main(int argc, char** argv) {
    using namespace tl;
    QCoreApplication app(argc, argv);
    if (argc != 2) return 2;
    const QString root = QString::fromLocal8Bit(argv[1]);

    auto database = std::make_shared<LibraryDatabase>(LibraryDatabase::databaseFile(root));
    auto store = std::make_shared<LibraryStore>(root, database);
    // The file opens before the points are armed: the pass is what the test kills.
    test::runTask(database->read([](DatabaseConnection&) {}));
    PrivateMover mover(store);
    {
        const test::CrashPointsFromEnvironment crashPoints;
        test::runTask(mover.run({}));
    }
    test::runTask(database->close());
    return 0;
}
