#pragma once

#include "app/database/item_file.h"
#include "app/database/item_id.h"
#include "app/database/store/library_store.h"
#include "app/library_layout/library_folder.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tl {

// Makes the library's private folder when it is missing; std::system_error when it cannot. A folder whose
// name begins with a dot is hidden here already, so nothing else is done to it.
void hidePrivateFolder(const QString& libraryRoot);

// What one pass over the queue of private moves did.
struct PrivateMoveRun {
    int items = 0;
    int failed = 0;

    QString toString() const;
    bool operator==(const PrivateMoveRun&) const = default;
};

// Carries out the queued moves of items' files into the private folder and back, one item at a time. Each file
// is copied through the incoming folder, checked by size and SHA-256, renamed into place and only then
// re-pointed in the index; the old file goes through the journal of pending deletes. A process stopped at any
// point leaves the item queued, and the next pass finishes it. Made for one pass with the host's current store;
// holds the store while it runs. Each step of a file's move is a crash point as it completes:
// "private_move.copied" and "private_move.placed" (on the pool), "private_move.recorded", and
// "private_move.finished" when an item's move is.
class PrivateMover : public LibraryWorker {
public:
    explicit PrivateMover(std::shared_ptr<LibraryStore> store);

    // Works off the queue in order until `stop` (the token of the library's session) stops; gives the items moved
    // and the items that failed.
    QCoro::Task<PrivateMoveRun> run(std::stop_token stop);
    // Moves the item's files that are not yet on the side of `inward`, finishing the move when none is left;
    // gives the number of files moved, or none when the item stays queued (an unfinished motion-photo split,
    // a move turned round meanwhile, files still left after three tries). Failures are thrown.
    QCoro::Task<std::optional<int>> moveItem(ItemId item, bool inward);
    // The target path of each file. A file keeps its folder, below the private folder or out of it; inward it
    // keeps its name too, outward the files of a folder that cannot keep their names get canonical names with
    // one collision index, 1 to 101. Throws "No free name for a private space file" when no name fits.
    QCoro::Task<QMap<QString, QString>> planNames(ItemId item, QList<ItemFile> files, bool inward);
    // Nothing is at the target, or a file with the same size and SHA-256 is.
    QCoro::Task<bool> isNameFree(QString target, ItemFile file);
    // True when the file is at the target afterwards, false when its source was missing. The source is never
    // deleted here.
    QCoro::Task<bool> moveFile(ItemFile file, QString target);
    // removeEmptyFolders of the folders.
    QCoro::Task<void> removeEmptyFolders(QSet<QString> folders);

private:
    std::shared_ptr<LibraryStore> store_;
};

}  // namespace tl
