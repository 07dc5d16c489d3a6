#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace tl::test {

// Makes more events in `folder` than the system's queue of inotify events holds, while nothing reads them (the
// calling thread's event loop does not run meanwhile): the next read of a watch on the folder finds that the
// system dropped events. The writes go to two files in turn, as the system merges an event into the one before it
// when they are the same.
inline void overflowWatchQueue(const QString& folder) {
    QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    if (!limitFile.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the inotify queue's length");
    const int limit = limitFile.readAll().trimmed().toInt();
    int files[2];
    for (int i = 0; i < 2; ++i) {
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/queue-overflow-%1").arg(i));
        files[i] = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (files[i] < 0) throw std::runtime_error("cannot make " + path.toStdString());
    }
    for (int event = 0; event <= limit + 16; ++event)
        if (::write(files[event % 2], "x", 1) != 1) throw std::runtime_error("cannot write a queue-overflow file");
    for (const int fd : files) ::close(fd);
}

}  // namespace tl::test
