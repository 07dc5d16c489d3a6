/*
 * Runs two independent jobs over one mDNS facility: announcing this computer's peer service, and
 * browsing for the peer services of others. The announcement is held in `announcement_` and
 * replaced by stopping the old one first. Browsing is driven by the count of listeners: the first
 * starts it, the last ends it, and browse events update `peers_`, from which a fresh list is sent
 * to the listeners. A failed browse is dropped, the list emptied, and a timer starts a new browse
 * after a growing pause. Since the coroutines can resume after the object is gone or its browse
 * replaced, they check a QPointer and the identity of `browse_` after waiting.
 */
#include "app/servers/discovery/peer_advertiser.h"

#include "app/core/utilities.h"

#include <QSet>

#include <algorithm>

namespace tl {
namespace {

// Holds raw pointers, so an entry must leave before its object dies: stop() and the destructor
// both remove it.
QSet<PeerAdvertiser*>& liveAdvertisers() {
    static QSet<PeerAdvertiser*> live;
    return live;
}

// 2 s doubled with each earlier failure, at most 30 s: 2, 4, 8, 16, 30, 30, ...
std::chrono::milliseconds retryDelay(int failures) {
    // The clamp bounds the shift: four or more failures give 2 s * 16 = 32 s, which the next line
    // cuts to 30 s.
    const std::chrono::milliseconds delay = std::chrono::seconds(2) * (1 << std::clamp(failures, 0, 4));
    return std::min<std::chrono::milliseconds>(delay, std::chrono::seconds(30));
}

}  // namespace

PeerAdvertiser::Listener& PeerAdvertiser::Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        // The listener's own subscription is given up first; overwriting it would leave the
        // advertiser's count too high and the browse running for nobody. The exchanges leave
        // `other` inactive, so its destructor releases nothing.
        cancel();
        advertiser_ = std::exchange(other.advertiser_, nullptr);
        subscription_ = std::exchange(other.subscription_, {});
    }
    return *this;
}

void PeerAdvertiser::Listener::cancel() {
    // Makes a repeated cancel harmless: the destructor calls it again, and the count may drop only
    // once per listener.
    if (!subscription_.isActive()) return;
    subscription_.cancel();
    if (advertiser_) advertiser_->releaseListener();
}

PeerAdvertiser::PeerAdvertiser(MdnsFacility& facility, LogCallback log, std::shared_ptr<TimeSource> time)
    : facility_(facility), log_(std::move(log)), time_(std::move(time)) {}

PeerAdvertiser::~PeerAdvertiser() {
    liveAdvertisers().remove(this);
    QObject::disconnect(announcement_.events);
    QObject::disconnect(announcement_.errors);
    QObject::disconnect(browseEvents_);
    QObject::disconnect(browseErrors_);
    nearby_.close();
}

void PeerAdvertiser::log(const char* level, const QString& message, const LogData& data) const {
    if (log_) log_(QString::fromLatin1(level), message, data);
}

QCoro::Task<void> PeerAdvertiser::advertise(AdvertiseInfo info) {
    co_await stop();
    // The callbacks hold this guarded pointer instead of `this`, because an announcement event can
    // arrive after the advertiser is destroyed.
    QPointer<PeerAdvertiser> self(this);
    std::function<void(MdnsAnnouncement::Event)> onEvent = [self](MdnsAnnouncement::Event event) {
        if (self)
            self->log("debug", QStringLiteral("broadcast event"),
                      {{QStringLiteral("event"), MdnsAnnouncement::eventName(event)}});
    };
    std::function<void(const QString&)> onError = [self](const QString& description) {
        if (self) self->log("warning", QStringLiteral("broadcast error"), {{QStringLiteral("error"), description}});
    };
    const MdnsService service = info.service();
    RunningAnnouncement running =
        co_await startAnnouncement(facility_, service, std::move(onEvent), std::move(onError));
    if (!self) co_return;
    announcement_ = std::move(running);
    // Entered only once the announcement has started, so stopAll() finds just the advertisers that
    // have something to stop.
    liveAdvertisers().insert(this);
    log("info", QStringLiteral("advertising"), {{QStringLiteral("port"), info.port}});
}

QCoro::Task<void> PeerAdvertiser::stop() {
    if (!announcement_) co_return;
    // Taken out before the wait, so a second stop() meanwhile finds nothing and returns instead of
    // stopping the same announcement twice.
    RunningAnnouncement running = std::exchange(announcement_, {});
    liveAdvertisers().remove(this);
    QPointer<PeerAdvertiser> self(this);
    QString failure;
    try {
        co_await stopAnnouncement(std::move(running));
    } catch (...) {
        failure = describeMdnsError(std::current_exception());
    }
    if (!self) co_return;
    if (!failure.isNull())
        log("warning", QStringLiteral("broadcast stop failed"), {{QStringLiteral("error"), failure}});
    log("info", QStringLiteral("advertising stopped"));
}

QCoro::Task<void> PeerAdvertiser::stopAll() {
    // All stops start before any is awaited, so one that hangs holds up none of the others.
    std::vector<QCoro::Task<void>> stopping;
    // values() copies the set, because each stop() removes its advertiser from the set before its
    // first wait, which would upset a loop over the set itself.
    for (PeerAdvertiser* advertiser : liveAdvertisers().values()) stopping.push_back(advertiser->stop());
    for (QCoro::Task<void>& task : stopping) co_await std::move(task);
}

PeerAdvertiser::Listener PeerAdvertiser::listenNearby(std::function<void(const QList<NearbyPeer>&)> onList) {
    Listener listener(QPointer<PeerAdvertiser>(this), nearby_.listen(std::move(onList)));
    // Only the step from 0 to 1 starts a browse; further listeners share it.
    if (++listeners_ == 1) {
        active_ = true;
        startBrowse();
    }
    return listener;
}

