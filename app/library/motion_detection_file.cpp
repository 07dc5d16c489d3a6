/*
 * Opens the file read-only inside a thread-pool task and runs the detector there, since its reads
 * block; the file stays open for the whole search.
 */
#include "app/library/motion_detection.h"

#include "app/core/fs/unix_file.h"
#include "app/core/pool_task.h"

#include <fcntl.h>

#include <utility>

namespace tl {

QCoro::Task<std::optional<MotionVideoSpan>> detectMotionVideoInFile(QString path) {
    return onThreadPool([path = std::move(path)] {
        const UnixFile file(path, O_RDONLY);
        return detectMotionVideo([&file](qint64 offset, qint64 length) { return file.readAt(offset, length); },
                                 file.size());
    });
}

}  // namespace tl
