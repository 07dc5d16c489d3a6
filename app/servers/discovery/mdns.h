#pragma once

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <QMetaObject>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tl {

// TXT entries in the order they are announced.
using TxtEntries = std::vector<std::pair<QString, QString>>;

// A service to announce by mDNS/DNS-SD.
struct MdnsService {
    QString type;
    QString name;
    quint16 port = 0;
    TxtEntries txt;
    bool operator==(const MdnsService&) const = default;
};

// A service seen while browsing; host name, addresses, port and TXT are known once it is resolved.
struct MdnsServiceInfo {
    QString name;
    QString hostName;
    QList<QHostAddress> addresses;
    quint16 port = 0;
    TxtEntries txt;
};

// A failure reported by the mDNS facility, with its own description.
class MdnsError : public std::runtime_error {
public:
    explicit MdnsError(const QString& description) : std::runtime_error(description.toStdString()) {}
};

// The text of a failure of the facility, or the kind of any other error.
QString describeMdnsError(const std::exception_ptr& error);

// One announcement of the facility: initialised, started and stopped by its owner; reports its events.
class MdnsAnnouncement : public QObject {
    Q_OBJECT
public:
    enum class Event { started, nameConflict, stopped };
    static QString eventText(Event event);
    static QString eventName(Event event);

    virtual QCoro::Task<void> initialize() = 0;
    virtual QCoro::Task<void> start() = 0;
    virtual QCoro::Task<void> stop() = 0;

Q_SIGNALS:
    void event(tl::MdnsAnnouncement::Event event);
    void failed(const QString& description);
};

// One browse of a service type.
class MdnsBrowse : public QObject {
    Q_OBJECT
public:
    enum class Event { started, found, resolved, updated, resolveFailed, lost, stopped };

    virtual QCoro::Task<void> initialize() = 0;
    virtual QCoro::Task<void> start() = 0;
    virtual QCoro::Task<void> stop() = 0;
    // Asks for the addresses, port and TXT of a found service; they come with a later `resolved` event.
    virtual void resolve(const MdnsServiceInfo& service) = 0;

Q_SIGNALS:
    void event(tl::MdnsBrowse::Event event, const tl::MdnsServiceInfo& service);
    void failed(const QString& description);
};

// The system's mDNS/DNS-SD announcer and browser.
class MdnsFacility {
public:
    virtual ~MdnsFacility() = default;
    virtual std::unique_ptr<MdnsAnnouncement> createAnnouncement(const MdnsService& service) = 0;
    virtual std::unique_ptr<MdnsBrowse> createBrowse(const QString& type) = 0;
};

// An announcement that runs, with the subscription to its events and errors.
struct RunningAnnouncement {
    std::unique_ptr<MdnsAnnouncement> handle;
    QMetaObject::Connection events, errors;
    explicit operator bool() const { return bool(handle); }
};

// Creates and initialises the announcement of `service`, subscribes to its events and errors, and starts it. When
// starting fails, the subscription is cancelled and the failure passed on.
QCoro::Task<RunningAnnouncement> startAnnouncement(MdnsFacility& facility, const MdnsService& service,
                                                   std::function<void(MdnsAnnouncement::Event)> onEvent,
                                                   std::function<void(const QString&)> onError);
// Stops the announcement and cancels its subscription, also when stopping fails; then passes the failure on.
QCoro::Task<void> stopAnnouncement(RunningAnnouncement running);

}  // namespace tl
