// Splits one item's motion photo, with the crash points that its environment names armed over the split
// (tests/support/crash_arming.h), so that a test can look at what a crash at one of them leaves behind.
// Usage: motion_split_child <library folder> <device id> <asset id>

#include "app/database/library_database.h"
#include "app/database/store/library_store.h"
#include "app/library/motion_photo_service.h"
#include "tests/support/crash_arming.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: motion_split_child <library folder> <device id> <asset id>\n");
        return 2;
    }
    const QString root = arguments[1];
    auto database = std::make_shared<tl::LibraryDatabase>(tl::LibraryDatabase::databaseFile(root));
    auto store = std::make_shared<tl::LibraryStore>(root, database);
    tl::MotionPhotoService service(store);
    bool split = false;
    {
        const tl::test::CrashPointsFromEnvironment crashPoints;
        split = tl::test::runTask(service.split(arguments[2], arguments[3]));
    }
    tl::test::runTask(database->close());
    return split ? 0 : 3;
}
