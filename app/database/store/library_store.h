#pragma once

#include "app/core/date_time.h"
#include "app/database/item_file.h"
#include "app/database/item_id.h"
#include "app/database/library_database.h"
#include "app/database/library_layout.h"
#include "app/database/library_tables.h"
#include "app/database/motion_stage.h"
#include "app/database/resource_kind.h"
#include "app/database/store/album_mutation.h"
#include "app/database/store/api_item.h"
#include "app/database/store/library_listings.h"
#include "app/database/store/planned_move.h"
#include "app/database/store/web_item.h"
#include "app/database/upload_session.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tl {

// An operation that the library's present state does not allow (a target path that is taken, say).
class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file of the same phone that an earlier backup stored as a separate video item: its asset id and file.
struct VideoTwin {
    QString assetId;
    ItemFile file;

    QString toString() const;
    bool operator==(const VideoTwin&) const = default;
};

// A file that the library folder held without any record, found again by its content.
struct RecoveredFile {
    ItemId item;
    QString path;

    QString toString() const;
    bool operator==(const RecoveredFile&) const = default;
};

// A main file whose presence changed, with the path under which its row is stored now.
using ResourceChange = std::pair<LibraryResource, QString>;

// The data-access service of one open library: its root folder and its database.
//
// Each operation comes in two forms. The asynchronous one runs the operation as one job on the database's
// worker (a transaction where it changes more than one row) and is awaited on the main loop. The other takes
// the worker's connection and runs inside a job that the caller has started: a transaction it starts then
// joins the caller's, so several operations can commit together. Operations that open no transaction of
// their own (`bumpItemVersion`, `markLivePhoto`, `dropMotionPairing`) have only that form.
//
// "Now" comes from the store's clock, local wall-clock time by default.
class LibraryStore {
public:
    // The largest page of the change feed.
    static constexpr int kMaxPageSize = 1000;

    LibraryStore(QString root, std::shared_ptr<LibraryDatabase> database, Clock clock = &DateTime::now);

    const QString& root() const { return root_; }
    LibraryDatabase& database() const { return *database_; }
    DateTime now() const { return clock_(); }

    // ---- Opening checks (library_store.cpp), run first when the library opens ----

    // The first statement on the connection, so the file is opened, created or upgraded here; a library that
    // cannot be written fails with LibraryReadOnly.
    QCoro::Task<void> probeWritable();
    // Whether the library has a layout stored.
    QCoro::Task<bool> hasLayout();
    // Whether no phone has a folder in the library yet.
    QCoro::Task<bool> isEmpty();

    // ---- Files of items, copies and item versions (library_store_resources.cpp) ----

    // Whether any library_resources or resource_copies row names the path, present or missing.
    bool isPathKnown(DatabaseConnection& connection, const QString& path) const;
    QCoro::Task<bool> isPathKnown(QString path);
    // Gives the item the next version number of the library (1 in an empty library).
    void bumpItemVersion(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) const;
    // Inserts each row whose path is not known yet and bumps its item; gives the rows inserted.
    int insertResources(DatabaseConnection& connection, const QList<LibraryResourcesCompanion>& rows) const;
    QCoro::Task<int> insertResources(QList<LibraryResourcesCompanion> rows);
    // All rows of one new item, or nothing and false when one of their paths is known already.
    bool insertNewItem(DatabaseConnection& connection, const QList<LibraryResourcesCompanion>& rows) const;
    QCoro::Task<bool> insertNewItem(QList<LibraryResourcesCompanion> rows);
    // Records a copy of an item's file (again), clearing its missing mark. No version bump.
    void upsertCopy(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                    const ItemFile& file) const;
    QCoro::Task<void> upsertCopy(QString deviceId, QString assetId, ItemFile file);
    bool addCopyIfPathUnknown(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                              const ItemFile& file) const;
    QCoro::Task<bool> addCopyIfPathUnknown(QString deviceId, QString assetId, ItemFile file);
    // Moves the missing file or copy of that content to the new path; false when there is none or the path
    // is known.
    bool adoptMovedFile(DatabaseConnection& connection, const QString& newPath, const QString& sha256,
                        qint64 size) const;
    QCoro::Task<bool> adoptMovedFile(QString newPath, QString sha256, qint64 size);
    // Writes what the reconcile pass found: new paths and missing marks of main files (a new path only by
    // promoting one of `promotedCopies`), new missing marks of copies.
    void applyPresenceChanges(DatabaseConnection& connection, const QList<ResourceChange>& resourceChanges,
                              const QList<ResourceCopy>& copyChanges, const QList<ResourceCopy>& promotedCopies) const;
    QCoro::Task<void> applyPresenceChanges(QList<ResourceChange> resourceChanges, QList<ResourceCopy> copyChanges,
                                           QList<ResourceCopy> promotedCopies);
    // Sets the media type of every row of the item to livePhoto; gives the rows changed.
    int markLivePhoto(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) const;
    void moveResourcePath(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                          ResourceKind kind, const QString& newPath) const;
    QCoro::Task<void> moveResourcePath(QString deviceId, QString assetId, ResourceKind kind, QString newPath);
    // Deletes the item's copies (of any kind) at the path; gives the rows deleted.
    int deleteCopy(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                   const QString& path) const;
    QCoro::Task<int> deleteCopy(QString deviceId, QString assetId, QString path);
    // Takes a live photo's video from a separate video item of the same phone, which is then deleted for
    // good; its file goes once no row names it. Fails with "<path> is taken" when the path is recorded.
    QCoro::Task<void> attachPairedVideo(UploadSession session, ItemFile file, QString loneAssetId);
    // The phone's top folder, assigned from its device name on first use.
    QString deviceFolderFor(DatabaseConnection& connection, const QString& deviceId, const QString& deviceName) const;
    QCoro::Task<QString> deviceFolderFor(QString deviceId, QString deviceName);

