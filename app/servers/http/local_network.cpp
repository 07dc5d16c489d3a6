/*
 * Judges an address by its bits alone, without asking about the machine's interfaces. Plain IPv4
 * and IPv4-mapped IPv6 addresses share one range check; other IPv6 addresses are tested by prefix.
 */
#include "app/servers/http/local_network.h"

namespace tl {
namespace {

bool isLocalIPv4(quint32 address) {
    const quint32 first = address >> 24;
    const quint32 second = (address >> 16) & 0xFF;
    return first == 127 || first == 10 || (first == 169 && second == 254) ||
           (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
}

}  // namespace

bool isLocalNetworkAddress(const QHostAddress& address) {
    switch (address.protocol()) {
        case QAbstractSocket::IPv4Protocol:
            return isLocalIPv4(address.toIPv4Address());
        case QAbstractSocket::IPv6Protocol: {
            bool mapped = false;
            const quint32 ipv4 = address.toIPv4Address(&mapped);
            if (mapped) return isLocalIPv4(ipv4);
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            const bool loopback = address.isEqual(QHostAddress::LocalHostIPv6, QHostAddress::StrictConversion);
            // fe80::/10 fixes ten bits, so only the top two of the second byte count: febf::
            // passes (0xBF & 0xC0 is 0x80), fec0:: does not.
            const bool linkLocal = bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80;
            const bool uniqueLocal = (bytes[0] & 0xFE) == 0xFC;
            return loopback || linkLocal || uniqueLocal;
        }
        default:
            return false;
    }
}

}  // namespace tl
