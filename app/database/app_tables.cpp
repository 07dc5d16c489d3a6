/*
 * Passes each table's column list from the header to its defining macro.
 */
#include "app/database/app_tables.h"

namespace tl {

TL_DEFINE_TABLE(PairedDevices, PairedDevice, TL_PAIRED_DEVICES_COLUMNS)
TL_DEFINE_TABLE(Settings, Setting, TL_SETTINGS_COLUMNS)

}  // namespace tl
