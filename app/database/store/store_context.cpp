/*
 * Builds the context that jobs share and guards access to it: the cache by thread, the database by
 * a lock that fails once nothing holds it.
 */
#include "app/database/store/store_context.h"

#include "app/database/store/timeline_cache.h"

namespace tl {

StoreContext::StoreContext(QString root, const std::shared_ptr<LibraryDatabase>& database,
                           std::shared_ptr<TimeSource> time)
    : root_(std::move(root)), database_(database), time_(std::move(time)),
      timelineCache_(std::make_unique<TimelineCache>()) {}

// Defaulted here, where TimelineCache is complete; the header only declares it, and unique_ptr
// cannot delete an incomplete type.
StoreContext::~StoreContext() = default;

StoreContext::TimelineCache& StoreContext::timelineCache() const {
    TL_ASSERT_THREAD(timelineCache_->worker);
    return *timelineCache_;
}

std::shared_ptr<LibraryDatabase> StoreContext::database() const {
    std::shared_ptr<LibraryDatabase> database = database_.lock();
    if (!database) throw DatabaseClosedError();
    return database;
}

}  // namespace tl
