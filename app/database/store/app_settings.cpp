/*
 * Reads, writes and deletes settings by key through the application database's read and write
 * calls, and builds row filters for paired devices.
 */
#include "app/database/store/app_settings.h"

#include "app/database/app_tables.h"

namespace tl {
namespace {

// Quoted because KEY is an SQL keyword. Reading and deleting share this condition.
const QString kByKey = QStringLiteral("\"key\" = ?");

}  // namespace

QCoro::Task<std::optional<QString>> readSetting(AppDatabase& database, QString key) {
    // The key is captured by value: this function is no coroutine, so its parameter is gone once
    // the task is returned.
    return database.read([key](DatabaseConnection& connection) -> std::optional<QString> {
        const auto row = connection.selectOne<SettingsTable>(QStringLiteral("WHERE ") + kByKey, {key});
        if (!row) return std::nullopt;
        return row->value;
    });
}

QCoro::Task<void> writeSetting(AppDatabase& database, QString key, QString value) {
    return database.write([key, value](DatabaseConnection& connection) {
        connection.upsert(SettingsCompanion::insert({.key = key, .value = value}));
    });
}

QCoro::Task<int> deleteSetting(AppDatabase& database, QString key) {
    return database.write(
        [key](DatabaseConnection& connection) { return connection.deleteWhere<SettingsTable>(kByKey, {key}); });
}

// The id travels as a bound argument, so quotes in it cannot alter the condition.
RowFilter pairedDeviceById(const QString& deviceId) { return {QStringLiteral("device_id = ?"), {deviceId}}; }

RowFilter pairedDeviceByTokenHash(const QString& tokenHash) { return {QStringLiteral("token_hash = ?"), {tokenHash}}; }

}  // namespace tl
