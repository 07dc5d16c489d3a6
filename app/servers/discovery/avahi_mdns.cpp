/*
 * Turns the avahi-daemon's D-Bus objects into the announcements and browses of mdns.h. An
 * announcement owns one entry group: initialize creates and fills it, start commits it, and the
 * daemon's state signals become events or, on a name collision, a rename that refills and commits
 * the same group. A browse owns one service browser and the resolvers started for its sightings;
 * browser signals feed items_, and resolver results are matched by object path. In both,
 * initialize must finish before start, because it creates the proxy that start uses. After stop, a
 * late successful answer finds the group or the sighting gone and is dropped.
 */
#include "app/servers/discovery/avahi_mdns.h"

#include "app/core/utilities.h"
#include "avahi_entry_group.h"
#include "avahi_server.h"
#include "avahi_service_browser.h"
#include "avahi_service_resolver.h"

#include <QCoro/QCoroDBus>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QHash>

#include <map>
#include <set>
#include <tuple>

namespace tl {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Avahi");
const QString kResolverInterface = QStringLiteral("org.freedesktop.Avahi.ServiceResolver");
constexpr int kAnyInterface = -1;
constexpr int kAnyProtocol = -1;
constexpr int kIPv4 = 0;
// Entry group states.
constexpr int kEstablished = 2;
constexpr int kCollision = 3;
constexpr int kFailure = 4;

// Awaiting a D-Bus reply does not throw when the call failed, so this check has to come before the
// reply's value is used.
template <typename Reply>
void throwOnError(const Reply& reply) {
    if (reply.isError()) throw MdnsError(reply.error().message());
}

void registerTypes() {
    // The initialiser of a function-local static runs once, so later calls cost nothing. Qt D-Bus
    // has to know the list type before AddService can send the TXT strings as an argument.
    static const bool registered = [] {
        qDBusRegisterMetaType<QByteArrayList>();
        return true;
    }();
    Q_UNUSED(registered);
}

TxtEntries txtEntries(const QByteArrayList& strings) {
    TxtEntries entries;
    for (const QByteArray& string : strings) {
        // Splits at the first "=", so "a=b=c" becomes key "a" with value "b=c". A string without
        // "=" (index -1) or with an empty key (index 0) is skipped.
        const qsizetype equals = string.indexOf('=');
        if (equals <= 0) continue;
        entries.emplace_back(QString::fromUtf8(string.left(equals)), QString::fromUtf8(string.mid(equals + 1)));
    }
    return entries;
}

// Publishes one service through an entry group. group_ is set from initialize until stop, and the
// coroutines that resume in between use it to see whether the announcement is still wanted.
class AvahiAnnouncement : public MdnsAnnouncement {
public:
    AvahiAnnouncement(QDBusConnection bus, MdnsService service)
        : bus_(std::move(bus)), service_(std::move(service)), server_(kService, QStringLiteral("/"), bus_) {}

    ~AvahiAnnouncement() override {
        // The call is sent without waiting for its reply, as a destructor cannot await. After stop
        // the pointer is empty and nothing is sent.
        if (group_) group_->Free();
    }

    QCoro::Task<void> initialize() override {
        registerTypes();
        QDBusPendingReply<QDBusObjectPath> path = co_await server_.EntryGroupNew();
        throwOnError(path);
        group_ = std::make_unique<OrgFreedesktopAvahiEntryGroupInterface>(kService, path.value().path(), bus_);
        // Connected before the group is committed, so the state changes that Commit brings about
        // are not missed.
        connect(group_.get(), &OrgFreedesktopAvahiEntryGroupInterface::StateChanged, this,
                &AvahiAnnouncement::onStateChanged);
        co_await addService();
    }

    QCoro::Task<void> start() override {
        // AddService only collects entries in the group; the daemon publishes them on Commit.
        // Success here means the request was taken, and `started` follows with the established
        // state.
        QDBusPendingReply<> reply = co_await group_->Commit();
        throwOnError(reply);
    }

    QCoro::Task<void> stop() override {
        // Moving the group out first makes a second stop, the destructor and a waiting rename see
        // an empty group_, while the local pointer keeps the proxy alive until Free is answered.
        std::unique_ptr<OrgFreedesktopAvahiEntryGroupInterface> group = std::move(group_);
        if (!group) co_return;
        QDBusPendingReply<> reply = co_await group->Free();
        // Sent before the reply is checked, so listeners hear `stopped` even when Free failed and
        // the error is thrown.
        Q_EMIT event(Event::stopped);
        throwOnError(reply);
    }

private:
    QCoro::Task<void> addService() {
        QDBusPendingReply<> reply =
            co_await group_->AddService(kAnyInterface, kAnyProtocol, 0, service_.name, service_.type, QString(),
                                        QString(), service_.port, txtStrings(service_.txt));
        throwOnError(reply);
    }

