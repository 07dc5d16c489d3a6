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
    // Shows `folder` with several of its files selected together, in one request, or with nothing selected when
    // `paths` is empty; the fallback opens the folder.
    QCoro::Task<void> revealFiles(QString folder, QStringList paths);

private:
    QDBusConnection bus_;
};

}  // namespace tl
