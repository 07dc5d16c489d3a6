#include "app/database/media_type.h"

#include "app/database/enum_names.h"

namespace tl {
namespace {

constexpr std::array<EnumName<MediaType>, 3> kNames{{
    {MediaType::photo, "photo", "photo"},
    {MediaType::livePhoto, "livePhoto", "livePhoto"},
    {MediaType::video, "video", "video"},
}};

}  // namespace

QString name(MediaType type) { return enumName(kNames, type); }

QString toString(MediaType type) { return QStringLiteral("MediaType.") + name(type); }

MediaType parseMediaType(const QString& text) { return parseEnumName(kNames, text); }

}  // namespace tl
