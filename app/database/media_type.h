#pragma once

#include <QString>

namespace tl {

// What kind of item a library item is; stored and sent by name.
enum class MediaType { photo, livePhoto, video };

QString name(MediaType type);
// "MediaType." followed by the name.
QString toString(MediaType type);
// The value of that exact name; throws std::invalid_argument carrying the text otherwise.
MediaType parseMediaType(const QString& text);

}  // namespace tl
