#pragma once

#include "app/core/date_time.h"
#include "app/core/json.h"
#include "app/core/time_source.h"
#include "app/core/view_model/broadcast_stream.h"
#include "app/core/view_model/ordered_map.h"
#include "app/library_ops/private_space_service.h"
#include "app/database/item_id.h"
#include "app/database/store/album_mutation.h"
#include "app/servers/http/api_router.h"
#include "app/servers/http/http_server.h"
#include "app/servers/identity/desktop_identity.h"
#include "app/library/thumbnail_cache.h"
#include "app/servers/phone/paired_device_repository.h"
#include "app/servers/phone/pairing.h"
#include "app/servers/phone_library/mutation_batch.h"
#include "app/servers/transfers/transfer_board.h"
#include "app/servers/uploads/incoming_uploads.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tl {

class LibrarySession;
class LibraryStore;

// What the server host gives the phone server.
struct PhoneApiHooks {
    DesktopIdentityHolder identity;
    // The desktop's current name, asked at each use.
    std::function<QString()> desktopName;
    QPointer<PairedDeviceRepository> repository;
    // None when the version is unknown; then GET /v1/info leaves it out.
    std::optional<QString> appVersion;
    // Asks the desktop user to allow a pairing; gives the future of the yes/no answer.
    std::function<QFuture<bool>(const PairingApproval&)> requestApproval;
    // The open library's session, or null while none is ready; asked at each use.
    std::function<std::shared_ptr<LibrarySession>()> library;
    // The previews of library items; null, every preview is answered "No preview".
    std::shared_ptr<ThumbnailCache> previews;
    // Applies a phone's album operations to the open library, one result per operation (every one `not_found`
    // while no library is ready).
    std::function<QCoro::Task<QList<AlbumMutationResult>>(QList<MutationOp>)> albumMutations;
    // Moves items of the open library to the recently-deleted area.
    std::function<QCoro::Task<void>(QList<ItemId>)> trash;
    // The clock of pairings and phones, the wait for the desktop user's answer and the connections' idle times.
    std::shared_ptr<TimeSource> time = systemTime();
    // The private space, looked up at each use; without a service the library counts as offline.
    PrivateApi privateSpace{[] { return static_cast<PrivateSpaceService*>(nullptr); }};
    // The free space of the library's disk, which every chunk of an upload must leave its reserve of.
    IncomingUploads::FreeBytesProbe freeBytes = &freeDiskBytes;
};

// The answer to a private-space error code from the service.
PhoneApiException privateErrorFor(const QString& code);

class PhoneApi;

// Who may call a route: anyone on the local network, or a paired phone with its bearer token.
enum class PhoneAccess { anyone, pairedPhone };

// One route of the phone server. A route for paired phones authenticates the token before its handler runs,
// and the handler gets the calling phone.
struct PhoneRoute {
    using Handler = QCoro::Task<std::optional<Json>> (PhoneApi::*)(HttpRequest& request,
                                                                   std::optional<PairedPhone> phone);
    QString method;
    QString path;
    ApiRoute::Match match = ApiRoute::Match::exact;
    PhoneAccess access = PhoneAccess::pairedPhone;
    Handler handler = nullptr;
};

// The phone server: HTTPS with the desktop's certificate under "/v1/", its routes, the bearer-token check and
// pairing. Made by the server host, which keeps it while the phone server runs. Requests being served keep it
// alive until they end.
class PhoneApi : public std::enable_shared_from_this<PhoneApi> {
public:
    static std::shared_ptr<PhoneApi> create(PhoneApiHooks hooks);
    ~PhoneApi();
    PhoneApi(const PhoneApi&) = delete;
    PhoneApi& operator=(const PhoneApi&) = delete;

    // The routes in the order the router tries them.
    static const std::vector<PhoneRoute>& routes();

    // Listens on `preferredPort`, or on a port the system picks when that one cannot be bound; gives the port.
    // Errors other than those of binding reach the caller.
    quint16 listen(quint16 preferredPort);
    // Closes the server; open connections are dropped.
    void close();
    bool isListening() const { return server_ != nullptr; }

    // The router: the local-network rule, dispatch, and the error answers.
    QCoro::Task<void> handle(std::shared_ptr<HttpRequest> request);
    // The phone whose device token the request carries as "Bearer <token>"; else 401 "Missing token" or
    // "Unknown or revoked token".
    QCoro::Task<PairedPhone> authenticate(const HttpRequest& request);
    // The open library's session, or 503 `library_offline` when none is open.
    std::shared_ptr<LibrarySession> requireSession() const;
    // The open library's store for one request, or 503 `library_offline` when none is open.
    std::shared_ptr<LibraryStore> requireLibrary() const;
    // The upload area of the open library's session (503 `library_offline` when none is open): its transfer
    // updates are forwarded to `transferUpdates` and its sweep is started when the area is new.
    std::shared_ptr<IncomingUploads> incomingUploads();
    DesktopInfo desktopInfo() const;
    // Whether the request's "x-private-token" header holds a private-space token valid for this phone.
    bool privateTokenValid(const HttpRequest& request, const PairedPhone& phone);

    // The progress of incoming files, for the server host.
    BroadcastStream<TransferUpdate>& transferUpdates() { return transferUpdates_; }

