#pragma once

#include "app/core/json.h"
#include "app/database/item_id.h"
#include "app/database/store/album_mutation.h"
#include "app/database/store/library_listings.h"
#include "app/servers/http/http_request.h"
#include "app/servers/phone_library/mutation_batch.h"

#include <QList>
#include <QString>

#include <optional>

namespace tl {

// The page of the change feed a phone asks for.
struct ChangesQuery {
    // The most items a page holds; a larger limit asks for this many.
    static constexpr int kMaxLimit = 1000;

    qint64 since = 0;
    int limit = 500;

    bool operator==(const ChangesQuery&) const = default;
};

// The query parameters "since" (default 0) and "limit" (default 500, at most kMaxLimit): a since that is no
// integer or is negative, a limit that is no integer or is below 1, or a number beyond 64 bits is the
// FormatError "since and limit".
ChangesQuery parseChangesQuery(const HttpRequest& request);

// The query parameter "since" of GET /v1/albums: none when absent or no integer; a number beyond 64 bits is
// the FormatError "since".
std::optional<qint64> parseAlbumsSince(const HttpRequest& request);

// {"version", "unchanged": true} when the phone's albums are current, else {"version", "albums"}: each album's
// "album_id", "title", "created_at" (UTC) and "items" (item id tokens).
Json albumsJson(const AlbumsSnapshot& snapshot);

// {"items": the item id tokens}.
Json pushQueueJson(const QList<ItemId>& items);

// What a phone's batch of mutations does.
enum class MutationKind { albums, trash };

// Album operations only, or moves to the recently-deleted area ("trash") only; anything else, a mix included,
// is refused with 400 "Unsupported op".
MutationKind mutationKindOf(const MutationBatch& batch);

// {"results": [{"status": "ok" or "not_found"}, ...]}.
Json mutationResultsJson(const QList<AlbumMutationResult>& results);

}  // namespace tl
