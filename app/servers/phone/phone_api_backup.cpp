// The phone server's backup routes: plans, chunks and commits of uploads, and the routes on single items.

#include "app/core/app_log.h"
#include "app/core/diagnostics/uncaught_error_hooks.h"
#include "app/core/utilities.h"
#include "app/database/store/library_store.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_uploads.h"
#include "app/library_session/library_session.h"
#include "app/model/item_id_token.h"
#include "app/servers/blobs/preview_response.h"
#include "app/servers/phone/phone_api.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QUrlQuery>

namespace tl {
namespace {

const QString kBackupRoutesComponent = QStringLiteral("server");

// Shared by the malformed-path, undecodable-id and missing-item cases, so the phone gets the same
// answer for all three.
PhoneApiException noSuchItemRefusal() {
    return PhoneApiException(404, QStringLiteral("not_found"), QStringLiteral("No such item"), false);
}

// Runs detached, so it takes the area as a shared pointer by value: the coroutine's frame keeps
// the area alive until the sweep ends. Nobody awaits the outcome, which is why every exception is
// handled here.
QCoro::Task<void> sweepWithoutWaiting(std::shared_ptr<IncomingUploads> uploads) {
    try {
        QCoro::Task<void> sweeping = uploads->sweep();
        co_await std::move(sweeping);
    } catch (const PhoneApiException&) {
        // The library was closed before the sweep's turn.
    } catch (...) {
        AppLog::warning(kBackupRoutesComponent, QStringLiteral("sweep failed"), {},
                        errorText(std::current_exception()));
    }
}

// A request integer in decimal digits with an optional minus sign; none otherwise.
std::optional<qint64> integerOf(const QString& text) {
    // Text that does not fit 64 bits fails like text that is no number: "9223372036854775808", one
    // past the maximum, gives none.
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

}  // namespace

// Finds the area anew on each call, since another library may have been opened since the last one.
// The forwarding and the sweep are set up just once for as long as the area stays the same.
std::shared_ptr<IncomingUploads> PhoneApi::incomingUploads() {
    const std::shared_ptr<IncomingUploads> area = IncomingUploads::of(requireSession(), hooks_.freeBytes);
    if (!area) throw libraryOfflineRefusal();
    // The remembered area is a weak pointer, so it does not keep a closed library's area alive.
    // Once that area is gone `lock` gives null, which never equals the non-null `area`, so a new
    // one is recognised even at the same address.
    if (forwardedArea_.lock() == area) return area;
    // The old subscription goes first, so that updates of the previous area no longer mix with
    // those of the new one.
    uploadUpdates_.cancel();
    forwardedArea_ = area;
    uploadUpdates_ = area->updates().listen([weak = weak_from_this()](const TransferUpdate& update) {
        if (const std::shared_ptr<PhoneApi> api = weak.lock()) api->transferUpdates_.add(update);
    });
    // Detached, so the request that first touches the area does not wait for the sweep to finish.
    runDetached(sweepWithoutWaiting(area));
    return area;
}

QCoro::Task<std::optional<Json>> PhoneApi::uploads(HttpRequest& request, std::optional<PairedPhone> phone) {
    const std::shared_ptr<PhoneApi> self = shared_from_this();
    // Resolved before the path is examined, so while no library is open even an unknown upload
    // path gets the offline refusal.
    const std::shared_ptr<IncomingUploads> area = incomingUploads();
    const QString method = request.method();
    if (request.path() == QLatin1String("/v1/backup/plan")) {
        if (method != QLatin1String("POST")) throw noSuchEndpointRefusal();
        QCoro::Task<Json> reading = router_.readJsonBody(request);
        const Json body = co_await std::move(reading);
        const BackupPlanRequest planRequest = BackupPlanRequest::fromJson(body);
        QElapsedTimer stopwatch;
        // Started after the body has been read, so the logged time covers the planning and not the
        // phone's sending speed.
        stopwatch.start();
        QCoro::Task<BackupPlan> planning = area->plan(phone->deviceId, phone->model, planRequest);
        const BackupPlan plan = co_await std::move(planning);
        const auto needed = std::count_if(plan.assets.cbegin(), plan.assets.cend(),
                                          [](const PlannedAsset& asset) { return asset.needsUpload(); });
        AppLog::info(kBackupRoutesComponent, QStringLiteral("backup plan"),
                     {{QStringLiteral("device"), phone->displayName()},
                      {QStringLiteral("assets"), int(plan.assets.size())},
                      {QStringLiteral("needed"), int(needed)},
                      {QStringLiteral("ms"), stopwatch.elapsed()}});
        co_return plan.toJson();
    }

    // "/v1/uploads/ab12" gives the id "ab12" and no commit; "/v1/uploads/ab12/commit" gives the
    // same id with the second group set. Only letters and digits are accepted, so an id with a
    // slash or a dot never reaches the area.
    static const QRegularExpression kUploadPath(
        QRegularExpression::anchoredPattern(QStringLiteral("/v1/uploads/([A-Za-z0-9]{1,64})(/commit)?")));
    const QRegularExpressionMatch match = kUploadPath.match(request.path());
    if (!match.hasMatch()) throw noSuchEndpointRefusal();
    const QString uploadId = match.captured(1);
    // The length is 0 when the optional group took no part in the match.
    const bool commit = match.capturedLength(2) > 0;
    // Tells the phone from which offset to continue an upload.
    if (method == QLatin1String("GET") && !commit) {
        QCoro::Task<qint64> asking = area->resumeOffset(phone->deviceId, uploadId);
        const qint64 offset = co_await std::move(asking);
        co_return Json{{"offset", offset}};
    }
    if (method == QLatin1String("PUT") && !commit) {
        const std::optional<qint64> offset =
            integerOf(QUrlQuery(QString::fromUtf8(request.query())).queryItemValue(QStringLiteral("offset")));
        const std::optional<QByteArray> lengthField = request.header("content-length");
        const std::optional<qint64> length =
            lengthField ? integerOf(QString::fromLatin1(*lengthField)) : std::optional<qint64>();
        // A body sent without a Content-Length header is refused here, before any of it is read.
        if (!offset || !length || *length < 0)
            throw PhoneApiException(400, QStringLiteral("bad_request"), QStringLiteral("offset and length required"),
                                    false);
        // Must come before the reader is used, so that the limit already holds for the first
        // piece.
        request.setBodyLimit(std::uint64_t(IncomingUploads::kMaxChunkBytes));
        // The area pulls the body piece by piece, so this route does not gather the chunk in
        // memory. The reader refers to `request`, which must stay valid until `writeChunk` has
        // finished.
        IncomingUploads::BodyReader body = [&request] { return request.readBodyPiece(); };
        QCoro::Task<qint64> writing =
            area->writeChunk(phone->deviceId, phone->displayName(), uploadId, *offset, *length, std::move(body));
        const qint64 next = co_await std::move(writing);
        co_return Json{{"offset", next}};
    }
    if (method == QLatin1String("POST") && commit) {
        QCoro::Task<Json> reading = router_.readJsonBody(request);
        const Json body = co_await std::move(reading);
        const CommitRequest commitRequest = CommitRequest::fromJson(body);
        QCoro::Task<QString> committing =
            area->commit(phone->deviceId, phone->displayName(), phone->model, uploadId, commitRequest);
        const QString path = co_await std::move(committing);
        co_return Json{{"path", toStd(path)}};
    }
    // Reached by a well-formed path with an unsupported method, such as POST without "/commit" or
    // GET with it.
    throw noSuchEndpointRefusal();
}

QCoro::Task<std::optional<Json>> PhoneApi::itemRoute(HttpRequest& request, std::optional<PairedPhone> phone) {
    const std::shared_ptr<PhoneApi> self = shared_from_this();
    static const QRegularExpression kItemPath(
        QRegularExpression::anchoredPattern(QStringLiteral("/v1/items/([A-Za-z0-9_-]{1,1024})/(thumb|origins)")));
    const QRegularExpressionMatch match = kItemPath.match(request.path());
    // Decoding is tried only on a matching path. An unknown ending such as "/v1/items/abc/info"
    // therefore counts as a missing item, not as a missing endpoint, and does so before the
    // library is needed.
    const std::optional<ItemId> item = match.hasMatch() ? decodeItemId(match.captured(1)) : std::nullopt;
    if (!item) throw noSuchItemRefusal();
    const std::shared_ptr<LibraryStore> store = requireLibrary();
    // The pattern allows two endings, so anything that is not "thumb" is "origins".
    const bool thumb = match.captured(2) == QLatin1String("thumb");

    if (request.method() == QLatin1String("GET") && thumb) {
        // Private items only for a phone that unlocked the private space.
        QCoro::Task<void> serving = servePreview(request, *store, item->deviceId, item->assetId,
                                                 hooks_.previews.get(), privateTokenValid(request, *phone));
        co_await std::move(serving);
        // `servePreview` was given the request to answer, so there is no JSON to return.
        co_return std::nullopt;
    }

    if (request.method() == QLatin1String("POST") && !thumb) {
        QCoro::Task<Json> reading = router_.readJsonBody(request);
        const Json body = co_await std::move(reading);
        const OriginReport report = OriginReport::fromJson(body);
        QCoro::Task<std::optional<ApiItem>> loading = store->lookups().itemDetail(item->deviceId, item->assetId);
        const std::optional<ApiItem> detail = co_await std::move(loading);
        // The detail is loaded only to make sure the item exists before an origin is recorded for
        // it.
        if (!detail) throw noSuchItemRefusal();
        QStringList sizes;
        for (const qint64 size : report.sizes) sizes << QString::number(size);
        // The phone's device id and its own asset id name the copy on the phone, while `*item`
        // names the library's item; the two pairs must not be swapped. Awaiting the write before
        // answering lets a failure reach the phone in place of the empty object.
        QCoro::Task<void> recording = store->uploads().recordOrigin(phone->deviceId, report.assetId, *item, sizes);
        co_await std::move(recording);
        AppLog::info(QStringLiteral("library"), QStringLiteral("saved to phone"),
                     {{QStringLiteral("device"), phone->displayName()},
                      {QStringLiteral("item"), shortId(item->assetId)},
                      {QStringLiteral("asset"), shortId(report.assetId)},
                      {QStringLiteral("converted"), int(report.sizes.size())}});
        co_return Json::object();
    }
    // GET on "origins" and POST on "thumb" end here.
    throw noSuchEndpointRefusal();
}

}  // namespace tl