    void onStateChanged(int state, const QString& error) {
        if (state == kEstablished) Q_EMIT event(Event::started);
        if (state == kFailure) Q_EMIT failed(error);
        if (state == kCollision) {
            Q_EMIT event(Event::nameConflict);
            // Nobody awaits this task, which is why rename reports its failures through `failed`
            // instead of letting them out.
            rename();
        }
    }

    // Another device holds the name: announce again under the daemon's alternative ("Name #2").
    QCoro::Task<void> rename() {
        // The announcement may be destroyed or stopped during any of the waits below. The guard
        // shows the first and an empty group_ the second, so both are tested before members are
        // used again.
        QPointer<AvahiAnnouncement> self(this);
        try {
            QDBusPendingReply<QString> alternative = co_await server_.GetAlternativeServiceName(service_.name);
            throwOnError(alternative);
            if (!self || !group_) co_return;
            service_.name = alternative.value();
            // Empties the group so that it does not keep the entry under the old name next to the
            // new one. The emptied group then needs both addService and start to be published
            // again.
            QDBusPendingReply<> reset = co_await group_->Reset();
            throwOnError(reset);
            if (!self || !group_) co_return;
            co_await addService();
            if (self && group_) co_await start();
        } catch (const MdnsError& e) {
            if (self) Q_EMIT self->failed(QString::fromUtf8(e.what()));
        }
    }

    // Members are initialised in the order they are declared, and server_ is built from bus_, so
    // bus_ must stay ahead of it.
    QDBusConnection bus_;
    MdnsService service_;
    OrgFreedesktopAvahiServerInterface server_;
    std::unique_ptr<OrgFreedesktopAvahiEntryGroupInterface> group_;
};

// The daemon answers a resolver as soon as it is prepared when it holds the service's records already: its
// first Found (or Failure) may come before Start and before this side has learnt the resolver's object path,
// so a subscription made on a proxy of that path would come too late. The browse subscribes to the results of
// every resolver on the connection before it prepares any, and matches them to its resolvers by path; a result
// for a path whose Prepare answer has not been handled yet is kept until it is.
class AvahiBrowse : public MdnsBrowse {
    Q_OBJECT
public:
    AvahiBrowse(QDBusConnection bus, QString type)
        : bus_(std::move(bus)), type_(std::move(type)), server_(kService, QStringLiteral("/"), bus_) {}

    ~AvahiBrowse() override {
        // Frees the daemon's objects before the signal subscriptions go.
        freeAll();
        for (const QString& member : resolverSignals())
            bus_.disconnect(kService, QString(), kResolverInterface, member, this,
                            SLOT(onResolverSignal(QDBusMessage)));
    }

    QCoro::Task<void> initialize() override {
        registerTypes();
        // The empty object path matches signals from every path, which is what lets results arrive
        // for resolvers whose path is not known here yet. The slot is found by its text signature,
        // so its name and parameter must agree with this string.
        for (const QString& member : resolverSignals())
            if (!bus_.connect(kService, QString(), kResolverInterface, member, this,
                              SLOT(onResolverSignal(QDBusMessage))))
                throw MdnsError(bus_.lastError().isValid() ? bus_.lastError().message()
                                                           : QStringLiteral("cannot subscribe to resolver results"));
        // Prepare creates the browser without running it; browsing begins with Start, after the
        // three signals are connected, so the first items are not lost.
        QDBusPendingReply<QDBusObjectPath> path =
            co_await server_.ServiceBrowserPrepare(kAnyInterface, kAnyProtocol, type_, QString(), 0);
        throwOnError(path);
        browser_ = std::make_unique<OrgFreedesktopAvahiServiceBrowserInterface>(kService, path.value().path(), bus_);
        connect(browser_.get(), &OrgFreedesktopAvahiServiceBrowserInterface::ItemNew, this, &AvahiBrowse::onItemNew);
        connect(browser_.get(), &OrgFreedesktopAvahiServiceBrowserInterface::ItemRemove, this,
                &AvahiBrowse::onItemRemove);
        connect(browser_.get(), &OrgFreedesktopAvahiServiceBrowserInterface::Failure, this, &MdnsBrowse::failed);
    }

