#pragma once

#include "app/core/date_time.h"
#include "app/database/library_tables.h"
#include "app/library/motion_detection.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace tl {

class LibrarySession;
class LibraryStore;

// The two parts of a motion photo written to temporary files, with what lies between and after them.
struct MotionSplitResult {
    QString stillFile;
    QString videoFile;
    QString stillSha256;
    QString videoSha256;
    QByteArray gap;
    QByteArray trailer;
};

// Splits motion photos of one open library into a still, which keeps the photo's path, and a video beside
// it, keeping in the item's motion_photos row what joins them back into the original byte for byte. Every
// file is written under a temporary name in the incoming area first and renamed into place; the row's
// stage tells the recovery at the next open how far an interrupted split got. Each step of a split is a crash
// point as it completes ("motion.recorded", "motion.video_placed", "motion.still_placed", "motion.split_recorded",
// "motion.copy_video_placed", "motion.copy_still_placed", "motion.copy_recorded", "motion.done"). Made for one job
// on the library's store.
class MotionPhotoService {
public:
    explicit MotionPhotoService(std::shared_ptr<LibraryStore> store);

    // Splits the item's photo; false when there is nothing to split or the item or file changed meanwhile.
    // Fails on file and database errors.
    QCoro::Task<bool> split(QString deviceId, QString assetId);
    // The same for callers that must not fail: a failure is logged.
    QCoro::Task<void> splitSafely(QString deviceId, QString assetId);
    // Splits the album copies that still hold the whole file and marks the split done.
    QCoro::Task<void> splitCopies(MotionPhoto row);
    // Copies a library file to a library path through a temporary file, checked against `sha256`.
    QCoro::Task<void> copyVerified(QString source, QString sha256, QString target, DateTime time);
    // Renames a temporary file to a library path (replacing a file there) and sets its modification time.
    QCoro::Task<void> placeFile(QString temporaryFile, QString target, DateTime time);
    // Finishes or undoes the splits that were interrupted; run when the library opens.
    QCoro::Task<void> recover();
    QCoro::Task<void> recoverFiles(MotionPhoto row);
    // Splits the next page of still photos until `stop` stops; gives whether more pages follow and how many were
    // split.
    QCoro::Task<std::pair<bool, int>> splitPage(std::stop_token stop);
    // Walks every still photo of the session's library once, page by page, in the background: a job of the
    // session that stops with its token. Before each page it waits until no library operation holds the gate,
    // without taking it; `refreshStats` recounts the totals after photos were split.
    static QCoro::Task<void> splitPass(std::shared_ptr<LibrarySession> session,
                                       std::function<QCoro::Task<void>()> refreshStats);

private:
    QString absolutePath(const QString& relativePath) const;
    // The absolute path of a library path that is written to: it must not lead out of the library.
    QString writablePath(const QString& relativePath) const;
    QString incomingFolder() const;

    std::shared_ptr<LibraryStore> store_;
};

// Streams the photo file once into a still and a video temporary file in `incomingFolder`, keeping the gap
// and the trailer in memory, then reads the parts back to check that they join into the original. None
// when the file is not the one expected (another length or digest); fails when the parts do not join back.
QCoro::Task<std::optional<MotionSplitResult>> splitMotionFile(QString incomingFolder, QString photoFile,
                                                              MotionVideoSpan span, QString expectedSha256);

}  // namespace tl
