#include "app/database/motion_stage.h"

#include "app/database/enum_names.h"

namespace tl {
namespace {

constexpr std::array<EnumName<MotionStage>, 3> kNames{{
    {MotionStage::files, "files", "files"},
    {MotionStage::copies, "copies", "copies"},
    {MotionStage::done, "done", "done"},
}};

}  // namespace

QString name(MotionStage stage) { return enumName(kNames, stage); }

QString toString(MotionStage stage) { return QStringLiteral("MotionStage.") + name(stage); }

MotionStage parseMotionStage(const QString& text) { return parseEnumName(kNames, text); }

}  // namespace tl