    QCoro::Task<void> start() override {
        QDBusPendingReply<> reply = co_await browser_->Start();
        throwOnError(reply);
        Q_EMIT event(Event::started, {});
    }

    QCoro::Task<void> stop() override {
        freeAll();
        Q_EMIT event(Event::stopped, {});
        co_return;
    }

    // Starts a resolver for each interface, protocol and domain on which the name was seen. A name
    // that is not among the current sightings does nothing.
    void resolve(const MdnsServiceInfo& service) override {
        for (const Item& item : items_)
            if (std::get<2>(item) == service.name) startResolver(item);
    }

private Q_SLOTS:
    void onResolverSignal(const QDBusMessage& message) {
        const auto owner = resolverPaths_.find(message.path());
        if (owner == resolverPaths_.end()) {
            // Another browse's resolver, or one freed already, unless a Prepare answer is still to be handled.
            if (preparing_ > 0) early_[message.path()].append(message);
            return;
        }
        const QString name = std::get<2>(owner->second);
        if (message.member() == QLatin1String("Failure")) {
            Q_EMIT event(Event::resolveFailed, MdnsServiceInfo{name, {}, {}, 0, {}});
            return;
        }
        // Found: interface, protocol, name, type, domain, host, aprotocol, address, port, txt, flags.
        const QList<QVariant> args = message.arguments();
        if (args.size() < 11) return;
        onFound(name, args[5].toString(), args[7].toString(), ushort(args[8].toUInt()), byteArrayList(args[9]));
    }

private:
    // Interface, protocol, name, domain: one sighting of a service.
    using Item = std::tuple<int, int, QString, QString>;

    static QStringList resolverSignals() { return {QStringLiteral("Found"), QStringLiteral("Failure")}; }

    // In a raw message a list of byte arrays can arrive still packed as a QDBusArgument, which has
    // to be demarshalled; an already converted value is taken as it is.
    static QByteArrayList byteArrayList(const QVariant& value) {
        if (value.metaType() == QMetaType::fromType<QDBusArgument>())
            return qdbus_cast<QByteArrayList>(value.value<QDBusArgument>());
        return value.value<QByteArrayList>();
    }

    void onItemNew(int interface, int protocol, const QString& name, const QString&, const QString& domain, uint) {
        // The set absorbs a repeated sighting, but `found` is sent for each signal, so a service
        // seen on two interfaces is reported twice under one name.
        items_.insert(Item{interface, protocol, name, domain});
        Q_EMIT event(Event::found, MdnsServiceInfo{name, {}, {}, 0, {}});
    }

    void onItemRemove(int interface, int protocol, const QString& name, const QString&, const QString& domain, uint) {
        const Item item{interface, protocol, name, domain};
        items_.erase(item);
        if (auto resolver = resolvers_.find(item); resolver != resolvers_.end()) {
            // The path is forgotten before the resolver is freed, so a result still under way no
            // longer finds an owner.
            resolverPaths_.erase(resolver->second->path());
            resolver->second->Free();
            resolvers_.erase(resolver);
        }
        // A service is lost only with its last sighting. Seen on interfaces 2 and 3, it stays when
        // 2 goes and `lost` is sent when 3 goes. Clearing its name from resolved_ makes a later
        // return count as `resolved` again.
        for (const Item& other : items_)
            if (std::get<2>(other) == name) return;
        resolved_.erase(name);
        Q_EMIT event(Event::lost, MdnsServiceInfo{name, {}, {}, 0, {}});
    }

