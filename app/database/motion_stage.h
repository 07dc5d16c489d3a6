#pragma once

#include <QString>

namespace tl {

// The stage of a motion-photo split, stored by name in motion_photos.stage: the split files are written;
// the rows are switched to them (album copies pending); done.
enum class MotionStage { files, copies, done };

QString name(MotionStage stage);
// "MotionStage." followed by the name.
QString toString(MotionStage stage);
// The stage of that exact name; throws std::invalid_argument otherwise.
MotionStage parseMotionStage(const QString& text);

}  // namespace tl
