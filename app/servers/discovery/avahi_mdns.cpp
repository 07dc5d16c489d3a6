#include "app/servers/discovery/avahi_mdns.h"

#include "app/core/utilities.h"
#include "avahi_entry_group.h"
#include "avahi_server.h"
#include "avahi_service_browser.h"
#include "avahi_service_resolver.h"

#include <QCoro/QCoroDBus>
#include <QDBusMetaType>

#include <map>
#include <set>
#include <tuple>

namespace tl {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Avahi");
constexpr int kAnyInterface = -1;
constexpr int kAnyProtocol = -1;
constexpr int kIPv4 = 0;
// Entry group states.
constexpr int kEstablished = 2;
constexpr int kCollision = 3;
constexpr int kFailure = 4;

template <typename Reply>
void throwOnError(const Reply& reply) {
    if (reply.isError()) throw MdnsError(reply.error().message());
}

void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<QByteArrayList>();
        return true;
    }();
    Q_UNUSED(registered);
}

TxtEntries txtEntries(const QByteArrayList& strings) {
    TxtEntries entries;
    for (const QByteArray& string : strings) {
        const qsizetype equals = string.indexOf('=');
        if (equals <= 0) continue;
        entries.emplace_back(QString::fromUtf8(string.left(equals)), QString::fromUtf8(string.mid(equals + 1)));
    }
    return entries;
}

class AvahiAnnouncement : public MdnsAnnouncement {
public:
    AvahiAnnouncement(QDBusConnection bus, MdnsService service)
        : bus_(std::move(bus)), service_(std::move(service)), server_(kService, QStringLiteral("/"), bus_) {}

    ~AvahiAnnouncement() override {
        if (group_) group_->Free();
    }

    QCoro::Task<void> initialize() override {
        registerTypes();
        QDBusPendingReply<QDBusObjectPath> path = co_await server_.EntryGroupNew();
        throwOnError(path);
        group_ = std::make_unique<OrgFreedesktopAvahiEntryGroupInterface>(kService, path.value().path(), bus_);
        connect(group_.get(), &OrgFreedesktopAvahiEntryGroupInterface::StateChanged, this,
                &AvahiAnnouncement::onStateChanged);
        co_await addService();
    }

    QCoro::Task<void> start() override {
        QDBusPendingReply<> reply = co_await group_->Commit();
        throwOnError(reply);
    }

    QCoro::Task<void> stop() override {
        std::unique_ptr<OrgFreedesktopAvahiEntryGroupInterface> group = std::move(group_);
        if (!group) co_return;
        QDBusPendingReply<> reply = co_await group->Free();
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
            rename();
        }
    }

    // Another device holds the name: announce again under the daemon's alternative ("Name #2").
    QCoro::Task<void> rename() {
        QPointer<AvahiAnnouncement> self(this);
        try {
            QDBusPendingReply<QString> alternative = co_await server_.GetAlternativeServiceName(service_.name);
            throwOnError(alternative);
            if (!self || !group_) co_return;
            service_.name = alternative.value();
            QDBusPendingReply<> reset = co_await group_->Reset();
            throwOnError(reset);
            if (!self || !group_) co_return;
            co_await addService();
            if (self && group_) co_await start();
        } catch (const MdnsError& e) {
            if (self) Q_EMIT self->failed(QString::fromUtf8(e.what()));
        }
    }

    QDBusConnection bus_;
    MdnsService service_;
    OrgFreedesktopAvahiServerInterface server_;
    std::unique_ptr<OrgFreedesktopAvahiEntryGroupInterface> group_;
};

class AvahiBrowse : public MdnsBrowse {
public:
    AvahiBrowse(QDBusConnection bus, QString type)
        : bus_(std::move(bus)), type_(std::move(type)), server_(kService, QStringLiteral("/"), bus_) {}

    ~AvahiBrowse() override { freeAll(); }

    QCoro::Task<void> initialize() override {
        registerTypes();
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

    void resolve(const MdnsServiceInfo& service) override {
        for (const Item& item : items_)
            if (std::get<2>(item) == service.name) startResolver(item);
    }

private:
    // Interface, protocol, name, domain: one sighting of a service.
    using Item = std::tuple<int, int, QString, QString>;

    void onItemNew(int interface, int protocol, const QString& name, const QString&, const QString& domain, uint) {
        items_.insert(Item{interface, protocol, name, domain});
        Q_EMIT event(Event::found, MdnsServiceInfo{name, {}, {}, 0, {}});
    }

    void onItemRemove(int interface, int protocol, const QString& name, const QString&, const QString& domain, uint) {
        const Item item{interface, protocol, name, domain};
        items_.erase(item);
        if (auto resolver = resolvers_.find(item); resolver != resolvers_.end()) {
            resolver->second->Free();
            resolvers_.erase(resolver);
        }
        for (const Item& other : items_)
            if (std::get<2>(other) == name) return;
        resolved_.erase(name);
        Q_EMIT event(Event::lost, MdnsServiceInfo{name, {}, {}, 0, {}});
    }

    QCoro::Task<void> startResolver(Item item) {
        if (resolvers_.count(item)) co_return;
        QPointer<AvahiBrowse> self(this);
        const auto& [interface, protocol, name, domain] = item;
        QDBusPendingReply<QDBusObjectPath> path =
            co_await server_.ServiceResolverPrepare(interface, protocol, name, type_, domain, kIPv4, 0);
        if (!self || !items_.count(item) || resolvers_.count(item)) co_return;
        if (path.isError()) {
            Q_EMIT event(Event::resolveFailed, MdnsServiceInfo{name, {}, {}, 0, {}});
            co_return;
        }
        auto resolver =
            std::make_unique<OrgFreedesktopAvahiServiceResolverInterface>(kService, path.value().path(), bus_);
        connect(resolver.get(), &OrgFreedesktopAvahiServiceResolverInterface::Found, this, &AvahiBrowse::onFound);
        connect(resolver.get(), &OrgFreedesktopAvahiServiceResolverInterface::Failure, this, [this, name = name] {
            Q_EMIT event(Event::resolveFailed, MdnsServiceInfo{name, {}, {}, 0, {}});
        });
        OrgFreedesktopAvahiServiceResolverInterface* started = resolver.get();
        resolvers_[item] = std::move(resolver);
        started->Start();
    }

    void onFound(int, int, const QString& name, const QString&, const QString&, const QString& host, int,
                 const QString& address, ushort port, const QByteArrayList& txt, uint) {
        const MdnsServiceInfo info{name, host, {QHostAddress(address)}, port, txtEntries(txt)};
        const bool first = resolved_.insert(name).second;
        Q_EMIT event(first ? Event::resolved : Event::updated, info);
    }

    void freeAll() {
        for (auto& [item, resolver] : resolvers_) resolver->Free();
        resolvers_.clear();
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
    std::set<QString> resolved_;
};

}  // namespace

QByteArrayList txtStrings(const TxtEntries& entries) {
    QByteArrayList strings;
    for (const auto& [key, value] : entries) {
        QByteArray cleanKey;
        for (const char c : key.toUtf8())
            if (c >= 0x20 && c <= 0x7E && c != '=') cleanKey += c;
        if (cleanKey.isEmpty()) continue;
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
