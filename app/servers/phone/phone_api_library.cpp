// The phone server's library routes: the change feed, the library's phones, user albums and the phone's
// mutations, the items pushed to the phone, and library files by content.

#include "app/core/app_log.h"
#include "app/core/utilities.h"
#include "app/database/store/library_store.h"
#include "app/database/store/library_store_listings.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_uploads.h"
#include "app/library_session/library_session.h"
#include "app/model/item_id_token.h"
#include "app/servers/blobs/library_blob.h"
#include "app/servers/phone/phone_api.h"
#include "app/servers/phone_library/library_answers.h"

#include <QStringList>

#include <algorithm>

namespace tl {
namespace {

const QString kLibrary = QStringLiteral("library");

}  // namespace

// Needs phone to hold a value, since its id goes into the lookup unchecked. The query is parsed
// before the library is asked for, so a malformed since or limit raises its FormatError first.
QCoro::Task<std::optional<Json>> PhoneApi::syncChanges(HttpRequest& request, std::optional<PairedPhone> phone) {
    const ChangesQuery query = parseChangesQuery(request);
    // This shared pointer lives in the coroutine's frame, so the store stays alive while the read
    // below is suspended.
    const std::shared_ptr<LibraryStore> store = requireLibrary();
    QCoro::Task<ChangesPage> reading = store->lookups().changesSince(query.since, query.limit, phone->deviceId);
    const ChangesPage page = co_await std::move(reading);
    co_return page.toJson();
}

// Merges two sources into one list with each device once: first the library's folders in order of
// device id, then the paired phones that have no folder. With folders for A and B and paired
// phones B and C, the answer is A under its folder's name, B under its display name, then C.
QCoro::Task<std::optional<Json>> PhoneApi::listDevices(HttpRequest&, std::optional<PairedPhone>) {
    // The library's phones are listed only while one is open; the paired phones always.
    QMap<QString, QString> folders;
    // The hook may be unset, the session null or its store null. Each of these leaves folders
    // empty, and the answer then holds just the paired phones.
    const std::shared_ptr<LibrarySession> session = hooks_.library ? hooks_.library() : nullptr;
    if (const std::shared_ptr<LibraryStore> store = session ? session->store() : nullptr) {
        QCoro::Task<QMap<QString, QString>> reading = store->listings().deviceFolders();
        folders = co_await std::move(reading);
    }
    QCoro::Task<QList<PairedPhone>> listing = repository().all();
    const QList<PairedPhone> phones = co_await std::move(listing);
    // Gives an iterator into phones, or its end when the device is not paired. The list is const,
    // so the iterators stay valid through the loop below.
    const auto pairedPhone = [&phones](const QString& deviceId) {
        return std::find_if(phones.begin(), phones.end(),
                            [&deviceId](const PairedPhone& phone) { return phone.deviceId == deviceId; });
    };
    Json devices = Json::array();
    for (auto folder = folders.cbegin(); folder != folders.cend(); ++folder) {
        const auto paired = pairedPhone(folder.key());
        devices.push_back(Json{{"device_id", toStd(folder.key())},
                               {"name", toStd(paired != phones.end() ? paired->displayName() : folder.value())}});
    }
    // Phones with a folder were added by the loop above, so skipping them here keeps a device from
    // appearing twice.
    for (const PairedPhone& phone : phones)
        if (!folders.contains(phone.deviceId))
            devices.push_back(Json{{"device_id", toStd(phone.deviceId)}, {"name", toStd(phone.displayName())}});
    co_return Json{{"devices", std::move(devices)}};
}

// Sorts the batch into one of two kinds and hands it whole to the matching method.
QCoro::Task<std::optional<Json>> PhoneApi::applyMutations(HttpRequest& request, std::optional<PairedPhone> phone) {
    QCoro::Task<Json> reading = router_.readJsonBody(request);
    const Json body = co_await std::move(reading);
    MutationBatch batch = MutationBatch::fromJson(body);
    // Taken before the batch is moved away below. It throws for a mixed or unknown batch, so a
    // refused batch has had none of its operations applied.
    const MutationKind kind = mutationKindOf(batch);
    QCoro::Task<Json> applying = kind == MutationKind::albums ? applyAlbumBatch(std::move(batch), phone->displayName())
                                                              : applyTrashBatch(std::move(batch), phone->displayName());
    co_return co_await std::move(applying);
}

// Passes all operations to the hook in one call and turns its results into the answer as they
// come. The batch is taken by value so that it lives in this coroutine's frame, where the log
// still reads it after the wait.
QCoro::Task<Json> PhoneApi::applyAlbumBatch(MutationBatch batch, QString device) {
    QCoro::Task<QList<AlbumMutationResult>> applying = hooks_.albumMutations(batch.ops);
    const QList<AlbumMutationResult> results = co_await std::move(applying);
    QStringList names;
    for (const MutationOp& op : batch.ops) names << op.op;
    AppLog::info(kLibrary, QStringLiteral("albums edited by phone"),
                 {{QStringLiteral("device"), device},
                  {QStringLiteral("mutation"), shortId(batch.mutationId)},
                  {QStringLiteral("ops"), names.join(QLatin1Char(','))},
                  {QStringLiteral("items"), batch.itemCount()},
                  {QStringLiteral("notFound"), results.count(AlbumMutationResult::notFound)}});
    co_return mutationResultsJson(results);
}

// Looks up every target first and then trashes the found ones with a single call, so a lookup that
// throws leaves nothing trashed. With three operations whose second target is unknown, the results
// are ok, not found, ok, and the log counts 2 items and 1 not found. A target named twice is
// looked up twice before anything moves, so both get the same treatment and its id is in found
// twice.
QCoro::Task<Json> PhoneApi::applyTrashBatch(MutationBatch batch, QString device) {
    const std::shared_ptr<LibraryStore> store = requireLibrary();
    QList<AlbumMutationResult> results;
    QList<ItemId> found;
    for (const MutationOp& op : batch.ops) {
        // An item the phone may not see (private), that the library lacks or that has no file left is not found.
        std::optional<ApiItem> item;
        // A target that does not decode skips the lookup and leaves item empty, which counts as
        // not found rather than failing the batch.
        if (const std::optional<ItemId> id = decodeItemId(op.target)) {
            QCoro::Task<std::optional<ApiItem>> looking = store->lookups().itemDetail(id->deviceId, id->assetId);
            item = co_await std::move(looking);
            if (item) found.append(*id);
        }
        // One result is added per operation, in order, because the answer carries no ids and the
        // phone can match results by position alone.
        results.append(item ? AlbumMutationResult::ok : AlbumMutationResult::notFound);
    }
    // When nothing was found the hook is not called, but the phone still gets its list of results.
    if (!found.isEmpty()) {
        QCoro::Task<void> trashing = hooks_.trash(found);
        co_await std::move(trashing);
    }
    AppLog::info(kLibrary, QStringLiteral("trashed by phone"),
                 {{QStringLiteral("device"), device},
                  {QStringLiteral("mutation"), shortId(batch.mutationId)},
                  {QStringLiteral("ops"), batch.ops.size()},
                  {QStringLiteral("items"), found.size()},
                  {QStringLiteral("notFound"), batch.ops.size() - found.size()}});
    co_return mutationResultsJson(results);
}

// A missing or non-integer since reaches the store as no value instead of an error. The snapshot
// then holds either the albums or just the version, and albumsJson tells the two apart.
QCoro::Task<std::optional<Json>> PhoneApi::albums(HttpRequest& request, std::optional<PairedPhone>) {
    const std::shared_ptr<LibraryStore> store = requireLibrary();
    QCoro::Task<AlbumsSnapshot> reading = store->listings().albumsSince(parseAlbumsSince(request));
    const AlbumsSnapshot snapshot = co_await std::move(reading);
    co_return albumsJson(snapshot);
}

QCoro::Task<std::optional<Json>> PhoneApi::pendingPushes(HttpRequest&, std::optional<PairedPhone> phone) {
    const std::shared_ptr<LibraryStore> store = requireLibrary();
    QCoro::Task<QList<ItemId>> reading = store->uploads().pushesFor(phone->deviceId);
    const QList<ItemId> items = co_await std::move(reading);
    co_return pushQueueJson(items);
}

// Cuts the item's token out of the path, so "/v1/pushes/abc" gives "abc", and refuses one that
// does not decode before asking for the library. The number removePush returns is not looked at,
// so dropping an item that is no longer queued is answered like the first time.
QCoro::Task<std::optional<Json>> PhoneApi::dropPush(HttpRequest& request, std::optional<PairedPhone> phone) {
    // The path arrives percent-decoded, a "+" kept as it is.
    const std::optional<ItemId> item = decodeItemId(request.path().mid(QStringLiteral("/v1/pushes/").size()));
    if (!item) throw PhoneApiException(404, QStringLiteral("not_found"), QStringLiteral("No such item"), false);
    const std::shared_ptr<LibraryStore> store = requireLibrary();
    QCoro::Task<int> removing = store->uploads().removePush(phone->deviceId, *item);
    co_await std::move(removing);
    AppLog::info(kLibrary, QStringLiteral("push dropped by phone"), {{QStringLiteral("device"), phone->displayName()}});
    co_return Json::object();
}

QCoro::Task<std::optional<Json>> PhoneApi::serveBlob(HttpRequest& request, std::optional<PairedPhone> phone) {
    const std::shared_ptr<LibraryStore> store = requireLibrary();
    // Files that only private items hold need the phone's private-space token.
    BlobOptions options;
    // A false here does not refuse the request. It is passed on as an option, and serveLibraryBlob
    // works with it for the file asked for.
    options.privateAllowed = privateTokenValid(request, *phone);
    QCoro::Task<void> serving =
        serveLibraryBlob(request, store, request.path().mid(QStringLiteral("/v1/blobs/").size()), options);
    co_await std::move(serving);
    // There is no Json to hand back: serveLibraryBlob was given the request itself and returns
    // nothing to build a body from.
    co_return std::nullopt;
}

}  // namespace tl
