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
#include <utility>

namespace tl {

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

// What the split pass needs of the library host that started it.
struct SplitPassHooks {
    // True once the host holds another store or has been disposed: the pass stops.
    std::function<bool()> stopped;
    // True while a library operation runs (the host's running-operation count is above zero): the pass
    // waits, without counting as an operation itself.
    std::function<bool()> operationRunning;
    // Recounts the library's totals after photos were split.
    std::function<QCoro::Task<void>()> refreshStats;
    std::chrono::milliseconds pollInterval{200};
};

// Splits motion photos of one open library into a still, which keeps the photo's path, and a video beside
// it, keeping in the item's motion_photos row what joins them back into the original byte for byte. Every
// file is written under a temporary name in the incoming area first and renamed into place; the row's
// stage tells the recovery at the next open how far an interrupted split got. Each step of a split is a crash
// point as it completes ("motion.recorded", "motion.video_placed", "motion.still_placed", "motion.split_recorded",
// "motion.copy_video_placed", "motion.copy_still_placed", "motion.copy_recorded", "motion.done").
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
    // Splits the next page of still photos; gives whether more pages follow and how many were split.
    QCoro::Task<std::pair<bool, int>> splitPage(std::function<bool()> stopped);
    // Walks every still photo of the library once, page by page, in the background.
    static QCoro::Task<void> splitPass(std::shared_ptr<LibraryStore> store, SplitPassHooks hooks);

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
