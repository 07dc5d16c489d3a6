#pragma once

#include <QHostAddress>

namespace tl {

// Whether a remote address belongs to the local network, the only peers the servers answer: loopback,
// link-local, the private IPv4 ranges 10/8, 172.16/12 and 192.168/16, IPv6 unique local addresses (fc00::/7)
// and IPv4-mapped IPv6 forms of the accepted IPv4 addresses. Everything else, a null address included, is not.
bool isLocalNetworkAddress(const QHostAddress& address);

}  // namespace tl
