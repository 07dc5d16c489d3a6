// A process that moves every item of a library into a folder, with the crash points that its environment names
// armed over the move (tests/support/crash_arming.h).
//
// Usage: folder_move_child <library folder> <target folder>

#include "app/database/library_database.h"
#include "app/database/store/library_store.h"
#include "app/library_ops/folder_mover.h"
#include "tests/support/crash_arming.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>

#include <memory>

int main(int argc, char** argv) {
    using namespace tl;
    QCoreApplication app(argc, argv);
    if (argc != 3) return 2;
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QString target = QString::fromLocal8Bit(argv[2]);

    auto database = std::make_shared<LibraryDatabase>(LibraryDatabase::databaseFile(root));
    auto store = std::make_shared<LibraryStore>(root, database);
    const QList<ItemId> items = test::runTask(database->read([](DatabaseConnection& connection) {
        QList<ItemId> all;
        connection.query(QStringLiteral("SELECT DISTINCT device_id, asset_id FROM library_resources ORDER BY asset_id"),
                         {}, [&all](const ResultRow& row) {
                             all.append({row.text(0), row.text(1)});
                         });
        return all;
    }));
    FolderMover mover(store);
    {
        const test::CrashPointsFromEnvironment crashPoints;
        test::runTask(mover.moveItems(items, target));
    }
    test::runTask(database->close());
    return 0;
}
