#include "app/platform/file_revealer.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <stdexcept>

namespace tl {

DesktopFileRevealer::DesktopFileRevealer(QDBusConnection bus) : bus_(std::move(bus)) {}

QCoro::Task<void> DesktopFileRevealer::revealInExplorer(const QString& path) {
    return revealFiles(QFileInfo(path).absolutePath(), {path});
}

QCoro::Task<void> DesktopFileRevealer::revealFiles(QString folder, QStringList paths) {
    const auto uri = [](const QString& path) {
        return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
    };
    QStringList uris;
    for (const QString& path : paths) uris.append(uri(path));
    const bool folderOnly = uris.isEmpty();
    if (folderOnly) uris.append(uri(folder));
    QDBusMessage show = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"),
        folderOnly ? QStringLiteral("ShowFolders") : QStringLiteral("ShowItems"));
    show << uris << QString();
    const QDBusPendingCall call = bus_.asyncCall(show);
    const QDBusMessage reply = co_await qCoro(call).waitForFinished();
    if (reply.type() != QDBusMessage::ErrorMessage) co_return;

    // No file manager on the bus: open the folder instead. The path goes as an argument, never through a shell,
    // and the opener runs on its own: it may stay open as long as the folder's window does.
    QProcess opener;
    opener.setProgram(QStringLiteral("xdg-open"));
    opener.setArguments({QFileInfo(folder).absoluteFilePath()});
    if (!opener.startDetached())
        throw std::runtime_error(QStringLiteral("cannot start xdg-open: %1").arg(opener.errorString()).toStdString());
}

}  // namespace tl
