#pragma once

#include "app/database/item_id.h"
#include "app/database/library_tables.h"
#include "app/database/store/planned_move.h"
#include "app/database/store/store_topic.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace tl {

// The journal of file moves inside the library, and the snapshot of an item that a move starts from.
class StoreMoves : public StoreTopic {
public:
    using StoreTopic::StoreTopic;

    // Journals the item's planned renames before any file moves. A source path journalled already fails;
    // a path that could lead out of the library (through a linked folder, say) fails with StateError, one
    // whose folders cannot be looked at as checkStaysInLibrary fails (a name too long, say).
    void recordPendingMoves(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                            const QList<PlannedMove>& moves) const;
    QCoro::Task<void> recordPendingMoves(QString deviceId, QString assetId, QList<PlannedMove> moves);
    // Every file of the item's journal has reached its target: every row naming a source path, of any item,
    // follows it; the journal goes.
    static void commitPendingMoves(DatabaseConnection& connection, const QString& deviceId, const QString& assetId);
    QCoro::Task<void> commitPendingMoves(QString deviceId, QString assetId);
    // Drops the item's journal after its renames were undone.
    static void clearPendingMove(DatabaseConnection& connection, const QString& deviceId, const QString& assetId);
    QCoro::Task<void> clearPendingMove(QString deviceId, QString assetId);
    static int deletePendingMoveRows(DatabaseConnection& connection, const QString& deviceId, const QString& assetId);
    // The whole journal by item, items and their rows in the order the table gives them.
    static QList<std::pair<ItemId, QList<PendingMove>>> pendingMovesByItem(DatabaseConnection& connection);
    QCoro::Task<QList<std::pair<ItemId, QList<PendingMove>>>> pendingMovesByItem();
    // Whether a row names the path or a journalled move starts or ends there.
    static bool isPathInUse(DatabaseConnection& connection, const QString& path);
    QCoro::Task<bool> isPathInUse(QString path);
    // The item's main files when it may be moved: none when it has no file, a missing file, is in the
    // recently-deleted list, is still being backed up or is in the middle of a motion-photo split.
    static std::optional<QList<LibraryResource>> movableItemRows(DatabaseConnection& connection,
                                                                 const QString& deviceId, const QString& assetId);
    QCoro::Task<std::optional<QList<LibraryResource>>> movableItemRows(QString deviceId, QString assetId);
};

}  // namespace tl
