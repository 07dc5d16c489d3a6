#pragma once

#include "app/core/date_time.h"
#include "app/database/media_type.h"
#include "app/database/resource_kind.h"

#include <QString>

namespace tl {

struct PendingUpload;
struct PendingUploadsCompanion;

// One upload that a phone announced and has not finished, read from its pending_uploads row (whose
// creation time stays in the table).
struct UploadSession {
    QString uploadId;
    QString deviceId;
    QString assetId;
    ResourceKind kind = ResourceKind::photo;
    QString filename;
    qint64 sizeHint = 0;
    DateTime takenAt;
    DateTime modifiedAt;
    MediaType mediaType = MediaType::photo;

    // Converts the kind, then the media type; an unknown kind fails with FormatError, an unknown media type
    // with std::invalid_argument.
    static UploadSession fromRow(const PendingUpload& row);
    // The pending_uploads row of the upload, created (or renewed) at `createdAt`.
    PendingUploadsCompanion toRow(const DateTime& createdAt) const;

    QString toString() const;
    bool operator==(const UploadSession&) const = default;
};

}  // namespace tl
