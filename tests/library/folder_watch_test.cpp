// The folder watch where the system drops events or runs out of watches.
#include "app/library/folder_watch.h"

#include "tests/database/store/print_qstring.h"
#include "tests/library/watch_queue_overflow.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

namespace tl::test {
namespace {

using Kind = FolderWatchEvent::Kind;

// The watches of a stand-in for the system, which the test holds while the watch owns the stand-in.
struct FakeWatches {
    QHash<QString, int> ids;
    int nextId = 1;
    // How many watches may live at once.
    int limit = 1000;
    std::function<void()> ready;
    QList<FolderWatchEvent> waiting;

    int idOf(const QString& folder) const { return ids.value(folder, -1); }
    QStringList watched() const {
        QStringList folders = ids.keys();
        folders.sort();
        return folders;
    }
    // Hands events to the watch as the system would: they wait, and the watch is told.
    void deliver(const QList<FolderWatchEvent>& events) {
        waiting += events;
        ready();
    }
    // The folder's watch goes, as when the folder is deleted.
    void end(const QString& folder) { deliver({{Kind::watchEnded, ids.take(folder), QString()}}); }
};

class FakeWatchSystem final : public FolderWatchSystem {
public:
    explicit FakeWatchSystem(std::shared_ptr<FakeWatches> watches) : watches_(std::move(watches)) {}

    AddedWatch addWatch(const QString& folder) override {
        if (const auto known = watches_->ids.constFind(folder); known != watches_->ids.constEnd()) return {*known, 0};
        if (!QFileInfo(folder).isDir()) return {-1, ENOENT};
        if (watches_->ids.size() >= watches_->limit) return {-1, ENOSPC};
        const int id = watches_->nextId++;
        watches_->ids.insert(folder, id);
        return {id, 0};
    }
    void setReadyHandler(std::function<void()> ready) override { watches_->ready = std::move(ready); }
    QList<FolderWatchEvent> readEvents() override { return std::exchange(watches_->waiting, {}); }

private:
    std::shared_ptr<FakeWatches> watches_;
};

class FolderWatchTest : public ::testing::Test {
protected:
    QString at(const QString& relative) const { return dir.path() + QLatin1Char('/') + relative; }
    void makeFolder(const QString& relative) const { ASSERT_TRUE(QDir().mkpath(at(relative))); }
    // A watch of the folder through the stand-in, recording what it reports.
    std::unique_ptr<FolderWatch> watchThroughFake() {
        auto watch = std::make_unique<FolderWatch>(dir.path(), std::make_unique<FakeWatchSystem>(watches));
        QObject::connect(watch.get(), &FolderWatch::changed, [this](const QStringList& paths) { batches << paths; });
        QObject::connect(watch.get(), &FolderWatch::failed, [this](const QString& error) { failures << error; });
        watch->watchFoldersBelow();
        return watch;
    }

