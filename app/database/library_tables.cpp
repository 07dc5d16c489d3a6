/*
 * Expands each column list into its table's definitions and adds the copy and write-out functions
 * of the two rows that are stored back whole. A copy starts from the full source row and takes
 * over only what its change set names; the source stays as it was.
 */
#include "app/database/library_tables.h"

namespace tl {

TL_DEFINE_TABLE(DeviceFolders, DeviceFolder, TL_DEVICE_FOLDERS_COLUMNS)
TL_DEFINE_TABLE(LibraryResources, LibraryResource, TL_LIBRARY_RESOURCES_COLUMNS)
TL_DEFINE_TABLE(PendingUploads, PendingUpload, TL_PENDING_UPLOADS_COLUMNS)
TL_DEFINE_TABLE(LibrarySettings, LibrarySetting, TL_LIBRARY_SETTINGS_COLUMNS)
TL_DEFINE_TABLE(AssetAlbums, AssetAlbum, TL_ASSET_ALBUMS_COLUMNS)
TL_DEFINE_TABLE(ResourceCopies, ResourceCopy, TL_RESOURCE_COPIES_COLUMNS)
TL_DEFINE_TABLE(ItemVersions, ItemVersion, TL_ITEM_VERSIONS_COLUMNS)
TL_DEFINE_TABLE(Origins, Origin, TL_ORIGINS_COLUMNS)
TL_DEFINE_TABLE(TrashedItems, TrashedItem, TL_TRASHED_ITEMS_COLUMNS)
TL_DEFINE_TABLE(PendingDeletes, PendingDelete, TL_PENDING_DELETES_COLUMNS)
TL_DEFINE_TABLE(PendingPushes, PendingPushe, TL_PENDING_PUSHES_COLUMNS)
TL_DEFINE_TABLE(MotionPhotos, MotionPhoto, TL_MOTION_PHOTOS_COLUMNS)
TL_DEFINE_TABLE(UserAlbums, UserAlbumRow, TL_USER_ALBUMS_COLUMNS)
TL_DEFINE_TABLE(UserAlbumMembers, UserAlbumMember, TL_USER_ALBUM_MEMBERS_COLUMNS)
TL_DEFINE_TABLE(PendingMoves, PendingMove, TL_PENDING_MOVES_COLUMNS)
TL_DEFINE_TABLE(PrivateItems, PrivateItem, TL_PRIVATE_ITEMS_COLUMNS)
TL_DEFINE_TABLE(PrivateMoves, PrivateMove, TL_PRIVATE_MOVES_COLUMNS)

LibraryResource LibraryResource::copyWith(const Changes& changes) const {
    LibraryResource copy = *this;
    // Presence is tested, not the value, so a size of 0 or a placed of false is taken over too.
    if (changes.path) copy.path = *changes.path;
    if (changes.mediaType) copy.mediaType = *changes.mediaType;
    if (changes.placed) copy.placed = *changes.placed;
    if (changes.sha256) copy.sha256 = *changes.sha256;
    if (changes.size) copy.size = *changes.size;
    // Null is a real value here, so presence is asked for separately from the value.
    if (changes.missingSince.present()) copy.missingSince = changes.missingSince.value();
    return copy;
}

// With nulls dropped, a cleared missingSince is left out, and an update built from the result
// would keep the old mark; pass false to write the null.
ColumnValues LibraryResource::columnValues(bool dropNulls) const {
    return rowColumnValues<LibraryResourcesTable>(*this, dropNulls);
}

ResourceCopy ResourceCopy::copyWith(const Changes& changes) const {
    ResourceCopy copy = *this;
    // The path is part of this table's key, so a copy with another path names a different row.
    if (changes.path) copy.path = *changes.path;
    if (changes.sha256) copy.sha256 = *changes.sha256;
    if (changes.size) copy.size = *changes.size;
    if (changes.missingSince.present()) copy.missingSince = changes.missingSince.value();
    return copy;
}

ColumnValues ResourceCopy::columnValues(bool dropNulls) const {
    return rowColumnValues<ResourceCopiesTable>(*this, dropNulls);
}

}  // namespace tl
