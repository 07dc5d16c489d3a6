#pragma once

#include "app/core/time_source.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <chrono>
#include <memory>

namespace tl {

class Database;

// The process-wide set of open databases, so that quitting can close whatever is still open. It holds
// references only and is used from the main loop alone (checked: see engine/threads/thread_affinity.h).
class OpenDatabases {
public:
    // Adds a database (a second add changes nothing). Named so because `register` is a C++ keyword.
    static void registerDatabase(Database* database);
    // Removes it; no effect when it is not there.
    static void unregister(Database* database);
    static bool contains(const Database* database);
    static QList<Database*> databases();
    // Empties the set and gives what it held.
    static QList<Database*> takeAll();
};

// Removes the database from the set, then closes it; completes when the close has completed and passes
// a close error on.
QCoro::Task<void> closeDatabase(Database& database);

// Closes every registered database at once, each limited to `limit` on `time`; a close that fails or runs out of
// time is logged as a warning. Empties the set first and never fails.
QCoro::Task<void> closeOpenDatabases(std::chrono::milliseconds limit = std::chrono::seconds(5),
                                     std::shared_ptr<TimeSource> time = systemTime());

}  // namespace tl
