#pragma once

#include "app/servers/discovery/mdns.h"

#include <QDBusConnection>

namespace tl {

// The mDNS facility of the system's avahi-daemon, spoken to over D-Bus (the system bus unless another is given).
// Without a daemon every operation fails with MdnsError.
class AvahiMdns : public MdnsFacility {
public:
    explicit AvahiMdns(QDBusConnection bus = QDBusConnection::systemBus());
    std::unique_ptr<MdnsAnnouncement> createAnnouncement(const MdnsService& service) override;
    std::unique_ptr<MdnsBrowse> createBrowse(const QString& type) override;

private:
    QDBusConnection bus_;
};

// The TXT strings of these entries as the daemon takes them: "key=value", each cut within 255 bytes of UTF-8
// by shortening its value; key characters outside printable ASCII and "=" are dropped, and so are empty keys.
QByteArrayList txtStrings(const TxtEntries& entries);

}  // namespace tl
