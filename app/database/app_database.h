#pragma once

#include "app/database/database.h"

#include <memory>

namespace tl {

// The application database: paired phones and settings, in the application-support folder.
class AppDatabase : public Database {
    Q_OBJECT

public:
    static constexpr int currentSchemaVersion = 3;

    // "tessaline_desktop.sqlite" in the application-support folder (made when missing).
    static QString databaseFile();
    static const DatabaseSchema& schema();

    // Makes the database on its default connection and registers it with OpenDatabases. Nothing is read
    // from disk until the first job, which also resolves the file.
    static std::shared_ptr<AppDatabase> create();

private:
    AppDatabase();
    static void upgrade(DatabaseConnection& connection, int from, int to);
};

// The application database of the running program, made on first use and registered for closing at quit. The
// paired-device repository holds it, and every service that reads application settings uses it.
std::shared_ptr<AppDatabase> sharedAppDatabase();

}  // namespace tl
