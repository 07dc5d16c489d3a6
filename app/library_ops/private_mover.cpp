// Moves of items' files into the private folder and back.

#include "app/library_ops/private_mover.h"

#include "app/core/app_log.h"
#include "app/core/crash_point.h"
#include "app/core/fs/file_copy.h"
#include "app/core/fs/file_system.h"
#include "app/core/pool_task.h"
#include "app/database/store/library_path.h"
#include "app/database/store/library_store_deletes.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_motion.h"
#include "app/database/store/library_store_private.h"
#include "app/library_layout/library_files.h"
#include "app/library_ops/folder_mover.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace tl {
namespace {

namespace fs = std::filesystem;

// Work for the thread pool is handed over as a named task before it is awaited: a lambda with captures made
// inside an awaited expression is destroyed twice by this compiler.

const QString kPrivateMoveComponent = QStringLiteral("private");
// Planning a move of an item's files is tried this many times in one pass.
constexpr int kPlanningPasses = 3;
// The highest collision index tried for a file moved out.
constexpr int kLastCollision = 101;

fs::path nativePrivateMovePath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

// What lies at a path a file is to be moved to.
enum class AtTarget { nothing, sameFile, other };

AtTarget lookAtTarget(const QString& path, const ItemFile& file) {
    const std::optional<struct stat> entry = linkStatus(path);
    if (!entry) return AtTarget::nothing;
    if (!S_ISREG(entry->st_mode) || qint64(entry->st_size) != file.size) return AtTarget::other;
    return fileSha256Now(path) == file.sha256 ? AtTarget::sameFile : AtTarget::other;
}

// The source's state: missing, or a regular file of some size (-1 when it is something else).
std::optional<qint64> sourceSize(const QString& path) {
    const std::optional<struct stat> entry = linkStatus(path);
    if (!entry) return std::nullopt;
    return S_ISREG(entry->st_mode) ? qint64(entry->st_size) : -1;
}

void makeFolder(const QString& path) {
    std::error_code error;
    fs::create_directories(nativePrivateMovePath(path), error);
    if (error) throw fs::filesystem_error("Cannot create the folder", nativePrivateMovePath(path), error);
}

// The paths of one move of a file, all absolute.
struct FilePaths {
    QString source;
    QString target;
    QString incoming;
};

// Moves the file as moveFile says, blocking; false when the source is missing.
bool moveFileNow(const FilePaths& paths, const ItemFile& file) {
    switch (lookAtTarget(paths.target, file)) {
        case AtTarget::sameFile:
            return true;
        case AtTarget::other:
            throw std::runtime_error("A different file is in the way");
        case AtTarget::nothing:
            break;
    }
    const std::optional<qint64> size = sourceSize(paths.source);
    if (!size) return false;
    if (*size != file.size) throw std::runtime_error("File to move has another size");

    makeFolder(paths.incoming);
    const QString temporary = paths.incoming + QStringLiteral("/private-%1.tmp").arg(DateTime::now().micros);
    try {
        copyFileDurablyNow(paths.source, temporary);
        if (fileSha256Now(temporary) != file.sha256) throw std::runtime_error("Copy does not match");
        crashPoint("private_move.copied");
        makeFolder(QFileInfo(paths.target).path());
        setModificationTime(temporary, file.takenAt);
        renameNoReplaceDurably(temporary, paths.target);
    } catch (...) {
        QFile::remove(temporary);
        throw;
    }
    crashPoint("private_move.placed");
    return true;
}

// A file of an item on its way, and whether it is one of the item's copies rather than a main file.
struct MovingFile {
    ItemFile file;
    bool isCopy = false;
};

// The error a stopped move is logged with: the operating system's for a file-system failure.
QString stopReason(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& failure) {
        if (failure.code()) return QString::fromStdString(failure.code().message());
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return errorText(std::current_exception());
    }
}

}  // namespace

void hidePrivateFolder(const QString& libraryRoot) { makeFolder(QDir(libraryRoot).filePath(kPrivateFolderName)); }

QString PrivateMoveRun::toString() const {
    return QStringLiteral("PrivateMoveRun(items: %1, failed: %2)").arg(items).arg(failed);
}

PrivateMover::PrivateMover(std::shared_ptr<LibraryStore> store) : LibraryWorker(*store), store_(std::move(store)) {}

