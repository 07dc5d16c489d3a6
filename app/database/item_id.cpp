/*
 * Writes an item's key as JSON and as text, device id before asset id.
 */
#include "app/database/item_id.h"

namespace tl {

Json ItemId::toJson() const { return Json{{"device_id", toStd(deviceId)}, {"asset_id", toStd(assetId)}}; }

QString ItemId::toString() const { return QStringLiteral("ItemId(deviceId: %1, assetId: %2)").arg(deviceId, assetId); }

}  // namespace tl
