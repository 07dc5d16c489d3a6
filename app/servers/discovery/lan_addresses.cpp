/*
 * Collects the addresses under which other devices on the local network could reach this computer,
 * likeliest first. listLanAddresses reads the interfaces from Qt and hands them to
 * rankLanAddresses, which works on plain data alone: it filters the addresses, gives each the rank
 * of its interface, sorts by rank and returns the texts.
 */
#include "app/servers/discovery/lan_addresses.h"

#include "app/servers/http/local_network.h"

#include <QNetworkInterface>

#include <algorithm>

namespace tl {
namespace {

bool isLinkLocal(const QHostAddress& address) {
    bool mapped = false;
    // `mapped` becomes true for IPv4 and for IPv4-mapped IPv6 addresses, so both take the numeric
    // test. Its upper 16 bits, 0xA9FE, are the bytes 169 and 254 of the IPv4 link-local range.
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    if (mapped) return (ipv4 >> 16) == 0xA9FE;
    return address.isLinkLocal();
}

int interfaceRank(const QString& name) {
    static const QStringList kSecondary{QStringLiteral("utun"),    QStringLiteral("bridge"), QStringLiteral("vmnet"),
                                        QStringLiteral("vboxnet"), QStringLiteral("docker"), QStringLiteral("veth"),
                                        QStringLiteral("awdl"),    QStringLiteral("llw"),    QStringLiteral("ap")};
    // Prefixes are compared in lower case, so "Bridge100" gets rank 1 and "en0" rank 0.
    const QString lower = name.toLower();
    return std::any_of(kSecondary.begin(), kSecondary.end(),
                       [&](const QString& prefix) { return lower.startsWith(prefix); })
               ? 1
               : 0;
}

}  // namespace

QStringList rankLanAddresses(const std::vector<InterfaceAddresses>& interfaces) {
    std::vector<std::pair<int, QString>> ranked;
    for (const InterfaceAddresses& interface : interfaces) {
        const int rank = interfaceRank(interface.name);
        for (const QHostAddress& address : interface.addresses) {
            if (address.isLoopback() || isLinkLocal(address) || !isLocalNetworkAddress(address)) continue;
            ranked.emplace_back(rank, address.toString());
        }
    }
    // Only the ranks are compared, so the sort must be stable to keep the system's order within a
    // rank: utun3, en0, en1 becomes en0, en1, utun3.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList result;
    for (const auto& [rank, text] : ranked) result << text;
    return result;
}

QStringList listLanAddresses() {
    std::vector<InterfaceAddresses> interfaces;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        InterfaceAddresses entry{interface.humanReadableName(), {}};
        for (const QNetworkAddressEntry& address : interface.addressEntries()) entry.addresses << address.ip();
        interfaces.push_back(std::move(entry));
    }
    return rankLanAddresses(interfaces);
}

}  // namespace tl