QCoro::Task<PrivateMoveRun> PrivateMover::run(std::stop_token stop) {
    QCoro::Task<QList<PrivateMove>> listing = store_->privateSpace().privateMoves();
    const QList<PrivateMove> moves = co_await std::move(listing);
    if (moves.isEmpty()) co_return PrivateMoveRun{};
    hidePrivateFolder(folderPath());

    QElapsedTimer timer;
    timer.start();
    PrivateMoveRun result;
    int files = 0;
    for (const PrivateMove& move : moves) {
        if (stop.stop_requested()) break;
        std::exception_ptr failure;
        try {
            QCoro::Task<std::optional<int>> moving = moveItem({move.deviceId, move.assetId}, move.inward);
            const std::optional<int> moved = co_await std::move(moving);
            if (moved) {
                ++result.items;
                files += *moved;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            AppLog::warning(kPrivateMoveComponent, QStringLiteral("move stopped"),
                            {{QStringLiteral("inward"), move.inward}}, stopReason(failure));
            ++result.failed;
        }
    }
    AppLog::info(kPrivateMoveComponent, QStringLiteral("files moved"),
                 {{QStringLiteral("items"), result.items},
                  {QStringLiteral("files"), files},
                  {QStringLiteral("failed"), result.failed},
                  {QStringLiteral("left"), int(moves.size()) - result.items - result.failed},
                  {QStringLiteral("ms"), timer.elapsed()}});
    co_return result;
}

QCoro::Task<std::optional<int>> PrivateMover::moveItem(ItemId item, bool inward) {
    // A split in progress owns the item's files until it is done.
    QCoro::Task<ItemsAndStems> looking = store_->motion().knownItemsAndStems();
    const ItemsAndStems splitting = co_await std::move(looking);
    if (splitting.items.contains(item)) co_return std::nullopt;

    int moved = 0;
    QSet<QString> oldFolders;
    for (int pass = 0; pass < kPlanningPasses; ++pass) {
        QCoro::Task<QList<ItemFile>> readingFiles = store_->lookups().itemFiles(item.deviceId, item.assetId);
        const QList<ItemFile> mainFiles = co_await std::move(readingFiles);
        QCoro::Task<QList<ItemFile>> readingCopies = store_->lookups().itemCopies(item.deviceId, item.assetId);
        const QList<ItemFile> copies = co_await std::move(readingCopies);
        QList<MovingFile> left;
        for (const ItemFile& file : mainFiles)
            if (isPrivatePath(file.path) != inward) left.append({file, false});
        for (const ItemFile& file : copies)
            if (isPrivatePath(file.path) != inward) left.append({file, true});

        if (left.isEmpty()) {
            QCoro::Task<void> sweeping = removeEmptyFolders(oldFolders);
            co_await std::move(sweeping);
            QCoro::Task<void> finishing = store_->privateSpace().finishPrivateMove(item, inward);
            co_await std::move(finishing);
            crashPoint("private_move.finished");
            co_return moved;
        }

        QList<ItemFile> files;
        for (const MovingFile& moving : left) files.append(moving.file);
        QCoro::Task<QMap<QString, QString>> planning = planNames(item, files, inward);
        const QMap<QString, QString> targets = co_await std::move(planning);
        for (const MovingFile& moving : left) {
            // The move was turned round or dropped meanwhile: the item waits for the pass that serves it.
            QCoro::Task<bool> asking = store_->privateSpace().hasPrivateMoveDirection(item, inward);
            if (!co_await std::move(asking)) co_return std::nullopt;
            const QString target = targets.value(moving.file.path);
            QCoro::Task<bool> movingFile = moveFile(moving.file, target);
            const bool present = co_await std::move(movingFile);
            QCoro::Task<QStringList> recording = store_->privateSpace().recordPrivateFileMove(
                item, moving.isCopy, moving.file.path, moving.file.kind, present, target);
            co_await std::move(recording);
            crashPoint("private_move.recorded");
            QCoro::Task<void> deleting = store_->deletes().processPendingDeletes();
            co_await std::move(deleting);
            oldFolders.insert(folderOf(moving.file.path));
            ++moved;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<QMap<QString, QString>> PrivateMover::planNames(ItemId item, QList<ItemFile> files, bool inward) {
    // The files of one folder go to one folder and, when renamed, share one collision index.
    QStringList folders;
    QHash<QString, QList<ItemFile>> byFolder;
    for (const ItemFile& file : files) {
        const QString folder = folderOf(file.path);
        if (!byFolder.contains(folder)) folders.append(folder);
        byFolder[folder].append(file);
    }

    QMap<QString, QString> targets;
    for (const QString& folder : folders) {
        const QList<ItemFile>& group = byFolder[folder];
        // A file at the top of the library goes to the top of the private folder, and back.
        const QString targetFolder = inward ? (folder.isEmpty() ? kPrivateFolderName : toPrivatePath(folder))
                                            : (folder == kPrivateFolderName ? QString() : fromPrivatePath(folder));
        bool placed = false;
        for (int collision = 0; collision <= (inward ? 0 : kLastCollision) && !placed; ++collision) {
            QMap<QString, QString> chosen;
            bool free = true;
            for (const ItemFile& file : group) {
                const QString name = lastSegment(file.path);
                const QString candidate = joinRelative(
                    targetFolder, collision == 0 ? name
                                                 : buildFileName(canonicalStem(item.assetId, file.takenAt, collision),
                                                                 file.kind, extensionOf(name).mid(1)));
                // Two files of the group never share a name.
                if (chosen.values().contains(candidate)) {
                    free = false;
                    break;
                }
                QCoro::Task<bool> looking = isNameFree(candidate, file);
                if (!co_await std::move(looking)) {
                    free = false;
                    break;
                }
                chosen.insert(file.path, candidate);
            }
            if (free) {
                targets.insert(chosen);
                placed = true;
            }
        }
        if (!placed) throw StateError("No free name for a private space file");
    }
    co_return targets;
}

QCoro::Task<bool> PrivateMover::isNameFree(QString target, ItemFile file) {
    auto looking = onThreadPool([path = libraryFile(target), file] { return lookAtTarget(path, file); });
    co_return co_await std::move(looking) != AtTarget::other;
}

QCoro::Task<bool> PrivateMover::moveFile(ItemFile file, QString target) {
    const FilePaths paths{libraryFile(file.path), libraryFile(target), incomingFolder()};
    auto moving = onThreadPool([paths, file] { return moveFileNow(paths, file); });
    const bool present = co_await std::move(moving);
    if (!present) AppLog::warning(kPrivateMoveComponent, QStringLiteral("file to move is missing; record moved"));
    co_return present;
}

QCoro::Task<void> PrivateMover::removeEmptyFolders(QSet<QString> folders) {
    return tl::removeEmptyFolders(*this, QStringList(folders.begin(), folders.end()));
}

}  // namespace tl
