/*
 * Formats an ItemFile as text; one arg call fills all places, so "%1" in a path stays.
 */
#include "app/database/item_file.h"

#include "app/database/sql_value.h"

namespace tl {

QString ItemFile::toString() const {
    return QStringLiteral("ItemFile(kind: %1, path: %2, size: %3, sha256: %4, takenAt: %5)")
        .arg(tl::toString(kind), path, QString::number(size), sha256, dateText(takenAt));
}

}  // namespace tl
