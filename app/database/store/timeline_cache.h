#pragma once

#include "app/database/item_id.h"
#include "app/database/store/store_context.h"
#include "app/model/web_item.h"
#include "engine/threads/thread_affinity.h"

#include <QHash>
#include <QList>
#include <QtGlobal>

#include <map>
#include <optional>
#include <utility>

namespace tl {

// The timeline that StoreListings::timelineRows last built, kept by the store's context, and the stamp of
// the rows it shows. Only the database's worker touches it (StoreContext::timelineCache checks that): the
// first thread that asks for it is the only one that may.
struct StoreContext::TimelineCache {
    ThreadAffinity worker{"TimelineCache", ThreadAffinity::Binding::firstUse};

    // Where an item sorts: minus the capture time of its first row, then that row's rowid.
    using Key = std::pair<qint64, qint64>;
    std::optional<std::pair<qint64, qint64>> stamp;
    std::map<Key, WebItem> byKey;
    QHash<ItemId, Key> keyOf;
    // byKey's items in order.
    QList<WebItem> items;
};

}  // namespace tl
