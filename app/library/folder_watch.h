#pragma once

#include <QHash>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <memory>

namespace tl {

// Watches a folder and every folder below it for files and folders made, changed, deleted and moved, with
// one inotify watch per folder, added as folders appear. Folders whose name begins with a dot are not
// watched (nothing in them concerns the library); links are not followed. Lives on the main loop.
class FolderWatch : public QObject {
    Q_OBJECT

public:
    // Watches the folder itself; throws std::system_error when it cannot be watched at all.
    explicit FolderWatch(const QString& root);
    ~FolderWatch() override;

    // Adds the folders below. Separate from the constructor so that a failure here reaches whoever has
    // connected to `failed` by then.
    void watchFoldersBelow();

    const QString& root() const { return root_; }

Q_SIGNALS:
    // The absolute paths that changed in one batch of events; a move gives both its ends. The watched folder
    // itself stands for "anything may have changed" (the kernel dropped events).
    void changed(const QStringList& paths);
    // Folders below could not all be watched (the system's limit of watches was reached, say); given once.
    void failed(const QString& error);

private:
    void readEvents();
    void watchTree(const QString& folder);
    bool addWatch(const QString& folder);

    QString root_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QHash<int, QString> folders_;
    bool failureReported_ = false;
};

}  // namespace tl
