/*
 * Assembles the store of one open library: a single shared context made from the root, the
 * database and the time source is handed to every topic object, so they all work on the same
 * state. The root, the clock and the delete hook are reached through that context, while the
 * opening checks go straight to the database.
 */
#include "app/database/store/library_store.h"

#include "app/database/library_database.h"
#include "app/database/library_opening_checks.h"
#include "app/database/store/library_store_albums.h"
#include "app/database/store/library_store_deletes.h"
#include "app/database/store/library_store_listings.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_motion.h"
#include "app/database/store/library_store_moves.h"
#include "app/database/store/library_store_private.h"
#include "app/database/store/library_store_resources.h"
#include "app/database/store/library_store_settings.h"
#include "app/database/store/library_store_trash.h"
#include "app/database/store/library_store_uploads.h"
#include "app/database/store/store_context.h"

namespace tl {

// `database` is copied into the context first and moved into database_ afterwards. That order
// comes from the member declarations, where shared_ stands before database_ and the topics; moving
// shared_ down in the header would hand the topics an empty context.
LibraryStore::LibraryStore(QString root, std::shared_ptr<LibraryDatabase> database, std::shared_ptr<TimeSource> time)
    : shared_(std::make_shared<StoreContext>(std::move(root), database, std::move(time))),
      database_(std::move(database)), resources_(std::make_unique<StoreResources>(shared_)),
      uploads_(std::make_unique<StoreUploads>(shared_)), deletes_(std::make_unique<StoreDeletes>(shared_)),
      trash_(std::make_unique<StoreTrash>(shared_)), moves_(std::make_unique<StoreMoves>(shared_)),
      albums_(std::make_unique<StoreAlbums>(shared_)), privateSpace_(std::make_unique<StorePrivate>(shared_)),
      motion_(std::make_unique<StoreMotion>(shared_)), settings_(std::make_unique<StoreSettings>(shared_)),
      lookups_(std::make_unique<StoreLookups>(shared_)), listings_(std::make_unique<StoreListings>(shared_)) {}

// Defined here because the header only forward-declares the topics, and unique_ptr needs their
// full types to destroy them.
LibraryStore::~LibraryStore() = default;

const QString& LibraryStore::root() const { return shared_->root(); }

DateTime LibraryStore::now() const { return shared_->now(); }

void LibraryStore::setBeforeFileDelete(std::function<void(const QString&)> hook) {
    shared_->setBeforeFileDelete(std::move(hook));
}

QCoro::Task<void> LibraryStore::probeWritable() { return probeLibraryWritable(*database_); }

QCoro::Task<bool> LibraryStore::hasLayout() { return libraryHasLayout(*database_); }

QCoro::Task<bool> LibraryStore::isEmpty() { return libraryIsEmpty(*database_); }

}  // namespace tl
