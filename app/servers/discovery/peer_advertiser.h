#pragma once

#include "app/core/app_log.h"
#include "app/core/time_source.h"
#include "app/core/view_model/broadcast_stream.h"
#include "app/servers/discovery/mdns.h"
#include "app/servers/discovery/nearby_peer.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tl {

// Announces this computer's peer service and browses for the peer services of nearby devices.
class PeerAdvertiser : public QObject {
    Q_OBJECT
public:
    // Level name ("debug", "info", "warning"), message, data.
    using LogCallback = std::function<void(const QString& level, const QString& message, const LogData& data)>;

    // A failed browse is restarted after a pause on `time`.
    PeerAdvertiser(MdnsFacility& facility, LogCallback log, std::shared_ptr<TimeSource> time = systemTime());
    ~PeerAdvertiser() override;

    // Replaces the running announcement by one of `info`; fails with the facility's error.
    QCoro::Task<void> advertise(AdvertiseInfo info);
    // Stops the running announcement, if any; never fails (failures are logged).
    QCoro::Task<void> stop();

    // A listener of the list of nearby peers: browsing runs while there is one.
    class Listener {
    public:
        Listener() = default;
        Listener(Listener&& other) noexcept { *this = std::move(other); }
        Listener& operator=(Listener&& other) noexcept;
        ~Listener() { cancel(); }
        void cancel();

    private:
        friend class PeerAdvertiser;
        Listener(QPointer<PeerAdvertiser> advertiser, StreamSubscription subscription)
            : advertiser_(std::move(advertiser)), subscription_(std::move(subscription)) {}
        QPointer<PeerAdvertiser> advertiser_;
        StreamSubscription subscription_;
    };
    // Every change of the list, in the order the peers were first seen. The first listener starts browsing; when
    // the last one cancels, browsing stops and the list is forgotten.
    Listener listenNearby(std::function<void(const QList<NearbyPeer>&)> onList);

    // Stops every advertiser whose announcement runs (the quit routine).
    static QCoro::Task<void> stopAll();

private:
    void log(const char* level, const QString& message, const LogData& data = {}) const;
    void releaseListener();
    QCoro::Task<void> startBrowse();
    void onBrowseEvent(MdnsBrowse::Event event, const MdnsServiceInfo& service);
    void onBrowseFailure(const QString& description);
    QCoro::Task<void> recoverFromFailure();
    std::shared_ptr<MdnsBrowse> takeBrowse();
    static QCoro::Task<void> stopQuietly(std::shared_ptr<MdnsBrowse> browse);
    void emitNearby();
    bool removePeer(const QString& name);

    MdnsFacility& facility_;
    LogCallback log_;
    std::shared_ptr<TimeSource> time_;
    // The pause before the next browse, while one runs.
    std::shared_ptr<void> retryTimer_;
    RunningAnnouncement announcement_;
    std::shared_ptr<MdnsBrowse> browse_;
    QMetaObject::Connection browseEvents_, browseErrors_;
    std::vector<std::pair<QString, NearbyPeer>> peers_;
    int failures_ = 0;
    int listeners_ = 0;
    bool active_ = false;
    BroadcastStream<QList<NearbyPeer>> nearby_;
};

}  // namespace tl
