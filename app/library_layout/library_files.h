#pragma once

// The naming rules every library file follows: which extensions are photos and videos, the role a file
// plays within its item, the canonical names of files placed from a phone, how an unfinished upload is
// recognised on disk, and capture times read back from file names. Pure functions; the upload placement,
// the reconcile pass, the import, the motion-photo split and the folder moves all rely on them agreeing.

#include "app/core/date_time.h"
#include "app/database/media_type.h"
#include "app/database/resource_kind.h"
#include "app/database/store/library_path.h"
#include "app/database/upload_session.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace tl {

// The extension of the path's last segment without its dot, upper-cased; "" when it has none (a name whose
// only dot is its first character has none).
QString extensionUpper(const QString& path);
bool isPhotoFile(const QString& path);
bool isRawFile(const QString& path);
bool isVideoFile(const QString& path);
bool isAdjustmentFile(const QString& path);
// A photo or a video.
bool isMediaFile(const QString& path);

// stemOf (the name cut at its last ".", then without a trailing "_edited") is the store's, in library_path.h.
// A path segment that walks over the library leave out: it begins with "." or holds a line feed.
bool isIgnoredSegment(const QString& segment);

// The first four characters of the SHA-256 of the asset id, upper-case hexadecimal.
QString assetHashPrefix(const QString& assetId);
// "YYYYMMDD_HHMMSS_XXXX" from the capture time's local fields and the asset-hash prefix; "_n" follows for a
// collision index n above 0.
QString canonicalStem(const QString& assetId, const DateTime& takenAt, int collision = 0);
// The stem, "_edited" for the edited kinds, "." and the upper-cased extension (one leading dot dropped).
// FormatError "Invalid file extension" when the extension is empty or not made of A-Z and 0-9 alone.
QString buildFileName(const QString& stem, ResourceKind kind, const QString& extension);
// The role of a library file within its item from its name, or none when it is not a library file.
std::optional<ResourceKind> classifyResourceKind(const QString& path, MediaType mediaType,
                                                 const QSet<ResourceKind>& presentKinds);

// The unfinished upload a file found on disk belongs to: the first of `uploads` whose phone folder holds
// the file, whose size hint is 0 or the file's size, and whose canonical name the file carries.
std::optional<UploadSession> matchPendingUpload(const QString& relativePath, qint64 size,
                                                const QList<UploadSession>& uploads,
                                                const QMap<QString, QString>& folderByDevice);

// The capture time written in a file name such as IMG_20240309_142501.jpg, range-checked; a day past the end
// of its month rolls over into the next one. None when the name holds no such time.
std::optional<DateTime> dateFromFileName(const QString& path);
// The capture time at the start of a canonical name, without range checks (values out of range roll over).
std::optional<DateTime> dateFromCanonicalName(const QString& relativePath);

}  // namespace tl
