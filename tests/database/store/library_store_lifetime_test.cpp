#include "app/database/store/library_store_deletes.h"
#include "app/database/store/library_store_uploads.h"
#include "tests/database/store/store_fixture.h"

#include <QFile>

#include <optional>

namespace tl::test {
namespace {

const ItemId kItem{QStringLiteral("phoneA"), QStringLiteral("asset-1")};

// Holds the database's worker in a job of its own until the test opens it, so that later jobs wait in the
// queue.
class WorkerGate {
public:
    explicit WorkerGate(LibraryDatabase& database)
        : held_(database.write([waiter = gate_.waiter()](DatabaseConnection&) { waiter.wait(); })) {}
    ~WorkerGate() { open(); }

    void open() {
        gate_.open();
        if (held_) runTask(std::move(*held_));
        held_.reset();
    }

private:
    Gate gate_;
    std::optional<QCoro::Task<void>> held_;
};

using StoreLifetimeTest = StoreTest;

// Jobs that the store queued run whole after the store is gone: the commit needs the store's clock, the
// deletes its root and, between their steps, its database.
TEST_F(StoreLifetimeTest, QueuedJobsOutliveTheStore) {
    const QString unused = dir.write(QStringLiteral("P/old.jpg"), "old");
    exec(QStringLiteral("INSERT INTO pending_deletes VALUES ('P/old.jpg')"));
    const UploadSession session{.uploadId = QStringLiteral("u1"),
                                .deviceId = kItem.deviceId,
                                .assetId = kItem.assetId,
                                .kind = ResourceKind::photo,
                                .filename = QStringLiteral("IMG_1.JPG"),
                                .sizeHint = 10,
                                .takenAt = DateTime::fromLocal(2024, 3, 9, 13, 0),
                                .modifiedAt = DateTime::fromLocal(2024, 3, 9, 13, 0),
                                .mediaType = MediaType::photo};

    WorkerGate gate(*database);
    QCoro::Task<void> commit =
        store.uploads().commitUpload(session, QStringLiteral("P/a.jpg"), QStringLiteral("aa"), 10);
    QCoro::Task<void> deletes = store.deletes().processPendingDeletes();
    storePtr.reset();
    gate.open();

    runTask(std::move(commit));
    runTask(std::move(deletes));
    const QList<LibraryResource> rows = resourcesOf(kItem);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().committedAt, time->now());
    EXPECT_FALSE(QFile::exists(unused));
    EXPECT_EQ(count(QStringLiteral("pending_deletes")), 0);
}

}  // namespace
}  // namespace tl::test
