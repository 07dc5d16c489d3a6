/*
 * Reads the host name and the application version from Qt, treating an empty string as missing.
 */
#include "app/platform/system_info.h"

#include <QCoreApplication>
#include <QSysInfo>

#include <stdexcept>

namespace tl {

QString readComputerName() {
    // An empty result is kept too, so later calls throw again.
    static const QString name = QSysInfo::machineHostName();
    if (name.isEmpty()) throw std::runtime_error("The computer's name could not be read");
    return name;
}

std::optional<QString> readAppVersion() {
    const QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty()) return std::nullopt;
    return version;
}

}  // namespace tl
