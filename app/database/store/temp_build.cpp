/*
 * Compares the connection's data version with the one stored at the last build, and runs the build
 * script when they differ or no build exists.
 */
#include "app/database/store/temp_build.h"

namespace tl {

void ensureTempBuild(DatabaseConnection& connection, const QString& stateTable,
                     const std::function<QString(qint64 dataVersion)>& buildScript) {
    const qint64 dataVersion = connection.queryValue<qint64>(QStringLiteral("PRAGMA data_version")).value_or(0);
    const bool built = connection
                           .queryValue<qint64>(QStringLiteral("SELECT COUNT(*) FROM temp.sqlite_master WHERE type = "
                                                              "'table' AND name = ?"),
                                               {stateTable})
                           .value_or(0) > 0;
    // The existence test comes first because selecting from a missing table fails; a missing value
    // equals no version, so it also leads to a build.
    if (built &&
        connection.queryValue<qint64>(QStringLiteral("SELECT data_version FROM temp.") + stateTable) == dataVersion)
        return;
    connection.changeTempObjects(buildScript(dataVersion));
}

}  // namespace tl