    // ---- Uploads, origins, pushes and phone albums (library_store_uploads.cpp) ----

    std::optional<UploadSession> findPendingUpload(DatabaseConnection& connection, const QString& uploadId) const;
    QCoro::Task<std::optional<UploadSession>> findPendingUpload(QString uploadId);
    // Deletes the uploads announced before the cutoff and gives their ids.
    QStringList takeStaleUploads(DatabaseConnection& connection, const DateTime& cutoff) const;
    QCoro::Task<QStringList> takeStaleUploads(DateTime cutoff);
    // Records a received and checked file as the item's file of the session's kind.
    void commitUpload(DatabaseConnection& connection, const UploadSession& session, const QString& path,
                      const QString& sha256, qint64 size) const;
    QCoro::Task<void> commitUpload(UploadSession session, QString path, QString sha256, qint64 size);
    // Undoes the split of a motion photo in the rows: its motion_photos row and its paired video row go.
    void dropMotionPairing(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) const;
    // Records the uploaded asset as the phone's copy of an item the library holds already.
    void commitAsOrigin(DatabaseConnection& connection, const UploadSession& session, const ItemId& item) const;
    QCoro::Task<void> commitAsOrigin(UploadSession session, ItemId item);
    // Records that the phone holds the item as its asset, with the sizes of the phone's files of it.
    void recordOrigin(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                      const ItemId& item, const QStringList& sizes = {}) const;
    QCoro::Task<void> recordOrigin(QString deviceId, QString assetId, ItemId item, QStringList sizes = {});
    std::optional<ItemId> originOf(DatabaseConnection& connection, const QString& deviceId,
                                   const QString& assetId) const;
    QCoro::Task<std::optional<ItemId>> originOf(QString deviceId, QString assetId);
    int removePush(DatabaseConnection& connection, const QString& deviceId, const ItemId& item) const;
    QCoro::Task<int> removePush(QString deviceId, ItemId item);
    // Queues each item for each target phone that does not hold it yet; gives the rows queued. `targets`
    // is a set: a phone named twice is queued once.
    int queuePushes(DatabaseConnection& connection, const QStringList& targets, const QList<ItemId>& items) const;
    QCoro::Task<int> queuePushes(QStringList targets, QList<ItemId> items);
    // The items queued for the phone that can be delivered now (not trashed, not private, with a present
    // file), oldest first.
    QList<ItemId> pushesFor(DatabaseConnection& connection, const QString& phoneId) const;
    QCoro::Task<QList<ItemId>> pushesFor(QString phoneId);
    QStringList phoneAlbumsOf(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) const;
    QCoro::Task<QStringList> phoneAlbumsOf(QString deviceId, QString assetId);
    void addAssetAlbums(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                        const QStringList& folders) const;
    QCoro::Task<void> addAssetAlbums(QString deviceId, QString assetId, QStringList folders);
    // Makes the item's phone albums exactly `folders`; gives the folders removed.
    QStringList setPhoneAlbums(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                               const QStringList& folders) const;
    QCoro::Task<QStringList> setPhoneAlbums(QString deviceId, QString assetId, QStringList folders);

