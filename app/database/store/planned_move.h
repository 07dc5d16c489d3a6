#pragma once

#include <QString>

namespace tl {

// One planned rename of a file of an item inside the library; the size is the one the index records.
struct PlannedMove {
    QString fromPath;
    QString toPath;
    qint64 size = 0;

    QString toString() const;
    bool operator==(const PlannedMove&) const = default;
};

}  // namespace tl
