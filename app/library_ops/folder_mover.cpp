// Moving items between the library's folders, with the journal that makes a move safe to interrupt.

#include "app/library_ops/folder_mover.h"

#include "app/core/app_log.h"
#include "app/core/crash_point.h"
#include "app/core/fs/file_system.h"
#include "app/core/fs/fs_error.h"
#include "app/core/on_failure.h"
#include "app/core/pool_task.h"
#include "app/core/utilities.h"
#include "app/database/store/library_path.h"
#include "app/database/store/library_store_moves.h"
#include "app/database/store/safe_folder_name.h"
#include "app/library_layout/library_files.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace tl {
namespace {

namespace fs = std::filesystem;

// Work for the thread pool is handed over as a named task before it is awaited: a lambda with captures made
// inside an awaited expression is destroyed twice by this compiler.

const QString kFolderMoveComponent = QStringLiteral("library");

// Passes the name through QFile::encodeName, as the lstat calls in this file do, so
// std::filesystem and lstat address the same bytes on disk.
fs::path nativeFolderMovePath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

// A file-system state that stops a move: its reason and the library file concerned.
std::runtime_error pathError(const char* reason, const QString& path) {
    return std::runtime_error(std::string(reason) + ": " + QFile::encodeName(path).toStdString());
}

// lstat looks at the entry itself, so a link is refused even when it points to a file of the right
// size. Any lstat error, not only a missing file, gives false.
bool regularFileWithSize(const QString& path, qint64 size) {
    struct stat entry {};
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0) return false;
    return S_ISREG(entry.st_mode) && qint64(entry.st_size) == size;
}

// Renames a file of a move without ever replacing what is at the new path, durably: the index is pointed at
// the new path next. A taken path stops the move.
void renameForMove(const QString& from, const QString& to) {
    try {
        renameNoReplaceDurably(from, to);
    } catch (const FsError& error) {
        // Only the taken path gets its own message, naming the target; every other FsError goes on
        // unchanged.
        if (error.code() == std::errc::file_exists) throw pathError("Already taken", to);
        throw;
    }
}

// Counts segments, so "" gives 0, "a" gives 1 and "a/b" gives 2. It is used here for log entries,
// which then carry a depth instead of folder names.
int depthOf(const QString& relativePath) {
    return relativePath.isEmpty() ? 0 : int(relativePath.count(QLatin1Char('/'))) + 1;
}

// One folder chain walked up by removeEmptyFolders: the OS error code that kept a folder, when one did.
struct FolderSweep {
    // True only when an OS error ended the sweep. A folder left alone because it still holds
    // something gives the default result, so nothing is logged for it.
    bool kept = false;
    std::optional<int> errorCode;
};

// Deletes a folder that holds nothing but leftover files, then its parents in turn, up to the top of the
// library or of its private folder. Stops at a folder that holds anything else.
FolderSweep sweepFolderChain(const LibraryWorker& worker, QString folder) {
    // The folders at the top of the private folder mirror those at the top of the library.
    const auto belowTop = [](const QString& path) {
        // A path without a slash is a top folder: "Trips/Rome" may be deleted, but the next round
        // gets "Trips" and the loop ends. A private path loses its prefix first, so the same rule
        // holds there.
        return (isPrivatePath(path) ? fromPrivatePath(path) : path).contains(QLatin1Char('/'));
    };
    while (belowTop(folder)) {
        // Checked again for each parent, before its absolute path is used for deleting.
        if (!staysInLibrary(worker.folderPath(), folder)) return {};
        const QString path = worker.absolutePath(folder);
        struct stat entry {};
        // A folder that is already gone does not end the walk: its parent is looked at next, which
        // lets several chains share parents.
        if (::lstat(QFile::encodeName(path).constData(), &entry) == 0) {
            // As lstat does not follow links, a link to a folder stops here too, and nothing
            // behind it is deleted.
            if (!S_ISDIR(entry.st_mode)) return {};
            std::error_code error;
            QList<fs::path> leftovers;
            // The whole folder is listed before anything is deleted, so one real entry leaves the
            // folder with its leftover files untouched. The error_code forms report a failed
            // listing through `error` instead of throwing.
            for (fs::directory_iterator it(nativeFolderMovePath(path), error), end; !error && it != end;
                 it.increment(error)) {
                if (isRealFolderEntry(QFile::decodeName(it->path().filename().c_str()))) return {};
                leftovers << it->path();
            }
            // Once a removal fails, the checks on `error` skip all later ones, which keeps the
            // first error for the result.
            for (const fs::path& leftover : leftovers)
                if (!error) fs::remove(leftover, error);
            // fs::remove does not delete recursively: if something was added to the folder after
            // the listing, this fails and the folder stays.
            if (!error) fs::remove(nativeFolderMovePath(path), error);
            if (error) return {true, error.value()};
        }
        folder = folderOf(folder);
    }
    return {};
}

}  // namespace

