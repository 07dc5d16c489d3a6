#pragma once

// The library totals, overall and per phone, kept current on one connection.

#include "app/database/database_connection.h"
#include "app/database/store/library_listings.h"

#include <QMap>
#include <QString>

#include <utility>

namespace tl {

// The totals are kept in the connection's TEMP tables (not in the file): built from the tables on first use
// and kept current by TEMP triggers on every later write of the connection. A write by another connection
// is noticed by the file's data version, and the totals are then built again.
class RunningTotals {
public:
    // Present main files of the items that are neither trashed nor private.
    static LibraryTotals totals(DatabaseConnection& connection);
    // The same per phone that holds the items (sent them, or has them as recorded in origins); phones without
    // a counted file have no entry.
    static QMap<QString, LibraryTotals> totalsByPhone(DatabaseConnection& connection);
    // Changes whenever a row that the listings show changes: a main file, a trash or private mark, an
    // origins record, or anything written by another connection.
    using Stamp = std::pair<qint64, qint64>;
    static Stamp listingStamp(DatabaseConnection& connection);
    // The items (device_id, asset_id) whose listing may have changed since the dirty items were last
    // forgotten, kept with the stamp: they roll back with the writes that named them. A new build (the
    // stamp's first number changes) starts with none. The statement lists them; only valid after
    // listingStamp on the same connection.
    static QString dirtyItemsSql();
    static qint64 dirtyItemCount(DatabaseConnection& connection);
    static void forgetDirtyItems(DatabaseConnection& connection);

private:
    static void ensureCurrent(DatabaseConnection& connection);
};

}  // namespace tl
