#pragma once

#include "app/core/date_time.h"
#include "app/core/time_source.h"
#include "app/core/view_model/broadcast_stream.h"
#include "app/core/view_model/ordered_map.h"
#include "app/core/view_model/view_model.h"
#include "app/core/view_model/view_model_spec.h"
#include "app/servers/discovery/service_broadcaster.h"
#include "app/servers/identity/desktop_identity.h"
#include "app/servers/phone/pairing.h"
#include "app/servers/phone/phone_api.h"
#include "app/servers/transfers/transfer_board.h"
#include "app/servers/transfers/transfer_keep_awake.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QList>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tl {

class LibraryHost;
class LibrarySession;
class PairedDeviceRepository;

// The phone server's state; shown and logged by name.
enum class ServerStatus { starting, running, failed };
QString name(ServerStatus status);

// What the server host uses of the system and the host program; each may be replaced when the host is made.
struct ServerHostPlatform {
    std::function<QCoro::Task<DesktopIdentityHolder>()> loadIdentity;
    std::function<QCoro::Task<QString>()> computerName;
    std::function<QCoro::Task<QStringList>()> lanAddresses;
    std::shared_ptr<ServiceBroadcaster> broadcaster;
    std::function<std::optional<QString>()> appVersion;
    // Brings the window to the front when a phone asks to pair; empty, the window is left as it is.
    std::function<void()> bringToFront;
    // Renders the previews phones ask for; empty, phones get no previews.
    ThumbnailCache::ThumbnailMaker makeThumbnail;
    quint16 phonePort = 47321;
    // The clock and timers of the phone server, the transfer board, the display batches, the QR code's renewal
    // and the wait for an approval.
    std::shared_ptr<TimeSource> time = systemTime();
    // The free space of the library's disk, for the reserve that phone uploads leave.
    IncomingUploads::FreeBytesProbe freeBytes = &freeDiskBytes;

    // The program's own: the identity in the application-support folder, the computer's host name, the
    // interfaces' local-network addresses, an announcer over the system's mDNS daemon and the program's version.
    static ServerHostPlatform standard();
};

// Everything this computer serves to phones: the phone server with its announcement, the pairing QR code and
// the pairings waiting for the user's approval, and the board of incoming transfers with the keep-awake hold.
// Shared under the key "server-host"; the screens watch it. Listeners hear of every change of the server's
// state and of pairing, and of transfer progress in batches (at most one per 250 ms, and once more 4 s after).
class ServerHost : public ViewModel {
    Q_OBJECT

public:
    static const QString kServiceKey;
    // How transfer progress reaches the listeners.
    static constexpr std::chrono::milliseconds kDisplayBatch{250};
    static constexpr std::chrono::milliseconds kDisplayFollowUp{4000};

    // The application-wide instance made by `builder`.
    static ViewModelSpec<ServerHost> spec(std::function<std::unique_ptr<ServerHost>()> builder);

    ServerHost(ServerHostPlatform platform, std::unique_ptr<TransferKeepAwake> keepAwake);
    ~ServerHost() override;

    // ---- State ----
    ServerStatus status() const { return status_; }
    // The text of the last start failure.
    const std::optional<QString>& errorText() const { return errorText_; }
    // The computer's name once the phone server starts; empty before.
    const QString& desktopName() const { return desktopName_; }
    // The local-network addresses last listed.
    const QStringList& lanAddresses() const { return lanAddresses_; }
    // The phone server's port while it runs.
    std::optional<quint16> serverPort() const;
    const std::shared_ptr<PhoneApi>& phoneApi() const { return phoneApi_; }
    const std::optional<PairingQrPayload>& qrPayload() const { return qrPayload_; }
    // The pairings waiting for the user's decision, oldest first.
    const QList<PairingApproval>& approvalQueue() const { return approvalQueue_; }
    TransferBoard& transfers() { return transfers_; }
    const TransferKeepAwake& keepAwake() const { return *keepAwake_; }

    // ---- Operations ----

    // Starts the phone server once per run: identity, computer name, listening on the platform's port (or one
    // the system picks), the addresses, then the announcement. Never fails: a failure before the server
    // listens shows as `failed`, a later one as `running` with the error text.
    QCoro::Task<void> startPhoneServer();
    // The handler of every transfer update of the servers.
    void onTransfer(const TransferUpdate& update);

    // Shows (or renews) the pairing QR code with a fresh one-time code, renewed every 290 s while shown.
    // Nothing while the phone server does not run.
    QCoro::Task<void> showPairingQr();
    // Withdraws the QR code and its code.
    void closePairingQr();
    // A new one-time code, valid 300 s, which replaces the phone server's current one.
    PairingCode issuePairingCode();
    // Queues a pairing for the user's decision and brings the window to the front; the future of the answer.
    // The entry leaves the queue when the pairing stops waiting.
    QFuture<bool> requestApproval(const PairingApproval& approval);
    // The user's decision on a queued pairing.
    void answerApproval(const PairingApproval& approval, bool allow);
    // Removes a paired phone; its token stops working at once.
    QCoro::Task<void> removeDevice(QString deviceId);

protected:
    // In order: "server" "stopping", the keep-awake hold let go, the timers cancelled, the transfer updates no
    // longer heard, every queued pairing answered "no", the announcement stopped, then the phone server closed.
    void dispose() override;

private:
    PairedDeviceRepository* repository();
    LibraryHost* libraryHost();
    PrivateSpaceService* privateSpace();
    // The open library's session while the library host is ready.
    std::shared_ptr<LibrarySession> readyLibrary();
    PhoneApiHooks phoneApiHooks(std::optional<QString> appVersion);
    void startDisplayBatch();
    static QCoro::Task<void> stopServing(std::shared_ptr<ServiceBroadcaster> broadcaster, std::shared_ptr<PhoneApi> api);

    ServerHostPlatform platform_;
    std::unique_ptr<TransferKeepAwake> keepAwake_;
    TransferBoard transfers_;
    StreamSubscription transferSubscription_;
    std::shared_ptr<void> displayTimer_;
    std::shared_ptr<void> followUpTimer_;
    std::shared_ptr<PhoneApi> phoneApi_;
    DesktopIdentityHolder identity_;
    bool startRequested_ = false;
    ServerStatus status_ = ServerStatus::starting;
    std::optional<QString> errorText_;
    QString desktopName_;
    QStringList lanAddresses_;
    quint16 port_ = 0;
    QList<PairingApproval> approvalQueue_;
    OrderedMap<QString, std::shared_ptr<QPromise<bool>>> approvalAnswers_;
    std::optional<PairingQrPayload> qrPayload_;
    std::shared_ptr<void> qrTimer_;
};

}  // namespace tl
