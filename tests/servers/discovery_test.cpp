// Announcing and browsing with an in-process stand-in for the system's mDNS daemon.
#include "app/servers/discovery/avahi_mdns.h"
#include "app/servers/discovery/lan_addresses.h"
#include "app/servers/discovery/nearby_peer.h"
#include "app/servers/discovery/peer_advertiser.h"
#include "app/servers/discovery/service_broadcaster.h"
#include "app/servers/http/local_network.h"
#include "tests/servers/fake_mdns.h"
#include "tests/servers/http_test_support.h"
#include "tests/support/manual_time.h"
#include "tests/support/run_task.h"

#include <QPromise>

#include <gmock/gmock.h>

namespace tl {
namespace {

using test::FakeAnnouncement;
using test::FakeBrowse;
using test::FakeMdns;
using ::testing::ElementsAre;
using ::testing::Pair;
using namespace std::chrono_literals;

// Has 64 characters, a length the parser accepts for fp; the table below shows 63 being refused.
const QString kFingerprint(64, QLatin1Char('a'));

// Builds what a finished resolve delivers. The parameters stand in another order than the fields
// of MdnsServiceInfo, so that most calls can leave out the addresses and the host name; the
// default private IPv4 address is enough for the peer to be listed.
MdnsServiceInfo resolvedPeer(const QString& name, TxtEntries txt,
                             QList<QHostAddress> addresses = {QHostAddress(QStringLiteral("192.168.1.7"))},
                             QString hostName = {}) {
    return MdnsServiceInfo{name, std::move(hostName), std::move(addresses), 47322, std::move(txt)};
}

// A complete set of entries that parses as long as the id does. Tests make it invalid through the
// id alone, for example with 129 characters.
TxtEntries peerTxt(const QString& id, const QString& name = QStringLiteral("Desk")) {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("v"), QStringLiteral("1")},
            {QStringLiteral("fp"), kFingerprint},
            {QStringLiteral("name"), name},
            {QStringLiteral("kind"), QStringLiteral("desktop")}};
}

struct LoggedRecord {
    QString level, message;
    LogData data;
};

// Runs a PeerAdvertiser against the fake facility with time that a test moves by hand. The
// advertiser is declared after mdns, time and records because it is built from the first two and
// its log callback writes to the third; as members are destroyed in reverse, it is also gone
// before them.
class PeerAdvertiserTest : public ::testing::Test {
protected:
    PeerAdvertiserTest()
        : advertiser(
              mdns,
              [this](const QString& level, const QString& message, const LogData& data) {
                  records.push_back({level, message, data});
              },
              time) {}

    QStringList messages() const {
        QStringList list;
        for (const LoggedRecord& record : records) list << record.message;
        return list;
    }

    FakeMdns mdns;
    std::shared_ptr<test::ManualTime> time = std::make_shared<test::ManualTime>();
    std::vector<LoggedRecord> records;
    PeerAdvertiser advertiser;
    // One element per list handed to the listener, in order of delivery, so a test can check both
    // the contents of a step and how many steps were reported.
    QList<QList<NearbyPeer>> lists;
};

