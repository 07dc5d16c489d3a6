#pragma once

#include "app/database/item_file.h"
#include "app/database/library_tables.h"
#include "app/database/resource_kind.h"
#include "app/database/store/store_topic.h"
#include "app/database/upload_session.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>

namespace tl {

// A main file whose presence changed, with the path under which its row is stored now.
using ResourceChange = std::pair<LibraryResource, QString>;

// Every main file and every copy the index records, present or missing, in the order the database gives.
struct IndexedFiles {
    QList<LibraryResource> resources;
    QList<ResourceCopy> copies;
};

// Files of items, their copies and item versions.
class StoreResources : public StoreTopic {
public:
    using StoreTopic::StoreTopic;

    // Whether any library_resources or resource_copies row names the path, present or missing.
    static bool isPathKnown(DatabaseConnection& connection, const QString& path);
    QCoro::Task<bool> isPathKnown(QString path);
    // The paths of the list that isPathKnown would find, looked up together: the path column has no index, so
    // each lookup reads the whole table, and a batch asks once.
    static QSet<QString> knownPathsAmong(DatabaseConnection& connection, const QStringList& paths);
    // Every path that a main file, a copy or a journalled delete names.
    static QSet<QString> knownPaths(DatabaseConnection& connection);
    QCoro::Task<QSet<QString>> knownPaths();
    static IndexedFiles indexedFiles(DatabaseConnection& connection);
    QCoro::Task<IndexedFiles> indexedFiles();
    // Gives the item the next version number of the library (1 in an empty library).
    static void bumpItemVersion(DatabaseConnection& connection, const QString& deviceId, const QString& assetId);
    // Inserts each row whose path is not known yet and bumps its item; gives the rows inserted.
    static int insertResources(DatabaseConnection& connection, const QList<LibraryResourcesCompanion>& rows);
    QCoro::Task<int> insertResources(QList<LibraryResourcesCompanion> rows);
    // All rows of one new item, or nothing and false when one of their paths is known already.
    static bool insertNewItem(DatabaseConnection& connection, const QList<LibraryResourcesCompanion>& rows);
    QCoro::Task<bool> insertNewItem(QList<LibraryResourcesCompanion> rows);
    // Records a copy of an item's file (again), clearing its missing mark. No version bump.
    static void upsertCopy(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                           const ItemFile& file);
    QCoro::Task<void> upsertCopy(QString deviceId, QString assetId, ItemFile file);
    // upsertCopy for each file, in one transaction.
    static void upsertCopies(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                             const QList<ItemFile>& files);
    QCoro::Task<void> upsertCopies(QString deviceId, QString assetId, QList<ItemFile> files);
    // The names that the index holds in one library folder ("" is the top level), lower-cased: the file names
    // without extension of every file and copy recorded directly in it, present or missing, and the last
    // segments of the device's asset ids that lie in it (its items keep their asset ids when moved away).
    static QSet<QString> indexedNamesIn(DatabaseConnection& connection, const QString& folder, const QString& deviceId);
    QCoro::Task<QSet<QString>> indexedNamesIn(QString folder, QString deviceId);
    static bool addCopyIfPathUnknown(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                                     const ItemFile& file);
    QCoro::Task<bool> addCopyIfPathUnknown(QString deviceId, QString assetId, ItemFile file);
    // Moves the missing file or copy of that content to the new path; false when there is none or the path
    // is known.
    static bool adoptMovedFile(DatabaseConnection& connection, const QString& newPath, const QString& sha256,
                               qint64 size);
    QCoro::Task<bool> adoptMovedFile(QString newPath, QString sha256, qint64 size);
    // Writes what the reconcile pass found: new paths and missing marks of main files (a new path only by
    // promoting one of `promotedCopies`), new missing marks of copies.
    static void applyPresenceChanges(DatabaseConnection& connection, const QList<ResourceChange>& resourceChanges,
                                     const QList<ResourceCopy>& copyChanges, const QList<ResourceCopy>& promotedCopies);
    QCoro::Task<void> applyPresenceChanges(QList<ResourceChange> resourceChanges, QList<ResourceCopy> copyChanges,
                                           QList<ResourceCopy> promotedCopies);
    // Sets the media type of every row of the item to livePhoto; gives the rows changed.
    static int markLivePhoto(DatabaseConnection& connection, const QString& deviceId, const QString& assetId);
    static void moveResourcePath(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                                 ResourceKind kind, const QString& newPath);
    QCoro::Task<void> moveResourcePath(QString deviceId, QString assetId, ResourceKind kind, QString newPath);
    // Deletes the item's copies (of any kind) at the path; gives the rows deleted.
    static int deleteCopy(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                          const QString& path);
    QCoro::Task<int> deleteCopy(QString deviceId, QString assetId, QString path);
    // Takes a live photo's video from a separate video item of the same phone, which is then deleted for
    // good; its file goes once no row names it. Fails with "<path> is taken" when the path is recorded.
    QCoro::Task<void> attachPairedVideo(UploadSession session, ItemFile file, QString loneAssetId);
    // The phone's top folder, assigned from its device name on first use.
    static QString deviceFolderFor(DatabaseConnection& connection, const QString& deviceId, const QString& deviceName);
    QCoro::Task<QString> deviceFolderFor(QString deviceId, QString deviceName);

private:
    // The rows of attachPairedVideo; gives the lone item's paths that were journalled for deletion.
    QStringList attachPairedVideoRows(DatabaseConnection& connection, const UploadSession& session,
                                      const ItemFile& file, const QString& loneAssetId) const;
};

}  // namespace tl
