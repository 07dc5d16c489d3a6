// Splits one item's motion photo and kills itself with SIGKILL as the named step of the split completes,
// so that a test can look at what a crash at that point leaves behind.
// Usage: motion_split_child <library folder> <device id> <asset id> <step>

#include "app/database/library_database.h"
#include "app/database/store/library_store.h"
#include "app/library/motion_photo_service.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 5) {
        std::fprintf(stderr, "usage: motion_split_child <library folder> <device id> <asset id> <step>\n");
        return 2;
    }
    const QString root = arguments[1];
    const QString killAt = arguments[4];
    auto database = std::make_shared<tl::LibraryDatabase>(tl::LibraryDatabase::databaseFile(root));
    auto store = std::make_shared<tl::LibraryStore>(root, database);
    tl::MotionPhotoService service(store);
    service.setStepHook([&killAt](const QString& step) {
        if (step == killAt) ::kill(::getpid(), SIGKILL);
    });
    const bool split = tl::test::runTask(service.split(arguments[2], arguments[3]));
    tl::test::runTask(database->close());
    return split ? 0 : 3;
}
