#pragma once

#include "app/database/item_id.h"
#include "app/database/library_tables.h"
#include "app/database/store/library_store.h"
#include "app/database/store/planned_move.h"
#include "app/library_layout/library_folder.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tl {

// Deletes each library folder that holds nothing but leftover files (isRealFolderEntry), and then its parents,
// but never a folder at the top of the library or at the top of its private folder.
QCoro::Task<void> removeEmptyFolders(LibraryWorker worker, QStringList folders);

// What a move request could not do: items that were not movable or had no usable files, and items whose
// move failed and was rolled back. Moved items are only logged.
struct MoveReport {
    int skipped = 0;
    int failed = 0;

    QString toString() const;
    bool operator==(const MoveReport&) const = default;
};

// Moves items of one open library between its folders and makes folders to move them to. Every move is
// journalled before its first rename, rolled back at once when it fails midway, and finished or undone by
// `recoverPendingMoves` at the next open when the program stopped in the middle of it. Made for one
// operation with the host's current store; holds the store while it runs. Each step of an item's move is a
// crash point as it completes: "move.journalled", "move.renamed" (each file, on the pool) and "move.committed".
class FolderMover : public LibraryWorker {
public:
    explicit FolderMover(std::shared_ptr<LibraryStore> store);

    // Moves each item's files into the target folder (a library folder; "" is the root). ArgumentError
    // "Not a library folder" before anything is touched when the target may not be one; a database error
    // reading an item ends the request.
    QCoro::Task<MoveReport> moveItems(QList<ItemId> items, QString target);
    // Free names in the target folder for the item's files, all with one stem so that files that belong
    // together stay together; none when a file is not on disk with its indexed size, or when two files would
    // always get the same name.
    QCoro::Task<std::optional<QList<PlannedMove>>> planNames(QString target, QList<LibraryResource> rows,
                                                             QString assetId);
    // Journals the plan, renames the files and points the index at them. A failure after the first rename
    // puts the files back and ends with the error that stopped the move.
    QCoro::Task<void> execute(ItemId item, QList<PlannedMove> plan);
    // removeEmptyFolders below, for the folders a move emptied.
    QCoro::Task<void> removeEmptyFolders(QStringList folders);
    // Finishes each journalled move whose files all reached their new places, and undoes the others.
    QCoro::Task<void> recoverPendingMoves();

    // A regular file of that size is at the library path (links are not followed).
    QCoro::Task<bool> existsWithSize(QString path, qint64 size);
    // Anything is at the library path: file, folder or link.
    QCoro::Task<bool> isTaken(QString path);

    // Makes the folder `name` (made safe as a folder name) in `parent`; an existing folder is fine. Gives
    // its library path.
    QCoro::Task<QString> createFolder(QString parent, QString name);
    // Every folder of the library whose path has no segment beginning with ".", sorted.
    QCoro::Task<QStringList> listFolders();

private:
    // Puts the files of the renames done back the way they came, last rename first, and clears the journal when
    // all went back; a file that cannot go back leaves the journal for the next open.
    QCoro::Task<void> moveBack(ItemId item, QList<PlannedMove> done);

    std::shared_ptr<LibraryStore> store_;
};

}  // namespace tl
