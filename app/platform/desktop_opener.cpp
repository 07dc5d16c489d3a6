/*
 * Tries two ways in turn: a D-Bus request to the portal, then a detached "xdg-open" if the reply
 * is an error. A path is opened here first, so a missing file ends the attempt with a shell-style
 * code before the bus is used, while a URL goes out unchecked.
 */
#include "app/platform/desktop_opener.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace tl {
namespace {

// The shell's codes for a target it cannot open.
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kAccessDenied = 5;
constexpr int kNoAssociation = 31;

// An errno not listed here, such as EMFILE, comes back as 31.
int openFailure(int error) {
    switch (error) {
        case ENOENT:
            return kFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return kPathNotFound;
        case EACCES:
        case EPERM:
            return kAccessDenied;
        default:
            return kNoAssociation;
    }
}

QDBusMessage portalCall(const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                          QStringLiteral("/org/freedesktop/portal/desktop"),
                                          QStringLiteral("org.freedesktop.portal.OpenURI"), method);
}

}  // namespace

DesktopOpener::DesktopOpener(QDBusConnection bus) : bus_(std::move(bus)) {}

QCoro::Task<int> DesktopOpener::open(QString target) {
    const bool isUrl = target.contains(QLatin1String("://"));
    QString argument = target;
    QDBusMessage request;
    if (isUrl) {
        request = portalCall(QStringLiteral("OpenURI"));
        request << QString() << target << QVariantMap();
    } else {
        // An absolute path starts with "/", so xdg-open cannot take a file named "-x" for an
        // option.
        argument = QFileInfo(target).absoluteFilePath();
        // The portal gets the file itself, which also tells at once whether it is there.
        const int descriptor = ::open(QFile::encodeName(argument).constData(), O_PATH | O_CLOEXEC);
        if (descriptor < 0) co_return openFailure(errno);
        // The wrapper duplicates the descriptor, so the original can be closed at once.
        const QDBusUnixFileDescriptor file(descriptor);
        ::close(descriptor);
        request = portalCall(QStringLiteral("OpenFile"));
        request << QString() << QVariant::fromValue(file) << QVariantMap();
    }
    const QDBusPendingCall call = bus_.asyncCall(request);
    const QDBusMessage reply = co_await qCoro(call).waitForFinished();
    // Any error reply leads to the fallback, not only a missing portal. Success means that the
    // request was accepted, not that a program has opened.
    if (reply.type() != QDBusMessage::ErrorMessage) co_return 0;

    // No portal: the desktop's opener program, which runs on its own for as long as it likes.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {argument})) co_return kNoAssociation;
    co_return 0;
}

}  // namespace tl
