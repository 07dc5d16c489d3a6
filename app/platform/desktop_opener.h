#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>

namespace tl {

// Opens a URL or a file with the program the desktop chose for it: through the desktop portal
// (org.freedesktop.portal.OpenURI, a file handed over as an open descriptor), or, when no portal answers,
// by starting "xdg-open" with the target as its one argument. Never through a shell.
class DesktopOpener {
public:
    explicit DesktopOpener(QDBusConnection bus = QDBusConnection::sessionBus());

    // 0 once the desktop was asked to open `target`; otherwise the code that desktop's shell would give
    // for the failure (2 for a file that does not exist, 5 for one that may not be read, 31 when nothing
    // could be asked to open it). A target containing "://" is a URL, taken as it is; any other is a path.
    QCoro::Task<int> open(QString target);

private:
    QDBusConnection bus_;
};

}  // namespace tl