void PeerAdvertiser::releaseListener() {
    if (--listeners_ > 0) return;
    // Cleared before the browse is stopped, so a recovery that is waiting at that moment sees it
    // and sets no new timer.
    active_ = false;
    retryTimer_.reset();
    stopQuietly(takeBrowse());
    peers_.clear();
}

// Disconnects before handing the browse over, so that nothing it still reports reaches this
// object. `browse_` is left null, which startBrowse() requires before it makes another.
std::shared_ptr<MdnsBrowse> PeerAdvertiser::takeBrowse() {
    QObject::disconnect(browseEvents_);
    QObject::disconnect(browseErrors_);
    return std::exchange(browse_, nullptr);
}

// Static and given its own share of the browse, so the stop can finish even when the advertiser
// has gone.
QCoro::Task<void> PeerAdvertiser::stopQuietly(std::shared_ptr<MdnsBrowse> browse) {
    if (!browse) co_return;
    try {
        co_await browse->stop();
    } catch (...) {
        // A browse that will not stop is dropped all the same.
    }
}

QCoro::Task<void> PeerAdvertiser::startBrowse() {
    if (browse_) co_return;
    QPointer<PeerAdvertiser> self(this);
    std::shared_ptr<MdnsBrowse> browse = facility_.createBrowse(kPeerServiceType);
    // Set before the first wait, so that a second call returns at the check above and the code
    // below can tell whether this browse is still the current one.
    browse_ = browse;
    QString failure;
    try {
        co_await browse->initialize();
        if (!self || self->browse_ != browse) {
            // Replaced while it was being set up: only the current browse may deliver events.
            co_await stopQuietly(browse);
            co_return;
        }
        // Connected after initialize() but before start(), so the first events are not missed.
        browseEvents_ = QObject::connect(browse.get(), &MdnsBrowse::event, this, &PeerAdvertiser::onBrowseEvent);
        browseErrors_ = QObject::connect(browse.get(), &MdnsBrowse::failed, this, &PeerAdvertiser::onBrowseFailure);
        co_await browse->start();
        if (self && self->browse_ == browse) log("debug", QStringLiteral("browsing"));
    } catch (...) {
        failure = describeMdnsError(std::current_exception());
    }
    // A failure counts only for the current browse; one that was replaced or released must not
    // trigger a retry.
    if (!failure.isNull() && self && self->browse_ == browse) onBrowseFailure(failure);
}

void PeerAdvertiser::onBrowseEvent(MdnsBrowse::Event event, const MdnsServiceInfo& service) {
    switch (event) {
        case MdnsBrowse::Event::found:
            // A service found without addresses cannot be reached yet; its peer is added when the
            // resolved event arrives.
            if (service.addresses.isEmpty() && browse_) browse_->resolve(service);
            return;
        case MdnsBrowse::Event::resolved:
        case MdnsBrowse::Event::updated: {
            // A resolved service shows that browsing works, so the pause starts over: after three
            // failures the next would be 16 s, now it is 2 s again.
            failures_ = 0;
            const std::optional<QString> host = peerHost(service);
            const std::optional<NearbyPeer> peer =
                host ? parseNearbyPeer(service.txt, *host, service.port) : std::nullopt;
            // A known service whose new data has no usable host or no valid TXT entries is taken
            // off the list; an unknown one causes no emission.
            if (!peer) {
                if (removePeer(service.name)) emitNearby();
                return;
            }
            auto entry = std::find_if(peers_.begin(), peers_.end(), hasKey(service.name));
            if (entry != peers_.end()) {
                // Replaced in place, which keeps the peer's position in the list. The key is the
                // service name, not the device id.
                entry->second = *peer;
            } else {
                peers_.emplace_back(service.name, *peer);
                log("debug", QStringLiteral("found"),
                    {{QStringLiteral("kind"), peer->device.kind}, {QStringLiteral("seen"), int(peers_.size())}});
            }
            emitNearby();
            return;
        }
        case MdnsBrowse::Event::lost:
            if (removePeer(service.name)) emitNearby();
            return;
        default:
            return;
    }
}

bool PeerAdvertiser::removePeer(const QString& name) { return std::erase_if(peers_, hasKey(name)) > 0; }

void PeerAdvertiser::emitNearby() {
    QList<NearbyPeer> list;
    for (const auto& [name, peer] : peers_) list << peer;
    if (!nearby_.isClosed()) nearby_.add(list);
}

void PeerAdvertiser::onBrowseFailure(const QString& description) {
    log("warning", QStringLiteral("browse failed"),
        {{QStringLiteral("error"), description}, {QStringLiteral("failures"), failures_ + 1}});
    recoverFromFailure();
}

QCoro::Task<void> PeerAdvertiser::recoverFromFailure() {
    QPointer<PeerAdvertiser> self(this);
    // takeBrowse() runs before the wait, so `browse_` is already null and a second failure signal
    // from the old browse cannot get here.
    co_await stopQuietly(takeBrowse());
    if (!self || !active_) co_return;
    if (!peers_.empty()) {
        peers_.clear();
        emitNearby();
    }
    const std::chrono::milliseconds delay = retryDelay(failures_);
    // Raised after the delay is computed, so the first failure waits 2 s and the second 4 s.
    failures_ += 1;
    retryTimer_ = time_->startTimer(delay, [self] {
        if (!self) return;
        self->retryTimer_.reset();
        if (self->active_) self->startBrowse();
    });
}

}  // namespace tl