    TempDir dir;
    std::shared_ptr<FakeWatches> watches = std::make_shared<FakeWatches>();
    QList<QStringList> batches;
    QStringList failures;
};

TEST_F(FolderWatchTest, DroppedEventsStandForTheWholeFolderAndTheFoldersMadeMeanwhileAreWatched) {
    makeFolder(QStringLiteral("A/B"));
    makeFolder(QStringLiteral(".hidden/C"));
    const auto watch = watchThroughFake();
    EXPECT_EQ(watches->watched(), (QStringList{dir.path(), at(QStringLiteral("A")), at(QStringLiteral("A/B"))}));

    // Folders made while the system dropped their events.
    makeFolder(QStringLiteral("N/M"));
    makeFolder(QStringLiteral("A/.dot"));
    watches->deliver({{Kind::changed, watches->idOf(at(QStringLiteral("A"))), QStringLiteral("x.jpg")},
                      {Kind::overflow, -1, QString()}});
    ASSERT_EQ(batches, (QList<QStringList>{{at(QStringLiteral("A/x.jpg")), dir.path()}}));
    EXPECT_EQ(watches->watched(), (QStringList{dir.path(), at(QStringLiteral("A")), at(QStringLiteral("A/B")),
                                               at(QStringLiteral("N")), at(QStringLiteral("N/M"))}));

    // What happens in them from then on is seen.
    watches->deliver({{Kind::changed, watches->idOf(at(QStringLiteral("N/M"))), QStringLiteral("y.jpg")}});
    EXPECT_EQ(batches.last(), QStringList{at(QStringLiteral("N/M/y.jpg"))});
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(FolderWatchTest, TheWatchLimitIsReportedOnceAndTheWatchedFoldersAreStillSeen) {
    // Root and A fit; A/B, met while the folders below are added, is one too many.
    watches->limit = 2;
    makeFolder(QStringLiteral("A/B"));
    const auto watch = watchThroughFake();
    EXPECT_EQ(watches->watched(), (QStringList{dir.path(), at(QStringLiteral("A"))}));
    EXPECT_EQ(failures, QStringList{QStringLiteral("cannot watch ") + at(QStringLiteral("A/B")) +
                                    QStringLiteral(": No space left on device")});

    // A folder made later cannot be watched either: it is reported as changed, the failure not again.
    makeFolder(QStringLiteral("C"));
    const int root = watches->idOf(dir.path());
    watches->deliver({{Kind::folderAdded, root, QStringLiteral("C")},
                      {Kind::changed, watches->idOf(at(QStringLiteral("A"))), QStringLiteral("a.jpg")}});
    EXPECT_EQ(batches, (QList<QStringList>{{at(QStringLiteral("C")), at(QStringLiteral("A/a.jpg"))}}));
    EXPECT_EQ(failures.size(), 1);
    EXPECT_EQ(watches->watched(), (QStringList{dir.path(), at(QStringLiteral("A"))}));

    // A watch that ends makes room for the next folder.
    ASSERT_TRUE(QDir(at(QStringLiteral("A"))).removeRecursively());
    watches->end(at(QStringLiteral("A")));
    makeFolder(QStringLiteral("D"));
    watches->deliver({{Kind::folderAdded, root, QStringLiteral("D")}});
    watches->deliver({{Kind::changed, watches->idOf(at(QStringLiteral("D"))), QStringLiteral("d.jpg")}});
    EXPECT_EQ(batches.last(), QStringList{at(QStringLiteral("D/d.jpg"))});
    EXPECT_EQ(failures.size(), 1);
}

TEST_F(FolderWatchTest, AFolderThatCannotBeWatchedAtAllThrows) {
    watches->limit = 0;
    try {
        FolderWatch watch(dir.path(), std::make_unique<FakeWatchSystem>(watches));
        FAIL() << "the watch should not be made";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOSPC) << error.what();
    }
}

// The system's own watch: a queue that overflowed while nobody read it is reported as the whole folder.
TEST_F(FolderWatchTest, TheSystemsDroppedEventsStandForTheWholeFolder) {
    makeFolder(QStringLiteral("A"));
    FolderWatch watch(dir.path());
    QList<QStringList> seen;
    QObject::connect(&watch, &FolderWatch::changed, [&seen](const QStringList& paths) { seen << paths; });
    watch.watchFoldersBelow();
    overflowWatchQueue(at(QStringLiteral("A")));
    makeFolder(QStringLiteral("N"));
    ASSERT_TRUE(processEventsUntil([&] {
        return std::any_of(seen.cbegin(), seen.cend(), [&](const QStringList& paths) {
            return paths.contains(dir.path());
        });
    }));
    // The folder made after the queue overflowed is watched all the same.
    seen.clear();
    dir.write(QStringLiteral("N/n.jpg"), "n");
    ASSERT_TRUE(processEventsUntil([&] {
        return std::any_of(seen.cbegin(), seen.cend(), [&](const QStringList& paths) {
            return paths.contains(at(QStringLiteral("N/n.jpg")));
        });
    }));
}

}  // namespace
}  // namespace tl::test
