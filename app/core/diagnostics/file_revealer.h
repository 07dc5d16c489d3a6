#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>

namespace tl {

// Shows a file in the desktop's file manager.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // Completes when the file manager was asked; throws when nothing could be started.
    virtual QCoro::Task<void> revealInExplorer(const QString& path) = 0;
};

// Asks the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems) to show the file selected; when no
// file manager answers, starts "xdg-open" on its own with the file's folder as its one argument, without waiting
// for it.
class DesktopFileRevealer : public FileRevealer {
public:
    explicit DesktopFileRevealer(QDBusConnection bus = QDBusConnection::sessionBus());

    QCoro::Task<void> revealInExplorer(const QString& path) override;
    // Shows several files of one folder selected together, in one request; the fallback opens the folder of
    // the first. Nothing happens for an empty list.
    QCoro::Task<void> revealFiles(QStringList paths);

private:
    QDBusConnection bus_;
};

}  // namespace tl
