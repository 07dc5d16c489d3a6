/*
 * Sets where the application database lies, which tables it has and how an older file reaches the
 * current schema version.
 */
#include "app/database/app_database.h"

#include "app/core/app_log.h"
#include "app/database/app_tables.h"
#include "app/database/open_databases.h"

#include <QDir>
#include <QStandardPaths>

namespace tl {

QString AppDatabase::databaseFile() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // mkpath also succeeds when the folder exists, so this throws only when there is no location
    // or the folder cannot be made.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        throw std::runtime_error("No application-support folder for the application database");
    return QDir(folder).filePath(QStringLiteral("tessaline_desktop.sqlite"));
}

const DatabaseSchema& AppDatabase::schema() {
    static const DatabaseSchema schema{
        {&PairedDevicesTable::info(), &SettingsTable::info()},
        currentSchemaVersion,
        &AppDatabase::upgrade,
        {},
    };
    return schema;
}

AppDatabase::AppDatabase() : Database(&AppDatabase::databaseFile, schema()) {}

std::shared_ptr<AppDatabase> AppDatabase::create() {
    // Uses new because the constructor is private, out of reach of std::make_shared.
    std::shared_ptr<AppDatabase> database(new AppDatabase());
    OpenDatabases::registerDatabase(database.get());
    return database;
}

std::shared_ptr<AppDatabase> sharedAppDatabase() {
    static const std::shared_ptr<AppDatabase> database = AppDatabase::create();
    return database;
}

void AppDatabase::upgrade(DatabaseConnection& connection, int from, int to) {
    AppLog::info(QStringLiteral("settings"), QStringLiteral("database upgrade"),
                 {{QStringLiteral("from"), from}, {QStringLiteral("to"), to}});
    // Steps build on each other in ascending order: from version 1 both run, from version 2 just
    // the alias column is added. A new version needs its own step below and a higher
    // currentSchemaVersion.
    if (from < 2) connection.createTableIfMissing(SettingsTable::info());
    if (from < 3) connection.addColumn(PairedDevicesTable::info(), QStringLiteral("alias"));
}

}  // namespace tl
