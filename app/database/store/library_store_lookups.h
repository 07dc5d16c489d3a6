#pragma once

#include "app/database/item_file.h"
#include "app/database/item_id.h"
#include "app/database/library_tables.h"
#include "app/database/resource_kind.h"
#include "app/database/store/store_topic.h"
#include "app/database/store/video_twin.h"
#include "app/model/api_item.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace tl {

// A file that the library folder held without any record, found again by its content.
struct RecoveredFile {
    ItemId item;
    QString path;

    QString toString() const;
    bool operator==(const RecoveredFile&) const = default;
};

// Items found by content or by key, and the change feed that phones read.
class StoreLookups : public StoreTopic {
public:
    using StoreTopic::StoreTopic;

    // The largest page of the change feed.
    static constexpr int kMaxPageSize = 1000;

    // A present file of that content, or the still of a split motion photo whose original it is.
    static std::optional<LibraryResource> findByContent(DatabaseConnection& connection, const QString& sha256,
                                                        qint64 size);
    QCoro::Task<std::optional<LibraryResource>> findByContent(QString sha256, qint64 size);
    // The path of a present file of that content outside the private space, or none.
    static std::optional<QString> existingPathFor(DatabaseConnection& connection, const QString& sha256, qint64 size);
    QCoro::Task<std::optional<QString>> existingPathFor(QString sha256, qint64 size);
    // A recovered file of that content below the folder.
    static std::optional<RecoveredFile> findRecoveredFile(DatabaseConnection& connection, const QString& sha256,
                                                          qint64 size, const QString& folder);
    QCoro::Task<std::optional<RecoveredFile>> findRecoveredFile(QString sha256, qint64 size, QString folder);
    static QList<ResourceCopy> copiesOf(DatabaseConnection& connection, const QString& deviceId,
                                        const QString& assetId);
    QCoro::Task<QList<ResourceCopy>> copiesOf(QString deviceId, QString assetId);
    // The item's main files, missing ones included, earliest committed first.
    static QList<ItemFile> itemFiles(DatabaseConnection& connection, const QString& deviceId, const QString& assetId);
    QCoro::Task<QList<ItemFile>> itemFiles(QString deviceId, QString assetId);
    // The item's copies, with the capture time of its first main file.
    static QList<ItemFile> itemCopies(DatabaseConnection& connection, const QString& deviceId, const QString& assetId);
    QCoro::Task<QList<ItemFile>> itemCopies(QString deviceId, QString assetId);
    static bool hasPlacedFiles(DatabaseConnection& connection, const QString& deviceId, const QString& assetId);
    QCoro::Task<bool> hasPlacedFiles(QString deviceId, QString assetId);
    // The size that the phone's file of this kind is compared with, or none when the library lacks it.
    static std::optional<qint64> knownResourceSize(DatabaseConnection& connection, const QString& deviceId,
                                                   const QString& assetId, ResourceKind kind);
    QCoro::Task<std::optional<qint64>> knownResourceSize(QString deviceId, QString assetId, ResourceKind kind);
    // The sizes under which a phone's saved copy of the item counts as held.
    static QSet<qint64> knownSizesFor(DatabaseConnection& connection, const QString& phoneDeviceId,
                                      const QString& phoneAssetId, const ItemId& item);
    QCoro::Task<QSet<qint64>> knownSizesFor(QString phoneDeviceId, QString phoneAssetId, ItemId item);
    // A separate video item of the phone that is the live photo's video part (same name in any letter case,
    // same size), or none.
    static std::optional<VideoTwin> findLoneVideoTwin(DatabaseConnection& connection, const QString& deviceId,
                                                      const QString& assetId, const QString& videoName,
                                                      qint64 videoSize);
    QCoro::Task<std::optional<VideoTwin>> findLoneVideoTwin(QString deviceId, QString assetId, QString videoName,
                                                            qint64 videoSize);
    // The item as the APIs send it; none when it has no version, no present file, or is private and
    // `includePrivate` is false.
    static std::optional<ApiItem> itemDetail(DatabaseConnection& connection, const QString& deviceId,
                                             const QString& assetId, bool includePrivate = false);
    QCoro::Task<std::optional<ApiItem>> itemDetail(QString deviceId, QString assetId, bool includePrivate = false);
    // The items changed after version `since`, at most `limit` (clamped to 1..kMaxPageSize) in version
    // order, as the phone `phoneId` sees them.
    static ChangesPage changesSince(DatabaseConnection& connection, qint64 since, int limit, const QString& phoneId);
    QCoro::Task<ChangesPage> changesSince(qint64 since, int limit, QString phoneId);
    // The private items changed after version `since`, at most `limit` versions (clamped to 1..kMaxPageSize)
    // in version order, each as `itemDetail` gives it; items without a present file or in the recently-deleted
    // area are left out, but `next` still moves past them.
    static ChangesPage privateItemsPage(DatabaseConnection& connection, qint64 since, int limit);
    QCoro::Task<ChangesPage> privateItemsPage(qint64 since, int limit);
};

}  // namespace tl
