#pragma once

#include "app/database/library_layout.h"
#include "app/database/store/store_topic.h"

#include <QString>

#include <optional>

namespace tl {

// The library's own settings: the layout of new files, the motion-scan cursor and the app-lock record.
class StoreSettings : public StoreTopic {
public:
    using StoreTopic::StoreTopic;

    static LibraryLayout readLayout(DatabaseConnection& connection);
    QCoro::Task<LibraryLayout> readLayout();
    static void writeLayout(DatabaseConnection& connection, LibraryLayout layout);
    QCoro::Task<void> writeLayout(LibraryLayout layout);
    static qint64 readMotionScan(DatabaseConnection& connection);
    QCoro::Task<qint64> readMotionScan();
    static void writeMotionScan(DatabaseConnection& connection, qint64 cursor);
    QCoro::Task<void> writeMotionScan(qint64 cursor);
    static std::optional<QString> readAppLockRecord(DatabaseConnection& connection);
    QCoro::Task<std::optional<QString>> readAppLockRecord();
    // None deletes the record.
    static void writeAppLockRecord(DatabaseConnection& connection, const std::optional<QString>& record);
    QCoro::Task<void> writeAppLockRecord(std::optional<QString> record);
};

// One library_settings value, or none.
std::optional<QString> readLibrarySetting(DatabaseConnection& connection, const QString& key);
// A library_settings value read as a decimal integer; 0 when it is absent or not a number.
qint64 readLibraryNumber(DatabaseConnection& connection, const QString& key);
// Inserts the library_settings row, or replaces its value; none deletes the row.
void writeLibrarySetting(DatabaseConnection& connection, const QString& key, const std::optional<QString>& value);

}  // namespace tl