QString MoveReport::toString() const {
    return QStringLiteral("MoveReport(skipped: %1, failed: %2)").arg(skipped).arg(failed);
}

// The base is built before the member, so `*store` is read before the pointer is moved from. The
// store must not be null.
FolderMover::FolderMover(std::shared_ptr<LibraryStore> store) : LibraryWorker(*store), store_(std::move(store)) {}

QCoro::Task<MoveReport> FolderMover::moveItems(QList<ItemId> items, QString target) {
    checkLibraryFolder(target);
    QElapsedTimer stopwatch;
    stopwatch.start();
    QStringList sourceFolders;
    MoveReport report;
    int moved = 0;
    for (const ItemId& item : items) {
        const std::optional<QList<LibraryResource>> rows =
            co_await store_->moves().movableItemRows(item.deviceId, item.assetId);
        if (!rows) {
            ++report.skipped;
            continue;
        }
        // A partly placed item is still planned as a whole. The test is also true of an empty
        // list, so planNames, which reads the first row, gets at least one row from here.
        if (std::all_of(rows->begin(), rows->end(),
                        [&](const LibraryResource& row) { return folderOf(row.path) == target; })) {
            ++moved;
            continue;
        }
        try {
            const std::optional<QList<PlannedMove>> plan = co_await planNames(target, *rows, item.assetId);
            if (plan) {
                co_await execute(item, *plan);
                ++moved;
                // Reached only after execute has returned, so an item whose move failed adds no
                // folder to sweep.
                for (const PlannedMove& move : *plan)
                    if (!sourceFolders.contains(folderOf(move.fromPath))) sourceFolders << folderOf(move.fromPath);
            } else {
                ++report.skipped;
            }
        } catch (...) {
            // The error ends with this item; the loop goes on with the next one.
            AppLog::warning(kFolderMoveComponent, QStringLiteral("move failed"),
                            {{QStringLiteral("asset"), shortId(item.assetId)}}, errorText(std::current_exception()),
                            stackTrace());
            ++report.failed;
        }
    }
    // Runs after the last item, because a folder shared by several items is empty only when all of
    // them have left.
    co_await removeEmptyFolders(sourceFolders);
    AppLog::info(kFolderMoveComponent, QStringLiteral("moved to folder"),
                 {{QStringLiteral("moved"), moved},
                  {QStringLiteral("skipped"), report.skipped},
                  {QStringLiteral("failed"), report.failed},
                  {QStringLiteral("depth"), depthOf(target)},
                  {QStringLiteral("ms"), stopwatch.elapsed()}});
    co_return report;
}

// The parameters are taken by value because the coroutine uses them after it has been suspended.
// `rows` must not be empty.
QCoro::Task<std::optional<QList<PlannedMove>>> FolderMover::planNames(QString target, QList<LibraryResource> rows,
                                                                      QString assetId) {
    for (const LibraryResource& row : rows)
        if (!co_await existsWithSize(row.path, row.size)) co_return std::nullopt;
    // Every file keeps what follows its stem (its "_edited" mark and extension) behind the new stem.
    QStringList endings;
    for (const LibraryResource& row : rows) {
        // With the stem "IMG_1", "IMG_1_edited.jpg" leaves "_edited.jpg", which is later put
        // behind whichever stem is free.
        const QString name = lastSegment(row.path);
        endings << name.mid(stemOf(name).size());
    }
    // Two files with the same ending would get the same name whatever the stem: no name would ever do.
    if (QSet<QString>(endings.begin(), endings.end()).size() < endings.size()) co_return std::nullopt;
    // The first row's stem serves every file: "a.jpg" and "b.mov" are planned as "a.jpg" and
    // "a.mov".
    const QString base = stemOf(lastSegment(rows.first().path));
    // Decides how further names are made: a canonical stem gets its variants from canonicalStem
    // with the attempt number, any other stem gets a counter in brackets.
    const bool canonical = base == canonicalStem(assetId, rows.first().takenAt);
    // Has no upper limit and ends at the first stem that is free for every file. For a stem "a"
    // that is not canonical the attempts give "a", "a (2)", "a (3)".
    for (int attempt = 0;; ++attempt) {
        QString stem = base;
        if (attempt > 0)
            stem = canonical ? canonicalStem(assetId, rows.first().takenAt, attempt)
                             : base + QStringLiteral(" (") + QString::number(attempt + 1) + QLatin1Char(')');
        QList<PlannedMove> plan;
        bool free = true;
        // Stops at the first taken name; the incomplete plan is dropped, as a plan is returned
        // only when `free` held to the end.
        for (qsizetype i = 0; i < rows.size() && free; ++i) {
            const QString to = joinRelative(target, stem + endings[i]);
            // Both the disk and the store are asked, since either can know a path the other does
            // not. The item's own files count as taken: if "a.jpg" is already in the target and
            // "a.mov" is not, both move on to another stem. Nothing is reserved, so renameForMove
            // still has to refuse a path taken in the meantime.
            free = !co_await isTaken(to) && !co_await store_->moves().isPathInUse(to);
            plan.append({rows[i].path, to, rows[i].size});
        }
        if (free) co_return plan;
    }
}

