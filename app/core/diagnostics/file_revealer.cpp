#include "app/core/diagnostics/file_revealer.h"

#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <memory>
#include <stdexcept>

namespace tl {

DesktopFileRevealer::DesktopFileRevealer(QDBusConnection bus) : bus_(std::move(bus)) {}

QCoro::Task<void> DesktopFileRevealer::revealInExplorer(const QString& path) {
    const QFileInfo file(path);
    QDBusMessage showItems = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    showItems << QStringList{QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded)} << QString();
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus_.asyncCall(showItems));
    if (!watcher->isFinished()) co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    if (!watcher->isError()) co_return;

    // No file manager on the bus: open the folder instead. The path goes as an argument, never through a shell.
    QProcess opener;
    opener.start(QStringLiteral("xdg-open"), QStringList{file.absolutePath()});
    // Returns at once when the program cannot be run.
    if (!opener.waitForStarted())
        throw std::runtime_error(QStringLiteral("cannot start xdg-open: %1").arg(opener.errorString()).toStdString());
    co_await qCoro(opener).waitForFinished(-1);
}

}  // namespace tl
