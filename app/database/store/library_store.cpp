#include "app/database/store/library_store.h"

#include "app/database/library_opening_checks.h"

namespace tl {

QString VideoTwin::toString() const {
    return QStringLiteral("VideoTwin(assetId: %1, file: %2)").arg(assetId, file.toString());
}

QString RecoveredFile::toString() const {
    return QStringLiteral("RecoveredFile(item: %1, path: %2)").arg(item.toString(), path);
}

LibraryStore::LibraryStore(QString root, std::shared_ptr<LibraryDatabase> database, Clock clock)
    : root_(std::move(root)), database_(std::move(database)), clock_(std::move(clock)) {}

QCoro::Task<void> LibraryStore::probeWritable() { return probeLibraryWritable(*database_); }

QCoro::Task<bool> LibraryStore::hasLayout() { return libraryHasLayout(*database_); }

QCoro::Task<bool> LibraryStore::isEmpty() { return libraryIsEmpty(*database_); }

}  // namespace tl
