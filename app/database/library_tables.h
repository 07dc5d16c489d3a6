/*
 * Lists the columns of each table as a macro that applies X to a field name, a column name and a
 * column type. The same list feeds the declarations at the end and the definitions in the source
 * file, so a field and its column change together. The columns marked KeyText form a row's key. An
 * existing library gets a new column or table only through a step in LibraryDatabase::upgrade with
 * a higher currentSchemaVersion, and a new table must also be listed in LibraryDatabase::schema.
 */
#pragma once

// The 17 tables of the library index `library.db`, in creation order: one description each, from which the
// row class, the change set and the table class are made (see table_definition.h).

#include "app/database/table_definition.h"

namespace tl {

// One folder per device, and no two devices may share one. libraryIsEmpty takes a table without
// rows as an empty library.
#define TL_DEVICE_FOLDERS_COLUMNS(X)  \
    X(deviceId, "device_id", KeyText) \
    X(folder, "folder", UniqueText)

// One row per kind of file, so an item may have several rows with the same device and asset id.
// The last three columns were added by upgrades to versions 3, 4 and 10; rows written earlier have
// no value for them, which is why they are nullable or have a default.
#define TL_LIBRARY_RESOURCES_COLUMNS(X)                    \
    X(deviceId, "device_id", KeyText)                      \
    X(assetId, "asset_id", KeyText)                        \
    X(kind, "kind", KeyText)                               \
    X(modifiedAt, "modified_at", Date)                     \
    X(takenAt, "taken_at", Date)                           \
    X(mediaType, "media_type", Text)                       \
    X(path, "path", Text)                                  \
    X(size, "size", Integer)                               \
    X(sha256, "sha256", Text)                              \
    X(committedAt, "committed_at", Date)                   \
    X(originalFilename, "original_filename", NullableText) \
    X(missingSince, "missing_since", NullableDate)         \
    X(placed, "placed", BooleanDefaultFalse)

// The upload id alone is the key, so the table itself allows two pending uploads for the same
// asset and kind.
#define TL_PENDING_UPLOADS_COLUMNS(X)  \
    X(uploadId, "upload_id", KeyText)  \
    X(deviceId, "device_id", Text)     \
    X(assetId, "asset_id", Text)       \
    X(kind, "kind", Text)              \
    X(filename, "filename", Text)      \
    X(sizeHint, "size_hint", Integer)  \
    X(takenAt, "taken_at", Date)       \
    X(modifiedAt, "modified_at", Date) \
    X(mediaType, "media_type", Text)   \
    X(createdAt, "created_at", Date)

// One text value per key. The row "layout" holds a layout's storage key, and its mere presence is
// what libraryHasLayout reports.
#define TL_LIBRARY_SETTINGS_COLUMNS(X) \
    X(key, "key", KeyText)             \
    X(value, "value", Text)

// All three columns are the key: an asset in two folders has two rows, and the same pairing cannot
// be stored twice.
#define TL_ASSET_ALBUMS_COLUMNS(X)    \
    X(deviceId, "device_id", KeyText) \
    X(assetId, "asset_id", KeyText)   \
    X(folder, "folder", KeyText)

// Unlike in library_resources, the path belongs to the key, so one file of an item can have
// several copies, each at its own path.
#define TL_RESOURCE_COPIES_COLUMNS(X) \
    X(deviceId, "device_id", KeyText) \
    X(assetId, "asset_id", KeyText)   \
    X(kind, "kind", KeyText)          \
    X(path, "path", KeyText)          \
    X(size, "size", Integer)          \
    X(sha256, "sha256", Text)         \
    X(missingSince, "missing_since", NullableDate)

// One number per item, and no number is used twice in the table. The upgrade to version 3 fills it
// from 1 upwards, ordered by each item's earliest commit.
#define TL_ITEM_VERSIONS_COLUMNS(X)   \
    X(deviceId, "device_id", KeyText) \
    X(assetId, "asset_id", KeyText)   \
    X(seq, "seq", UniqueInteger)

// Leads from a device's own asset to the library item recorded for it. The item's ids are not in
// the key, so several origins may point to one item. The sizes came with version 8 and are null in
// rows from before.
#define TL_ORIGINS_COLUMNS(X)               \
    X(deviceId, "device_id", KeyText)       \
    X(assetId, "asset_id", KeyText)         \
    X(itemDeviceId, "item_device_id", Text) \
    X(itemAssetId, "item_asset_id", Text)   \
    X(sizes, "sizes", NullableText)

// An item has at most one row here, so it carries a single trashing date.
#define TL_TRASHED_ITEMS_COLUMNS(X)   \
    X(deviceId, "device_id", KeyText) \
    X(assetId, "asset_id", KeyText)   \
    X(trashedAt, "trashed_at", Date)

// The path is the whole row, so a path can be queued only once.
#define TL_PENDING_DELETES_COLUMNS(X) X(path, "path", KeyText)

// The receiving device is part of the key: an item waiting for two devices has two rows.
#define TL_PENDING_PUSHES_COLUMNS(X)           \
    X(deviceId, "device_id", KeyText)          \
    X(itemDeviceId, "item_device_id", KeyText) \
    X(itemAssetId, "item_asset_id", KeyText)   \
    X(createdAt, "created_at", Date)

// One row per item, with a hash and a size each for the original, the still and the video. The gap
// and the trailer are raw bytes kept in the row itself, while the video is also named by a path.
#define TL_MOTION_PHOTOS_COLUMNS(X)            \
    X(deviceId, "device_id", KeyText)          \
    X(assetId, "asset_id", KeyText)            \
    X(originalSha256, "original_sha256", Text) \
    X(originalSize, "original_size", Integer)  \
    X(stillSha256, "still_sha256", Text)       \
    X(stillSize, "still_size", Integer)        \
    X(videoSha256, "video_sha256", Text)       \
    X(videoSize, "video_size", Integer)        \
    X(videoPath, "video_path", Text)           \
    X(gap, "gap", Bytes)                       \
    X(trailer, "trailer", Bytes)               \
    X(stage, "stage", Text)

// Only the id identifies an album; two albums may have the same title.
#define TL_USER_ALBUMS_COLUMNS(X)   \
    X(albumId, "album_id", KeyText) \
    X(title, "title", Text)         \
    X(createdAt, "created_at", Date)

// An item can be in many albums but only once in each, with one date of adding.
#define TL_USER_ALBUM_MEMBERS_COLUMNS(X) \
    X(albumId, "album_id", KeyText)      \
    X(deviceId, "device_id", KeyText)    \
    X(assetId, "asset_id", KeyText)      \
    X(addedAt, "added_at", Date)

// Keyed by the source path alone, so a file has one pending move at a time, while an item with
// several files may have several rows.
#define TL_PENDING_MOVES_COLUMNS(X)   \
    X(deviceId, "device_id", Text)    \
    X(assetId, "asset_id", Text)      \
    X(fromPath, "from_path", KeyText) \
    X(toPath, "to_path", Text)

// An item is either listed or not; its files are not named here.
#define TL_PRIVATE_ITEMS_COLUMNS(X)   \
    X(deviceId, "device_id", KeyText) \
    X(assetId, "asset_id", KeyText)   \
    X(addedAt, "added_at", Date)

// The direction is not in the key, so an item has one pending move, and turning it round means
// replacing the row.
#define TL_PRIVATE_MOVES_COLUMNS(X)   \
    X(deviceId, "device_id", KeyText) \
    X(assetId, "asset_id", KeyText)   \
    X(inward, "inward", Boolean)

// `LibraryResource` and `ResourceCopy` are also written back whole after a copy with changed fields.
#define TL_LIBRARY_RESOURCE_EXTRA                                                                           \
    /* Replacements for copyWith; missingSince absent keeps the source's mark, a present null clears it. */ \
    struct Changes {                                                                                        \
        std::optional<QString> path = {};                                                                   \
        std::optional<QString> mediaType = {};                                                              \
        std::optional<bool> placed = {};                                                                    \
        std::optional<QString> sha256 = {};                                                                 \
        std::optional<qint64> size = {};                                                                    \
        ChangeValue<DateTime> missingSince = {};                                                            \
    };                                                                                                      \
    LibraryResource copyWith(const Changes& changes) const;                                                 \
    /* Every column; a null nullable field only when nulls are kept. */                                     \
    ColumnValues columnValues(bool dropNulls = true) const;

// Offers no mediaType or placed, since resource_copies has no such columns; missingSince follows
// the rule given for LibraryResource.
#define TL_RESOURCE_COPY_EXTRA                           \
    struct Changes {                                     \
        std::optional<QString> path = {};                \
        std::optional<QString> sha256 = {};              \
        std::optional<qint64> size = {};                 \
        ChangeValue<DateTime> missingSince = {};         \
    };                                                   \
    ResourceCopy copyWith(const Changes& changes) const; \
    ColumnValues columnValues(bool dropNulls = true) const;

// The last argument adds members to the row class; a trailing comma passes it empty. The table,
// row and list names must match those in the source file's definitions.
TL_DECLARE_TABLE(DeviceFolders, DeviceFolder, "device_folders", TL_DEVICE_FOLDERS_COLUMNS, )
TL_DECLARE_TABLE(LibraryResources, LibraryResource, "library_resources", TL_LIBRARY_RESOURCES_COLUMNS,
                 TL_LIBRARY_RESOURCE_EXTRA)
TL_DECLARE_TABLE(PendingUploads, PendingUpload, "pending_uploads", TL_PENDING_UPLOADS_COLUMNS, )
TL_DECLARE_TABLE(LibrarySettings, LibrarySetting, "library_settings", TL_LIBRARY_SETTINGS_COLUMNS, )
TL_DECLARE_TABLE(AssetAlbums, AssetAlbum, "asset_albums", TL_ASSET_ALBUMS_COLUMNS, )
TL_DECLARE_TABLE(ResourceCopies, ResourceCopy, "resource_copies", TL_RESOURCE_COPIES_COLUMNS, TL_RESOURCE_COPY_EXTRA)
TL_DECLARE_TABLE(ItemVersions, ItemVersion, "item_versions", TL_ITEM_VERSIONS_COLUMNS, )
TL_DECLARE_TABLE(Origins, Origin, "origins", TL_ORIGINS_COLUMNS, )
TL_DECLARE_TABLE(TrashedItems, TrashedItem, "trashed_items", TL_TRASHED_ITEMS_COLUMNS, )
TL_DECLARE_TABLE(PendingDeletes, PendingDelete, "pending_deletes", TL_PENDING_DELETES_COLUMNS, )
TL_DECLARE_TABLE(PendingPushes, PendingPushe, "pending_pushes", TL_PENDING_PUSHES_COLUMNS, )
TL_DECLARE_TABLE(MotionPhotos, MotionPhoto, "motion_photos", TL_MOTION_PHOTOS_COLUMNS, )
TL_DECLARE_TABLE(UserAlbums, UserAlbumRow, "user_albums", TL_USER_ALBUMS_COLUMNS, )
TL_DECLARE_TABLE(UserAlbumMembers, UserAlbumMember, "user_album_members", TL_USER_ALBUM_MEMBERS_COLUMNS, )
TL_DECLARE_TABLE(PendingMoves, PendingMove, "pending_moves", TL_PENDING_MOVES_COLUMNS, )
TL_DECLARE_TABLE(PrivateItems, PrivateItem, "private_items", TL_PRIVATE_ITEMS_COLUMNS, )
TL_DECLARE_TABLE(PrivateMoves, PrivateMove, "private_moves", TL_PRIVATE_MOVES_COLUMNS, )

}  // namespace tl
