/*
 * Checks the settings helpers and the paired phone filters against a real application database
 * file. The fixture deletes the old files, creates a database and closes it after each test, so no
 * test sees the rows of another. Settings go through helpers that take the database itself, while
 * a phone filter is only a WHERE text with its arguments, which the test hands to select, update
 * and delete inside read and write jobs.
 */
#include "app/database/store/app_settings.h"

#include "app/database/app_tables.h"
#include "tests/support/run_task.h"

#include "tests/database/store/print_qstring.h"

#include <QFile>

#include <gtest/gtest.h>

namespace tl::test {
namespace {

class AppSettingsTest : public ::testing::Test {
protected:
    // The body of a destructor runs before the members go, so the database is still there to be
    // closed. It must be closed before the next test's fixture deletes the files.
    ~AppSettingsTest() override { runTask(database->close()); }
    // A new database for each test: the file is the program's one, which other tests of this program write too.
    static std::shared_ptr<AppDatabase> freshDatabase() {
        // The empty suffix stands for the database file itself. The other two belong to it: a -wal
        // file left behind could bring old pages into the new database.
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(AppDatabase::databaseFile() + suffix);
        return AppDatabase::create();
    }
    std::shared_ptr<AppDatabase> database = freshDatabase();
};

TEST_F(AppSettingsTest, SettingsAreReadWrittenAndDeletedOneKeyAtATime) {
    EXPECT_FALSE(runTask(readSetting(*database, QStringLiteral("peer_receive"))).has_value());
    runTask(writeSetting(*database, QStringLiteral("peer_receive"), QStringLiteral("on")));
    runTask(writeSetting(*database, QStringLiteral("peer_receive"), QStringLiteral("off")));
    // The value column is NOT NULL, so a null QString has to be stored as empty text.
    runTask(writeSetting(*database, QStringLiteral("peer_files_bookmark"), QString()));
    EXPECT_EQ(runTask(readSetting(*database, QStringLiteral("peer_receive"))), QStringLiteral("off"));
    // The empty text is a value, not a missing key.
    const auto empty = runTask(readSetting(*database, QStringLiteral("peer_files_bookmark")));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());
    // Three writes to two keys leave two rows: the second write to peer_receive replaced the
    // first.
    EXPECT_EQ(runTask(database->read(
                  [](DatabaseConnection& connection) { return connection.select<SettingsTable>().size(); })),
              2);

    // The result is the number of rows removed, so deleting an absent key gives 0 and is no error.
    EXPECT_EQ(runTask(deleteSetting(*database, QStringLiteral("peer_receive"))), 1);
    EXPECT_EQ(runTask(deleteSetting(*database, QStringLiteral("peer_receive"))), 0);
    EXPECT_FALSE(runTask(readSetting(*database, QStringLiteral("peer_receive"))).has_value());
    // That key is still stored in lower case, so a comparison that ignored case would find it
    // here.
    EXPECT_FALSE(runTask(readSetting(*database, QStringLiteral("PEER_FILES_BOOKMARK"))).has_value());
}

TEST_F(AppSettingsTest, PairedPhonesAreFilteredByExactIdOrTokenHash) {
    runTask(database->write([](DatabaseConnection& connection) {
        // The two ids differ only in case. Both rows fit because the primary key compares exactly,
        // and their token hashes differ too, as that column is UNIQUE.
        for (const char* id : {"Phone-1", "phone-1"})
            connection.insert(
                PairedDevicesCompanion::insert({.deviceId = QString::fromLatin1(id),
                                                .name = QStringLiteral("Pixel"),
                                                .model = QStringLiteral("Pixel 8"),
                                                .tokenHash = QStringLiteral("hash-") + QString::fromLatin1(id),
                                                .pairedAt = DateTime::fromSeconds(1)}));
    }));
    const auto select = [this](const RowFilter& filter) {
        return runTask(database->read([filter](DatabaseConnection& connection) {
            QStringList ids;
            for (const PairedDevice& row :
                 connection.select<PairedDevicesTable>(QStringLiteral("WHERE ") + filter.where, filter.args))
                ids << row.deviceId;
            return ids;
        }));
    };
    EXPECT_EQ(select(pairedDeviceById(QStringLiteral("phone-1"))), QStringList{QStringLiteral("phone-1")});
    EXPECT_TRUE(select(pairedDeviceById(QStringLiteral(" phone-1"))).isEmpty());
    EXPECT_EQ(select(pairedDeviceByTokenHash(QStringLiteral("hash-Phone-1"))), QStringList{QStringLiteral("Phone-1")});
    EXPECT_TRUE(select(pairedDeviceByTokenHash(QStringLiteral("HASH-PHONE-1"))).isEmpty());

    // The same filter now serves an update and a delete. A count of 1 each time shows that the
    // phone differing only in case was not touched.
    const RowFilter byId = pairedDeviceById(QStringLiteral("Phone-1"));
    EXPECT_EQ(runTask(database->write([byId](DatabaseConnection& connection) {
                  return connection.update(PairedDevicesCompanion{.alias = QStringLiteral("Mine")}, byId.where,
                                           byId.args);
              })),
              1);
    EXPECT_EQ(runTask(database->write([byId](DatabaseConnection& connection) {
                  return connection.deleteWhere<PairedDevicesTable>(byId.where, byId.args);
              })),
              1);
    // The condition 1 is true for each row, so this lists what is left after the delete.
    EXPECT_EQ(select(RowFilter{QStringLiteral("1"), {}}), QStringList{QStringLiteral("phone-1")});
}

}  // namespace
}  // namespace tl::test
