#pragma once

// Conditions that the store's statements share.

#include <QString>

namespace tl {

// The rows of one item.
inline const QString kOfItem = QStringLiteral("device_id = ? AND asset_id = ?");
// The row of one kind of one item.
inline const QString kOfItemKind = QStringLiteral("device_id = ? AND asset_id = ? AND kind = ?");

}  // namespace tl
