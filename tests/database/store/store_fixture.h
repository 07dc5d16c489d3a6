#pragma once

#include "app/database/store/library_store.h"
#include "tests/database/store/print_qstring.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tl::test {

// A library in a temporary folder with its database on a worker and a store whose clock the test sets.
class StoreTest : public ::testing::Test {
protected:
    StoreTest();
    ~StoreTest() override;

    QString root() const { return dir.path(); }

    // A main-file row of an item with fixed times and media type photo unless given.
    static LibraryResourcesCompanion resource(const ItemId& item, ResourceKind kind, const QString& path,
                                              qint64 size = 100, const QString& sha256 = QStringLiteral("aa"),
                                              MediaType mediaType = MediaType::photo);
    // Writes rows straight into the database (no version bump).
    void insertRows(const QList<LibraryResourcesCompanion>& rows);
    // Runs SQL on the store's connection.
    void exec(const QString& sql, const SqlArgs& args = {});

    QList<LibraryResource> resourcesOf(const ItemId& item);
    std::optional<qint64> versionOf(const ItemId& item);
    qint64 count(const QString& table);

    TempDir dir;
    DateTime clockNow = DateTime::fromLocal(2024, 3, 9, 14, 25, 1);
    std::shared_ptr<LibraryDatabase> database;
    std::unique_ptr<LibraryStore> storePtr;
    LibraryStore& store;
};

}  // namespace tl::test
