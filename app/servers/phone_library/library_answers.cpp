/*
 * Translates between the phone's HTTP requests and the library's types. The parse functions turn
 * query text into bounded numbers, and the Json functions turn store results into answers. A
 * mutation batch is classified as a whole before a caller applies it, and its results are written
 * afterwards in the order given. Nothing here touches the store or keeps state between calls that
 * changes.
 */
#include "app/servers/phone_library/library_answers.h"

#include "app/core/format_error.h"
#include "app/model/item_id_token.h"
#include "app/servers/http/api_error.h"

#include <QRegularExpression>

#include <algorithm>

namespace tl {

ChangesQuery parseChangesQuery(const HttpRequest& request) {
    // A minus sign is no digit, so a negative number fails like any other text.
    const QString what = QStringLiteral("since and limit");
    const QString since = request.queryValue(u"since").value_or(QStringLiteral("0"));
    const QString limit = request.queryValue(u"limit").value_or(QStringLiteral("500"));
    ChangesQuery query;
    // The bound of INT64_MAX makes the conversion to a signed number lossless.
    query.since = qint64(parseRequestInteger(since, what, quint64(INT64_MAX)));
    const quint64 pageSize = parseRequestInteger(limit, what, quint64(INT64_MAX));
    if (pageSize < 1) throw FormatError(what);
    // Capped while still 64 bits wide, because a huge limit would not fit an int: 5000 becomes
    // 1000.
    query.limit = int(std::min<quint64>(pageSize, ChangesQuery::kMaxLimit));
    return query;
}

std::optional<qint64> parseAlbumsSince(const HttpRequest& request) {
    // Anchored to the whole text, so "12a" and an empty string give no value.
    static const QRegularExpression integer(QRegularExpression::anchoredPattern(QStringLiteral("(-?)([0-9]+)")));
    const QRegularExpressionMatch match = integer.match(request.queryValue(u"since").value_or(QString()));
    if (!match.hasMatch()) return std::nullopt;
    const bool negative = match.capturedLength(1) > 0;
    // The most negative number has one more than the most positive.
    const quint64 magnitude =
        parseRequestInteger(match.capturedView(2), QStringLiteral("since"), quint64(INT64_MAX) + (negative ? 1 : 0));
    // The unsigned subtraction wraps: 5 becomes 2^64 - 5, which converts to -5, and 2^63 gives the
    // most negative number.
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

Json albumsJson(const AlbumsSnapshot& snapshot) {
    Json json{{"version", snapshot.version}};
    if (!snapshot.albums) {
        json["unchanged"] = true;
        return json;
    }
    Json albums = Json::array();
    for (const UserAlbumListing& album : *snapshot.albums) {
        Json entry{{"album_id", toStd(album.albumId)},
                   {"title", toStd(album.title)},
                   {"created_at", toStd(album.createdAt.toUtc().toIso8601())}};
        // Borrows the push queue's token list so that both answers encode items alike.
        entry["items"] = pushQueueJson(album.members)["items"];
        albums.push_back(std::move(entry));
    }
    json["albums"] = std::move(albums);
    return json;
}

Json pushQueueJson(const QList<ItemId>& items) {
    Json tokens = Json::array();
    for (const ItemId& item : items) tokens.push_back(toStd(encodeItemId(item)));
    return Json{{"items", std::move(tokens)}};
}

MutationKind mutationKindOf(const MutationBatch& batch) {
    const bool anyAlbum =
        std::any_of(batch.ops.begin(), batch.ops.end(), [](const MutationOp& op) { return isAlbumOperation(op.op); });
    // One album operation makes albums the expected kind, so a "trash" beside it is refused. An
    // empty batch passes and counts as trash.
    const bool allOfKind = std::all_of(batch.ops.begin(), batch.ops.end(), [anyAlbum](const MutationOp& op) {
        return anyAlbum ? isAlbumOperation(op.op) : op.op == QLatin1String("trash");
    });
    if (!allOfKind)
        throw PhoneApiException(400, QStringLiteral("bad_request"), QStringLiteral("Unsupported op"), false);
    return anyAlbum ? MutationKind::albums : MutationKind::trash;
}

// Keeps the order of results, since the entries carry no id.
Json mutationResultsJson(const QList<AlbumMutationResult>& results) {
    Json list = Json::array();
    for (const AlbumMutationResult result : results) list.push_back(Json{{"status", toStd(name(result))}});
    return Json{{"results", std::move(list)}};
}

}  // namespace tl