    // ---- Motion-photo rows and library settings (library_store_motion.cpp) ----

    std::optional<MotionPhoto> findMotionPhoto(DatabaseConnection& connection, const QString& deviceId,
                                               const QString& assetId) const;
    QCoro::Task<std::optional<MotionPhoto>> findMotionPhoto(QString deviceId, QString assetId);
    QList<MotionPhoto> unfinishedMotionPhotos(DatabaseConnection& connection) const;
    QCoro::Task<QList<MotionPhoto>> unfinishedMotionPhotos();
    int setMotionStage(DatabaseConnection& connection, const MotionPhoto& row, MotionStage stage) const;
    QCoro::Task<int> setMotionStage(MotionPhoto row, MotionStage stage);
    int markMotionDone(DatabaseConnection& connection, const MotionPhoto& row) const;
    QCoro::Task<int> markMotionDone(MotionPhoto row);
    int deleteMotionPhoto(DatabaseConnection& connection, const MotionPhoto& row) const;
    QCoro::Task<int> deleteMotionPhoto(MotionPhoto row);
    // The item's photo row when it may be split into a still and a video, else none.
    std::optional<LibraryResource> splittablePhoto(DatabaseConnection& connection, const QString& deviceId,
                                                   const QString& assetId) const;
    QCoro::Task<std::optional<LibraryResource>> splittablePhoto(QString deviceId, QString assetId);
    // Records a split whose files are written, unless the photo changed, the item has a split already or
    // the video path is taken.
    bool recordMotionPhoto(DatabaseConnection& connection, const LibraryResource& photo,
                           const MotionPhotosCompanion& motionPhoto) const;
    QCoro::Task<bool> recordMotionPhoto(LibraryResource photo, MotionPhotosCompanion motionPhoto);
    // Switches the item's rows to the still and the video of its split.
    void recordMotionSplit(DatabaseConnection& connection, const MotionPhoto& row) const;
    QCoro::Task<void> recordMotionSplit(MotionPhoto row);
    LibraryLayout readLayout(DatabaseConnection& connection) const;
    QCoro::Task<LibraryLayout> readLayout();
    void writeLayout(DatabaseConnection& connection, LibraryLayout layout) const;
    QCoro::Task<void> writeLayout(LibraryLayout layout);
    qint64 readMotionScan(DatabaseConnection& connection) const;
    QCoro::Task<qint64> readMotionScan();
    void writeMotionScan(DatabaseConnection& connection, qint64 cursor) const;
    QCoro::Task<void> writeMotionScan(qint64 cursor);
    std::optional<QString> readAppLockRecord(DatabaseConnection& connection) const;
    QCoro::Task<std::optional<QString>> readAppLockRecord();
    // None deletes the record.
    void writeAppLockRecord(DatabaseConnection& connection, const std::optional<QString>& record) const;
    QCoro::Task<void> writeAppLockRecord(std::optional<QString> record);

    // ---- Item lookups and the change feed (library_store_lookups.cpp) ----

