#pragma once

#include "app/core/date_time.h"
#include "app/database/resource_kind.h"

#include <QString>

namespace tl {

// One file of a library item as the library operations see it.
struct ItemFile {
    ResourceKind kind = ResourceKind::photo;
    QString path;  // library-relative, "/"-separated
    qint64 size = 0;
    QString sha256;  // lower-case hex
    DateTime takenAt;

    QString toString() const;
    bool operator==(const ItemFile&) const = default;
};

}  // namespace tl