QCoro::Task<void> FolderMover::execute(ItemId item, QList<PlannedMove> plan) {
    // Must come before the first rename: without these rows, recoverPendingMoves could not find
    // files left at their new paths by a stopped program.
    co_await store_->moves().recordPendingMoves(item.deviceId, item.assetId, plan);
    crashPoint("move.journalled");
    // How many of the renames were done; counted on the pool, read once the renames have ended.
    const auto done = std::make_shared<qsizetype>(0);
    auto renaming = onThreadPool([this, plan, done] {
        for (const PlannedMove& move : plan) {
            const QString to = absolutePath(move.toPath);
            // An existing folder is no error. A failure throws before this file's rename, so the
            // file is not counted in `done`.
            fs::create_directories(nativeFolderMovePath(absolutePath(folderOf(move.toPath))));
            renameForMove(absolutePath(move.fromPath), to);
            // Raised only after the rename has returned: when the third of three renames throws,
            // `done` is 2 and the first two files are moved back.
            ++*done;
            crashPoint("move.renamed");
        }
        // Checked after the last rename, so a failure here has `done` at the full count and the
        // whole plan is rolled back.
        for (const PlannedMove& move : plan)
            if (!regularFileWithSize(absolutePath(move.toPath), move.size))
                throw pathError("Not in place after the move", absolutePath(move.toPath));
    });
    // C++ allows no co_await in a catch handler, so the roll-back is handed to onFailure. If the
    // first rename failed, moveBack gets an empty list, counts that as all back and clears the
    // journal.
    co_await onFailure(std::move(renaming), [&] { return moveBack(item, plan.mid(0, *done)); });
    // Outside the roll-back: if this fails, the files stay at their new paths, and
    // recoverPendingMoves can finish the move as long as its journal rows remain.
    co_await store_->moves().commitPendingMoves(item.deviceId, item.assetId);
    crashPoint("move.committed");
}

QCoro::Task<void> FolderMover::moveBack(ItemId item, QList<PlannedMove> done) {
    auto goingBack = onThreadPool([this, done] {
        bool all = true;
        for (auto move = done.crbegin(); move != done.crend(); ++move) {
            try {
                renameForMove(absolutePath(move->toPath), absolutePath(move->fromPath));
            } catch (const std::exception&) {
                // One file that cannot go back does not keep the others from being tried; it only
                // prevents the journal from being cleared.
                all = false;
            }
        }
        return all;
    });
    const bool allBack = co_await std::move(goingBack);
    if (allBack) co_await store_->moves().clearPendingMove(item.deviceId, item.assetId);
}

QCoro::Task<void> FolderMover::removeEmptyFolders(QStringList folders) {
    // The `tl::` is needed because the member's name hides the free function, and an unqualified
    // call would find the member itself.
    return tl::removeEmptyFolders(*this, folders);
}

QCoro::Task<void> removeEmptyFolders(LibraryWorker worker, QStringList folders) {
    for (const QString& folder : folders) {
        auto sweeping = onThreadPool([worker, folder] { return sweepFolderChain(worker, folder); });
        // Each sweep is awaited before the next begins, so two chains with a common parent never
        // delete in it at the same time.
        const FolderSweep sweep = co_await std::move(sweeping);
        if (sweep.kept)
            AppLog::debug(kFolderMoveComponent, QStringLiteral("empty folder kept"),
                          {{QStringLiteral("error"), sweep.errorCode ? QVariant(*sweep.errorCode) : QVariant()}});
    }
}

