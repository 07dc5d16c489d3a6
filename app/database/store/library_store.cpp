#include "app/database/store/library_store.h"

#include "app/database/library_opening_checks.h"

namespace tl {

LibraryStore::LibraryStore(QString root, std::shared_ptr<LibraryDatabase> database, Clock clock)
    : LibraryStore(std::make_shared<StoreContext>(std::move(root), database, std::move(clock)), database) {}

LibraryStore::LibraryStore(std::shared_ptr<StoreContext> shared, std::shared_ptr<LibraryDatabase> database)
    : StoreResources(shared), StoreUploads(shared), StoreDeletes(shared), StoreTrash(shared), StoreMoves(shared),
      StoreAlbums(shared), StorePrivate(shared), StoreMotion(shared), StoreSettings(shared), StoreLookups(shared),
      StoreListings(shared), shared_(std::move(shared)), database_(std::move(database)) {}

void LibraryStore::setBeforeFileDelete(std::function<void(const QString&)> hook) {
    shared_->setBeforeFileDelete(std::move(hook));
}

QCoro::Task<void> LibraryStore::probeWritable() { return probeLibraryWritable(*database_); }

QCoro::Task<bool> LibraryStore::hasLayout() { return libraryHasLayout(*database_); }

QCoro::Task<bool> LibraryStore::isEmpty() { return libraryIsEmpty(*database_); }

}  // namespace tl
