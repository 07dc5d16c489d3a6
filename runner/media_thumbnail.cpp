#include "runner/media_thumbnail.h"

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
#include <cstdio>

namespace tl {
namespace {

constexpr int kJpegQuality = 85;

// Removes the temporary file when the write does not get to its end.
class TempFile {
public:
    explicit TempFile(QByteArray path) : path_(std::move(path)) {}
    ~TempFile() {
        if (!path_.isEmpty()) ::unlink(path_.constData());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const QByteArray& path() const { return path_; }
    void release() { path_.clear(); }

private:
    QByteArray path_;
};

// Moves `from` to `to` unless something is at `to`; false when it did not. File systems without the
// no-replace rename get a hard link and an unlink, which refuse to replace just as well.
bool moveWithoutReplacing(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    if (::link(from.constData(), to.constData()) != 0) return false;
    ::unlink(from.constData());
    return true;
}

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
    return static_cast<ResultCode>(0x80070000u | static_cast<quint32>(system & 0xFFFF));
}

QString formatResultCode(ResultCode code) {
    return QStringLiteral("0x") + QString::number(static_cast<quint32>(code), 16);
}

ResultCode writeJpegThumbnail(const QImage& image, const QString& out) {
    if (image.isNull()) return kResultFail;
    const QByteArray target = QFile::encodeName(out);
    TempFile temp(target + '.' + QByteArray::number(static_cast<qint64>(::gettid())) + ".tmp");
    const int descriptor = ::open(temp.path().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor < 0) {
        const int error = errno;
        temp.release();  // nothing was made
        // A file being created is not there by definition: a missing name is a missing folder (path not found).
        return resultFromErrno(error == ENOENT ? ENOTDIR : error);
    }
    {
        QFile file;
        if (!file.open(descriptor, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            ::close(descriptor);
            return kResultFail;
        }
        QImageWriter writer(&file, "jpeg");
        writer.setQuality(kJpegQuality);
        if (!writer.write(image.convertToFormat(QImage::Format_RGB888)) || !file.flush()) return kResultFail;
        if (::fsync(descriptor) != 0) return resultFromErrno(errno);
    }
    if (moveWithoutReplacing(temp.path(), target)) {
        temp.release();
        return kResultOk;
    }
    // Made by another job first, or else the reason nothing is there.
    struct stat existing {};
    if (::stat(target.constData(), &existing) == 0) return kResultOk;
    return resultFromErrno(errno);
}

ResultCode makeThumbnail(const QString& source, const QString& out, int box) {
    struct stat info {};
    if (::stat(QFile::encodeName(source).constData(), &info) != 0) return resultFromErrno(errno);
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
