/*
 * Each table's columns stand in one list of member name, SQL name and kind. The declaring macros
 * here and the defining macros in the source file take the same list, so declaration and
 * definition cannot differ in their columns.
 */
#pragma once

// The two tables of the application database, in creation order (see table_definition.h).

#include "app/database/table_definition.h"

namespace tl {

#define TL_PAIRED_DEVICES_COLUMNS(X)            \
    X(deviceId, "device_id", KeyText)           \
    X(name, "name", Text)                       \
    X(model, "model", Text)                     \
    X(tokenHash, "token_hash", UniqueText)      \
    X(pairedAt, "paired_at", Date)              \
    X(lastSeenAt, "last_seen_at", NullableDate) \
    X(alias, "alias", NullableText)

#define TL_SETTINGS_COLUMNS(X) \
    X(key, "key", KeyText)     \
    X(value, "value", Text)

TL_DECLARE_TABLE(PairedDevices, PairedDevice, "paired_devices", TL_PAIRED_DEVICES_COLUMNS, )
TL_DECLARE_TABLE(Settings, Setting, "settings", TL_SETTINGS_COLUMNS, )

}  // namespace tl
