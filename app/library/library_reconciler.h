#pragma once

// Bringing the library index back in step with the library folder, which the user may change with any file
// manager: known files that went missing or came back, missing main files replaced by a present album copy,
// and stray files (media and sidecars no row knows) explained as moved files, uploads whose commit never
// ran, further files of known items, album copies, or else new items of the pseudo phone "recovered".

#include "app/core/date_time.h"
#include "app/core/time_source.h"
#include "app/database/item_id.h"
#include "app/database/library_tables.h"
#include "app/database/resource_kind.h"
#include "app/database/store/library_store_motion.h"
#include "app/database/store/library_store_resources.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <utility>
#include <vector>

namespace tl {

class LibraryStore;

// The device id of items made from files found in the library folder that no phone sent.
inline const QString kRecoveredDeviceId = QStringLiteral("recovered");
// How long the files of a stem group must have been left alone before a scoped pass takes them up.
inline constexpr std::chrono::milliseconds kSettleTime{2000};
// How many rows of recovered items a pass gathers at most before it writes them.
inline constexpr qsizetype kRecoveredRowsPerWrite = 1000;

// What one pass found.
struct ReconcileResult {
    // Main files and copies marked missing after the pass.
    qint64 missingTotal = 0;
    // Stray files the pass added to the index in any way.
    int indexed = 0;
    // Library paths of stray files left for a later pass: still being written, or unreadable but there.
    QSet<QString> unsettled;

    bool operator==(const ReconcileResult&) const = default;
};

// One hashed stray file.
struct HashedFile {
    QString path;
    qint64 size = 0;
    QString sha256;
    DateTime modifiedAt;

    bool operator==(const HashedFile&) const = default;
};

// A file the walk found that no row knows, with its status when it was found.
struct StrayFile {
    QString path;
    qint64 size = 0;
    DateTime modifiedAt;
    DateTime changedAt;
};

// The stray files of one stem key, in the order the walk found them.
struct StrayGroup {
    QString stemKey;
    QList<StrayFile> files;
};

// For one stem key: the first library_resources row met with it, and the kinds of all rows with it.
struct StemGroup {
    LibraryResource first;
    QSet<ResourceKind> kinds;
};

// Thrown inside a pass that was told to stop: the library it runs on was closed or replaced.
class ReconcileStopped : public std::runtime_error {
public:
    ReconcileStopped() : std::runtime_error("The reconcile pass was stopped") {}
};

// One pass over one open library: the whole library, or the library-relative scopes (files or folders; the
// empty text is the library folder). Known files are checked by their status alone; only strays are read,
// several at once on the thread pool. Every write is one store call, made only while the pass may go on.
class LibraryReconciler {
public:
    // `settle` is 0 for a full pass and kSettleTime for a scoped one; `time` tells when a file was last
    // written against it; `stop` is the token of the library's session: once it stops, the pass stops and the
    // hashing under way is cut short.
    LibraryReconciler(std::shared_ptr<LibraryStore> store, std::chrono::milliseconds settle,
                      std::shared_ptr<TimeSource> time, std::stop_token stop);

    // Runs the pass and logs "reconcile pass". Fails with ReconcileStopped once stopped, and with the error of
    // a listing of the library folder, a database call or a hash that failed for another reason than the
    // file system.
    QCoro::Task<ReconcileResult> pass(std::optional<QStringList> scopes);

    // Adds to a counter of the pass; nothing for an amount of zero or less.
    void count(const QString& counter, int amount = 1);
    // The counters above zero, in the order of their first increment.
    const std::vector<std::pair<QString, int>>& counters() const { return counters_; }

    // How many strays are hashed at once.
    static int parallelHashes();

private:
    QCoro::Task<void> checkKnownFiles(const std::optional<QStringList>& scopes);
    QCoro::Task<int> walkStrays(const std::optional<QStringList>& scopes, QSet<QString>& deferred);
    // Makes the kept strays of a stem group the files of the item "recovered"/<stem key>, whose kinds
    // `taken` it has already: gathers their rows for writeRecovered and gives how many.
    int recoverStrays(const QString& stemKey, const QList<HashedFile>& kept, QSet<ResourceKind> taken);
    // Writes the gathered rows of recovered items in one transaction (every write waits for the disk, and
    // new files are mostly recovered ones); gives how many of them were not written after all.
    QCoro::Task<int> writeRecovered();
    bool isUnsettled(const QList<StrayFile>& files) const;
    // Fails with ReconcileStopped once the pass should stop.
    void checkStopped() const;

    std::shared_ptr<LibraryStore> store_;
    std::chrono::milliseconds settle_;
    std::shared_ptr<TimeSource> time_;
    std::stop_token stop_;
    // What the hashing on the pool reads: set as the token stops.
    struct CancelHashing {
        std::shared_ptr<std::atomic<bool>> flag;
        void operator()() const noexcept { flag->store(true); }
    };
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::stop_callback<CancelHashing> cancelOnStop_;
    std::vector<std::pair<QString, int>> counters_;
    ItemsAndStems guard_;
    // What the index recorded when the pass began, and whether the pass has changed it since.
    IndexedFiles indexed_;
    bool presenceWritten_ = false;
    // The item, kind and capture time of a file with some content.
    struct ContentHolder {
        ItemId item;
        QString kind;
        DateTime takenAt;
    };
    // Rows of recovered items gathered and not written yet, and the first of them by (sha256, size), which
    // later strays of that content find as findByContent would once they are written.
    struct {
        QList<LibraryResourcesCompanion> rows;
        QHash<std::pair<QString, qint64>, ContentHolder> byContent;
    } recovery_;
};

}  // namespace tl
