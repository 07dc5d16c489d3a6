#pragma once

#include "app/core/date_time.h"
#include "app/database/item_id.h"
#include "app/database/library_tables.h"
#include "app/database/resource_kind.h"
#include "app/database/store/store_topic.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tl {

// The private space: which items are private, the moves of their files still to be carried out, and the
// space's password record.
class StorePrivate : public StoreTopic {
public:
    using StoreTopic::StoreTopic;

    static bool isPrivate(DatabaseConnection& connection, const QString& deviceId, const QString& assetId);
    QCoro::Task<bool> isPrivate(QString deviceId, QString assetId);
    // Makes the items private and queues their files to move in (also for items private already, whose
    // queued pushes go too); gives the items newly private.
    static int addPrivateItems(DatabaseConnection& connection, const QList<ItemId>& items, const DateTime& addedAt);
    QCoro::Task<int> addPrivateItems(QList<ItemId> items, DateTime addedAt);
    // Queues the files of the private ones among the items to move out; they stay private until then.
    static void queuePrivateMovesOut(DatabaseConnection& connection, const QList<ItemId>& items);
    QCoro::Task<void> queuePrivateMovesOut(QList<ItemId> items);
    // All files of the item have moved in that direction; an item moved out is public again.
    static void finishPrivateMove(DatabaseConnection& connection, const ItemId& item, bool inward);
    QCoro::Task<void> finishPrivateMove(ItemId item, bool inward);
    // Whether the item's queued move goes in that direction.
    static bool hasPrivateMoveDirection(DatabaseConnection& connection, const ItemId& item, bool inward);
    QCoro::Task<bool> hasPrivateMoveDirection(ItemId item, bool inward);
    static bool isPrivateMovePending(DatabaseConnection& connection, const QString& deviceId, const QString& assetId);
    QCoro::Task<bool> isPrivateMovePending(QString deviceId, QString assetId);
    // The items, and every item that shares a file or copy path with one of them, directly or through
    // others, in the order they are found.
    static QList<ItemId> itemsSharingFiles(DatabaseConnection& connection, const QList<ItemId>& items);
    QCoro::Task<QList<ItemId>> itemsSharingFiles(QList<ItemId> items);
    // Points the item's file (main file or copy) at its new path after the file mover moved it, or found it
    // missing (`moved` false: the file is then marked missing); journals the old path for deletion and gives
    // what was journalled. Nothing happens, and nothing is given, when there is no such row.
    QStringList recordPrivateFileMove(DatabaseConnection& connection, const ItemId& item, bool isCopy,
                                      const QString& oldPath, ResourceKind kind, bool moved,
                                      const QString& newPath) const;
    QCoro::Task<QStringList> recordPrivateFileMove(ItemId item, bool isCopy, QString oldPath, ResourceKind kind,
                                                   bool moved, QString newPath);
    // Every queued move, in the table's order.
    static QList<PrivateMove> privateMoves(DatabaseConnection& connection);
    QCoro::Task<QList<PrivateMove>> privateMoves();
    static int privateMoveCount(DatabaseConnection& connection);
    QCoro::Task<int> privateMoveCount();
    static int privateItemCount(DatabaseConnection& connection);
    QCoro::Task<int> privateItemCount();
    // addPrivateItems while the private space has its password record; none, and nothing changed, without it.
    static std::optional<int> addPrivateItemsIfSetUp(DatabaseConnection& connection, const QList<ItemId>& items,
                                                     const DateTime& addedAt);
    QCoro::Task<std::optional<int>> addPrivateItemsIfSetUp(QList<ItemId> items, DateTime addedAt);
    // Deletes the password record when no item is private; false, and nothing deleted, while one is.
    static bool removePrivateSpaceRecordIfEmpty(DatabaseConnection& connection);
    QCoro::Task<bool> removePrivateSpaceRecordIfEmpty();
    static std::optional<QString> readPrivateSpaceRecord(DatabaseConnection& connection);
    QCoro::Task<std::optional<QString>> readPrivateSpaceRecord();
    // None deletes the record.
    static void writePrivateSpaceRecord(DatabaseConnection& connection, const std::optional<QString>& record);
    QCoro::Task<void> writePrivateSpaceRecord(std::optional<QString> record);
};

}  // namespace tl
