#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace tl {

// The size of a picture of `size` made to fit a square box of `box` pixels: scaled down by one factor,
// never enlarged, neither side below 1 pixel.
QSize fitThumbnail(QSize size, int box);

// The most pixels one decoded picture or video frame may have. Files come from phones and peers: a file
// that announces more is refused before anything that large is allocated.
constexpr qint64 kMaxDecodedPixels = 128LL * 1024 * 1024;

// Sets the decoders' process-wide limits and quiet logging; done once, on the first call.
void setUpDecoders();

// A picture of the file at `path` that fits `box`, or a null image when none can be made. The file is
// recognised by its content, not its name: HEIF/HEIC through libheif, every picture format Qt reads
// (with its orientation applied and, where the format allows, decoded at a reduced size), and as a
// last resort the first frame of a video through FFmpeg.
QImage decodePreview(const QString& path, int box);

// The two decoders behind decodePreview, on their own for the fuzzers: a picture (HEIF or a Qt format)
// and a video's first frame. Each gives a null image for a file it cannot read.
QImage decodePicture(const QString& path, int box);
QImage decodeVideoFrame(const QString& path, int box);

}  // namespace tl
