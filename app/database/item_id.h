#pragma once

#include "app/core/json.h"

#include <QHashFunctions>
#include <QString>

namespace tl {

// The key of one library item: the device id under which its files are recorded and that device's asset
// id. Both parts compare exactly.
struct ItemId {
    QString deviceId;
    QString assetId;

    // {"device_id": ..., "asset_id": ...}, in this order.
    Json toJson() const;
    QString toString() const;
    bool operator==(const ItemId&) const = default;
};

inline size_t qHash(const ItemId& id, size_t seed = 0) { return qHashMulti(seed, id.deviceId, id.assetId); }

}  // namespace tl
