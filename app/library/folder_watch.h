#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tl {

// One event of a watched folder, in the watch's own terms.
struct FolderWatchEvent {
    enum class Kind {
        // Something in the folder, or the folder itself, was made, changed, deleted or moved.
        changed,
        // A folder was made in the folder or moved into it.
        folderAdded,
        // The watch went: its folder was deleted or moved out of reach.
        watchEnded,
        // The system dropped events: anything below any watched folder may have changed.
        overflow,
    };
    Kind kind = Kind::changed;
    // The watch the event belongs to; none for an overflow.
    int watch = -1;
    // The entry's name in the watched folder; empty when the event is about the folder itself.
    QString name;
};

// A watch that was added: its id, or the system's error number (errno) when there is none.
struct AddedWatch {
    int id = -1;
    int error = 0;
};

// What FolderWatch needs of the system: a watch per folder and the events of all of them. The program's is inotify
// (`inotifyFolderWatchSystem`); tests give one of their own to reach what the system seldom does.
class FolderWatchSystem {
public:
    virtual ~FolderWatchSystem() = default;
    // Watches the folder itself, never through a link, for entries made, changed, deleted and moved. A folder
    // watched again keeps its id.
    virtual AddedWatch addWatch(const QString& folder) = 0;
    // Has `ready` called on the main loop whenever events wait to be read.
    virtual void setReadyHandler(std::function<void()> ready) = 0;
    // The events that wait, oldest first; none when nothing waits.
    virtual QList<FolderWatchEvent> readEvents() = 0;
};

// inotify. Throws std::system_error when it cannot be opened.
std::unique_ptr<FolderWatchSystem> inotifyFolderWatchSystem();

// Watches a folder and every folder below it for files and folders made, changed, deleted and moved, with
// one watch per folder, added as folders appear. Folders whose name begins with a dot are not watched
// (nothing in them concerns the library); links are not followed. Lives on the main loop.
class FolderWatch : public QObject {
    Q_OBJECT

public:
    // Watches the folder itself through `system` (inotify when none is given); throws std::system_error when it
    // cannot be watched at all.
    explicit FolderWatch(const QString& root, std::unique_ptr<FolderWatchSystem> system = {});
    ~FolderWatch() override;

    // Adds the folders below. Separate from the constructor so that a failure here reaches whoever has
    // connected to `failed` by then.
    void watchFoldersBelow();

    const QString& root() const { return root_; }

Q_SIGNALS:
    // The absolute paths that changed in one batch of events; a move gives both its ends. The watched folder
    // itself stands for "anything may have changed" (the system dropped events; the folders made meanwhile
    // are watched from then on).
    void changed(const QStringList& paths);
    // Folders below could not all be watched (the system's limit of watches was reached, say); given once.
    void failed(const QString& error);

private:
    void readEvents();
    void watchTree(const QString& folder);
    bool addWatch(const QString& folder);

    QString root_;
    std::unique_ptr<FolderWatchSystem> system_;
    QHash<int, QString> folders_;
    bool failureReported_ = false;
};

}  // namespace tl
