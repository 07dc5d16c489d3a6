#pragma once

#include "app/database/library_tables.h"
#include "app/database/motion_stage.h"
#include "app/database/store/store_topic.h"

#include <QList>
#include <QString>

#include <optional>

namespace tl {

// The rows of motion photos split into a still and a video.
class StoreMotion : public StoreTopic {
public:
    using StoreTopic::StoreTopic;

    static std::optional<MotionPhoto> findMotionPhoto(DatabaseConnection& connection, const QString& deviceId,
                                                      const QString& assetId);
    QCoro::Task<std::optional<MotionPhoto>> findMotionPhoto(QString deviceId, QString assetId);
    static QList<MotionPhoto> unfinishedMotionPhotos(DatabaseConnection& connection);
    QCoro::Task<QList<MotionPhoto>> unfinishedMotionPhotos();
    static int setMotionStage(DatabaseConnection& connection, const MotionPhoto& row, MotionStage stage);
    QCoro::Task<int> setMotionStage(MotionPhoto row, MotionStage stage);
    static int markMotionDone(DatabaseConnection& connection, const MotionPhoto& row);
    QCoro::Task<int> markMotionDone(MotionPhoto row);
    static int deleteMotionPhoto(DatabaseConnection& connection, const MotionPhoto& row);
    QCoro::Task<int> deleteMotionPhoto(MotionPhoto row);
    // The item's photo row when it may be split into a still and a video, else none.
    static std::optional<LibraryResource> splittablePhoto(DatabaseConnection& connection, const QString& deviceId,
                                                          const QString& assetId);
    QCoro::Task<std::optional<LibraryResource>> splittablePhoto(QString deviceId, QString assetId);
    // Records a split whose files are written, unless the photo changed, the item has a split already or
    // the video path is taken.
    static bool recordMotionPhoto(DatabaseConnection& connection, const LibraryResource& photo,
                                  const MotionPhotosCompanion& motionPhoto);
    QCoro::Task<bool> recordMotionPhoto(LibraryResource photo, MotionPhotosCompanion motionPhoto);
    // Switches the item's rows to the still and the video of its split.
    void recordMotionSplit(DatabaseConnection& connection, const MotionPhoto& row) const;
    QCoro::Task<void> recordMotionSplit(MotionPhoto row);
};

}  // namespace tl
