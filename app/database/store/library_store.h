#pragma once

#include "app/database/library_database.h"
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

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace tl {

// The data-access service of one open library: its root folder and its database, with the operations of
// every area of the library index (each in its own topic class; see StoreTopic for the two forms of an
// operation). "Now" comes from the store's clock, local wall-clock time by default.
//
// The store may be let go while its jobs are still queued: they hold the shared context, never the store.
class LibraryStore : public StoreResources,
                     public StoreUploads,
                     public StoreDeletes,
                     public StoreTrash,
                     public StoreMoves,
                     public StoreAlbums,
                     public StorePrivate,
                     public StoreMotion,
                     public StoreSettings,
                     public StoreLookups,
                     public StoreListings {
public:
    LibraryStore(QString root, std::shared_ptr<LibraryDatabase> database, Clock clock = &DateTime::now);

    const QString& root() const { return shared_->root(); }
    LibraryDatabase& database() const { return *database_; }
    DateTime now() const { return shared_->now(); }

    // Test seam: called on the thread that deletes journalled files, with each file's library path, before
    // the file is deleted.
    void setBeforeFileDelete(std::function<void(const QString&)> hook);

    // ---- Opening checks, run first when the library opens ----

    // The first statement on the connection, so the file is opened, created or upgraded here; a library that
    // cannot be written fails with LibraryReadOnly.
    QCoro::Task<void> probeWritable();
    // Whether the library has a layout stored.
    QCoro::Task<bool> hasLayout();
    // Whether no phone has a folder in the library yet.
    QCoro::Task<bool> isEmpty();

private:
    LibraryStore(std::shared_ptr<StoreContext> shared, std::shared_ptr<LibraryDatabase> database);

    std::shared_ptr<StoreContext> shared_;
    std::shared_ptr<LibraryDatabase> database_;
};

}  // namespace tl
