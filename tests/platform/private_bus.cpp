/*
 * Starts a dbus-daemon on a configuration written to a temporary folder, reads the address it
 * prints and opens two named connections to it. The destructor closes the connections before it
 * stops the daemon. If the start fails, the names stay empty, and the destructor skips the
 * connections.
 */
#include "tests/platform/private_bus.h"

#include <atomic>

namespace tl::test {
namespace {

// Qt hands back the existing connection when a name is used again, so each bus needs names of its
// own.
std::atomic<int> busCount{0};

}  // namespace

PrivateBus::PrivateBus() {
    const QString config = dir_.write(QStringLiteral("bus.conf"), QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                                                                      .arg(dir_.path())
                                                                      .toUtf8());
    // With --nofork the daemon stays this QProcess's own child, so terminate reaches it.
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                  QStringLiteral("--config-file=") + config});
    // Returning here leaves both connections unconnected, which isRunning reports as false.
    if (!daemon_.waitForStarted() || !daemon_.waitForReadyRead()) return;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    const int number = ++busCount;
    clientName_ = QStringLiteral("test-client-%1").arg(number);
    servicesName_ = QStringLiteral("test-services-%1").arg(number);
    client_ = QDBusConnection::connectToBus(address_, clientName_);
    services_ = QDBusConnection::connectToBus(address_, servicesName_);
}

PrivateBus::~PrivateBus() {
    if (!clientName_.isEmpty()) QDBusConnection::disconnectFromBus(clientName_);
    if (!servicesName_.isEmpty()) QDBusConnection::disconnectFromBus(servicesName_);
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        daemon_.waitForFinished();
    }
}

}  // namespace tl::test
