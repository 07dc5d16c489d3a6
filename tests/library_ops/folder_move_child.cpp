// A process that moves every item of a library into a folder and is killed (SIGKILL) at a chosen point of
// the move: after its n-th completed move step ("steps"), or its n-th point counting database statements
// too ("statements"). With 0 it runs to the end and prints how many points it went through.
//
// Usage: folder_move_child <library folder> <target folder> steps|statements <kill at>

#include "app/database/library_database.h"
#include "app/database/store/library_store.h"
#include "app/library_ops/folder_mover.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    using namespace tl;
    QCoreApplication app(argc, argv);
    if (argc != 5) return 2;
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QString target = QString::fromLocal8Bit(argv[2]);
    const bool statements = QByteArray(argv[3]) == "statements";
    const int killAt = QByteArray(argv[4]).toInt();

    std::atomic<int> points{0};
    const auto point = [&points, killAt](const QString&) {
        if (++points == killAt) std::raise(SIGKILL);
    };
    auto database = std::make_shared<LibraryDatabase>(LibraryDatabase::databaseFile(root));
    auto store = std::make_shared<LibraryStore>(root, database);
    const QList<ItemId> items = test::runTask(database->write([point, statements](DatabaseConnection& connection) {
        QList<ItemId> all;
        connection.query(QStringLiteral("SELECT DISTINCT device_id, asset_id FROM library_resources ORDER BY asset_id"),
                         {}, [&all](const ResultRow& row) {
                             all.append({row.text(0), row.text(1)});
                         });
        if (statements) connection.setStatementHook(point);
        return all;
    }));
    FolderMover mover(store);
    mover.setStepHook(point);
    test::runTask(mover.moveItems(items, target));
    test::runTask(database->close());
    std::printf("%d\n", points.load());
    return 0;
}
