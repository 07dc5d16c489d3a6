/*
 * Supplies the names behind MediaType's text functions. Values are looked up by position and texts
 * by exact comparison, so "livePhoto" is accepted while "livephoto" throws.
 */
#include "app/database/media_type.h"

#include "app/database/enum_names.h"

namespace tl {

template <>
struct EnumNames<MediaType> {
    static constexpr const char* type = "MediaType";
    static constexpr std::array<EnumName<MediaType>, 3> names{{
        {MediaType::photo, "photo"},
        {MediaType::livePhoto, "livePhoto"},
        {MediaType::video, "video"},
    }};
};

QString name(MediaType type) { return enumName(type); }

QString toString(MediaType type) { return enumText(type); }

MediaType parseMediaType(const QString& text) { return parseEnumName<MediaType>(text); }

}  // namespace tl
