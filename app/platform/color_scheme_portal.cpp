#include "app/platform/color_scheme_portal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>

namespace tl {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants, depending on its version.
QVariant unwrap(QVariant value) {
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// Whether the desktop session has a bus to ask: its address is given, or the user's bus socket exists. Without
// either, nothing is asked (the bus library would otherwise try to launch a bus of its own).
bool hasSessionBus() {
    return qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS") ||
           QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus"));
}

}  // namespace

ColorSchemePortal::ColorSchemePortal(QObject* parent) : QObject(parent) {
    if (!hasSessionBus()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    read << kGroup << kKey;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
        answered->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *answered;
        if (!reply.isError()) apply(reply.value().variant());
    });
}

std::optional<ColorScheme> ColorSchemePortal::schemeOf(const QVariant& colorScheme) {
    const QVariant value = unwrap(colorScheme);
    bool isNumber = false;
    const uint scheme = value.toUInt(&isNumber);
    if (!isNumber) return std::nullopt;
    if (scheme == 1) return ColorScheme::dark;
    if (scheme == 2) return ColorScheme::light;
    return std::nullopt;
}

void ColorSchemePortal::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group == kGroup && key == kKey) apply(value.variant());
}

void ColorSchemePortal::apply(const QVariant& colorScheme) {
    const std::optional<ColorScheme> scheme = schemeOf(colorScheme);
    if (scheme == scheme_) return;
    scheme_ = scheme;
    Q_EMIT changed();
}

}  // namespace tl
