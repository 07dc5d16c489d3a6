#pragma once

#include "app/database/item_id.h"
#include "app/database/library_database.h"
#include "app/database/library_tables.h"
#include "app/database/media_type.h"
#include "app/database/resource_kind.h"
#include "app/database/store/library_store.h"
#include "tests/database/store/print_qstring.h"
#include "tests/support/manual_time.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>

namespace tl::test {

// A latch that threads wait on until the test opens it; it opens at the latest when it goes, so that
// nothing waits on it for ever when a test fails early.
class Gate {
public:
    ~Gate() { open(); }
    void open() {
        if (isOpen_) return;
        isOpen_ = true;
        opened_.set_value();
    }
    // Blocks the calling thread until the gate is open.
    void wait() const { waiter_.wait(); }
    std::shared_future<void> waiter() const { return waiter_; }

private:
    std::promise<void> opened_;
    std::shared_future<void> waiter_ = opened_.get_future().share();
    bool isOpen_ = false;
};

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
    std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>(DateTime::fromLocal(2024, 3, 9, 14, 25, 1));
    std::shared_ptr<LibraryDatabase> database;
    std::unique_ptr<LibraryStore> storePtr;
    LibraryStore& store;
};

}  // namespace tl::test
