#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace tl {

// One network interface with its addresses, in the system's order.
struct InterfaceAddresses {
    QString name;
    QList<QHostAddress> addresses;
};

// The local-network addresses of these interfaces as text: loopback, link-local and addresses off the local
// network left out; interfaces whose names suggest a tunnel, bridge, virtual machine or container (utun, bridge,
// vmnet, vboxnet, docker, veth, awdl, llw, ap) after the others, the system's order kept otherwise.
QStringList rankLanAddresses(const std::vector<InterfaceAddresses>& interfaces);

// `rankLanAddresses` of this computer's interfaces.
QStringList listLanAddresses();

}  // namespace tl