    // The code of the pairing QR code shown now; none while no QR code is shown or after it was used up.
    const std::optional<PairingCode>& pairingCode() const { return pairingCode_; }
    void setPairingCode(std::optional<PairingCode> code) { pairingCode_ = std::move(code); }
    // The pairings started and not yet confirmed, oldest first, by pairing id.
    const OrderedMap<QString, PendingPairing>& pendingPairings() const { return pendingPairings_; }

private:
    explicit PhoneApi(PhoneApiHooks hooks);

    std::vector<ApiRoute> apiRoutes();
    static QCoro::Task<void> serve(std::weak_ptr<PhoneApi> api, std::shared_ptr<HttpRequest> request);
    QCoro::Task<std::optional<Json>> call(const PhoneRoute& route, HttpRequest& request);
    PairedDeviceRepository& repository() const;

    // GET /v1/info.
    QCoro::Task<std::optional<Json>> info(HttpRequest& request, std::optional<PairedPhone> phone);
    // Pairing and the calling phone's own record.
    QCoro::Task<std::optional<Json>> startPairing(HttpRequest& request, std::optional<PairedPhone> phone);
    QCoro::Task<std::optional<Json>> confirmPairing(HttpRequest& request, std::optional<PairedPhone> phone);
    QCoro::Task<std::optional<Json>> me(HttpRequest& request, std::optional<PairedPhone> phone);
    QCoro::Task<std::optional<Json>> renameMe(HttpRequest& request, std::optional<PairedPhone> phone);
    QCoro::Task<std::optional<Json>> unpairMe(HttpRequest& request, std::optional<PairedPhone> phone);
    // The backup plan, the chunks and the commits of uploads.
    QCoro::Task<std::optional<Json>> uploads(HttpRequest& request, std::optional<PairedPhone> phone);
    // The preview of one library item, and the phone's report that it saved one.
    QCoro::Task<std::optional<Json>> itemRoute(HttpRequest& request, std::optional<PairedPhone> phone);
    // The private space.
    QCoro::Task<std::optional<Json>> privateStatus(HttpRequest& request, std::optional<PairedPhone> phone);
    QCoro::Task<std::optional<Json>> privateSetUp(HttpRequest& request, std::optional<PairedPhone> phone);
    QCoro::Task<std::optional<Json>> privateUnlock(HttpRequest& request, std::optional<PairedPhone> phone);
    QCoro::Task<std::optional<Json>> privateItems(HttpRequest& request, std::optional<PairedPhone> phone);
    QCoro::Task<std::optional<Json>> privateLogout(HttpRequest& request, std::optional<PairedPhone> phone);
    QCoro::Task<std::optional<Json>> privatePassword(HttpRequest& request, std::optional<PairedPhone> phone);
    QCoro::Task<std::optional<Json>> privateDisable(HttpRequest& request, std::optional<PairedPhone> phone);
    QCoro::Task<std::optional<Json>> privateRequests(HttpRequest& request, std::optional<PairedPhone> phone);
    QCoro::Task<std::optional<Json>> privateRequestAction(HttpRequest& request, std::optional<PairedPhone> phone);
    // The "password" text of the request's JSON body.
    QCoro::Task<QString> readPassword(HttpRequest& request);
    // The library as a phone mirrors it: the change feed, the library's phones, user albums and the phone's
    // mutations of them and of the recently-deleted area, the items pushed to the phone, and files by content.
    QCoro::Task<std::optional<Json>> syncChanges(HttpRequest& request, std::optional<PairedPhone> phone);
    QCoro::Task<std::optional<Json>> listDevices(HttpRequest& request, std::optional<PairedPhone> phone);
    QCoro::Task<std::optional<Json>> applyMutations(HttpRequest& request, std::optional<PairedPhone> phone);
    QCoro::Task<std::optional<Json>> albums(HttpRequest& request, std::optional<PairedPhone> phone);
    QCoro::Task<std::optional<Json>> pendingPushes(HttpRequest& request, std::optional<PairedPhone> phone);
    QCoro::Task<std::optional<Json>> dropPush(HttpRequest& request, std::optional<PairedPhone> phone);
    QCoro::Task<std::optional<Json>> serveBlob(HttpRequest& request, std::optional<PairedPhone> phone);
    // The two kinds of mutation batches.
    QCoro::Task<Json> applyAlbumBatch(MutationBatch batch, QString device);
    QCoro::Task<Json> applyTrashBatch(MutationBatch batch, QString device);

    // Counts a wrong code against the current one, which goes at its fifth.
    void countCodeFailure();
    // The desktop user's answer; none when nobody answered in time.
    QCoro::Task<std::optional<bool>> waitForApproval(PairingApproval approval);

    PhoneApiHooks hooks_;
    ApiRouter router_;
    std::unique_ptr<HttpServer> server_;
    BroadcastStream<TransferUpdate> transferUpdates_;
    // The area whose updates are forwarded.
    std::weak_ptr<IncomingUploads> forwardedArea_;
    StreamSubscription uploadUpdates_;
    std::optional<PairingCode> pairingCode_;
    OrderedMap<QString, PendingPairing> pendingPairings_;
};

}  // namespace tl