// Checks which TXT records make a peer and how optional entries are filled in. The id may have 1
// to 128 characters, v must be a whole number and fp must be there in full; a fault in one of them
// refuses the record as a whole.
TEST(NearbyPeerTest, ParsesOnlyWellFormedTxtEntries) {
    struct Case {
        const char* what;
        TxtEntries txt;
        bool listed;
    };
    const QString id129(129, QLatin1Char('i'));
    const std::vector<Case> cases{
        {"complete", peerTxt(QStringLiteral("abc")), true},
        {"id of 128", peerTxt(QString(128, QLatin1Char('i'))), true},
        {"id of 129", peerTxt(id129), false},
        {"empty id", peerTxt(QString()), false},
        {"fp of 63",
         {{QStringLiteral("id"), QStringLiteral("a")},
          {QStringLiteral("v"), QStringLiteral("1")},
          {QStringLiteral("fp"), QString(63, QLatin1Char('a'))}},
         false},
        {"v not a number",
         {{QStringLiteral("id"), QStringLiteral("a")},
          {QStringLiteral("v"), QStringLiteral("1.5")},
          {QStringLiteral("fp"), kFingerprint}},
         false},
        {"v missing", {{QStringLiteral("id"), QStringLiteral("a")}, {QStringLiteral("fp"), kFingerprint}}, false},
        {"no id", {{QStringLiteral("v"), QStringLiteral("1")}, {QStringLiteral("fp"), kFingerprint}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseNearbyPeer(c.txt, QStringLiteral("h"), 1).has_value(), c.listed) << c.what;

    // Kind and platform are left out here on purpose: the peer is still accepted, as a phone with
    // an empty platform.
    const std::optional<NearbyPeer> minimal =
        parseNearbyPeer({{QStringLiteral("id"), QStringLiteral("p1")},
                         {QStringLiteral("v"), QStringLiteral("2")},
                         {QStringLiteral("fp"), kFingerprint},
                         {QStringLiteral("name"), QStringLiteral(" \x01Pixel\x7F ") + QString(70, QLatin1Char('x'))}},
                        QStringLiteral("10.0.0.9"), 5000);
    ASSERT_TRUE(minimal);
    // The name loses its two control characters and its leading space, which leaves "Pixel " and
    // 70 x, 76 characters in all. It is then cut to 64, the 6 of "Pixel " and 58 x.
    EXPECT_EQ(minimal->device,
              (PeerDevice{QStringLiteral("p1"), QStringLiteral("Pixel ") + QString(58, QLatin1Char('x')),
                          QStringLiteral("phone"), QString()}));
    EXPECT_EQ(minimal->endpoint, (PeerEndpoint{QStringLiteral("10.0.0.9"), 5000, kFingerprint}));
    // A version other than 1 is kept as it was announced and does not refuse the peer.
    EXPECT_EQ(minimal->version, 2);
}

// Checks the choice of the one host a peer is reached at: a local IPv4 address first, then the
// announced host name, then an IPv4 link-local address, and otherwise none.
TEST(NearbyPeerTest, PrefersALocalIPv4AddressThenTheHostNameThenLinkLocal) {
    const QHostAddress linkLocal(QStringLiteral("169.254.3.4")), v6(QStringLiteral("fe80::1")),
        lan(QStringLiteral("192.168.1.5")), foreign(QStringLiteral("203.0.113.7")), ula(QStringLiteral("fd00::5"));
    // The service name, the port 1 and the empty TXT entries are filler; the cases differ in
    // addresses and host name alone.
    auto host = [](QList<QHostAddress> addresses, QString name) {
        return peerHost(MdnsServiceInfo{QStringLiteral("s"), std::move(name), std::move(addresses), 1, {}});
    };
    EXPECT_EQ(host({linkLocal, v6}, {}), QStringLiteral("169.254.3.4"));
    EXPECT_EQ(host({linkLocal, v6}, QStringLiteral("desk.local")), QStringLiteral("desk.local"));
    // The position in the list does not decide: the private address wins although it comes last,
    // and the public one in front of it is passed over.
    EXPECT_EQ(host({foreign, linkLocal, lan}, QStringLiteral("desk.local")), QStringLiteral("192.168.1.5"));
    // Without a host name, neither a public IPv4 address nor an IPv6 address is taken, not even
    // the unique local fd00::5, so the peer has no host.
    EXPECT_EQ(host({foreign, ula, v6}, {}), std::nullopt);
}

// Pins down what is announced, for the peer service and for the phone service. ElementsAre
// compares position by position, so moving a TXT entry fails the test as much as changing one.
TEST(NearbyPeerTest, AnnouncementRecordsKeepTheirOrder) {
    const QString id = QStringLiteral("AaPlkAbZWJtPZIap_rT_CLh-sUUz41YueDgHKZ5F4rM");
    const AdvertiseInfo info{
        {id, QStringLiteral("Desk"), QStringLiteral("desktop"), QStringLiteral("windows")}, 47322, kFingerprint};
    const MdnsService service = info.service();
    EXPECT_EQ(service.type, QStringLiteral("_tessaline-tx._tcp"));
    // The instance name carries the first eight characters of the device id, here "AaPlkAbZ" out
    // of the longer id.
    EXPECT_EQ(service.name, QStringLiteral("Brindel-AaPlkAbZ"));
    EXPECT_EQ(service.port, 47322);
    EXPECT_THAT(service.txt, ElementsAre(Pair(QStringLiteral("id"), id), Pair(QStringLiteral("v"), QStringLiteral("1")),
                                         Pair(QStringLiteral("fp"), kFingerprint),
                                         Pair(QStringLiteral("name"), QStringLiteral("Desk")),
                                         Pair(QStringLiteral("kind"), QStringLiteral("desktop")),
                                         Pair(QStringLiteral("platform"), QStringLiteral("windows"))));
    // An id shorter than eight characters goes into the name whole, without padding.
    const AdvertiseInfo shortId{{QStringLiteral("short"), {}, {}, {}}, 1, {}};
    EXPECT_EQ(shortId.service().name, QStringLiteral("Brindel-short"));
    // Compared as text because the order of the keys counts too; it is not alphabetical, so a JSON
    // type that sorts its keys would fail here.
    EXPECT_EQ(
        info.device.toJson().dump(),
        R"({"device_id":"AaPlkAbZWJtPZIap_rT_CLh-sUUz41YueDgHKZ5F4rM","name":"Desk","kind":"desktop","platform":"windows"})");
    // The phone service has a type of its own and announces neither kind nor platform, so its
    // records end with the name.
    const MdnsService phone = phoneService(QStringLiteral("Desk"), 47321, id, kFingerprint);
    EXPECT_EQ(phone.type, QStringLiteral("_tessaline._tcp"));
    EXPECT_THAT(phone.txt, ElementsAre(Pair(QStringLiteral("id"), id), Pair(QStringLiteral("v"), QStringLiteral("1")),
                                       Pair(QStringLiteral("fp"), kFingerprint),
                                       Pair(QStringLiteral("name"), QStringLiteral("Desk"))));
}

// Checks the order in which this machine's addresses are offered. Ordinary interfaces keep the
// order they were given in, virtual ones follow them, and loopback, link-local and public
// addresses are left out.
TEST(LanAddressesTest, RanksVirtualInterfacesLastAndDropsWhatIsNotLocal) {
    auto v = [](const char* text) { return QHostAddress(QString::fromLatin1(text)); };
    const std::vector<InterfaceAddresses> interfaces{
        {QStringLiteral("bridge0"), {v("10.0.0.2")}},
        {QStringLiteral("Ethernet"), {v("192.168.1.10"), v("fe80::1"), v("203.0.113.7"), v("127.0.0.1")}},
        {QStringLiteral("Wi-Fi"), {v("10.0.0.5"), v("169.254.1.1"), v("fd00::7"), v("::ffff:192.168.2.2")}},
        {QStringLiteral("vEthernet (WSL)"), {v("172.20.0.1")}},
        {QStringLiteral("lo"), {v("::1")}},
    };
    EXPECT_EQ(rankLanAddresses(interfaces),
              QStringList({"192.168.1.10", "10.0.0.5", "fd00::7", "::ffff:192.168.2.2", "10.0.0.2", "172.20.0.1"}));
    // The real interfaces differ from machine to machine, so only a property of the result is
    // checked; an empty list passes.
    for (const QString& address : listLanAddresses())
        EXPECT_TRUE(isLocalNetworkAddress(QHostAddress(address))) << address.toStdString();
}

// Takes one browse through seven events, of which five change the list: two peers resolved, one
// renamed, one turned invalid and one lost. The found event and the loss of an unknown name must
// not deliver a list.
TEST_F(PeerAdvertiserTest, ListsEachResolvedServiceOnceAndDropsItWhenLostOrInvalid) {
    PeerAdvertiser::Listener listener =
        advertiser.listenNearby([this](const QList<NearbyPeer>& list) { lists << list; });
    ASSERT_TRUE(mdns.current() && mdns.current()->running);
    // The QPointer turns null when the browse is deleted, which the last check of this test relies
    // on; the reference below would dangle by then.
    const QPointer<FakeBrowse> current = mdns.current();
    FakeBrowse& browse = *current;
    // A found event brings a name and nothing to connect to, so the advertiser has to ask for a
    // resolve before it can list the peer.
    browse.report(MdnsBrowse::Event::found, MdnsServiceInfo{QStringLiteral("Brindel-one"), {}, {}, 0, {}});
    EXPECT_EQ(browse.resolveAsked, QStringList({"Brindel-one"}));
    browse.report(MdnsBrowse::Event::resolved,
                  resolvedPeer(QStringLiteral("Brindel-one"), peerTxt(QStringLiteral("one"))));
    browse.report(MdnsBrowse::Event::resolved,
                  resolvedPeer(QStringLiteral("Brindel-two"), peerTxt(QStringLiteral("two"))));
    browse.report(MdnsBrowse::Event::updated, resolvedPeer(QStringLiteral("Brindel-one"),
                                                           peerTxt(QStringLiteral("one"), QStringLiteral("Renamed"))));
    browse.report(MdnsBrowse::Event::lost, MdnsServiceInfo{QStringLiteral("Brindel-none"), {}, {}, 0, {}});
    // The service name is known but its new id is one character too long. The entry must go rather
    // than stay with its old data.
    browse.report(MdnsBrowse::Event::resolved,
                  resolvedPeer(QStringLiteral("Brindel-two"), peerTxt(QString(129, QLatin1Char('x')))));
    browse.report(MdnsBrowse::Event::lost, MdnsServiceInfo{QStringLiteral("Brindel-one"), {}, {}, 0, {}});
    ASSERT_TRUE(test::processEventsUntil([this] { return lists.size() == 5; }));
    // One more turn of the event loop gives a surplus sixth list the chance to arrive, so that the
    // exact count below means something.
    QCoreApplication::processEvents();
    ASSERT_EQ(lists.size(), 5);
    EXPECT_EQ(lists[1].size(), 2);
    // An update keeps the entry's place.
    EXPECT_EQ(lists[2][0].device.name, QStringLiteral("Renamed"));
    EXPECT_EQ(lists[2][1].device.deviceId, QStringLiteral("two"));
    EXPECT_EQ(lists[3].size(), 1);
    EXPECT_TRUE(lists[4].isEmpty());
    // Two peers give two "found" records. The update of the first one adds none, as it is no new
    // peer.
    EXPECT_EQ(messages(), QStringList({"browsing", "found", "found"}));
    EXPECT_THAT(records[2].data, ElementsAre(Pair(QStringLiteral("kind"), QVariant(QStringLiteral("desktop"))),
                                             Pair(QStringLiteral("seen"), QVariant(2))));

    // The last listener gone, the browse is stopped and let go.
    listener.cancel();
    EXPECT_FALSE(current);
}

// Checks the pauses between browses after failures. They double from 2 to 16 seconds and stop at
// 30 where doubling would give 32; a resolved service sets them back to 2.
TEST_F(PeerAdvertiserTest, RetriesFailedBrowsesWithGrowingPausesAndEmptiesTheList) {
    PeerAdvertiser::Listener listener =
        advertiser.listenNearby([this](const QList<NearbyPeer>& list) { lists << list; });
    mdns.current()->report(MdnsBrowse::Event::resolved,
                           resolvedPeer(QStringLiteral("Brindel-one"), peerTxt(QStringLiteral("one"))));
    mdns.current()->fail(QStringLiteral("daemon restarted"));
    ASSERT_TRUE(test::processEventsUntil([this] { return lists.size() == 2; }));
    EXPECT_TRUE(lists[1].isEmpty());
    // The fake copies this flag when a browse is created, so it has to be set before the first
    // pause runs out and the next browse is made.
    mdns.failBrowses = true;
    // Each pause is waited out in full before the next browse, which fails again.
    for (const std::chrono::milliseconds pause : {2s, 4s, 8s, 16s, 30s}) {
        ASSERT_EQ(time->pendingDelays(), std::vector<std::chrono::milliseconds>{pause});
        // A millisecond before the end nothing may fire; the last millisecond then lets exactly
        // one timer go.
        EXPECT_EQ(time->advance(pause - 1ms), 0);
        EXPECT_EQ(time->advance(1ms), 1);
        ASSERT_TRUE(test::processEventsUntil([&] { return time->pendingCount() == 1; }));
    }
    EXPECT_EQ(time->pendingDelays(), std::vector<std::chrono::milliseconds>{30s});
    EXPECT_EQ(records.back().message, QStringLiteral("browse failed"));
    // Six failures: the one reported on the running browse and the five starts that failed in the
    // loop.
    EXPECT_THAT(records.back().data, ElementsAre(Pair(QStringLiteral("error"), QVariant(QStringLiteral("no daemon"))),
                                                 Pair(QStringLiteral("failures"), QVariant(6))));
    // The first resolved service after a recovery resets the count.
    mdns.failBrowses = false;
    // Ends the pause still pending from the loop. The flag was cleared first, so the browse
    // created now starts, and current() below refers to that one.
    time->advance(30s);
    mdns.current()->report(MdnsBrowse::Event::resolved,
                           resolvedPeer(QStringLiteral("Brindel-one"), peerTxt(QStringLiteral("one"))));
    mdns.current()->fail(QStringLiteral("again"));
    ASSERT_TRUE(test::processEventsUntil([&] { return time->pendingCount() == 1; }));
    // Without the reset this would be the seventh failure in a row and the pause 30 seconds.
    EXPECT_EQ(time->pendingDelays(), std::vector<std::chrono::milliseconds>{2s});
    // The last listener gone: the retry is cancelled.
    listener.cancel();
    EXPECT_EQ(time->pendingCount(), 0);
}

// Follows two announcements of the same service. In contrast to ServiceBroadcaster, a stop that
// fails is logged here and not thrown, so the calls to runTask below must all return normally.
TEST_F(PeerAdvertiserTest, AdvertisesThePeerServiceAndLogsAFailedStopWithoutFailing) {
    const AdvertiseInfo info{{QStringLiteral("device-id-1234"), QStringLiteral("Desk"), QStringLiteral("desktop"),
                              QStringLiteral("windows")},
                             40000,
                             kFingerprint};
    // Stopping before anything was advertised does nothing and leaves no record.
    test::runTask(advertiser.stop());
    EXPECT_TRUE(records.empty());
    test::runTask(advertiser.advertise(info));
    ASSERT_EQ(mdns.announcements.size(), 1);
    EXPECT_EQ(mdns.announcements[0]->service, info.service());
    mdns.announcements[0]->report(MdnsAnnouncement::Event::nameConflict);
    // Reaches only announcements created from now on. The first one therefore still stops without
    // an error when the second advertise replaces it, and the failure shows at the last stop.
    mdns.failStops = true;
    test::runTask(advertiser.advertise(info));
    EXPECT_FALSE(mdns.announcements[0]);  // the first was stopped and let go
    test::runTask(advertiser.stop());
    // The third record comes from the second advertise, which stops the first announcement before
    // it starts its own. The failed stop is followed by "advertising stopped" all the same, since
    // the advertiser has let go of the announcement.
    EXPECT_EQ(messages(), QStringList({"advertising", "broadcast event", "advertising stopped", "advertising",
                                       "broadcast stop failed", "advertising stopped"}));
    EXPECT_THAT(records[1].data, ElementsAre(Pair(QStringLiteral("event"), QVariant(QStringLiteral("nameConflict")))));
    EXPECT_THAT(records[0].data, ElementsAre(Pair(QStringLiteral("port"), QVariant(40000))));
    EXPECT_THAT(records[4].data, ElementsAre(Pair(QStringLiteral("error"), QVariant(QStringLiteral("daemon gone")))));
}

// The text of a foreign exception is not passed on: "/run/x" must not show up in the description,
// just the type name without its namespace. Something thrown that is no exception object, like 42,
// has no name to give.
TEST(MdnsErrorDescription, IsTheFacilitysOwnTextOrElseTheTypeName) {
    EXPECT_EQ(describeMdnsError(std::make_exception_ptr(MdnsError(QStringLiteral("daemon gone")))),
              QStringLiteral("daemon gone"));
    EXPECT_EQ(describeMdnsError(std::make_exception_ptr(std::runtime_error("/run/x"))),
              QStringLiteral("runtime_error"));
    EXPECT_EQ(describeMdnsError(std::make_exception_ptr(42)), QStringLiteral("unknown"));
}

// Takes one broadcaster through start, replacement, failed start and failed stop. Unlike
// PeerAdvertiser it throws the facility's errors to its caller, and after each of them it must
// count as not running.
TEST(ServiceBroadcasterTest, AnnouncesLogsEventsAndPassesFailuresOn) {
    FakeMdns mdns;
    ServiceBroadcaster broadcaster(mdns);
    const MdnsService service = phoneService(QStringLiteral("Desk"), 47321, QStringLiteral("id"), kFingerprint);
    test::runTask(broadcaster.start(service));
    EXPECT_TRUE(broadcaster.isRunning());
    // Held weakly, so that the check after the second start can see that the broadcaster deleted
    // the announcement it replaced.
    QPointer<FakeAnnouncement> first = mdns.announcements[0];
    first->report(MdnsAnnouncement::Event::started);

    // Starting again replaces the announcement; a failed start leaves nothing behind.
    mdns.failNextStart = true;
    EXPECT_THROW(test::runTask(broadcaster.start(service)), MdnsError);
    EXPECT_FALSE(first);
    EXPECT_FALSE(mdns.announcements[1]);
    EXPECT_FALSE(broadcaster.isRunning());

    // The fake does not reset this flag by itself, despite its name; without this line the next
    // start would fail as well.
    mdns.failNextStart = false;
    mdns.failStops = true;
    test::runTask(broadcaster.start(service));
    EXPECT_THROW(test::runTask(broadcaster.stop()), MdnsError);
    // The announcement counts as ended even when the daemon refused to stop it, so a later start
    // is possible.
    EXPECT_FALSE(broadcaster.isRunning());
    // The quit routine stops every running announcement.
    mdns.failStops = false;
    ServiceBroadcaster other(mdns);
    test::runTask(broadcaster.start(service));
    test::runTask(other.start(service));
    // A static call that is given neither broadcaster, yet has to reach both of them.
    test::runTask(ServiceBroadcaster::stopAll());
    EXPECT_FALSE(broadcaster.isRunning() || other.isRunning());
    QStringList messages;
    for (const LogRecord& record : test::loggedRecords(QStringLiteral("bonjour"))) messages << record.message;
    // Failures that were thrown leave no record in this category; the one message is from the
    // started event of the first announcement.
    EXPECT_EQ(messages, QStringList({"started"}));
}

// Checks that stopAll begins all stops before it waits for one of them. Stopping in turn would
// leave the others untouched for as long as the first one hangs.
TEST(ServiceBroadcasterTest, AStopThatHangsHoldsUpNoneOfTheOthers) {
    test::FakeMdns mdns;
    const MdnsService service{QStringLiteral("_tessaline._tcp"), QStringLiteral("Desk"), 47321, {}};
    std::vector<std::unique_ptr<ServiceBroadcaster>> broadcasters;
    for (int i = 0; i < 3; ++i) {
        broadcasters.push_back(std::make_unique<ServiceBroadcaster>(mdns));
        test::runTask(broadcasters.back()->start(service));
    }
    // Two of the three announcements wait on the daemon when asked to stop.
    QPromise<void> daemon;
    daemon.start();
    // The gates can be set after the start because the fake looks at them when stop is called.
    // Both share one promise, so a single finish() releases them together.
    mdns.announcements[0]->stopGate = daemon.future();
    mdns.announcements[2]->stopGate = daemon.future();

    // A QCoro task runs at once up to its first suspension, so the stops are under way when this
    // call returns, without a turn of the event loop.
    QCoro::Task<void> stopping = ServiceBroadcaster::stopAll();
    EXPECT_TRUE(mdns.announcements[0]->stopping && mdns.announcements[2]->stopping);
    // The middle announcement has no gate and is through already, although the one before it still
    // waits.
    EXPECT_EQ(mdns.stops, 1);
    daemon.finish();
    test::runTask(std::move(stopping));
    EXPECT_EQ(mdns.stops, 3);
}

// Runs the real Avahi client without a bus to talk to. The broadcaster reports this to its caller
// as an exception, while the advertiser logs it and schedules another try.
TEST(AvahiMdnsTest, WithoutADaemonAnnouncingFailsAndBrowsingIsRetried) {
    // No connection was opened under this name, so QDBusConnection gives one that is not
    // connected, whatever the machine's own bus offers.
    AvahiMdns avahi(QDBusConnection(QStringLiteral("no bus")));
    ServiceBroadcaster broadcaster(avahi);
    EXPECT_THROW(
        test::runTask(broadcaster.start(phoneService(QStringLiteral("Desk"), 1, QStringLiteral("id"), kFingerprint))),
        MdnsError);
    EXPECT_FALSE(broadcaster.isRunning());

    const auto time = std::make_shared<test::ManualTime>();
    std::vector<QString> messages;
    PeerAdvertiser advertiser(
        avahi, [&](const QString&, const QString& message, const LogData&) { messages.push_back(message); }, time);
    PeerAdvertiser::Listener listener = advertiser.listenNearby([](const QList<NearbyPeer>&) {});
    // A pending timer is the sign that the browse has failed and its retry is scheduled; the time
    // is not advanced, so no second attempt adds to the messages.
    ASSERT_TRUE(test::processEventsUntil([&] { return time->pendingCount() == 1; }));
    EXPECT_EQ(messages, std::vector<QString>{QStringLiteral("browse failed")});
}

// Checks how TXT entries become strings of the form key=value. Equals signs and control characters
// are removed from keys, and an entry whose key is empty after that is dropped.
TEST(AvahiMdnsTest, TxtStringsStayWithin255BytesWithCleanKeys) {
    const QString longValue = QString(300, QChar(0x00E9));  // two bytes each in UTF-8
    // Four entries give three strings: the second key becomes "name", the third has nothing left
    // and goes, and the empty value of the last still yields "v=".
    const QByteArrayList strings = txtStrings({{QStringLiteral("id"), QStringLiteral("abc")},
                                               {QStringLiteral("n=a\x01me"), longValue},
                                               {QStringLiteral("\x02"), QStringLiteral("dropped")},
                                               {QStringLiteral("v"), QString()}});
    ASSERT_EQ(strings.size(), 3);
    EXPECT_EQ(strings[0], QByteArray("id=abc"));
    EXPECT_TRUE(strings[1].startsWith("name="));
    // "name=" takes 5 bytes and leaves 250, which hold 125 of the two-byte characters.
    EXPECT_EQ(strings[1].size(), 255);
    EXPECT_EQ(strings[2], QByteArray("v="));
}

}  // namespace
}  // namespace tl