    // A present file of that content, or the still of a split motion photo whose original it is.
    std::optional<LibraryResource> findByContent(DatabaseConnection& connection, const QString& sha256,
                                                 qint64 size) const;
    QCoro::Task<std::optional<LibraryResource>> findByContent(QString sha256, qint64 size);
    // The path of a present file of that content outside the private space, or none.
    std::optional<QString> existingPathFor(DatabaseConnection& connection, const QString& sha256, qint64 size) const;
    QCoro::Task<std::optional<QString>> existingPathFor(QString sha256, qint64 size);
    // A recovered file of that content below the folder.
    std::optional<RecoveredFile> findRecoveredFile(DatabaseConnection& connection, const QString& sha256, qint64 size,
                                                   const QString& folder) const;
    QCoro::Task<std::optional<RecoveredFile>> findRecoveredFile(QString sha256, qint64 size, QString folder);
    QList<ResourceCopy> copiesOf(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) const;
    QCoro::Task<QList<ResourceCopy>> copiesOf(QString deviceId, QString assetId);
    // The item's main files, missing ones included, earliest committed first.
    QList<ItemFile> itemFiles(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) const;
    QCoro::Task<QList<ItemFile>> itemFiles(QString deviceId, QString assetId);
    // The item's copies, with the capture time of its first main file.
    QList<ItemFile> itemCopies(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) const;
    QCoro::Task<QList<ItemFile>> itemCopies(QString deviceId, QString assetId);
    bool hasPlacedFiles(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) const;
    QCoro::Task<bool> hasPlacedFiles(QString deviceId, QString assetId);
    // The size that the phone's file of this kind is compared with, or none when the library lacks it.
    std::optional<qint64> knownResourceSize(DatabaseConnection& connection, const QString& deviceId,
                                            const QString& assetId, ResourceKind kind) const;
    QCoro::Task<std::optional<qint64>> knownResourceSize(QString deviceId, QString assetId, ResourceKind kind);
    // The sizes under which a phone's saved copy of the item counts as held.
    QSet<qint64> knownSizesFor(DatabaseConnection& connection, const QString& phoneDeviceId,
                               const QString& phoneAssetId, const ItemId& item) const;
    QCoro::Task<QSet<qint64>> knownSizesFor(QString phoneDeviceId, QString phoneAssetId, ItemId item);
    // A separate video item of the phone that is the live photo's video part (same name in any letter case,
    // same size), or none.
    std::optional<VideoTwin> findLoneVideoTwin(DatabaseConnection& connection, const QString& deviceId,
                                               const QString& assetId, const QString& videoName,
                                               qint64 videoSize) const;
    QCoro::Task<std::optional<VideoTwin>> findLoneVideoTwin(QString deviceId, QString assetId, QString videoName,
                                                            qint64 videoSize);
    // The item as the APIs send it; none when it has no version, no present file, or is private and
    // `includePrivate` is false.
    std::optional<ApiItem> itemDetail(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                                      bool includePrivate = false) const;
    QCoro::Task<std::optional<ApiItem>> itemDetail(QString deviceId, QString assetId, bool includePrivate = false);
    // The items changed after version `since`, at most `limit` (clamped to 1..kMaxPageSize) in version
    // order, as the phone `phoneId` sees them.
    ChangesPage changesSince(DatabaseConnection& connection, qint64 since, int limit, const QString& phoneId) const;
    QCoro::Task<ChangesPage> changesSince(qint64 since, int limit, QString phoneId);

    // ---- Deleting for good and the delete journal (library_store_deletes.cpp) ----

    // Removes every row of the item except its version, which gets a new number; gives the paths its
    // files and copies had, each once.
    QStringList deleteItemRows(DatabaseConnection& connection, const ItemId& item) const;
    // Journals the paths that no row names any more; gives those paths.
    QStringList queueFileDeletes(DatabaseConnection& connection, const QStringList& paths) const;
    // Works off the journal outside any transaction: deletes each file that no row names, keeps the entry
    // of a file that cannot be deleted now for a later pass.
    QCoro::Task<void> processPendingDeletes();

    // ---- Recently deleted (library_store_trash.cpp) ----

    // Puts each item that is not there yet into the recently-deleted list and bumps its version.
    void trashItems(DatabaseConnection& connection, const QList<ItemId>& items, const DateTime& trashedAt) const;
    QCoro::Task<void> trashItems(QList<ItemId> items, DateTime trashedAt);
    // Takes each item that is there out of the recently-deleted list and bumps its version.
    void restoreItems(DatabaseConnection& connection, const QList<ItemId>& items) const;
    QCoro::Task<void> restoreItems(QList<ItemId> items);
    QList<ItemId> trashedBefore(DatabaseConnection& connection, const DateTime& cutoff) const;
    QCoro::Task<QList<ItemId>> trashedBefore(DateTime cutoff);
    // Deletes the items that are in the recently-deleted list for good (others are left alone) and journals
    // the paths that no row names any more; gives those paths. The files go with `processPendingDeletes`.
    QStringList purgeTrashed(DatabaseConnection& connection, const QList<ItemId>& items) const;
    QCoro::Task<QStringList> purgeTrashed(QList<ItemId> items);
    // Journals the paths that no row names, then works off the journal.
    QCoro::Task<void> deleteFilesIfUnused(QStringList paths);

    // ---- Journalled file moves (library_store_moves.cpp) ----

