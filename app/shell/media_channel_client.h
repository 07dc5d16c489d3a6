#pragma once

#include "app/core/date_time.h"
#include "engine/channel_messenger.h"
#include "engine/method_channel.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tl {

// The optional decoders the host reports, in this order.
enum class MediaCodec { heif, hevc };
QString name(MediaCodec codec);

// The application's side of the host's "tavo.tessa_line/media" channel. Host errors reach the caller as
// MethodCallException with the host's code and message; a host without a method as MethodNotImplemented.
class MediaChannelClient {
public:
    explicit MediaChannelClient(ChannelMessenger& messenger);

    // Makes a JPEG preview of `source` that fits `size` pixels at `out`; completes once the file is there.
    QCoro::Task<void> thumbnail(QString source, QString out, int size);
    // Shows the files (absolute paths) in the file manager; an empty list asks the host nothing.
    QCoro::Task<void> reveal(QStringList paths);
    // Opens a URL (a target containing "://") or a file with the desktop's program for it.
    QCoro::Task<void> open(QString target);
    // The codecs, in the order heif, hevc, that the host does not report as installed.
    QCoro::Task<QList<MediaCodec>> missingCodecs();
    // The capture date the host reads from a file; none when it has none, cannot tell, or fails.
    QCoro::Task<std::optional<DateTime>> captureDate(QString path);

private:
    MethodChannel channel_;
};

}  // namespace tl
