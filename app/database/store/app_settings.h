#pragma once

// The application's own settings and the row filters of the paired phones, both in the application database.

#include "app/database/app_database.h"
#include "app/database/sql_value.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tl {

// The value of a setting, or none when the key was never written or was deleted.
QCoro::Task<std::optional<QString>> readSetting(AppDatabase& database, QString key);
// Stores the setting, replacing the value of a key that exists.
QCoro::Task<void> writeSetting(AppDatabase& database, QString key, QString value);
// Deletes the setting; gives the rows removed (0 or 1).
QCoro::Task<int> deleteSetting(AppDatabase& database, QString key);

// A condition on paired_devices rows for a select, update or delete, with its bound values.
struct RowFilter {
    QString where;
    SqlArgs args;
};

// The phone with exactly that device id (case-sensitive, untrimmed).
RowFilter pairedDeviceById(const QString& deviceId);
// The phone whose token hash is exactly that text.
RowFilter pairedDeviceByTokenHash(const QString& tokenHash);

}  // namespace tl
