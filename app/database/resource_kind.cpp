#include "app/database/resource_kind.h"

#include "app/database/enum_names.h"

namespace tl {
namespace {

constexpr std::array<EnumName<ResourceKind>, 8> kNames{{
    {ResourceKind::photo, "photo", "photo"},
    {ResourceKind::video, "video", "video"},
    {ResourceKind::pairedVideo, "pairedVideo", "paired_video"},
    {ResourceKind::fullSizePhoto, "fullSizePhoto", "full_size_photo"},
    {ResourceKind::fullSizeVideo, "fullSizeVideo", "full_size_video"},
    {ResourceKind::fullSizePairedVideo, "fullSizePairedVideo", "full_size_paired_video"},
    {ResourceKind::alternatePhoto, "alternatePhoto", "alternate_photo"},
    {ResourceKind::adjustmentData, "adjustmentData", "adjustment_data"},
}};

}  // namespace

FormatError::FormatError(const QString& message, const QString& source)
    : std::runtime_error((message + QStringLiteral(": ") + source).toStdString()), message_(message), source_(source) {}

QString name(ResourceKind kind) { return enumName(kNames, kind); }

QString dbName(ResourceKind kind) { return enumStoredName(kNames, kind); }

QString toString(ResourceKind kind) { return QStringLiteral("ResourceKind.") + name(kind); }

ResourceKind resourceKindFromDbName(const QString& text) {
    if (const auto kind = enumFromStoredName(kNames, text)) return *kind;
    throw FormatError(QStringLiteral("Unknown resource kind"), text);
}

}  // namespace tl
