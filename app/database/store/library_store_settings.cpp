// The library's own settings, kept as key and value in library_settings.

#include "app/database/store/library_store_settings.h"

#include "app/database/library_tables.h"

namespace tl {
namespace {

// Each setting has a static method that takes a connection and goes through the free functions
// below, and a coroutine overload of the same name that hands the static one to context_->run as a
// read or write job. Values are stored as text, so typed settings are converted on the way in and
// out: the layout through its storage key, the motion scan through decimal digits. These constants
// are the stored row keys, so changing one leaves the value saved under the old key unread.
const QString kLayoutKey = QStringLiteral("layout");
const QString kMotionScanKey = QStringLiteral("motion_scan");
const QString kAppLockKey = QStringLiteral("app_lock");

}  // namespace

std::optional<QString> readLibrarySetting(DatabaseConnection& connection, const QString& key) {
    const auto row = connection.selectOne<LibrarySettingsTable>(QStringLiteral("WHERE \"key\" = ?"), {key});
    if (!row) return std::nullopt;
    return row->value;
}

// An absent row becomes an empty string, which toLongLong rejects just as it rejects "12a" or a
// number beyond 64 bits. A caller therefore cannot tell a stored 0 from no value.
qint64 readLibraryNumber(DatabaseConnection& connection, const QString& key) {
    bool ok = false;
    const qint64 number = readLibrarySetting(connection, key).value_or(QString()).toLongLong(&ok);
    return ok ? number : 0;
}

// Only nullopt takes the delete branch; an empty string is still a value and gets a row.
void writeLibrarySetting(DatabaseConnection& connection, const QString& key, const std::optional<QString>& value) {
    if (value) {
        connection.upsert(LibrarySettingsCompanion::insert({.key = key, .value = *value}));
    } else {
        connection.deleteWhere<LibrarySettingsTable>(QStringLiteral("\"key\" = ?"), {key});
    }
}

LibraryLayout StoreSettings::readLayout(DatabaseConnection& connection) {
    // The optional is passed on as it is, so libraryLayoutFromStorageKey decides which layout an
    // absent row means.
    return libraryLayoutFromStorageKey(readLibrarySetting(connection, kLayoutKey));
}

QCoro::Task<LibraryLayout> StoreSettings::readLayout() {
    return context_->run(JobKind::read, &StoreSettings::readLayout);
}

void StoreSettings::writeLayout(DatabaseConnection& connection, LibraryLayout layout) {
    writeLibrarySetting(connection, kLayoutKey, storageKey(layout));
}

QCoro::Task<void> StoreSettings::writeLayout(LibraryLayout layout) {
    return context_->run(JobKind::write, &StoreSettings::writeLayout, layout);
}

qint64 StoreSettings::readMotionScan(DatabaseConnection& connection) {
    return readLibraryNumber(connection, kMotionScanKey);
}

QCoro::Task<qint64> StoreSettings::readMotionScan() {
    return context_->run(JobKind::read, &StoreSettings::readMotionScan);
}

void StoreSettings::writeMotionScan(DatabaseConnection& connection, qint64 cursor) {
    // Written in base 10 because readLibraryNumber parses base 10: 1500 is stored as "1500" and
    // read back as 1500.
    writeLibrarySetting(connection, kMotionScanKey, QString::number(cursor));
}

QCoro::Task<void> StoreSettings::writeMotionScan(qint64 cursor) {
    return context_->run(JobKind::write, &StoreSettings::writeMotionScan, cursor);
}

std::optional<QString> StoreSettings::readAppLockRecord(DatabaseConnection& connection) {
    return readLibrarySetting(connection, kAppLockKey);
}

QCoro::Task<std::optional<QString>> StoreSettings::readAppLockRecord() {
    return context_->run(JobKind::read, &StoreSettings::readAppLockRecord);
}

void StoreSettings::writeAppLockRecord(DatabaseConnection& connection, const std::optional<QString>& record) {
    writeLibrarySetting(connection, kAppLockKey, record);
}

QCoro::Task<void> StoreSettings::writeAppLockRecord(std::optional<QString> record) {
    return context_->run(JobKind::write, &StoreSettings::writeAppLockRecord, record);
}

}  // namespace tl
