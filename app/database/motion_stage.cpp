/*
 * Gives the stages files, copies and done their names. The table must follow the enum's
 * declaration order, because enumEntry uses the value as an index; parsing throws for other texts.
 */
#include "app/database/motion_stage.h"

#include "app/database/enum_names.h"

namespace tl {

template <>
struct EnumNames<MotionStage> {
    static constexpr const char* type = "MotionStage";
    static constexpr std::array<EnumName<MotionStage>, 3> names{{
        {MotionStage::files, "files"},
        {MotionStage::copies, "copies"},
        {MotionStage::done, "done"},
    }};
};

QString name(MotionStage stage) { return enumName(stage); }

QString toString(MotionStage stage) { return enumText(stage); }

MotionStage parseMotionStage(const QString& text) { return parseEnumName<MotionStage>(text); }

}  // namespace tl
