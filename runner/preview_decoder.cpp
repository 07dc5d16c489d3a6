/*
 * Makes a reduced picture of a file by trying decoders in turn. decodePreview asks decodePicture
 * first, which chooses libheif or Qt by the file's leading bytes, and turns to decodeVideoFrame
 * when the result is null. Sizes known before decoding are checked against the pixel budget, and
 * fitThumbnail decides the final size on each path. Both public decoders call setUpDecoders before
 * anything else, because the limits and the library initialisation it performs apply to the whole
 * process.
 */
#include "runner/preview_decoder.h"

#include <QFile>
#include <QImageReader>
#include <QTransform>

#include <libheif/heif.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace tl {
namespace {

// Qt's own limit for one image, in megabytes: the pixel budget at 4 bytes a pixel.
constexpr int kImageAllocationMb = static_cast<int>(kMaxDecodedPixels * 4 / (1024 * 1024));
// How many packets a video may hold before its first picture; a file that shows none by then has none
// worth waiting for.
constexpr int kMaxPacketsBeforeFrame = 2000;
// The demuxers a video is read with, and the one protocol: a playlist or concatenation format could
// otherwise make FFmpeg open other files or addresses that the file names.
constexpr const char* kVideoFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,mpeg,flv,asf";

// Dividing the budget avoids an overflowing product, and the height test comes first so the
// division never sees zero. At a height of 8192 the widest accepted picture is 134217728 / 8192 =
// 16384 pixels.
bool fitsBudget(qint64 width, qint64 height) { return width > 0 && height > 0 && width <= kMaxDecodedPixels / height; }

QImage fitted(QImage image, int box) {
    if (image.isNull()) return image;
    const QSize target = fitThumbnail(image.size(), box);
    // The unscaled image still shares its pixels with the argument, which decodeHeif has to allow
    // for.
    if (target == image.size()) return image;
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool looksLikeHeif(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(64);
    const heif_filetype_result type =
        heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()), static_cast<int>(head.size()));
    // A HEIF file of an unsupported kind counts too, so it goes to libheif and not to Qt.
    return type == heif_filetype_yes_supported || type == heif_filetype_yes_unsupported;
}

QImage decodeHeif(const QString& path, int box) {
    using Context = std::unique_ptr<heif_context, decltype(&heif_context_free)>;
    using Handle = std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)>;
    using Image = std::unique_ptr<heif_image, decltype(&heif_image_release)>;
    Context context(heif_context_alloc(), &heif_context_free);
    if (!context) return {};
    // Set before the read so that it already applies while the file is parsed. The pixel budget is
    // checked separately, once the primary image's size is known.
    heif_context_set_maximum_image_size_limit(context.get(), 1 << 15);
    if (heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr).code != heif_error_Ok)
        return {};
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return {};
    Handle handle(rawHandle, &heif_image_handle_release);
    if (!fitsBudget(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()))) return {};
    heif_image* rawImage = nullptr;
    // The default options apply the file's rotation and mirroring.
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code !=
        heif_error_Ok)
        return {};
    Image image(rawImage, &heif_image_release);
    int stride = 0;
    const uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    // Rows may be padded, so the stride can exceed three bytes a pixel but must not fall below it:
    // 100 pixels need at least 300 bytes.
    if (!pixels || width <= 0 || height <= 0 || stride < width * 3) return {};
    // The view on libheif's buffer is scaled (or copied) before the buffer goes.
    const QImage view(pixels, width, height, stride, QImage::Format_RGB888);
    QImage result = fitted(view, box);
    // Equal pointers mean that fitted() returned the view unscaled, still pointing into libheif's
    // buffer, which is freed on return. The copy gives the result its own pixels.
    if (result.constBits() == view.constBits()) result = view.copy();
    return result;
}

QImage decodeWithQt(const QString& path, int box) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    // When the format does not tell its size in advance, this block is skipped; the allocation
    // limit from setUpDecoders then bounds the read, and fitted() does the scaling.
    if (stored.isValid()) {
        if (!fitsBudget(stored.width(), stored.height())) return {};
        // The scaled size applies before the orientation is: give it in the stored orientation.
        const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
        const QSize shown = turned ? stored.transposed() : stored;
        const QSize target = fitThumbnail(shown, box);
        // Stored 4000x3000 with a quarter turn and a box of 256 is shown as 3000x4000, so the
        // target is 192x256 and the reader is given 256x192.
        if (target != shown) reader.setScaledSize(turned ? target.transposed() : target);
    }
    return fitted(reader.read(), box);
}

// Lets unique_ptr use FFmpeg's free functions, which take the address of a pointer and null it;
// here they null only the local copy.
template <typename T, void (*Free)(T**)>
struct FreeWith {
    void operator()(T* value) const { Free(&value); }
};

