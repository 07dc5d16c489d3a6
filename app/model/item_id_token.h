#pragma once

#include "app/database/item_id.h"

#include <QString>

#include <optional>

namespace tl {

// The item id token of the phone and browser APIs: base64url of the UTF-8 text of the device id, a newline
// and the asset id, without the trailing "=".
QString encodeItemId(const ItemId& item);

// The item of a token, or none when the token is malformed: not 1 to 1,024 characters, not base64url (the
// standard alphabet's "+" and "/" are accepted too), not UTF-8, or without a newline that is neither its
// first nor its last character.
std::optional<ItemId> decodeItemId(const QString& token);

}  // namespace tl
