// Commits one upload of a library, with the crash points that its environment names armed over the commit
// (tests/support/crash_arming.h), so that a test can look at what a crash at one of them leaves behind.
// Usage: upload_commit_child <library folder> <device id> <upload id> <sha256> <size>

#include "app/database/library_database.h"
#include "app/database/store/library_store.h"
#include "app/library_session/library_session.h"
#include "app/servers/uploads/incoming_uploads.h"
#include "tests/support/crash_arming.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 6) {
        std::fprintf(stderr, "usage: upload_commit_child <library> <device id> <upload id> <sha256> <size>\n");
        return 2;
    }
    const QString root = arguments[1];
    auto database = std::make_shared<tl::LibraryDatabase>(tl::LibraryDatabase::databaseFile(root));
    const std::shared_ptr<tl::LibrarySession> session =
        tl::LibrarySession::create(std::make_shared<tl::LibraryStore>(root, database));
    const std::shared_ptr<tl::IncomingUploads> uploads = tl::IncomingUploads::of(session);
    {
        const tl::test::CrashPointsFromEnvironment crashPoints;
        tl::test::runTask(uploads->commit(arguments[2], QStringLiteral("Phone"), QStringLiteral("Pixel 8"),
                                          arguments[3], tl::CommitRequest{arguments[4], arguments[5].toLongLong()}));
    }
    tl::test::runTask(database->close());
    return 0;
}
