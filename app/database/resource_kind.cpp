/*
 * Maps resource kinds to their names and stored names through one table, which the shared enum
 * helpers read in both directions.
 */
#include "app/database/resource_kind.h"

#include "app/database/enum_names.h"

namespace tl {

template <>
struct EnumNames<ResourceKind> {
    static constexpr const char* type = "ResourceKind";
    // A new kind needs a row here and a larger array size. The third string is the stored form,
    // such as "paired_video" for pairedVideo; changing one makes rows already stored under the old
    // text unreadable, because resourceKindFromDbName throws on a text it cannot find.
    static constexpr std::array<EnumName<ResourceKind>, 8> names{{
        {ResourceKind::photo, "photo"},
        {ResourceKind::video, "video"},
        {ResourceKind::pairedVideo, "pairedVideo", "paired_video"},
        {ResourceKind::fullSizePhoto, "fullSizePhoto", "full_size_photo"},
        {ResourceKind::fullSizeVideo, "fullSizeVideo", "full_size_video"},
        {ResourceKind::fullSizePairedVideo, "fullSizePairedVideo", "full_size_paired_video"},
        {ResourceKind::alternatePhoto, "alternatePhoto", "alternate_photo"},
        {ResourceKind::adjustmentData, "adjustmentData", "adjustment_data"},
    }};
};

QString name(ResourceKind kind) { return enumName(kind); }

QString dbName(ResourceKind kind) { return enumStoredName(kind); }

QString toString(ResourceKind kind) { return enumText(kind); }

ResourceKind resourceKindFromDbName(const QString& text) {
    if (const auto kind = enumFromStoredName<ResourceKind>(text)) return *kind;
    throw FormatError(QStringLiteral("Unknown resource kind"), text);
}

}  // namespace tl
