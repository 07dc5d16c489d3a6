/*
 * Stores the program's names and version in Qt's static application properties, where other Qt
 * code in the process can read them.
 */
#include "runner/application_identity.h"

#include "tl_version.h"

#include <QGuiApplication>

namespace tl {

void describeApplication() {
    QGuiApplication::setOrganizationName(QStringLiteral("tavo"));
    QGuiApplication::setApplicationName(QStringLiteral("glimmerhold"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Brindel Glimmerhold"));
    QGuiApplication::setApplicationVersion(QLatin1String(kVersionText));
}

}  // namespace tl
