/*
 * Follows a folder tree through one watch per folder and reports the changed paths in batches.
 * When the descriptor becomes readable, the handler drains the queue, turns watch ids into paths
 * through folders_, watches folders that appeared and emits changed at most once. The constructor
 * watches just the root, and watchFoldersBelow has to be called for the rest.
 */
#include "app/library/folder_watch.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tl {
namespace {

// The last two flags steer the adding of a watch: IN_ONLYDIR makes it fail with ENOTDIR for
// anything but a folder, and IN_DONT_FOLLOW keeps it from going through a link.
constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

QString systemErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

class InotifyFolderWatchSystem final : public FolderWatchSystem {
public:
    // Non-blocking, because readEvents reads until the queue is empty and would otherwise stall
    // the main loop there.
    InotifyFolderWatchSystem() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0) throw std::system_error(errno, std::system_category(), "inotify_init1");
    }

    ~InotifyFolderWatchSystem() override {
        // The notifier goes before the descriptor it listens on is closed; otherwise it would be
        // left with a dead or reused number.
        notifier_.reset();
        ::close(fd_);
    }

    // A copy would close the same descriptor a second time.
    InotifyFolderWatchSystem(const InotifyFolderWatchSystem&) = delete;
    InotifyFolderWatchSystem& operator=(const InotifyFolderWatchSystem&) = delete;

    AddedWatch addWatch(const QString& folder) override {
        const int wd = ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(), kEvents);
        if (wd < 0) return {-1, errno};
        return {wd, 0};
    }

    void setReadyHandler(std::function<void()> ready) override {
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [ready = std::move(ready)] { ready(); });
    }

    QList<FolderWatchEvent> readEvents() override {
        // The events are read in place through a cast pointer, so the buffer needs their
        // alignment.
        alignas(inotify_event) char buffer[64 * 1024];
        QList<FolderWatchEvent> events;
        for (;;) {
            const ssize_t length = ::read(fd_, buffer, sizeof buffer);
            // An empty queue makes the non-blocking read fail with EAGAIN, which is the usual way
            // out of the loop.
            if (length <= 0) break;
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                // Advanced before the event is examined, so that each continue below moves on. The
                // length covers the padding: a 16-byte header and "a.jpg" padded to 16 bytes put
                // the next event 32 bytes further.
                offset += ssize_t(sizeof(inotify_event)) + event->len;
                if (event->mask & IN_Q_OVERFLOW) {
                    events.append({FolderWatchEvent::Kind::overflow, -1, QString()});
                    continue;
                }
                if (event->mask & IN_IGNORED) {
                    events.append({FolderWatchEvent::Kind::watchEnded, event->wd, QString()});
                    continue;
                }
                // The name is padded with zero bytes to the event's length.
                const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
                // IN_ISDIR also marks folders that were deleted or moved away, so the event must
                // be a creation or a move into the folder as well.
                const bool folderAdded =
                    !name.isEmpty() && (event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO));
                events.append({folderAdded ? FolderWatchEvent::Kind::folderAdded : FolderWatchEvent::Kind::changed,
                               event->wd, name});
            }
        }
        return events;
    }

private:
    int fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

std::unique_ptr<FolderWatchSystem> inotifyFolderWatchSystem() { return std::make_unique<InotifyFolderWatchSystem>(); }

FolderWatch::FolderWatch(const QString& root, std::unique_ptr<FolderWatchSystem> system)
    : root_(QDir::cleanPath(root)), system_(system ? std::move(system) : inotifyFolderWatchSystem()) {
    // A failure at the root throws, while one further down is reported through failed. The handler
    // is set last, when the root's id can already be resolved. It captures this, which is sound
    // because the system it is given to belongs to this object.
    const AddedWatch watch = system_->addWatch(root_);
    if (watch.id < 0)
        throw std::system_error(watch.error, std::system_category(),
                                "cannot watch " + QFile::encodeName(root_).toStdString());
    folders_.insert(watch.id, root_);
    system_->setReadyHandler([this] { readEvents(); });
}

void FolderWatch::watchFoldersBelow() { watchTree(root_); }

FolderWatch::~FolderWatch() = default;

bool FolderWatch::addWatch(const QString& folder) {
    const AddedWatch watch = system_->addWatch(folder);
    if (watch.id >= 0) {
        // The id may be known already: a folder moved within the tree keeps its watch, and adding
        // it under its new name replaces the old path here. Without that, later events would be
        // reported under the old path.
        folders_.insert(watch.id, folder);
        return true;
    }
    // A folder that went away before it could be watched needs no watch.
    if (watch.error == ENOENT || watch.error == ENOTDIR) return true;
    // Later failures still give false but stay silent.
    if (!failureReported_) {
        failureReported_ = true;
        Q_EMIT failed(QStringLiteral("cannot watch ") + folder + QStringLiteral(": ") + systemErrorText(watch.error));
    }
    return false;
}

void FolderWatch::watchTree(const QString& folder) {
    // The watch comes before the listing, so a subfolder made in between is caught by an event or
    // by the listing. The other order would leave a gap. The root has its watch from the
    // constructor.
    if (folder != root_ && !addWatch(folder)) return;
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Nothing below a dot folder is watched: the iterator does not list hidden folders.
        if (!addWatch(path)) return;
    }
}

void FolderWatch::readEvents() {
    QStringList paths;
    bool dropped = false;
    for (const FolderWatchEvent& event : system_->readEvents()) {
        if (event.kind == FolderWatchEvent::Kind::overflow) {
            // Only noted here, so that the other events of the batch are handled first.
            dropped = true;
            continue;
        }
        if (event.kind == FolderWatchEvent::Kind::watchEnded) {
            // The id is dead from here on and must not lead to a path any more.
            folders_.remove(event.watch);
            continue;
        }
        const auto folder = folders_.constFind(event.watch);
        // Without a folder for the id no path can be built, so the event is dropped.
        if (folder == folders_.constEnd()) continue;
        const QString path = event.name.isEmpty() ? *folder : *folder + QLatin1Char('/') + event.name;
        paths << path;
        // A new dot folder is reported but not watched. Entries already inside a new folder get no
        // path of their own; the folder's path stands for them.
        if (event.kind == FolderWatchEvent::Kind::folderAdded && !event.name.startsWith(QLatin1Char('.')))
            watchTree(path);
    }
    if (dropped) {
        paths << root_;
        // The dropped events may have made folders: those not watched yet are watched from now on (a folder watched
        // already keeps its watch).
        watchTree(root_);
    }
    // A batch of nothing but ended watches emits no signal.
    if (!paths.isEmpty()) Q_EMIT changed(paths);
}

}  // namespace tl
