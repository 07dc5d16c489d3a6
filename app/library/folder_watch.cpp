#include "app/library/folder_watch.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tl {
namespace {

constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

QString systemErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

FolderWatch::FolderWatch(const QString& root) : root_(QDir::cleanPath(root)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::system_category(), "inotify_init1");
    const int wd = ::inotify_add_watch(fd_, QFile::encodeName(root_).constData(), kEvents);
    if (wd < 0) {
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::system_category(),
                                "cannot watch " + QFile::encodeName(root_).toStdString());
    }
    folders_.insert(wd, root_);
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &FolderWatch::readEvents);
}

void FolderWatch::watchFoldersBelow() { watchTree(root_); }

FolderWatch::~FolderWatch() {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

bool FolderWatch::addWatch(const QString& folder) {
    const int wd = ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(), kEvents);
    if (wd >= 0) {
        folders_.insert(wd, folder);
        return true;
    }
    const int error = errno;
    // A folder that went away before it could be watched needs no watch.
    if (error == ENOENT || error == ENOTDIR) return true;
    if (!failureReported_) {
        failureReported_ = true;
        Q_EMIT failed(QStringLiteral("cannot watch ") + folder + QStringLiteral(": ") + systemErrorText(error));
    }
    return false;
}

void FolderWatch::watchTree(const QString& folder) {
    if (folder != root_ && !addWatch(folder)) return;
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Nothing below a dot folder is watched: the iterator does not list hidden folders.
        if (!addWatch(path)) return;
    }
}

void FolderWatch::readEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    QStringList paths;
    for (;;) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length <= 0) break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event)) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                paths << root_;
                continue;
            }
            if (event->mask & IN_IGNORED) {
                folders_.remove(event->wd);
                continue;
            }
            const auto folder = folders_.constFind(event->wd);
            if (folder == folders_.constEnd()) continue;
            const QString path = event->len > 0 ? *folder + QLatin1Char('/') + QFile::decodeName(event->name) : *folder;
            paths << path;
            const bool newFolder = (event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO));
            if (newFolder && event->len > 0 && event->name[0] != '.') watchTree(path);
        }
    }
    if (!paths.isEmpty()) Q_EMIT changed(paths);
}

}  // namespace tl
