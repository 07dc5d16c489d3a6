/*
 * Translates between peer devices and the mDNS services that represent them. AdvertiseInfo and
 * phoneService build the service to announce, with identity and fingerprint in its TXT entries;
 * parseNearbyPeer reads the same keys back from a service that was found, and peerHost picks the
 * host to contact it by.
 */
#include "app/servers/discovery/nearby_peer.h"

#include "app/servers/http/local_network.h"

namespace tl {
namespace {

// The first entry wins when a key is repeated. No value means the key is absent, which differs
// from a key with an empty value.
std::optional<QString> txtValue(const TxtEntries& txt, const QString& key) {
    for (const auto& [k, v] : txt)
        if (k == key) return v;
    return std::nullopt;
}

bool isLinkLocalIPv4(const QHostAddress& address) { return (address.toIPv4Address() >> 16) == 0xA9FE; }

}  // namespace

Json PeerDevice::toJson() const {
    Json value = Json::object();
    value["device_id"] = toStd(deviceId);
    value["name"] = toStd(name);
    value["kind"] = toStd(kind);
    value["platform"] = toStd(platform);
    return value;
}

TxtEntries AdvertiseInfo::txt() const {
    return {{QStringLiteral("id"), device.deviceId}, {QStringLiteral("v"), QStringLiteral("1")},
            {QStringLiteral("fp"), fingerprint},     {QStringLiteral("name"), device.name},
            {QStringLiteral("kind"), device.kind},   {QStringLiteral("platform"), device.platform}};
}

MdnsService AdvertiseInfo::service() const {
    // Takes at most eight characters of the id, so "a1b2c3d4e5" contributes "a1b2c3d4". The full
    // id travels in the TXT entries.
    return {kPeerServiceType, QStringLiteral("Brindel-") + device.deviceId.left(8), port, txt()};
}

MdnsService phoneService(const QString& desktopName, quint16 port, const QString& desktopId,
                         const QString& fingerprint) {
    return {kPhoneServiceType,
            desktopName,
            port,
            {{QStringLiteral("id"), desktopId},
             {QStringLiteral("v"), QStringLiteral("1")},
             {QStringLiteral("fp"), fingerprint},
             {QStringLiteral("name"), desktopName}}};
}

// Drops control characters first, so blanks next to them are trimmed too. The limit of 64 counts
// code points, not UTF-16 units, so a cut never splits a surrogate pair.
QString cleanDeviceName(const QString& name) {
    QString kept;
    for (const QChar c : name)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F) kept += c;
    kept = kept.trimmed();
    const QList<uint> codePoints = kept.toUcs4();
    return codePoints.size() <= 64 ? kept
                                   : QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), 64);
}

std::optional<NearbyPeer> parseNearbyPeer(const TxtEntries& txt, const QString& host, quint16 port) {
    const std::optional<QString> id = txtValue(txt, QStringLiteral("id"));
    const std::optional<QString> fp = txtValue(txt, QStringLiteral("fp"));
    // An id of 1 to 128 characters and a fingerprint of exactly 64 are required; without them
    // there is no peer.
    if (!id || id->isEmpty() || id->size() > 128 || !fp || fp->size() != 64) return std::nullopt;
    bool whole = false;
    // A missing version becomes an empty text, which fails to convert like "1.0" does, and the
    // peer is refused. Any whole number passes and is handed on to the caller.
    const int version = txtValue(txt, QStringLiteral("v")).value_or(QString()).toInt(&whole);
    if (!whole) return std::nullopt;
    // Absent optional entries get defaults: an empty name, the kind "phone" and an empty platform.
    // phoneService sends no kind or platform, so both defaults apply to its entries.
    const PeerDevice device{*id, cleanDeviceName(txtValue(txt, QStringLiteral("name")).value_or(QString())),
                            txtValue(txt, QStringLiteral("kind")).value_or(QStringLiteral("phone")),
                            txtValue(txt, QStringLiteral("platform")).value_or(QString())};
    return NearbyPeer{device, PeerEndpoint{host, port, *fp}, version};
}

// Prefers a local-network IPv4 address, then the host name, then the first link-local IPv4
// address; IPv6 addresses are passed over. With none of these there is no host.
std::optional<QString> peerHost(const MdnsServiceInfo& service) {
    std::optional<QString> linkLocal;
    for (const QHostAddress& address : service.addresses) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol) continue;
        // Link-local addresses are only remembered, since a better one may follow: a link-local
        // address listed before a local-network one does not win.
        if (isLinkLocalIPv4(address)) {
            if (!linkLocal) linkLocal = address.toString();
        } else if (isLocalNetworkAddress(address)) {
            return address.toString();
        }
    }
    if (!service.hostName.isEmpty()) return service.hostName;
    return linkLocal;
}

}  // namespace tl
