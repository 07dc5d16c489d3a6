/*
 * Brings up the phone server step by step and joins it to the rest of the program.
 * startPhoneServer() loads the identity and name, builds the phone API with hooks that call back
 * into this host, listens, then announces the service. Transfer updates from the API go to the
 * board and reach the screens in timed batches, while pairing requests wait in a queue until the
 * user answers or the pairing ends. `phoneApi_` is set only once the server listens, so it tells
 * whether there is a server to use. Work that resumes after a wait first checks that the host
 * still exists and is not disposed.
 */
#include "app/servers/host/server_host.h"

#include "app/core/app_log.h"
#include "app/core/diagnostics/uncaught_error_hooks.h"
#include "app/core/utilities.h"
#include "app/core/view_model/dependency_binding.h"
#include "app/library/library_host.h"
#include "app/platform/system_info.h"
#include "app/servers/discovery/avahi_mdns.h"
#include "app/servers/discovery/lan_addresses.h"
#include "app/servers/discovery/nearby_peer.h"
#include "app/servers/phone/paired_device_repository.h"
#include "engine/threads/thread_affinity.h"

#include <QCoro/QCoroFuture>
#include <QPointer>

#include <exception>

namespace tl {
namespace {

const QString kServer = QStringLiteral("server");
const QString kPairing = QStringLiteral("pairing");

// What the library's operations give once the host has stopped: nothing found, nothing done.
QCoro::Task<QList<AlbumMutationResult>> noAlbums(qsizetype operations) {
    // One result per operation, so the answer has the length of the request: three mutations give
    // three `notFound`.
    co_return QList<AlbumMutationResult>(operations, AlbumMutationResult::notFound);
}
QCoro::Task<void> nothingTrashed() { co_return; }

void complete(QPromise<bool>& answer, bool allow) {
    // A promise takes one answer; a later one is ignored.
    if (answer.future().isFinished()) return;
    answer.addResult(allow);
    answer.finish();
}

}  // namespace

QString name(ServerStatus status) {
    switch (status) {
        case ServerStatus::starting:
            return QStringLiteral("starting");
        case ServerStatus::running:
            return QStringLiteral("running");
        case ServerStatus::failed:
            return QStringLiteral("failed");
    }
    return {};
}

ServerHostPlatform ServerHostPlatform::standard() {
    // Static because the broadcaster keeps a reference to it: it must outlive this call and the
    // returned platform.
    static AvahiMdns mdns;
    ServerHostPlatform platform;
    platform.loadIdentity = loadDesktopIdentity;
    platform.computerName = []() -> QCoro::Task<QString> { co_return readComputerName(); };
    platform.lanAddresses = []() -> QCoro::Task<QStringList> { co_return listLanAddresses(); };
    platform.broadcaster = std::make_shared<ServiceBroadcaster>(mdns);
    platform.appVersion = readAppVersion;
    return platform;
}

const QString ServerHost::kServiceKey = QStringLiteral("server-host");

ViewModelSpec<ServerHost> ServerHost::spec(std::function<std::unique_ptr<ServerHost>()> builder) {
    return ViewModelSpec<ServerHost>(std::move(builder), kServiceKey);
}

ServerHost::ServerHost(ServerHostPlatform platform, std::unique_ptr<TransferKeepAwake> keepAwake)
    : platform_(std::move(platform)), keepAwake_(std::move(keepAwake)), transfers_(platform_.time) {}

ServerHost::~ServerHost() { TL_ASSERT_THREAD(this); }

std::optional<quint16> ServerHost::serverPort() const {
    // `port_` is 0 until the server listens, so the API pointer decides whether there is a port to
    // give.
    if (!phoneApi_) return std::nullopt;
    return port_;
}

PairedDeviceRepository* ServerHost::repository() { return dependencyBinding().read(PairedDeviceRepository::spec()); }

PrivateSpaceService* ServerHost::privateSpace() {
    return dependencyBinding().read(PrivateSpaceService::spec());
}

LibraryHost* ServerHost::libraryHost() { return dependencyBinding().read(LibraryHost::spec()); }

std::shared_ptr<LibrarySession> ServerHost::readyLibrary() {
    LibraryHost* host = libraryHost();
    return host->status() == LibraryStatus::ready ? host->session() : nullptr;
}

// The API is shared and can outlive the host, so the hooks test `live` on each call and fall back
// to an empty or "nothing done" answer. Identity and repository are taken once, here, which is why
// the identity must be loaded before this runs.
PhoneApiHooks ServerHost::phoneApiHooks(std::optional<QString> appVersion) {
    const QPointer<ServerHost> self(this);
    const auto live = [self] { return self && !self->isDisposed(); };
    PhoneApiHooks hooks;
    hooks.identity = identity_;
    hooks.desktopName = [self, live] { return live() ? self->desktopName_ : QString(); };
    hooks.repository = repository();
    hooks.appVersion = std::move(appVersion);
    hooks.requestApproval = [self, live](const PairingApproval& approval) {
        // A stopped host answers nothing: the pairing counts as declined.
        return live() ? self->requestApproval(approval) : QFuture<bool>();
    };
    hooks.library = [self, live] { return live() ? self->readyLibrary() : nullptr; };
    if (platform_.makeThumbnail) hooks.previews = std::make_shared<ThumbnailCache>(platform_.makeThumbnail);
    hooks.albumMutations = [self, live](QList<MutationOp> mutations) {
        // Only one branch is evaluated, so the size is never read from a list that was moved away.
        return live() ? self->libraryHost()->applyAlbumMutations(std::move(mutations)) : noAlbums(mutations.size());
    };
    hooks.trash = [self, live](QList<ItemId> items) {
        return live() ? self->libraryHost()->trashItems(std::move(items)) : nothingTrashed();
    };
    hooks.time = platform_.time;
    hooks.freeBytes = platform_.freeBytes;
    hooks.privateSpace = PrivateApi([self, live] { return live() ? self->privateSpace() : nullptr; });
    return hooks;
}

QCoro::Task<void> ServerHost::startPhoneServer() {
    TL_ASSERT_THREAD(this);
    if (startRequested_) co_return;
    // Never reset, so a second call does nothing, even after a failed start.
    startRequested_ = true;
    const QPointer<ServerHost> self(this);
    // Tests the pointer before using it; needed after each wait, as the host may have been
    // disposed or destroyed meanwhile.
    const auto gone = [&self] { return !self || self->isDisposed(); };
    std::exception_ptr failure;
    try {
        QCoro::Task<DesktopIdentityHolder> loading = platform_.loadIdentity();
        DesktopIdentityHolder identity = co_await std::move(loading);
        if (gone()) co_return;
        identity_ = std::move(identity);
        QCoro::Task<QString> naming = platform_.computerName();
        QString desktopName = co_await std::move(naming);
        if (gone()) co_return;
        desktopName_ = std::move(desktopName);

        std::shared_ptr<PhoneApi> api =
            PhoneApi::create(phoneApiHooks(platform_.appVersion ? platform_.appVersion() : std::nullopt));
        // Subscribed before the server listens, so that the first phone's updates are not missed.
        transferSubscription_ = api->transferUpdates().listen([self](const TransferUpdate& update) {
            if (self && !self->isDisposed()) self->onTransfer(update);
        });
        // Kept in the local `api` until listening succeeds. If listen() throws, `phoneApi_` stays
        // null and the handler below reports `failed`.
        port_ = api->listen(platform_.phonePort);
        phoneApi_ = std::move(api);

        QCoro::Task<QStringList> listing = platform_.lanAddresses();
        QStringList addresses = co_await std::move(listing);
        if (gone()) co_return;
        lanAddresses_ = std::move(addresses);
        // Set before the announcement, because a phone can already connect through the QR code
        // while the service is being announced.
        status_ = ServerStatus::running;
        AppLog::info(kServer, QStringLiteral("running"),
                     {{QStringLiteral("port"), port_}, {QStringLiteral("addresses"), lanAddresses_.join(QLatin1Char(' '))}});
        notifyListeners();

        // An own share of the broadcaster, so it can still be stopped below when the host is gone.
        const std::shared_ptr<ServiceBroadcaster> broadcaster = platform_.broadcaster;
        QCoro::Task<void> announcing =
            broadcaster->start(phoneService(desktopName_, port_, identity_->desktopId, identity_->fingerprint));
        co_await std::move(announcing);
        if (gone()) {
            // Disposed while the announcement started: its stop found nothing to stop yet.
            QCoro::Task<void> stopping = broadcaster->stop();
            co_await std::move(stopping);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A disposed host has no one to show the failure to.
    if (!failure || gone()) co_return;
    AppLog::error(kServer, QStringLiteral("start failed"), {}, tl::errorText(failure), stackTrace());
    if (phoneApi_) {
        // The server listens: what failed came after, and phones are served all the same.
        status_ = ServerStatus::running;
    } else {
        transferSubscription_.cancel();
        status_ = ServerStatus::failed;
    }
    // Set in both cases, so the text can accompany `running` too, for instance when only the
    // announcement failed.
    errorText_ = tl::errorText(failure);
    notifyListeners();
}

void ServerHost::onTransfer(const TransferUpdate& update) {
    TL_ASSERT_THREAD(this);
    keepAwake_->touch();
    if (update.state == TransferState::failed)
        AppLog::warning(QStringLiteral("transfer"), QStringLiteral("failed"),
                        {{QStringLiteral("device"), update.deviceName},
                         {QStringLiteral("file"), update.fileName},
                         {QStringLiteral("received"), update.received},
                         {QStringLiteral("total"), update.total}});
    transfers_.record(update);
    // Only a finished file changes the library's figures; the refresh runs on its own and does not
    // hold up the update.
    if (update.state == TransferState::done) runDetached(libraryHost()->refreshStats());
    // An update during a running batch joins it: updates at 0, 100 and 240 ms give one
    // notification, at 250 ms.
    if (!displayTimer_) startDisplayBatch();
}

void ServerHost::startDisplayBatch() {
    // The timers capture plain `this`; dispose() drops them so that they do not fire on a host
    // that is gone.
    displayTimer_ = platform_.time->startTimer(kDisplayBatch, [this] {
        displayTimer_.reset();
        notifyListeners();
        // Once more after the last batch, so that the speed shown falls to nothing.
        followUpTimer_.reset();
        // Each batch replaces the follow-up of the one before: batches ending at 250 and 500 ms
        // leave a single one, at 4500 ms.
        followUpTimer_ = platform_.time->startTimer(kDisplayFollowUp, [this] {
            followUpTimer_.reset();
            notifyListeners();
        });
    });
}

QCoro::Task<void> ServerHost::showPairingQr() {
    TL_ASSERT_THREAD(this);
    if (!phoneApi_) co_return;
    const QPointer<ServerHost> self(this);
    QCoro::Task<QStringList> listing = platform_.lanAddresses();
    QStringList addresses = co_await std::move(listing);
    // The wait for the addresses may have outlasted the host, so everything is checked again
    // before a code is issued.
    if (!self || isDisposed() || !phoneApi_) co_return;
    lanAddresses_ = addresses;
    const PairingCode code = issuePairingCode();
    // Without a local-network address the code carries the loopback address, so the payload's
    // address list is not empty; `lanAddresses_` still shows the empty list.
    qrPayload_ = PairingQrPayload::make(identity_->desktopId, desktopName_,
                                        addresses.isEmpty() ? QStringList{QStringLiteral("127.0.0.1")} : addresses,
                                        port_, code.code, identity_->fingerprint);
    AppLog::info(kPairing, QStringLiteral("qr code shown"), {{QStringLiteral("addresses"), int(addresses.size())}});
    // Replaces the earlier timer, so one renewal is pending at a time. Renewing after 290 s puts a
    // new code in place 10 s before the 300 s one expires.
    qrTimer_ = platform_.time->startTimer(kPairingCodeRenewal, [this] { runDetached(showPairingQr()); });
    notifyListeners();
}

void ServerHost::closePairingQr() {
    TL_ASSERT_THREAD(this);
    if (qrPayload_) AppLog::info(kPairing, QStringLiteral("qr code closed"));
    // The renewal is cancelled first, or it would bring the QR code back later.
    qrTimer_.reset();
    if (phoneApi_) phoneApi_->setPairingCode(std::nullopt);
    qrPayload_.reset();
    notifyListeners();
}

PairingCode ServerHost::issuePairingCode() {
    TL_ASSERT_THREAD(this);
    PairingCode code{randomToken(32), platform_.time->now().addSeconds(kPairingCodeLifetime.count()), 0};
    // Before the server listens, the code is returned but registered nowhere.
    if (phoneApi_) phoneApi_->setPairingCode(code);
    return code;
}

QFuture<bool> ServerHost::requestApproval(const PairingApproval& approval) {
    TL_ASSERT_THREAD(this);
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    // Stored and queued before the listeners are told, so that one which answers straight away
    // finds the promise.
    approvalAnswers_[approval.pairingId] = answer;
    approvalQueue_.append(approval);
    notifyListeners();
    if (platform_.bringToFront) platform_.bringToFront();
    const QPointer<ServerHost> self(this);
    QFuture<void> done = approval.done;
    // Runs when the pairing ends for whatever reason that completes `done`. If the user has not
    // answered by then, dropping the promise cancels its future; after an answer the removals find
    // nothing.
    done.then(QtFuture::Launch::Sync, [self, id = approval.pairingId] {
        if (!self || self->isDisposed()) return;
        self->approvalAnswers_.remove(id);
        self->approvalQueue_.removeIf([&id](const PairingApproval& queued) { return queued.pairingId == id; });
        self->notifyListeners();
    });
    return answer->future();
}

void ServerHost::answerApproval(const PairingApproval& approval, bool allow) {
    TL_ASSERT_THREAD(this);
    // take() removes the promise, so a second decision on the same pairing finds none and changes
    // nothing. The entry leaves the queue either way.
    if (const std::optional<std::shared_ptr<QPromise<bool>>> answer = approvalAnswers_.take(approval.pairingId))
        complete(**answer, allow);
    approvalQueue_.removeIf([&approval](const PairingApproval& queued) { return queued.pairingId == approval.pairingId; });
    notifyListeners();
}

QCoro::Task<void> ServerHost::removeDevice(QString deviceId) {
    TL_ASSERT_THREAD(this);
    // The phone's private-space tokens go with it.
    privateSpace()->forgetDevice(deviceId);
    return repository()->remove(std::move(deviceId));
}

void ServerHost::dispose() {
    TL_ASSERT_THREAD(this);
    AppLog::info(kServer, QStringLiteral("stopping"));
    keepAwake_->release();
    qrTimer_.reset();
    displayTimer_.reset();
    followUpTimer_.reset();
    transferSubscription_.cancel();
    // A copy, because completing an answer can run continuations that remove entries from
    // `approvalQueue_` during the loop.
    const QList<PairingApproval> queued = approvalQueue_;
    for (const PairingApproval& approval : queued)
        if (const std::optional<std::shared_ptr<QPromise<bool>>> answer = approvalAnswers_.take(approval.pairingId))
            complete(**answer, false);
    // Runs detached with its own shares of the broadcaster and API, since the host may be
    // destroyed before the stop completes.
    runDetached(stopServing(platform_.broadcaster, phoneApi_));
    ViewModel::dispose();
}

QCoro::Task<void> ServerHost::stopServing(std::shared_ptr<ServiceBroadcaster> broadcaster,
                                          std::shared_ptr<PhoneApi> api) {
    // Each step waits for the one before; a failure of the stop is reported as uncaught, and the server then
    // closes when the last request that holds it ends.
    if (broadcaster) {
        // The announcement goes first, so phones are not pointed to a server that has already
        // closed.
        QCoro::Task<void> stopping = broadcaster->stop();
        co_await std::move(stopping);
    }
    // Null when the host was disposed before the server listened.
    if (api) api->close();
}

}  // namespace tl
