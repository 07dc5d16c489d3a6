// Announcing and browsing through a real avahi-daemon, checked against the daemon's own command-line tools. Run by
// mdns_namespace.sh, which gives the program a daemon and a bus of its own in a private network namespace.
#include "app/servers/discovery/avahi_mdns.h"
#include "app/servers/discovery/nearby_peer.h"
#include "app/servers/discovery/peer_advertiser.h"
#include "app/servers/discovery/service_broadcaster.h"
#include "tests/support/run_task.h"

#include <QProcess>

#include <gmock/gmock.h>

#include <algorithm>

namespace tl {
namespace {

const QString kId = QStringLiteral("AaPlkAbZWJtPZIap_rT_CLh-sUUz41YueDgHKZ5F4rM");
const QString kFingerprint = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// The resolved lines ("=;...") of `avahi-browse` for a service type, once one names `name`.
QStringList browsedLines(const QString& type, const QString& name) {
    QStringList lines;
    test::processEventsUntil([&] {
        QProcess browse;
        browse.start(QStringLiteral("avahi-browse"), {QStringLiteral("-rtp"), type});
        if (!browse.waitForStarted()) return false;
        test::processEventsUntil([&] { return browse.state() == QProcess::NotRunning; });
        lines.clear();
        for (const QString& line : QString::fromUtf8(browse.readAllStandardOutput()).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("=;")) && line.contains(QLatin1Char(';') + name + QLatin1Char(';')))
                lines << line;
        return !lines.isEmpty();
    });
    return lines;
}

// The TXT part of a resolved `avahi-browse -p` line.
QString txtField(const QString& line) { return line.section(QLatin1Char(';'), 9); }

class Publisher {
public:
    Publisher(const QString& name, const QString& type, int port, const QStringList& txt) {
        process_.start(QStringLiteral("avahi-publish"),
                       QStringList{QStringLiteral("-s"), name, type, QString::number(port)} + txt);
        process_.waitForStarted();
    }
    ~Publisher() {
        process_.kill();
        process_.waitForFinished();
    }

private:
    QProcess process_;
};

TEST(MdnsIntegrationTest, PhoneServiceIsVisibleToAvahiBrowseWithItsTxtInOrder) {
    AvahiMdns avahi;
    ServiceBroadcaster broadcaster(avahi);
    test::runTask(broadcaster.start(phoneService(QStringLiteral("Desk"), 47321, kId, kFingerprint)));
    const QStringList ours = browsedLines(QStringLiteral("_tessaline._tcp"), QStringLiteral("Desk"));
    ASSERT_FALSE(ours.isEmpty());
    EXPECT_EQ(ours.first().section(QLatin1Char(';'), 8, 8), QStringLiteral("47321"));

    // The same entries published by the daemon's own tool read back identically, order included.
    const QStringList entries{QStringLiteral("id=") + kId, QStringLiteral("v=1"), QStringLiteral("fp=") + kFingerprint,
                              QStringLiteral("name=Desk")};
    Publisher reference(QStringLiteral("Reference"), QStringLiteral("_tessaline._tcp"), 47321, entries);
    const QStringList theirs = browsedLines(QStringLiteral("_tessaline._tcp"), QStringLiteral("Reference"));
    ASSERT_FALSE(theirs.isEmpty());
    EXPECT_EQ(txtField(ours.first()), txtField(theirs.first()));
    for (const QString& entry : entries) EXPECT_TRUE(txtField(ours.first()).contains(entry)) << entry.toStdString();

    test::runTask(broadcaster.stop());
}

TEST(MdnsIntegrationTest, NearbyPeersPublishedByAvahiAndByUsAreListed) {
    AvahiMdns avahi;
    PeerAdvertiser advertiser(avahi, {});
    QList<NearbyPeer> latest;
    PeerAdvertiser::Listener listener = advertiser.listenNearby([&](const QList<NearbyPeer>& list) { latest = list; });

    Publisher phone(QStringLiteral("Brindel-phone123"), kPeerServiceType, 40123,
                    {QStringLiteral("id=phone1234"), QStringLiteral("v=1"), QStringLiteral("fp=") + kFingerprint,
                     QStringLiteral("name=Pixel"), QStringLiteral("kind=phone"), QStringLiteral("platform=android")});
    test::runTask(advertiser.advertise(AdvertiseInfo{
        {kId, QStringLiteral("Desk"), QStringLiteral("desktop"), QStringLiteral("windows")}, 47322, kFingerprint}));

    auto find = [&](const QString& id) -> std::optional<NearbyPeer> {
        for (const NearbyPeer& peer : latest)
            if (peer.device.deviceId == id) return peer;
        return std::nullopt;
    };
    ASSERT_TRUE(test::processEventsUntil([&] { return find(QStringLiteral("phone1234")) && find(kId); }));
    EXPECT_EQ(*find(QStringLiteral("phone1234")), (NearbyPeer{{QStringLiteral("phone1234"), QStringLiteral("Pixel"),
                                                               QStringLiteral("phone"), QStringLiteral("android")},
                                                              {QStringLiteral("127.0.0.1"), 40123, kFingerprint},
                                                              1}));
    EXPECT_EQ(find(kId)->endpoint.port, 47322);
    EXPECT_EQ(find(kId)->device.kind, QStringLiteral("desktop"));

    // Our own announcement, as the daemon's browser sees it.
    EXPECT_FALSE(browsedLines(kPeerServiceType, QStringLiteral("Brindel-AaPlkAbZ")).isEmpty());

    test::runTask(advertiser.stop());
    ASSERT_TRUE(test::processEventsUntil([&] { return !find(kId); }));
}

// A browse that starts after the daemon holds a peer's records: the daemon answers each resolver as soon as it is
// prepared, before it is started and before the path of the new resolver has reached this side.
TEST(MdnsIntegrationTest, APeerAnnouncedBeforeTheBrowseStartsIsListed) {
    Publisher phone(QStringLiteral("Brindel-phone456"), kPeerServiceType, 40456,
                    {QStringLiteral("id=phone4567"), QStringLiteral("v=1"), QStringLiteral("fp=") + kFingerprint,
                     QStringLiteral("name=Early"), QStringLiteral("kind=phone"), QStringLiteral("platform=android")});
    // Resolved by the daemon's own browser: its records are established and held by the daemon.
    ASSERT_FALSE(browsedLines(kPeerServiceType, QStringLiteral("Brindel-phone456")).isEmpty());

    AvahiMdns avahi;
    PeerAdvertiser advertiser(avahi, {});
    QList<NearbyPeer> latest;
    PeerAdvertiser::Listener listener = advertiser.listenNearby([&](const QList<NearbyPeer>& list) { latest = list; });
    const auto listed = [&] {
        return std::any_of(latest.begin(), latest.end(),
                           [](const NearbyPeer& peer) { return peer.device.deviceId == QLatin1String("phone4567"); });
    };
    ASSERT_TRUE(test::processEventsUntil(listed));
    // A second browse of the same connection while the first one's resolver runs on: each sees the peer.
    PeerAdvertiser second(avahi, {});
    QList<NearbyPeer> secondLatest;
    PeerAdvertiser::Listener secondListener =
        second.listenNearby([&](const QList<NearbyPeer>& list) { secondLatest = list; });
    ASSERT_TRUE(test::processEventsUntil([&] { return !secondLatest.isEmpty(); }));
    EXPECT_EQ(secondLatest.first().device.name, QStringLiteral("Early"));
    EXPECT_EQ(secondLatest.first().endpoint.port, 40456);
}

}  // namespace
}  // namespace tl
