#pragma once

// How a received file enters its place in the library. The file's row is written first, naming the target,
// while the upload's pending row stays; then the file is renamed into place, and the pending row goes with
// the upload area's next transaction. A program stopped between row and rename leaves the part file, its
// pending row and a row that names a file not there yet: finishInterruptedPlacements, run when the library
// opens, completes the rename.

#include "app/core/date_time.h"
#include "app/database/upload_session.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>

namespace tl {

class LibraryStore;

// Makes a folder with its parents; std::system_error when it cannot.
void makeFolderWithParents(const QString& folder);

// Sets the file's modification time to the capture time, makes the target's folder and renames the file to
// the target without replacing anything there, durably (renameNoReplaceDurably). Blocking; fails with
// std::system_error.
void moveIntoPlace(const QString& file, const QString& target, const DateTime& takenAt);

// The pending uploads whose files are not in place yet. An upload is in place when the item's row of its kind
// has the announced size and names a file that is there; its pending row only waited for a later transaction
// and goes now.
QCoro::Task<QList<UploadSession>> unplacedUploads(std::shared_ptr<LibraryStore> store);

// Renames into place every part file whose upload's row was written but whose rename never happened: the
// item's row of the upload's kind names a path where no file is, and the part file has that row's size and
// SHA-256. A file that cannot be moved is logged and left for the next open. The pending row of an upload
// whose file is in place already (its row has the announced size and its file is there) goes.
QCoro::Task<void> finishInterruptedPlacements(std::shared_ptr<LibraryStore> store);

// Which files the sweep of the incoming folder may take for orphans.
enum class IncomingSweep {
    // When the library opens, and nothing else writes there: every ".part" file without a pending upload, and
    // the private space's temporary "private-*.tmp" files.
    atOpen,
    // While the library is open: only the part files named like upload ids, so that the temporary files of
    // running imports, motion-photo splits and verified copies stay.
    whileOpen,
};

// Clears the incoming folder: the uploads no plan asked for in 7 days lose their rows and part files, and the
// orphans that `scope` allows go. Folders are never entered. Fails on database errors; files that cannot be
// deleted are left.
QCoro::Task<void> sweepIncomingUploads(std::shared_ptr<LibraryStore> store, IncomingSweep scope);

// The incoming area's step of opening a library: finishInterruptedPlacements, then the sweep at open.
QCoro::Task<void> sweepIncomingAtOpen(std::shared_ptr<LibraryStore> store);

}  // namespace tl
