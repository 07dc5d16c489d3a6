/*
 * Converts an upload between its database row and the typed session. Reading parses the stored
 * kind and media type into enums, and writing turns them back into their stored names. The
 * creation time is not kept in the session, so writing takes it as an argument.
 */
#include "app/database/upload_session.h"

#include "app/database/library_tables.h"

namespace tl {

UploadSession UploadSession::fromRow(const PendingUpload& row) {
    const ResourceKind kind = resourceKindFromDbName(row.kind);
    const MediaType mediaType = parseMediaType(row.mediaType);
    // The values are positional and must follow the declared field order; the three leading ids
    // are all strings, so the compiler would not notice a swap.
    return UploadSession{row.uploadId, row.deviceId, row.assetId,    kind,     row.filename,
                         row.sizeHint, row.takenAt,  row.modifiedAt, mediaType};
}

PendingUploadsCompanion UploadSession::toRow(const DateTime& createdAt) const {
    return PendingUploadsCompanion::insert({.uploadId = uploadId,
                                            .deviceId = deviceId,
                                            .assetId = assetId,
                                            .kind = dbName(kind),
                                            .filename = filename,
                                            .sizeHint = sizeHint,
                                            .takenAt = takenAt,
                                            .modifiedAt = modifiedAt,
                                            .mediaType = name(mediaType),
                                            .createdAt = createdAt});
}

QString UploadSession::toString() const {
    // The `tl::` prefix is needed below because this member hides the free `toString` functions.
    // All nine values are substituted in one pass, so a file name containing "%7" stays as it is.
    return QStringLiteral(
               "UploadSession(uploadId: %1, deviceId: %2, assetId: %3, kind: %4, filename: %5, sizeHint: %6, "
               "takenAt: %7, modifiedAt: %8, mediaType: %9)")
        .arg(uploadId, deviceId, assetId, tl::toString(kind), filename, QString::number(sizeHint), dateText(takenAt),
             dateText(modifiedAt), tl::toString(mediaType));
}

}  // namespace tl