    // Journals the item's planned renames before any file moves; a source path journalled already fails.
    void recordPendingMoves(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                            const QList<PlannedMove>& moves) const;
    QCoro::Task<void> recordPendingMoves(QString deviceId, QString assetId, QList<PlannedMove> moves);
    // Every file of the item's journal has reached its target: every row naming a source path, of any item,
    // follows it; the journal goes.
    void commitPendingMoves(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) const;
    QCoro::Task<void> commitPendingMoves(QString deviceId, QString assetId);
    // Drops the item's journal after its renames were undone.
    void clearPendingMove(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) const;
    QCoro::Task<void> clearPendingMove(QString deviceId, QString assetId);
    int deletePendingMoveRows(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) const;
    // The whole journal by item, items and their rows in the order the table gives them.
    QList<std::pair<ItemId, QList<PendingMove>>> pendingMovesByItem(DatabaseConnection& connection) const;
    QCoro::Task<QList<std::pair<ItemId, QList<PendingMove>>>> pendingMovesByItem();
    // Whether a row names the path or a journalled move starts or ends there.
    bool isPathInUse(DatabaseConnection& connection, const QString& path) const;
    QCoro::Task<bool> isPathInUse(QString path);
    // The item's main files when it may be moved: none when it has no file, a missing file, is in the
    // recently-deleted list, is still being backed up or is in the middle of a motion-photo split.
    std::optional<QList<LibraryResource>> movableItemRows(DatabaseConnection& connection, const QString& deviceId,
                                                          const QString& assetId) const;
    QCoro::Task<std::optional<QList<LibraryResource>>> movableItemRows(QString deviceId, QString assetId);

    // ---- User albums (library_store_albums.cpp) ----

    qint64 albumsVersion(DatabaseConnection& connection) const;
    void bumpAlbumsVersion(DatabaseConnection& connection) const;
    // Applies the phone's album operations in one transaction; one result per operation. Any change bumps
    // the albums version once. A create or rename without a title fails the whole list.
    QList<AlbumMutationResult> applyAlbumMutations(DatabaseConnection& connection, const QList<MutationOp>& mutations,
                                                   const DateTime& now) const;
    QCoro::Task<QList<AlbumMutationResult>> applyAlbumMutations(QList<MutationOp> mutations, DateTime now);
    bool isInUserAlbum(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) const;
    QCoro::Task<bool> isInUserAlbum(QString deviceId, QString assetId);
    QCoro::Task<qint64> albumsVersion();

    // ---- Private space (library_store_private.cpp) ----

    bool isPrivate(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) const;
    QCoro::Task<bool> isPrivate(QString deviceId, QString assetId);
    // Makes the items private and queues their files to move in (also for items private already, whose
    // queued pushes go too); gives the items newly private.
    int addPrivateItems(DatabaseConnection& connection, const QList<ItemId>& items, const DateTime& addedAt) const;
    QCoro::Task<int> addPrivateItems(QList<ItemId> items, DateTime addedAt);
    // Queues the files of the private ones among the items to move out; they stay private until then.
    void queuePrivateMovesOut(DatabaseConnection& connection, const QList<ItemId>& items) const;
    QCoro::Task<void> queuePrivateMovesOut(QList<ItemId> items);
    // All files of the item have moved in that direction; an item moved out is public again.
    void finishPrivateMove(DatabaseConnection& connection, const ItemId& item, bool inward) const;
    QCoro::Task<void> finishPrivateMove(ItemId item, bool inward);
    // Whether the item's queued move goes in that direction.
    bool hasPrivateMoveDirection(DatabaseConnection& connection, const ItemId& item, bool inward) const;
    QCoro::Task<bool> hasPrivateMoveDirection(ItemId item, bool inward);
    bool isPrivateMovePending(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) const;
    QCoro::Task<bool> isPrivateMovePending(QString deviceId, QString assetId);
    // The items, and every item that shares a file or copy path with one of them, directly or through
    // others, in the order they are found.
    QList<ItemId> itemsSharingFiles(DatabaseConnection& connection, const QList<ItemId>& items) const;
    QCoro::Task<QList<ItemId>> itemsSharingFiles(QList<ItemId> items);
    // Points the item's file (main file or copy) at its new path after the file mover moved it, or found it
    // missing (`moved` false: the file is then marked missing); journals the old path for deletion and gives
    // what was journalled. Nothing happens, and nothing is given, when there is no such row.
    QStringList recordPrivateFileMove(DatabaseConnection& connection, const ItemId& item, bool isCopy,
                                      const QString& oldPath, ResourceKind kind, bool moved,
                                      const QString& newPath) const;
    QCoro::Task<QStringList> recordPrivateFileMove(ItemId item, bool isCopy, QString oldPath, ResourceKind kind,
                                                   bool moved, QString newPath);
    std::optional<QString> readPrivateSpaceRecord(DatabaseConnection& connection) const;
    QCoro::Task<std::optional<QString>> readPrivateSpaceRecord();
    // None deletes the record.
    void writePrivateSpaceRecord(DatabaseConnection& connection, const std::optional<QString>& record) const;
    QCoro::Task<void> writePrivateSpaceRecord(std::optional<QString> record);

