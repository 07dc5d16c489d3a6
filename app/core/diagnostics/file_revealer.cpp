#include "app/core/diagnostics/file_revealer.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <stdexcept>

namespace tl {

DesktopFileRevealer::DesktopFileRevealer(QDBusConnection bus) : bus_(std::move(bus)) {}

QCoro::Task<void> DesktopFileRevealer::revealInExplorer(const QString& path) { return revealFiles({path}); }

QCoro::Task<void> DesktopFileRevealer::revealFiles(QStringList paths) {
    if (paths.isEmpty()) co_return;
    QStringList uris;
    for (const QString& path : paths)
        uris.append(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded));
    QDBusMessage showItems = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    showItems << uris << QString();
    const QDBusPendingCall call = bus_.asyncCall(showItems);
    const QDBusMessage reply = co_await qCoro(call).waitForFinished();
    if (reply.type() != QDBusMessage::ErrorMessage) co_return;

    // No file manager on the bus: open the folder instead. The path goes as an argument, never through a shell,
    // and the opener runs on its own: it may stay open as long as the folder's window does.
    QProcess opener;
    opener.setProgram(QStringLiteral("xdg-open"));
    opener.setArguments({QFileInfo(paths.first()).absolutePath()});
    if (!opener.startDetached())
        throw std::runtime_error(QStringLiteral("cannot start xdg-open: %1").arg(opener.errorString()).toStdString());
}

}  // namespace tl
