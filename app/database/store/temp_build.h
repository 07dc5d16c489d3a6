#pragma once

// TEMP tables that a connection keeps current by TEMP triggers, and builds again when another connection
// has written the file.

#include "app/database/database_connection.h"

#include <QString>

#include <functional>

namespace tl {

// Runs `buildScript` (which drops what an earlier build left and builds anew; given the file's data version,
// which it stores in the `data_version` column of its TEMP table `stateTable`) unless a build exists and no
// other connection has written since. Changes by this connection leave the data version as it is.
void ensureTempBuild(DatabaseConnection& connection, const QString& stateTable,
                     const std::function<QString(qint64 dataVersion)>& buildScript);

}  // namespace tl