    // ---- Statistics and listings (library_store_listings.cpp) ----

    // Main files and copies marked missing.
    qint64 missingCount(DatabaseConnection& connection) const;
    QCoro::Task<qint64> missingCount();
    // Present main files of the items that are neither trashed nor private.
    LibraryTotals totals(DatabaseConnection& connection) const;
    QCoro::Task<LibraryTotals> totals();
    // The same per phone that holds the items, by sending them or as recorded in origins.
    QMap<QString, LibraryTotals> totalsByPhone(DatabaseConnection& connection) const;
    QCoro::Task<QMap<QString, LibraryTotals>> totalsByPhone();
    QMap<QString, qint64> pendingPushCounts(DatabaseConnection& connection) const;
    QCoro::Task<QMap<QString, qint64>> pendingPushCounts();
    // Device id to folder.
    QMap<QString, QString> deviceFolders(DatabaseConnection& connection) const;
    QCoro::Task<QMap<QString, QString>> deviceFolders();
    QList<UploadSession> pendingUploads(DatabaseConnection& connection) const;
    QCoro::Task<QList<UploadSession>> pendingUploads();
    QSet<ItemId> privateItemIds(DatabaseConnection& connection) const;
    QCoro::Task<QSet<ItemId>> privateItemIds();
    // Every item with a present main file that it can show, newest capture first; trashed and private items
    // are included and marked.
    QList<WebItem> timelineRows(DatabaseConnection& connection) const;
    QCoro::Task<QList<WebItem>> timelineRows();
    // Folder ("." for the library folder) to the keys ("<deviceId>/<assetId>") of the items with a present
    // main file or copy in it.
    QHash<QString, QSet<QString>> itemsByFolder(DatabaseConnection& connection) const;
    QCoro::Task<QHash<QString, QSet<QString>>> itemsByFolder();
    // Phone-album folder to the keys of its items.
    QHash<QString, QSet<QString>> itemsByPhoneAlbum(DatabaseConnection& connection) const;
    QCoro::Task<QHash<QString, QSet<QString>>> itemsByPhoneAlbum();
    // The user albums, oldest first, with their members that are not private, oldest first.
    QList<UserAlbumListing> userAlbums(DatabaseConnection& connection) const;
    QCoro::Task<QList<UserAlbumListing>> userAlbums();
    // The paths of the present main files, then copies, with that content.
    QStringList pathsWithSha256(DatabaseConnection& connection, const QString& sha256) const;
    QCoro::Task<QStringList> pathsWithSha256(QString sha256);
    // Whether the content is known and every item holding it (as a file, a copy or the original of a split
    // motion photo) is private.
    bool isHiddenSha256(DatabaseConnection& connection, const QString& sha256) const;
    QCoro::Task<bool> isHiddenSha256(QString sha256);
    // The parts whose concatenation is the original file of a split motion photo, or none when its still or
    // video is not the one the split wrote.
    std::optional<QList<OriginalPart>> motionPhotoParts(DatabaseConnection& connection,
                                                        const QString& originalSha256) const;
    QCoro::Task<std::optional<QList<OriginalPart>>> motionPhotoParts(QString originalSha256);

private:
    // One library_settings value, or none.
    std::optional<QString> readLibrarySetting(DatabaseConnection& connection, const QString& key) const;
    // A library_settings value read as a decimal integer; 0 when it is absent or not a number.
    qint64 readLibraryNumber(DatabaseConnection& connection, const QString& key) const;
    // Inserts the library_settings row, or replaces its value; none deletes the row.
    void writeLibrarySetting(DatabaseConnection& connection, const QString& key,
                             const std::optional<QString>& value) const;

    QString root_;
    std::shared_ptr<LibraryDatabase> database_;
    Clock clock_;
    // The timeline last built and the stamp of the rows it shows; used only by jobs on the worker.
    struct TimelineCache {
        std::optional<std::pair<qint64, qint64>> stamp;
        QList<WebItem> items;
    };
    mutable TimelineCache timelineCache_;
};

}  // namespace tl
