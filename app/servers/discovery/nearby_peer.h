#pragma once

#include "app/core/json.h"
#include "app/servers/discovery/mdns.h"

#include <QString>

#include <optional>

namespace tl {

// The phone service this computer announces, and the peer service of nearby computers.
inline const QString kPhoneServiceType = QStringLiteral("_tessaline._tcp");
inline const QString kPeerServiceType = QStringLiteral("_tessaline-tx._tcp");

// A device as the peer protocol names it.
struct PeerDevice {
    QString deviceId;
    QString name;
    QString kind;
    QString platform;

    // {"device_id", "name", "kind", "platform"}.
    Json toJson() const;
    bool operator==(const PeerDevice&) const = default;
};

// What the peer side announces about this computer.
struct AdvertiseInfo {
    PeerDevice device;
    quint16 port = 0;
    QString fingerprint;

    // id, v, fp, name, kind, platform, in that order.
    TxtEntries txt() const;
    // The peer service: "Brindel-" and the first 8 characters of the device id.
    MdnsService service() const;
};

struct PeerEndpoint {
    // A dotted IPv4 address or a host name.
    QString host;
    quint16 port = 0;
    QString fingerprint;
    bool operator==(const PeerEndpoint&) const = default;
};

struct NearbyPeer {
    PeerDevice device;
    PeerEndpoint endpoint;
    int version = 0;
    bool operator==(const NearbyPeer&) const = default;
};

// The phone service's announcement: the desktop name as instance name, TXT id, v, fp and name in that order.
MdnsService phoneService(const QString& desktopName, quint16 port, const QString& desktopId,
                         const QString& fingerprint);

// Control characters and DEL removed, trimmed, cut to its first 64 code points.
QString cleanDeviceName(const QString& name);

// A nearby peer from a resolved service's TXT entries, or none when `id` (1 to 128 characters), `fp` (64
// characters) or `v` (a whole number) is missing or malformed.
std::optional<NearbyPeer> parseNearbyPeer(const TxtEntries& txt, const QString& host, quint16 port);

// The host to reach a resolved service at: its first local-network IPv4 address that is not link-local, else its
// host name, else its first link-local IPv4 address; none without any. IPv6 addresses are never used.
std::optional<QString> peerHost(const MdnsServiceInfo& service);

}  // namespace tl
