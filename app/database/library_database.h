#pragma once

#include "app/database/database.h"

namespace tl {

// The index of one library: the file "library.db" in the library's metadata folder ".tessaline". Every
// opening of a library makes a new one; it is never reopened after it is closed.
class LibraryDatabase : public Database {
    Q_OBJECT

public:
    static constexpr int currentSchemaVersion = 11;

    // The database file of a library folder.
    static QString databaseFile(const QString& libraryFolder);
    // Tables in creation order, the version and the opening hooks.
    static const DatabaseSchema& schema();

    // The file's folder must exist; the file is created when absent.
    explicit LibraryDatabase(const QString& file);

    // Adds the column only when the table lacks it.
    static void addColumnIfMissing(DatabaseConnection& connection, const TableInfo& table, const QString& column);

private:
    static void upgrade(DatabaseConnection& connection, int from, int to);
    static void beforeOpen(DatabaseConnection& connection, const OpeningDetails& details);
};

}  // namespace tl
