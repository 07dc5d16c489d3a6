#pragma once

#include "app/core/format_error.h"

#include <QString>

namespace tl {

// A file's role within its item, in declaration order; `dbName` is its stored name.
enum class ResourceKind {
    photo,
    video,
    pairedVideo,
    fullSizePhoto,
    fullSizeVideo,
    fullSizePairedVideo,
    alternatePhoto,
    adjustmentData,
};

QString name(ResourceKind kind);
QString dbName(ResourceKind kind);
// "ResourceKind." followed by the value's name.
QString toString(ResourceKind kind);
// The kind whose stored name is exactly the text; FormatError "Unknown resource kind" otherwise.
ResourceKind resourceKindFromDbName(const QString& text);

}  // namespace tl
