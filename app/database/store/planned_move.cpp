/*
 * Writes a planned move out as text, filling all placeholders in one pass.
 */
#include "app/database/store/planned_move.h"

namespace tl {

QString PlannedMove::toString() const {
    return QStringLiteral("PlannedMove(fromPath: %1, toPath: %2, size: %3)")
        .arg(fromPath, toPath, QString::number(size));
}

}  // namespace tl
