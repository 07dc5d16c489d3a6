/*
 * Answers which paths and contents the library's rows name from indexed TEMP tables instead of
 * scanning the library. Each lookup first calls ensureCurrent, which hands the build script to
 * ensureTempBuild. The script drops earlier objects, creates the tables, fills them from the
 * library and adds triggers that carry this connection's later changes over. Paths are counted by
 * use, so one shared by several rows stays known until the last of them goes.
 */
#include "app/database/store/file_lookups.h"

#include "app/core/json.h"
#include "app/database/store/temp_build.h"

namespace tl {
namespace {

// How many rows name each path, and each resource's content by its rowid.
const QString kTables = QStringLiteral(
    "CREATE TEMP TABLE lookup_paths (path TEXT NOT NULL PRIMARY KEY, uses INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TEMP TABLE lookup_contents (resource INTEGER PRIMARY KEY, sha256 TEXT NOT NULL, size INTEGER NOT NULL);"
    "CREATE INDEX temp.lookup_contents_key ON lookup_contents (sha256, size, resource);"
    "CREATE TEMP TABLE lookup_state (data_version INTEGER NOT NULL);");

// UNION ALL keeps duplicates, which the count depends on: a path in one resource row and two copy
// rows gets 3 uses, where UNION would give 1.
const QString kFill = QStringLiteral(
    "INSERT INTO lookup_paths SELECT path, COUNT(*) FROM (SELECT path FROM main.library_resources UNION ALL "
    "SELECT path FROM main.resource_copies) GROUP BY path;"
    "INSERT INTO lookup_contents SELECT rowid, sha256, size FROM main.library_resources;");

// The argument is the trigger's row name, NEW or OLD. A path not yet listed starts at 1 use.
QString pathAdded(const QString& row) {
    return QStringLiteral(
               "INSERT INTO lookup_paths VALUES (%1.path, 1) ON CONFLICT (path) DO UPDATE SET "
               "uses = uses + 1;")
        .arg(row);
}

// Lowers the count first, then deletes the row if nothing is left: 2 uses become 1 and stay, 1
// becomes 0 and goes. A listed path therefore has at least one use.
QString pathTaken(const QString& row) {
    return QStringLiteral(
               "UPDATE lookup_paths SET uses = uses - 1 WHERE path = %1.path;"
               "DELETE FROM lookup_paths WHERE path = %1.path AND uses <= 0;")
        .arg(row);
}

// The triggers named lookup_<name>_insert, _delete and _path that keep lookup_paths current with the paths
// of `table`; `onInsert` and `onDelete` are statements of their own for those two.
QString pathTriggers(const QString& name, const QString& table, const QString& onInsert = {},
                     const QString& onDelete = {}) {
    // The placeholders are filled later, once per trigger: name, suffix, event. For "copy" the
    // first becomes lookup_copy_insert. The path trigger has a WHEN test because UPDATE OF fires
    // whenever the column is assigned, even with the same value.
    const QString head = QStringLiteral("CREATE TEMP TRIGGER lookup_%1_%2 AFTER %3 ON main.") + table;
    return head.arg(name, QStringLiteral("insert"), QStringLiteral("INSERT")) + QStringLiteral(" BEGIN ") +
           pathAdded(QStringLiteral("NEW")) + onInsert + QStringLiteral(" END;") +
           head.arg(name, QStringLiteral("delete"), QStringLiteral("DELETE")) + QStringLiteral(" BEGIN ") +
           pathTaken(QStringLiteral("OLD")) + onDelete + QStringLiteral(" END;") +
           head.arg(name, QStringLiteral("path"), QStringLiteral("UPDATE OF path")) +
           QStringLiteral(" WHEN OLD.path IS NOT NEW.path BEGIN ") + pathTaken(QStringLiteral("OLD")) +
           pathAdded(QStringLiteral("NEW")) + QStringLiteral(" END;");
}

// Only library_resources rows have an entry in lookup_contents, so their insert and delete
// triggers carry an extra statement and a separate trigger follows changes of digest or size.
// Copies need the path triggers alone.
const QString kTriggers =
    pathTriggers(QStringLiteral("resource"), QStringLiteral("library_resources"),
                 QStringLiteral("INSERT INTO lookup_contents VALUES (NEW.rowid, NEW.sha256, NEW.size);"),
                 QStringLiteral("DELETE FROM lookup_contents WHERE resource = OLD.rowid;")) +
    QStringLiteral(
        "CREATE TEMP TRIGGER lookup_resource_content AFTER UPDATE OF sha256, size ON main.library_resources "
        "BEGIN UPDATE lookup_contents SET sha256 = NEW.sha256, size = NEW.size WHERE resource = NEW.rowid; "
        "END;") +
    pathTriggers(QStringLiteral("copy"), QStringLiteral("resource_copies"));

// Drops what an earlier build left (dropping a table drops the triggers on it, not those on the library's
// tables), then builds anew.
QString buildScript(qint64 dataVersion) {
    // The names here and in the loops must match those created above; a trigger left out would
    // survive on the library table and make the next build fail on its CREATE.
    QString sql = QStringLiteral("DROP TRIGGER IF EXISTS temp.lookup_resource_content;");
    for (const char* name : {"resource", "copy"})
        for (const char* event : {"insert", "delete", "path"})
            sql += QStringLiteral("DROP TRIGGER IF EXISTS temp.lookup_%1_%2;")
                       .arg(QLatin1String(name), QLatin1String(event));
    for (const char* table : {"lookup_paths", "lookup_contents", "lookup_state"})
        sql += QStringLiteral("DROP TABLE IF EXISTS temp.%1;").arg(QLatin1String(table));
    // The data version goes in last, after the tables are filled and the triggers exist.
    return sql + kTables + kFill + kTriggers + QStringLiteral("INSERT INTO lookup_state VALUES (%1)").arg(dataVersion);
}

}  // namespace

void FileLookups::ensureCurrent(DatabaseConnection& connection) {
    ensureTempBuild(connection, QStringLiteral("lookup_state"), buildScript);
}

bool FileLookups::isPathKnown(DatabaseConnection& connection, const QString& path) {
    return rowsNaming(connection, path) > 0;
}

qint64 FileLookups::rowsNaming(DatabaseConnection& connection, const QString& path) {
    ensureCurrent(connection);
    // A path without a row has no uses, so no result means 0.
    return connection.queryValue<qint64>(QStringLiteral("SELECT uses FROM temp.lookup_paths WHERE path = ?"), {path})
        .value_or(0);
}

QSet<QString> FileLookups::knownPathsAmong(DatabaseConnection& connection, const QStringList& paths) {
    QSet<QString> known;
    // Returns before ensureCurrent, so an empty question never causes a build.
    if (paths.isEmpty()) return known;
    ensureCurrent(connection);
    // All paths travel as one JSON array in a single parameter, so their number does not run into
    // SQLite's limit on bound parameters and the statement text stays the same.
    Json list = Json::array();
    for (const QString& path : paths) list.push_back(toStd(path));
    connection.query(
        QStringLiteral("SELECT path FROM temp.lookup_paths WHERE path IN (SELECT value FROM json_each(?))"),
        {jsonText(list)}, [&](const ResultRow& row) { known.insert(row.text(0)); });
    return known;
}

QList<qint64> FileLookups::resourcesWithContent(DatabaseConnection& connection, const QString& sha256, qint64 size) {
    ensureCurrent(connection);
    QList<qint64> rows;
    // The index on sha256, size and resource serves both the match and the order, so no sort is
    // needed.
    connection.query(QStringLiteral("SELECT resource FROM temp.lookup_contents WHERE sha256 = ? AND size = ? "
                                    "ORDER BY resource"),
                     {sha256, size}, [&](const ResultRow& row) { rows << row.integer(0); });
    return rows;
}

}  // namespace tl