    // Takes the item by value because the sighting in items_ may be erased while the answer is
    // pending. The first check sees only resolvers already stored, so two quick requests can both
    // get past it; the later check sorts them out.
    QCoro::Task<void> startResolver(Item item) {
        if (resolvers_.count(item)) co_return;
        QPointer<AvahiBrowse> self(this);
        const auto& [interface, protocol, name, domain] = item;
        ++preparing_;
        QDBusPendingReply<QDBusObjectPath> path =
            co_await server_.ServiceResolverPrepare(interface, protocol, name, type_, domain, kIPv4, 0);
        if (!self) co_return;
        // Done for failed answers too, since the count decides whether unknown results are kept.
        // freeAll leaves it alone because calls under way still come back here.
        --preparing_;
        // The results that came before this answer was handled; once no answer is pending, nothing kept can
        // be claimed any more.
        const QList<QDBusMessage> early = path.isError() ? QList<QDBusMessage>() : early_.take(path.value().path());
        if (preparing_ == 0) early_.clear();
        if (path.isError()) {
            // Silent when the service has gone meanwhile, or when a parallel request already gave
            // it a resolver.
            if (items_.count(item) && !resolvers_.count(item))
                Q_EMIT event(Event::resolveFailed, MdnsServiceInfo{name, {}, {}, 0, {}});
            co_return;
        }
        auto resolver =
            std::make_unique<OrgFreedesktopAvahiServiceResolverInterface>(kService, path.value().path(), bus_);
        // Tested again because the wait may have changed both maps; after stop, items_ is empty
        // and the new resolver is freed here.
        if (!items_.count(item) || resolvers_.count(item)) {
            // The service went, or has a resolver already: this one is not needed.
            resolver->Free();
            co_return;
        }
        OrgFreedesktopAvahiServiceResolverInterface* started = resolver.get();
        // The path must be known before Start and before the kept messages are replayed, or
        // onResolverSignal would not recognise their owner.
        resolverPaths_[started->path()] = item;
        resolvers_[item] = std::move(resolver);
        started->Start();
        for (const QDBusMessage& message : early) {
            // A listener may destroy or stop the browse, or the service may go, while a kept
            // result is delivered, so both are tested before each one.
            if (!self || !resolverPaths_.count(message.path())) break;
            onResolverSignal(message);
        }
    }

    void onFound(const QString& name, const QString& host, const QString& address, ushort port,
                 const QByteArrayList& txt) {
        const MdnsServiceInfo info{name, host, {QHostAddress(address)}, port, txtEntries(txt)};
        // insert tells whether the name is new: the first result for a name is `resolved`, and
        // further ones, also from another interface, are `updated`.
        const bool first = resolved_.insert(name).second;
        Q_EMIT event(first ? Event::resolved : Event::updated, info);
    }

    void freeAll() {
        for (auto& [item, resolver] : resolvers_) resolver->Free();
        resolvers_.clear();
        resolverPaths_.clear();
        early_.clear();
        items_.clear();
        resolved_.clear();
        if (browser_) browser_->Free();
        browser_.reset();
    }

    QDBusConnection bus_;
    QString type_;
    OrgFreedesktopAvahiServer2Interface server_;
    std::unique_ptr<OrgFreedesktopAvahiServiceBrowserInterface> browser_;
    std::set<Item> items_;
    std::map<Item, std::unique_ptr<OrgFreedesktopAvahiServiceResolverInterface>> resolvers_;
    // The service each resolver's object path resolves.
    std::map<QString, Item> resolverPaths_;
    // Results for paths not known yet, kept while a Prepare answer is pending.
    QHash<QString, QList<QDBusMessage>> early_;
    // Prepare calls whose answers have not been handled; early_ collects messages only while this
    // is above zero.
    int preparing_ = 0;
    // Names that have had a result since they were last found anew, which separates `resolved`
    // from `updated`.
    std::set<QString> resolved_;
};

}  // namespace

QByteArrayList txtStrings(const TxtEntries& entries) {
    QByteArrayList strings;
    for (const auto& [key, value] : entries) {
        QByteArray cleanKey;
        // Works on bytes: each byte of a multi-byte UTF-8 character lies outside the printable
        // ASCII range, so such a character vanishes whole.
        for (const char c : key.toUtf8())
            if (c >= 0x20 && c <= 0x7E && c != '=') cleanKey += c;
        if (cleanKey.isEmpty()) continue;
        // One byte goes to the "=". The key "name" leaves 255 - 4 - 1 = 250 bytes for the value; a
        // 254-byte key leaves 0, and a 255-byte key gives -1 and is skipped.
        const int room = 255 - int(cleanKey.size()) - 1;
        if (room < 0) continue;
        strings << cleanKey + '=' + truncateUtf8(value, room).toUtf8();
    }
    return strings;
}

AvahiMdns::AvahiMdns(QDBusConnection bus) : bus_(std::move(bus)) {}

std::unique_ptr<MdnsAnnouncement> AvahiMdns::createAnnouncement(const MdnsService& service) {
    return std::make_unique<AvahiAnnouncement>(bus_, service);
}

std::unique_ptr<MdnsBrowse> AvahiMdns::createBrowse(const QString& type) {
    return std::make_unique<AvahiBrowse>(bus_, type);
}

}  // namespace tl

#include "avahi_mdns.moc"
