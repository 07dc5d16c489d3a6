/*
 * Turns a picture or video file into a JPEG thumbnail on disk and tells which HEVC decoders are
 * present. makeThumbnail checks the source, has decodePreview make an image that fits the box and
 * hands it to writeJpegThumbnail, which fills a temporary file, syncs it and only then renames it,
 * so the final name does not show a half-written JPEG. System errors, whether errno values or a
 * caught FsError, pass through resultFromErrno; a picture that cannot be decoded or encoded gives
 * kResultFail.
 */
#include "runner/media_thumbnail.h"

#include "app/core/fs/file_system.h"
#include "app/core/fs/fs_error.h"
#include "app/core/fs/unix_file.h"
#include "runner/preview_decoder.h"

#include <QFile>
#include <QImageWriter>

#include <libheif/heif.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <optional>

namespace tl {
namespace {

constexpr int kJpegQuality = 85;

// Removes the temporary file when the write does not get to its end.
class TempFile {
public:
    // An empty path means there is nothing to remove, which is the state release() leaves behind.
    explicit TempFile(const QString& path) : path_(QFile::encodeName(path)) {}
    ~TempFile() {
        if (!path_.isEmpty()) ::unlink(path_.constData());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    void release() { path_.clear(); }

private:
    QByteArray path_;
};

}  // namespace

ResultCode resultFromErrno(int error) {
    int system = 0;
    switch (error) {
        case ENOENT:
            system = 2;
            break;  // file not found
        case ENOTDIR:
            system = 3;
            break;  // path not found
        case EMFILE:
        case ENFILE:
            system = 4;
            break;  // too many open files
        case EACCES:
        case EPERM:
        case EISDIR:
            system = 5;
            break;  // access denied
        case ENOMEM:
            system = 14;
            break;  // out of memory
        case EROFS:
            system = 19;
            break;  // write protected
        case EBUSY:
            system = 32;
            break;  // sharing violation
        case EEXIST:
            system = 80;
            break;  // file exists
        case ENOSPC:
        case EDQUOT:
            system = 112;
            break;  // disk full
        case ENAMETOOLONG:
            system = 206;
            break;  // file name too long
        case EIO:
            system = 1117;
            break;  // I/O device error
        default:
            return kResultFail;
    }
    // ENOSPC, for example, becomes 112 (0x70) and so 0x80070070, which is negative as a signed
    // 32-bit value.
    return static_cast<ResultCode>(0x80070000u | static_cast<quint32>(system & 0xFFFF));
}

QString formatResultCode(ResultCode code) {
    return QStringLiteral("0x") + QString::number(static_cast<quint32>(code), 16);
}

ResultCode writeJpegThumbnail(const QImage& image, const QString& out) {
    if (image.isNull()) return kResultFail;
    // The thread id keeps two workers that make the same thumbnail at once from writing into one
    // temporary file.
    const QString temporary =
        out + QLatin1Char('.') + QString::number(static_cast<qint64>(::gettid())) + QStringLiteral(".tmp");
    std::optional<UnixFile> file;
    try {
        file.emplace(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    } catch (const FsError& error) {
        // A file being created is not there by definition: a missing name is a missing folder (path not found).
        return resultFromErrno(error.errorNumber() == ENOENT ? ENOTDIR : error.errorNumber());
    }
    // Created only after the open succeeded; from here on each early return deletes the temporary
    // file.
    TempFile temp(temporary);
    {
        QFile device;
        // The device only borrows the descriptor: DontCloseHandle keeps it open when the device
        // goes, so that file can still sync and close it.
        if (!device.open(file->descriptor(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) return kResultFail;
        QImageWriter writer(&device, "jpeg");
        writer.setQuality(kJpegQuality);
        if (!writer.write(image.convertToFormat(QImage::Format_RGB888)) || !device.flush()) return kResultFail;
    }
    try {
        file->sync();
        file->close();
    } catch (const FsError& error) {
        return resultFromErrno(error.errorNumber());
    }
    try {
        renameNoReplace(temporary, out);
        // Reached only when the rename did not throw; otherwise the guard still holds the path and
        // deletes the file on return.
        temp.release();
        return kResultOk;
    } catch (const FsError&) {}
    // Made by another job first, or else the reason nothing is there.
    struct stat existing {};
    if (::stat(QFile::encodeName(out).constData(), &existing) == 0) return kResultOk;
    return resultFromErrno(errno);
}

ResultCode makeThumbnail(const QString& source, const QString& out, int box) {
    struct stat info {};
    if (::stat(QFile::encodeName(source).constData(), &info) != 0) return resultFromErrno(errno);
    // stat() follows links, so a link to a regular file passes, while folders, pipes and devices
    // stop here before a decoder opens them.
    if (!S_ISREG(info.st_mode)) return kResultFail;
    const QImage picture = decodePreview(source, box);
    if (picture.isNull()) return kResultFail;
    return writeJpegThumbnail(picture, out);
}

ChannelValue probeCodecs() {
    setUpDecoders();
    const bool heif = heif_have_decoder_for_format(heif_compression_HEVC) != 0;
    const bool hevc = avcodec_find_decoder(AV_CODEC_ID_HEVC) != nullptr;
    return ChannelMap{{ChannelValue("heif"), ChannelValue(heif)}, {ChannelValue("hevc"), ChannelValue(hevc)}};
}

}  // namespace tl
