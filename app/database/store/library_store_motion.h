#pragma once

#include "app/database/library_tables.h"
#include "app/database/motion_stage.h"
#include "app/database/store/store_topic.h"

#include "app/database/item_id.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

namespace tl {

// What the reconcile pass leaves alone while motion-photo splits are unfinished: the items of those splits,
// and the stem keys (see stemKey) of their videos and of their album copies.
struct ItemsAndStems {
    QSet<ItemId> items;
    QSet<QString> stems;

    bool operator==(const ItemsAndStems&) const = default;
};

// A library_resources row with its rowid.
using NumberedResource = std::pair<qint64, LibraryResource>;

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
    // The item's photo row when it may be split into a still and a video, else none. An item on its way into
    // or out of the private space is not split.
    static std::optional<LibraryResource> splittablePhoto(DatabaseConnection& connection, const QString& deviceId,
                                                          const QString& assetId);
    QCoro::Task<std::optional<LibraryResource>> splittablePhoto(QString deviceId, QString assetId);
    // Records a split whose files are written, unless the photo changed, the item has a split already, the
    // video path is taken or a private-space move of the item is pending.
    static bool recordMotionPhoto(DatabaseConnection& connection, const LibraryResource& photo,
                                  const MotionPhotosCompanion& motionPhoto);
    QCoro::Task<bool> recordMotionPhoto(LibraryResource photo, MotionPhotosCompanion motionPhoto);
    // Switches the item's rows to the still and the video of its split.
    void recordMotionSplit(DatabaseConnection& connection, const MotionPhoto& row) const;
    QCoro::Task<void> recordMotionSplit(MotionPhoto row);
    // Switches an album copy of the whole file to the still and records its video copy beside it.
    static void recordSplitCopy(DatabaseConnection& connection, const MotionPhoto& row, const ResourceCopy& copy,
                                const QString& videoCopyPath);
    QCoro::Task<void> recordSplitCopy(MotionPhoto row, ResourceCopy copy, QString videoCopyPath);
    // The largest page of photoPage.
    static constexpr int kPhotoPageSize = 50;
    // The next present still photos after the rowid `cursor`, in rowid order.
    static QList<NumberedResource> photoPage(DatabaseConnection& connection, qint64 cursor);
    QCoro::Task<QList<NumberedResource>> photoPage(qint64 cursor);
    // The finished splits of which a present album copy still holds the whole file.
    static QList<MotionPhoto> doneMotionPhotosWithOriginal(DatabaseConnection& connection);
    QCoro::Task<QList<MotionPhoto>> doneMotionPhotosWithOriginal();
    static ItemsAndStems knownItemsAndStems(DatabaseConnection& connection);
    QCoro::Task<ItemsAndStems> knownItemsAndStems();
};

}  // namespace tl
