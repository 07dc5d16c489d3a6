/*
 * Keeps counts of files, bytes and assets, overall and per phone, in temporary tables, so that
 * reading them needs no scan of the library. buildScript creates and fills these tables and puts
 * triggers on the library's tables; the triggers change per-item and per-holder rows, and inner
 * triggers carry the difference on to the sums. Further triggers count the changes and note the
 * items touched. Reading totals or the stamp first goes through ensureCurrent, whereas the
 * functions for dirty items expect the tables to exist already.
 */
#include "app/database/store/running_totals.h"

#include "app/database/store/temp_build.h"

#include <QStringList>

#include <atomic>

namespace tl {
namespace {

// Per item: its present main files and their bytes, and how many of trashed_items and private_items name
// it (counted only at 0). Per item and other phone: how many origins rows say that phone holds it. Per
// phone and overall: the sums over the counted items it holds.
const QString kTables = QStringLiteral(
    "CREATE TEMP TABLE listing_items (device_id TEXT NOT NULL, asset_id TEXT NOT NULL, files INTEGER NOT NULL, "
    "bytes INTEGER NOT NULL, hidden INTEGER NOT NULL, PRIMARY KEY (device_id, asset_id));"
    "CREATE TEMP TABLE listing_holders (device_id TEXT NOT NULL, asset_id TEXT NOT NULL, phone TEXT NOT NULL, "
    "n INTEGER NOT NULL, PRIMARY KEY (device_id, asset_id, phone));"
    "CREATE TEMP TABLE listing_phones (phone TEXT NOT NULL PRIMARY KEY, files INTEGER NOT NULL, "
    "bytes INTEGER NOT NULL, assets INTEGER NOT NULL);"
    "CREATE TEMP TABLE listing_totals (files INTEGER NOT NULL, bytes INTEGER NOT NULL, assets INTEGER NOT NULL);"
    "CREATE TEMP TABLE listing_state (data_version INTEGER NOT NULL, build INTEGER NOT NULL, "
    "changes INTEGER NOT NULL);"
    "CREATE TEMP TABLE listing_dirty_items (device_id TEXT NOT NULL, asset_id TEXT NOT NULL, "
    "PRIMARY KEY (device_id, asset_id));");

// Fills the tables from the library's tables. Every phone of an item or a holder gets a row, so that the
// triggers only ever update phone rows.
const QString kFill = QStringLiteral(
    "INSERT INTO listing_items SELECT device_id, asset_id, COUNT(*), SUM(size), 0 FROM library_resources "
    "WHERE missing_since IS NULL GROUP BY device_id, asset_id;"
    "INSERT INTO listing_items SELECT device_id, asset_id, 0, 0, 1 FROM trashed_items WHERE true "
    "ON CONFLICT (device_id, asset_id) DO UPDATE SET hidden = hidden + 1;"
    "INSERT INTO listing_items SELECT device_id, asset_id, 0, 0, 1 FROM private_items WHERE true "
    "ON CONFLICT (device_id, asset_id) DO UPDATE SET hidden = hidden + 1;"
    "INSERT INTO listing_holders SELECT item_device_id, item_asset_id, device_id, COUNT(*) FROM origins "
    "WHERE device_id != item_device_id GROUP BY item_device_id, item_asset_id, device_id;"
    "INSERT INTO listing_phones SELECT phone, SUM((hidden = 0) * files), SUM((hidden = 0) * bytes), "
    "SUM(hidden = 0 AND files > 0) FROM (SELECT device_id AS phone, files, bytes, hidden FROM listing_items "
    "UNION ALL SELECT h.phone, COALESCE(i.files, 0), COALESCE(i.bytes, 0), COALESCE(i.hidden, 0) "
    "FROM listing_holders h LEFT JOIN listing_items i ON i.device_id = h.device_id AND i.asset_id = h.asset_id) "
    "GROUP BY phone;"
    "INSERT INTO listing_totals SELECT COALESCE(SUM((hidden = 0) * files), 0), "
    "COALESCE(SUM((hidden = 0) * bytes), 0), COALESCE(SUM(hidden = 0 AND files > 0), 0) FROM listing_items;");

// Trigger bodies add rows only where none is, since the conflict handling of the statement that fires them
// (an upsert, say) would replace an OR IGNORE of their own.

// How a change of an item's row changes what it adds to the sums.
const QString kItemDelta = QStringLiteral(
    "files = files + (NEW.hidden = 0) * NEW.files - (OLD.hidden = 0) * OLD.files, "
    "bytes = bytes + (NEW.hidden = 0) * NEW.bytes - (OLD.hidden = 0) * OLD.bytes, "
    "assets = assets + (NEW.hidden = 0 AND NEW.files > 0) - (OLD.hidden = 0 AND OLD.files > 0)");

// A holder gains or loses what the item adds while it is counted.
QString holderDelta(const QString& row, QLatin1Char sign) {
    // `row` is NEW or OLD of listing_holders. The subselect gives no row for a hidden or unknown
    // item, so then nothing is updated. With a plus sign, an item of 2 files and 500 bytes gives
    // the phone 2 files, 500 bytes and 1 asset.
    return QStringLiteral(
               "UPDATE listing_phones SET files = listing_phones.files %2 i.files, bytes = listing_phones.bytes %2 "
               "i.bytes, assets = listing_phones.assets %2 (i.files > 0) FROM (SELECT files, bytes FROM listing_items "
               "WHERE device_id = "
               "%1.device_id AND asset_id = %1.asset_id AND hidden = 0) AS i WHERE phone = %1.phone;")
        .arg(row, QString(sign));
}

// A new item only makes sure its phone has a row, as it starts with zeros and the update that
// follows brings the amounts. Item updates act only when the counted amounts change: trashing an
// item of 2 files and 500 bytes takes 2 files, 500 bytes and 1 asset from the total, its own phone
// and each holder, while hidden going from 1 to 2 does nothing. Holders matter when added or
// removed; a change of n alone fires nothing.
const QString kInnerTriggers =
    QStringLiteral(
        "CREATE TEMP TRIGGER listing_item_added AFTER INSERT ON listing_items BEGIN "
        "INSERT INTO listing_phones SELECT NEW.device_id, 0, 0, 0 WHERE NOT EXISTS "
        "(SELECT 1 FROM listing_phones WHERE phone = NEW.device_id); END;"
        "CREATE TEMP TRIGGER listing_item_changed AFTER UPDATE ON listing_items "
        "WHEN (NEW.hidden = 0) * NEW.files != (OLD.hidden = 0) * OLD.files "
        "OR (NEW.hidden = 0) * NEW.bytes != (OLD.hidden = 0) * OLD.bytes BEGIN "
        "UPDATE listing_totals SET %1; "
        "UPDATE listing_phones SET %1 WHERE phone = NEW.device_id OR phone IN "
        "(SELECT phone FROM listing_holders WHERE device_id = NEW.device_id AND asset_id = NEW.asset_id); END;"
        "CREATE TEMP TRIGGER listing_holder_added AFTER INSERT ON listing_holders BEGIN "
        "INSERT INTO listing_phones SELECT NEW.phone, 0, 0, 0 WHERE NOT EXISTS "
        "(SELECT 1 FROM listing_phones WHERE phone = NEW.phone); %2 END;"
        "CREATE TEMP TRIGGER listing_holder_removed AFTER DELETE ON listing_holders BEGIN %3 END;")
        .arg(kItemDelta, holderDelta(QStringLiteral("NEW"), QLatin1Char('+')),
             holderDelta(QStringLiteral("OLD"), QLatin1Char('-')));

// What a row of a library table adds to the per-item table (`adds`) and takes away (`takes`), for the
// row NEW or OLD; an update adds the new row and takes the old one away.
struct RowEffect {
    // Named without a schema; libraryTriggers puts main before it.
    QString table;
    // The columns that `adds` and `takes` depend on. The text goes into UPDATE OF as it is and is
    // also split at comma and space, so the separator must be exactly that.
    QString changedColumns;
    // The columns that name the item a row belongs to.
    QString itemDevice;
    QString itemAsset;
    // Gets NEW or OLD and gives complete statements, each ending in a semicolon, because they are
    // strung together in a trigger body.
    QString (*adds)(const QString& row);
    // Must undo exactly what `adds` does for the same row, or the sums drift with each update.
    QString (*takes)(const QString& row);
};

// Fits only tables that name the item in device_id and asset_id; the origins entry has to spell
// out its own columns.
QString ofItem(const QString& row) {
    return QStringLiteral("device_id = %1.device_id AND asset_id = %1.asset_id").arg(row);
}

// Adds a row of zeros and leaves the amounts to an UPDATE after it, since only updates of
// listing_items reach the sums. When the condition does not hold or the row is there, nothing is
// inserted.
QString ensureItem(const QString& row, const QString& condition) {
    return QStringLiteral(
               "INSERT INTO listing_items SELECT %1.device_id, %1.asset_id, 0, 0, 0 WHERE %2 AND NOT EXISTS "
               "(SELECT 1 FROM listing_items WHERE %3);")
        .arg(row, condition, ofItem(row));
}

// A trashed_items or private_items row keeps its item out of the sums.
QString hides(const QString& row) {
    // Counts instead of setting a flag: an item both trashed and private stands at 2 and stays out
    // of the sums when one of the two ends. An item without present files gets a row too, so files
    // that turn up later start out hidden.
    return ensureItem(row, QStringLiteral("true")) +
           QStringLiteral("UPDATE listing_items SET hidden = hidden + 1 WHERE %1;").arg(ofItem(row));
}

// Needs no ensureItem, because the row was made when the item was hidden, by the trigger or by the
// fill. It stays even if all its numbers drop to 0.
QString unhides(const QString& row) {
    return QStringLiteral("UPDATE listing_items SET hidden = hidden - 1 WHERE %1;").arg(ofItem(row));
}

// One entry per library table that affects the sums. A column that is not listed, such as the path
// of a file, can change without touching the counts, though the stamp triggers still notice it.
const RowEffect kEffects[] = {
    {QStringLiteral("library_resources"), QStringLiteral("device_id, asset_id, size, missing_since"),
     QStringLiteral("device_id"), QStringLiteral("asset_id"),
     [](const QString& row) {
         // A missing file adds nothing and makes no item row. Marking a file missing is an update
         // whose new row adds nothing while the old row is taken away.
         const QString present = row + QStringLiteral(".missing_since IS NULL");
         return ensureItem(row, present) +
                QStringLiteral("UPDATE listing_items SET files = files + 1, bytes = bytes + %1.size WHERE %2 AND %3;")
                    .arg(row, present, ofItem(row));
     },
     [](const QString& row) {
         // Tests the old row's missing_since, as a file that was missing already had been taken
         // out and would otherwise be subtracted twice.
         return QStringLiteral(
                    "UPDATE listing_items SET files = files - 1, bytes = bytes - %1.size "
                    "WHERE %1.missing_since IS NULL AND %2;")
             .arg(row, ofItem(row));
     }},
    {QStringLiteral("trashed_items"), QStringLiteral("device_id, asset_id"), QStringLiteral("device_id"),
     QStringLiteral("asset_id"), &hides, &unhides},
    {QStringLiteral("private_items"), QStringLiteral("device_id, asset_id"), QStringLiteral("device_id"),
     QStringLiteral("asset_id"), &hides, &unhides},
    // A phone's record of its own item adds no holder.
    {QStringLiteral("origins"), QStringLiteral("device_id, item_device_id, item_asset_id"),
     QStringLiteral("item_device_id"), QStringLiteral("item_asset_id"),
     [](const QString& row) {
         // One phone can have several assets that are copies of the same item, hence the count n.
         // The row starts at 0 and is then raised; only its insertion adds the item to the phone's
         // sums, so a second asset takes n to 2 without counting the item twice.
         return QStringLiteral(
                    "INSERT INTO listing_holders SELECT %1.item_device_id, %1.item_asset_id, %1.device_id, 0 "
                    "WHERE %1.device_id != %1.item_device_id AND NOT EXISTS (SELECT 1 FROM listing_holders WHERE "
                    "device_id = %1.item_device_id AND asset_id = %1.item_asset_id AND phone = %1.device_id);"
                    "UPDATE listing_holders SET n = n + 1 WHERE %1.device_id != %1.item_device_id AND "
                    "device_id = %1.item_device_id AND asset_id = %1.item_asset_id AND phone = %1.device_id;")
             .arg(row);
     },
     [](const QString& row) {
         // With n at 2, the first removal leaves 1 and the phone still holds the item; the second
         // reaches 0, and deleting the row is what takes the item from the phone's sums.
         return QStringLiteral(
                    "UPDATE listing_holders SET n = n - 1 WHERE %1.device_id != %1.item_device_id AND "
                    "device_id = %1.item_device_id AND asset_id = %1.item_asset_id AND phone = %1.device_id;"
                    "DELETE FROM listing_holders WHERE device_id = %1.item_device_id AND "
                    "asset_id = %1.item_asset_id AND phone = %1.device_id AND n <= 0;")
             .arg(row);
     }},
};

QString triggerName(const RowEffect& effect, const char* event) {
    return QStringLiteral("listing_") + effect.table + QLatin1Char('_') + QLatin1String(event);
}

// Lowers the event because libraryTriggers passes INSERT and buildScript insert. Both must give
// one name, such as listing_origins_stamp_insert, so that the drop names what was created.
QString stampTriggerName(const RowEffect& effect, const char* event) {
    return QStringLiteral("listing_") + effect.table + QStringLiteral("_stamp_") +
           QLatin1String(event).toString().toLower();
}

// Makes six triggers per table: three keep the counts and three stamp the change. Being temporary,
// they belong to one connection and fire on its own writes only.
QString libraryTriggers() {
    QString sql;
    const QString newRow = QStringLiteral("NEW");
    const QString oldRow = QStringLiteral("OLD");
    for (const RowEffect& effect : kEffects) {
        QStringList changed;
        // IS NOT also compares nulls. When missing_since goes from null to a time, a plain !=
        // would give null and the trigger would not run.
        for (const QString& column : effect.changedColumns.split(QStringLiteral(", ")))
            changed << QStringLiteral("OLD.%1 IS NOT NEW.%1").arg(column);
        sql += QStringLiteral("CREATE TEMP TRIGGER %1 AFTER INSERT ON main.%2 BEGIN %3 END;")
                   .arg(triggerName(effect, "insert"), effect.table, effect.adds(newRow));
        sql += QStringLiteral("CREATE TEMP TRIGGER %1 AFTER DELETE ON main.%2 BEGIN %3 END;")
                   .arg(triggerName(effect, "delete"), effect.table, effect.takes(oldRow));
        // Adds the new row, then takes the old one away, which also covers a row that moves to
        // another item. A present file growing from 100 to 150 bytes takes its item from 100 to
        // 250 and back to 150, with the file count ending where it began.
        sql += QStringLiteral("CREATE TEMP TRIGGER %1 AFTER UPDATE OF %2 ON main.%3 WHEN %4 BEGIN %5 %6 END;")
                   .arg(triggerName(effect, "update"), effect.changedColumns, effect.table,
                        changed.join(QStringLiteral(" OR ")), effect.adds(newRow), effect.takes(oldRow));
        // Any change of these rows, whatever its columns, changes what the listings show of their items.
        const auto marksDirty = [&](const QString& row) {
            // Uses the columns named by the entry, so a change in origins marks the library's item
            // and not the phone's asset.
            return QStringLiteral(
                       "INSERT INTO listing_dirty_items SELECT %1.%2, %1.%3 WHERE NOT EXISTS "
                       "(SELECT 1 FROM listing_dirty_items WHERE device_id = %1.%2 AND asset_id = %1.%3);")
                .arg(row, effect.itemDevice, effect.itemAsset);
        };
        // An update may move a row from one item to another, so both are marked; if they are the
        // same, the second insert finds the first one's row. The event text is used as SQL in the
        // trigger.
        const std::pair<const char*, QString> stampEvents[] = {
            {"INSERT", marksDirty(newRow)},
            {"DELETE", marksDirty(oldRow)},
            {"UPDATE", marksDirty(newRow) + marksDirty(oldRow)},
        };
        // These have no column list and no WHEN, unlike the counting triggers. They run per row,
        // so a statement that changes three rows raises `changes` by 3.
        for (const auto& [event, dirty] : stampEvents)
            sql += QStringLiteral(
                       "CREATE TEMP TRIGGER %1 AFTER %2 ON main.%3 BEGIN "
                       "UPDATE listing_state SET changes = changes + 1; %4 END;")
                       .arg(stampTriggerName(effect, event), QLatin1String(event), effect.table, dirty);
    }
    return sql;
}

// Drops what an earlier build left (dropping a table drops its own triggers), then builds anew.
// Every build of any connection gets its own number, so that stamps of two builds never match.
std::atomic<qint64> lastBuild{0};

QString buildScript(qint64 dataVersion) {
    QString sql;
    // These triggers sit on tables of main, so dropping the temporary tables would leave them
    // behind, and creating them again would fail.
    for (const RowEffect& effect : kEffects)
        for (const char* event : {"insert", "delete", "update"})
            sql += QStringLiteral("DROP TRIGGER IF EXISTS temp.%1; DROP TRIGGER IF EXISTS temp.%2;")
                       .arg(triggerName(effect, event), stampTriggerName(effect, event));
    for (const char* table : {"listing_items", "listing_holders", "listing_phones", "listing_totals", "listing_state",
                              "listing_dirty_items"})
        sql += QStringLiteral("DROP TABLE IF EXISTS temp.%1;").arg(QLatin1String(table));
    // The fill must come before the triggers: otherwise its own inserts would fire them and create
    // phone rows that it then inserts itself. The state row comes last and starts with 0 changes.
    return sql + kTables + kFill + kInnerTriggers + libraryTriggers() +
           QStringLiteral("INSERT INTO listing_state VALUES (%1, %2, 0)").arg(dataVersion).arg(++lastBuild);
}

// Expects files, bytes and assets next to each other in this order, starting at column `first`.
LibraryTotals totalsOf(const ResultRow& row, int first) {
    return {row.integer(first), row.integer(first + 1), row.integer(first + 2)};
}

}  // namespace

// Hands over the function and not a finished script, since the script needs the data version and
// each call of buildScript uses up a build number.
void RunningTotals::ensureCurrent(DatabaseConnection& connection) {
    ensureTempBuild(connection, QStringLiteral("listing_state"), buildScript);
}

// The fill gives listing_totals exactly one row, with zeros for an empty library, and the triggers
// only update it.
LibraryTotals RunningTotals::totals(DatabaseConnection& connection) {
    ensureCurrent(connection);
    LibraryTotals totals;
    connection.query(QStringLiteral("SELECT files, bytes, assets FROM listing_totals"), {},
                     [&](const ResultRow& row) { totals = totalsOf(row, 0); });
    return totals;
}

// Two equal stamps mean no rebuild and no noted row change in between. After two changed rows,
// build 3 with 10 changes becomes 3 with 12; a rebuild gives a new number and 0 changes, so it
// cannot be mistaken for an older state.
RunningTotals::Stamp RunningTotals::listingStamp(DatabaseConnection& connection) {
    ensureCurrent(connection);
    Stamp stamp;
    connection.query(QStringLiteral("SELECT build, changes FROM listing_state"), {}, [&](const ResultRow& row) {
        stamp = {row.integer(0), row.integer(1)};
    });
    return stamp;
}

// Gives text to be used in other statements and builds nothing, so the tables must have been
// brought up to date before, for instance by listingStamp.
QString RunningTotals::dirtyItemsSql() {
    return QStringLiteral("SELECT device_id, asset_id FROM temp.listing_dirty_items");
}

qint64 RunningTotals::dirtyItemCount(DatabaseConnection& connection) {
    return connection.queryValue<qint64>(QStringLiteral("SELECT COUNT(*) FROM temp.listing_dirty_items")).value_or(0);
}

// Empties the list but leaves the build and change numbers alone, so the stamp stays the same.
// Call it only once the listed items have been dealt with, as they are not noted again until their
// next change.
void RunningTotals::forgetDirtyItems(DatabaseConnection& connection) {
    connection.changeTempObjects(QStringLiteral("DELETE FROM temp.listing_dirty_items"));
}

// Phones whose items are all hidden or without files keep a row of zeros, which the condition
// leaves out. An item counts for its own phone and for each holder, so the phones together can
// exceed the overall totals: 2 files on A with a copy on B count 2 for each but 2 overall.
QMap<QString, LibraryTotals> RunningTotals::totalsByPhone(DatabaseConnection& connection) {
    ensureCurrent(connection);
    QMap<QString, LibraryTotals> byPhone;
    connection.query(QStringLiteral("SELECT phone, files, bytes, assets FROM listing_phones WHERE files > 0"), {},
                     [&](const ResultRow& row) { byPhone.insert(row.text(0), totalsOf(row, 1)); });
    return byPhone;
}

}  // namespace tl
