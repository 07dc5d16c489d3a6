/*
 * Makes the media files that the tests read. A two-colour picture is drawn in memory and handed to
 * the JPEG or HEIC writer, while the video comes from a pattern generated by the ffmpeg program.
 * Each writer returns the path it wrote, or an empty string on failure, so callers can check the
 * result before using the file. Nothing is shared between calls.
 */
#include "tests/runner/media_fixtures.h"
#include "tests/support/patience.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>

#include <libheif/heif.h>

#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tl::test {

QImage twoToneImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width, height / 2, Qt::red);
    // Taking the rest of the height covers the last row when it is odd: 5 rows give 2 red and 3
    // blue. The two rectangles must fill the picture, because a new `QImage` starts uninitialised.
    painter.fillRect(0, height / 2, width, height - height / 2, Qt::blue);
    return image;
}

QString writeJpeg(const QString& path, const QImage& image, int orientation) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // Encoded to memory first, because the orientation segment has to be inserted before the file
    // is written.
    QImageWriter(&buffer, "jpeg").write(image);
    // An APP1 segment right after the start marker: "Exif", a big-endian TIFF header and one IFD entry,
    // Orientation (0x0112), a SHORT.
    const QByteArray tiff = QByteArray("MM\0\x2a\0\0\0\x08", 8) + QByteArray("\0\x01", 2) +
                            QByteArray("\x01\x12\0\x03\0\0\0\x01", 8) + char(0) + char(orientation) +
                            QByteArray(2, '\0') + QByteArray(4, '\0');
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // A JPEG segment length counts its own two bytes but not the marker. Here that is 6 + 26 + 2 =
    // 34, stored high byte first as 0x00 0x22.
    const int length = static_cast<int>(payload.size()) + 2;
    const QByteArray segment = QByteArray("\xff\xe1", 2) + char(length >> 8) + char(length & 0xff) + payload;
    // Offset 2 is just past the two-byte start marker, ahead of the segments the encoder wrote.
    jpeg.insert(2, segment);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size()) return {};
    return path;
}

QString writeHeic(const QString& path, const QImage& image) {
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) return {};
#if defined(__SANITIZE_ADDRESS__)
    // The HEVC encoder keeps a block of its own until the process ends; it is not this program's leak.
    __lsan::ScopedDisabler encoderAllocations;
#endif
    // Three packed bytes per pixel match the interleaved RGB plane created below, so rows can be
    // copied without conversion.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    heif_context* context = heif_context_alloc();
    // The encoder and picture start as null so that the cleanup can tell which were created when a
    // step fails part way.
    heif_encoder* encoder = nullptr;
    heif_image* picture = nullptr;
    bool written = false;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
        heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &picture).code ==
            heif_error_Ok &&
        heif_image_add_plane(picture, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code == heif_error_Ok) {
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
        // Copied row by row because the two sides may pad their rows differently: `QImage` aligns
        // lines to 4 bytes, so 641 pixels take 1924 bytes, not 1923.
        for (int row = 0; row < rgb.height(); ++row)
            std::memcpy(plane + row * stride, rgb.constScanLine(row), static_cast<size_t>(rgb.width()) * 3);
        heif_encoder_set_lossy_quality(encoder, 80);
        written = heif_context_encode_image(context, picture, encoder, nullptr, nullptr).code == heif_error_Ok &&
                  heif_context_write_to_file(context, QFile::encodeName(path).constData()).code == heif_error_Ok;
    }
    if (picture) heif_image_release(picture);
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(context);
    return written ? path : QString();
}

QString writeMp4(const QString& path, int width, int height) {
    QProcess ffmpeg;
    // Five frames at 10 per second make a half-second clip. `-y` replaces an existing file without
    // asking, and `-nostdin` keeps ffmpeg from waiting for input.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                  QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc=size=%1x%2:rate=10").arg(width).arg(height), QStringLiteral("-frames:v"),
                  QStringLiteral("5"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:v"),
                  QStringLiteral("mpeg4"), path});
    // `waitForFinished` also returns false when ffmpeg cannot be started. The exit code is checked
    // last because it only has meaning after a normal exit.
    if (!ffmpeg.waitForFinished(tl::test::kPatienceMs) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return {};
    return path;
}

}  // namespace tl::test
