#pragma once

#include <QImage>
#include <QString>

namespace tl::test {

// A picture of `width` x `height` whose top half is red and bottom half blue, so that a test can tell
// which way up a thumbnail of it came out.
QImage twoToneImage(int width, int height);

// Writes `image` as a JPEG whose EXIF orientation is `orientation` (1 to 8; 6 shows it turned a quarter
// clockwise); gives the path.
QString writeJpeg(const QString& path, const QImage& image, int orientation = 1);
// Writes `image` as a HEIC through libheif's HEVC encoder; an empty path when this libheif has none.
QString writeHeic(const QString& path, const QImage& image);
// Writes a short MP4 video of `width` x `height` with the ffmpeg program; an empty path when it cannot.
QString writeMp4(const QString& path, int width, int height);

}  // namespace tl::test
