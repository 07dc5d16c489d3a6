#pragma once

#include "app/core/date_time.h"
#include "app/core/time_source.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace tl {

class LibraryDatabase;
class StoreContext;
class StoreAlbums;
class StoreDeletes;
class StoreListings;
class StoreLookups;
class StoreMotion;
class StoreMoves;
class StorePrivate;
class StoreResources;
class StoreSettings;
class StoreTrash;
class StoreUploads;

// The data-access service of one open library: its root folder and its database, with the operations of
// every area of the library index, each area a topic of its own (see StoreTopic for the two forms of an
// operation): `store.uploads().commitUpload(...)`. A caller includes the header of each topic it uses.
// "Now" comes from the store's time source, the system's by default.
//
// The store may be let go while its jobs are still queued: they hold the shared context, never the store.
class LibraryStore {
public:
    LibraryStore(QString root, std::shared_ptr<LibraryDatabase> database,
                 std::shared_ptr<TimeSource> time = systemTime());
    ~LibraryStore();
    LibraryStore(const LibraryStore&) = delete;
    LibraryStore& operator=(const LibraryStore&) = delete;

    const QString& root() const;
    LibraryDatabase& database() const { return *database_; }
    DateTime now() const;

    // The topics.
    StoreResources& resources() { return *resources_; }
    const StoreResources& resources() const { return *resources_; }
    StoreUploads& uploads() { return *uploads_; }
    const StoreUploads& uploads() const { return *uploads_; }
    StoreDeletes& deletes() { return *deletes_; }
    const StoreDeletes& deletes() const { return *deletes_; }
    StoreTrash& trash() { return *trash_; }
    const StoreTrash& trash() const { return *trash_; }
    StoreMoves& moves() { return *moves_; }
    const StoreMoves& moves() const { return *moves_; }
    StoreAlbums& albums() { return *albums_; }
    const StoreAlbums& albums() const { return *albums_; }
    StorePrivate& privateSpace() { return *privateSpace_; }
    const StorePrivate& privateSpace() const { return *privateSpace_; }
    StoreMotion& motion() { return *motion_; }
    const StoreMotion& motion() const { return *motion_; }
    StoreSettings& settings() { return *settings_; }
    const StoreSettings& settings() const { return *settings_; }
    StoreLookups& lookups() { return *lookups_; }
    const StoreLookups& lookups() const { return *lookups_; }
    StoreListings& listings() { return *listings_; }
    const StoreListings& listings() const { return *listings_; }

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
    std::shared_ptr<StoreContext> shared_;
    std::shared_ptr<LibraryDatabase> database_;
    std::unique_ptr<StoreResources> resources_;
    std::unique_ptr<StoreUploads> uploads_;
    std::unique_ptr<StoreDeletes> deletes_;
    std::unique_ptr<StoreTrash> trash_;
    std::unique_ptr<StoreMoves> moves_;
    std::unique_ptr<StoreAlbums> albums_;
    std::unique_ptr<StorePrivate> privateSpace_;
    std::unique_ptr<StoreMotion> motion_;
    std::unique_ptr<StoreSettings> settings_;
    std::unique_ptr<StoreLookups> lookups_;
    std::unique_ptr<StoreListings> listings_;
};

}  // namespace tl
