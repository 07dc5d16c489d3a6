#pragma once

// Lookups of library files by path and by content that take the same time in a library of any size.

#include "app/database/database_connection.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace tl {

// The library file has no index on paths or digests, so a lookup by either would read a whole table; every
// commit of an upload makes several. These lookups use the connection's TEMP tables (not the file): every
// path that a library_resources or resource_copies row names, and the digest and size of every
// library_resources row, indexed, built on first use and kept current by TEMP triggers on every later write
// of the connection. A write by another connection is noticed by the file's data version, and they are then
// built again.
class FileLookups {
public:
    // Whether a library_resources or resource_copies row names the path, present or missing.
    static bool isPathKnown(DatabaseConnection& connection, const QString& path);
    // How many library_resources and resource_copies rows name the path, present or missing.
    static qint64 rowsNaming(DatabaseConnection& connection, const QString& path);
    // Of the paths, those that such a row names.
    static QSet<QString> knownPathsAmong(DatabaseConnection& connection, const QStringList& paths);
    // The rowids of the library_resources rows with this digest and size, in rowid order.
    static QList<qint64> resourcesWithContent(DatabaseConnection& connection, const QString& sha256, qint64 size);

private:
    static void ensureCurrent(DatabaseConnection& connection);
};

}  // namespace tl
