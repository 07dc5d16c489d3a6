#pragma once

#include "app/database/item_file.h"

#include <QString>

namespace tl {

// A file of the same phone that an earlier backup stored as a separate video item: its asset id and file
// (found by StoreLookups::findLoneVideoTwin).
struct VideoTwin {
    QString assetId;
    ItemFile file;

    QString toString() const;
    bool operator==(const VideoTwin&) const = default;
};

}  // namespace tl