// Clockwise quarter turns that show the frame upright, from the stream's display matrix.
int quarterTurns(const AVStream* stream) {
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix) return 0;
    const double counterClockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(counterClockwise)) return 0;
    // The sign flips to clockwise, and adding 4 undoes the negative remainder: 90 degrees
    // counter-clockwise gives -1 and then 3 quarter turns.
    const long turns = std::lround(-counterClockwise / 90.0);
    return static_cast<int>(((turns % 4) + 4) % 4);
}

QImage frameImage(const AVFrame& frame, int turns, int box) {
    if (!fitsBudget(frame.width, frame.height) || frame.format < 0) return {};
    const bool sideways = turns % 2 == 1;
    const QSize stored(frame.width, frame.height);
    // Scaling happens in the stored orientation and the turn comes last, on the small image. A
    // 1920x1080 frame with one turn and a box of 256 is scaled to 256x144, then turned to 144x256.
    const QSize target = fitThumbnail(sideways ? stored.transposed() : stored, box);
    const QSize scaled = sideways ? target.transposed() : target;
    std::unique_ptr<SwsContext, decltype(&sws_freeContext)> scaler(
        sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), scaled.width(),
                       scaled.height(), AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr),
        &sws_freeContext);
    if (!scaler) return {};
    QImage image(scaled, QImage::Format_RGB888);
    if (image.isNull()) return {};
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    // QImage pads its rows to four bytes, so the stride has to come from the image and not from
    // the width.
    const int strides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) != scaled.height())
        return {};
    if (turns == 0) return image;
    return image.transformed(QTransform().rotate(90.0 * turns));
}

}  // namespace

void setUpDecoders() {
    // Workers may arrive here together: one runs the setup, and the others wait until it is
    // finished.
    static std::once_flag once;
    std::call_once(once, [] {
        QImageReader::setAllocationLimit(kImageAllocationMb);
        av_log_set_level(AV_LOG_QUIET);
        heif_init(nullptr);
    });
}

QSize fitThumbnail(QSize size, int box) {
    if (size.width() <= box && size.height() <= box) return size;
    const double scale = std::min(static_cast<double>(box) / size.height(), static_cast<double>(box) / size.width());
    // Rounding could take a thin side to zero: 4000x5 in a box of 256 has a scale of 0.064, giving
    // 256 by 0.32, which is raised to 1.
    return QSize(std::max(1L, std::lround(size.width() * scale)), std::max(1L, std::lround(size.height() * scale)));
}

QImage decodePicture(const QString& path, int box) {
    setUpDecoders();
    return looksLikeHeif(path) ? decodeHeif(path, box) : decodeWithQt(path, box);
}

QImage decodeVideoFrame(const QString& path, int box) {
    setUpDecoders();
    AVFormatContext* rawFormat = avformat_alloc_context();
    if (!rawFormat) return {};
    // The context is allocated by hand because both lists must be in place before the open. They
    // are copied with av_strdup since the context frees them with FFmpeg's allocator.
    rawFormat->protocol_whitelist = av_strdup("file");
    rawFormat->format_whitelist = av_strdup(kVideoFormats);
    // On failure avformat_open_input frees the context itself.
    if (avformat_open_input(&rawFormat, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return {};
    std::unique_ptr<AVFormatContext, FreeWith<AVFormatContext, avformat_close_input>> format(rawFormat);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return {};
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) return {};
    const AVStream* stream = format->streams[index];
    std::unique_ptr<AVCodecContext, FreeWith<AVCodecContext, avcodec_free_context>> decoder(
        avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return {};
    decoder->max_pixels = kMaxDecodedPixels;
    // Frame threading would make the decoder hold back pictures; with one thread the first comes
    // after fewer packets.
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return {};

    std::unique_ptr<AVPacket, FreeWith<AVPacket, av_packet_free>> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FreeWith<AVFrame, av_frame_free>> frame(av_frame_alloc());
    if (!packet || !frame) return {};
    const int turns = quarterTurns(stream);
    bool flushed = false;
    // Packets of other streams count as well, so the loop stays bounded when the video stream
    // delivers nothing.
    for (int packets = 0; packets < kMaxPacketsBeforeFrame && !flushed; ++packets) {
        if (av_read_frame(format.get(), packet.get()) < 0) {
            // The end of the file: let the decoder give what it still holds.
            avcodec_send_packet(decoder.get(), nullptr);
            flushed = true;
        } else {
            // Noted before the unref, which resets the packet's stream index.
            const bool ours = packet->stream_index == index;
            // A packet the decoder refuses is skipped; a later one may still give a picture.
            if (ours) avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            if (!ours) continue;
        }
        // A nonzero result, whether the decoder needs more input or reports an error, leads on to
        // the next packet, or ends the loop after the flush.
        if (avcodec_receive_frame(decoder.get(), frame.get()) == 0) return frameImage(*frame, turns, box);
    }
    return {};
}

QImage decodePreview(const QString& path, int box) {
    QImage picture = decodePicture(path, box);
    if (!picture.isNull()) return picture;
    return decodeVideoFrame(path, box);
}

}  // namespace tl