QCoro::Task<void> FolderMover::recoverPendingMoves() {
    const QList<std::pair<ItemId, QList<PendingMove>>> journal = co_await store_->moves().pendingMovesByItem();
    for (const auto& [item, rows] : journal) {
        // Each item has its own try, so one that cannot be recovered does not hold up the rest.
        // Only reading the journal can fail the whole call.
        try {
            // A move whose files all reached their new places is finished; any other is undone.
            auto checking = onThreadPool([this, rows] {
                // One file out of place is enough for an undo: if the first of two files was
                // renamed and the second was not, the first goes back.
                return std::all_of(rows.begin(), rows.end(), [this](const PendingMove& row) {
                    return !pathExists(libraryFile(row.fromPath)) && pathExists(libraryFile(row.toPath));
                });
            });
            const bool finished = co_await std::move(checking);
            if (finished) {
                co_await store_->moves().commitPendingMoves(item.deviceId, item.assetId);
                AppLog::info(
                    kFolderMoveComponent, QStringLiteral("move finished on open"),
                    {{QStringLiteral("asset"), shortId(item.assetId)}, {QStringLiteral("files"), int(rows.size())}});
                continue;
            }
            auto movingBack = onThreadPool([this, rows] {
                int count = 0;
                for (const PendingMove& row : rows) {
                    const QString from = libraryFile(row.fromPath);
                    const QString to = libraryFile(row.toPath);
                    // Passes over files that were never renamed or are already back, so an undo
                    // that was itself interrupted can be run again.
                    if (pathExists(from) || !pathExists(to)) continue;
                    renameForMove(to, from);
                    ++count;
                }
                return count;
            });
            const int movedBack = co_await std::move(movingBack);
            // Reached only when no rename threw; otherwise the rows stay and the next recovery
            // tries again.
            co_await store_->moves().clearPendingMove(item.deviceId, item.assetId);
            AppLog::info(kFolderMoveComponent, QStringLiteral("move undone on open"),
                         {{QStringLiteral("asset"), shortId(item.assetId)}, {QStringLiteral("files"), movedBack}});
        } catch (...) {
            AppLog::warning(kFolderMoveComponent, QStringLiteral("move recovery failed"),
                            {{QStringLiteral("asset"), shortId(item.assetId)}}, errorText(std::current_exception()),
                            stackTrace());
        }
    }
}

QCoro::Task<bool> FolderMover::existsWithSize(QString path, qint64 size) {
    auto looking = onThreadPool([file = absolutePath(path), size] { return regularFileWithSize(file, size); });
    co_return co_await std::move(looking);
}

QCoro::Task<bool> FolderMover::isTaken(QString path) {
    auto looking = onThreadPool([file = absolutePath(path)] { return pathExists(file); });
    co_return co_await std::move(looking);
}

QCoro::Task<QString> FolderMover::createFolder(QString parent, QString name) {
    checkLibraryFolder(parent);
    // The folder's final name can differ from `name`, so callers must go on with the returned
    // path.
    const QString path = joinRelative(parent, safeFolderName(name, QStringLiteral("Folder")));
    auto creating =
        onThreadPool([file = libraryFile(path)] { return fs::create_directories(nativeFolderMovePath(file)); });
    co_await std::move(creating);
    AppLog::info(kFolderMoveComponent, QStringLiteral("folder created"), {{QStringLiteral("depth"), depthOf(path)}});
    co_return path;
}

QCoro::Task<QStringList> FolderMover::listFolders() {
    auto walking = onThreadPool([root = folderPath()] {
        QStringList folders;
        const fs::path top = nativeFolderMovePath(root);
        // Folders that may not be read are passed over; other errors end the listing with an
        // exception. Links to folders are not entered by default.
        fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied), end;
        for (; it != end; ++it) {
            // is_directory follows links, so a linked folder needs the second test to be left out.
            if (!it->is_directory() || it->is_symlink()) continue;
            const QString name = QFile::decodeName(it->path().filename().c_str());
            if (name.startsWith(QLatin1Char('.'))) {
                // `continue` alone would skip only this entry; the walk would still enter the
                // folder and list what is inside.
                it.disable_recursion_pending();
                continue;
            }
            folders << QFile::decodeName(it->path().lexically_relative(top).c_str());
        }
        // The walk gives no fixed order. Sorting compares character codes, so "B" comes before
        // "a", and a folder always comes before its subfolders.
        std::sort(folders.begin(), folders.end());
        return folders;
    });
    co_return co_await std::move(walking);
}

}  // namespace tl
