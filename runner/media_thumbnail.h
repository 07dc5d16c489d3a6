#pragma once

#include "engine/channel_value.h"

#include <QImage>
#include <QString>

namespace tl {

// The result codes the application reads in thumbnail errors: 0 for success, negative for a failure, in
// the 32-bit form that desktop's system reports them (a system error e is 0x80070000 + e).
using ResultCode = qint32;
constexpr ResultCode kResultOk = 0;
constexpr ResultCode kResultFail = static_cast<ResultCode>(0x80004005u);

// The result code of an errno value, through the matching system error of that desktop; E_FAIL for an
// errno without one.
ResultCode resultFromErrno(int error);
// "0x" and the code as an unsigned 32-bit number in lower-case hexadecimal ("0x80004005").
QString formatResultCode(ResultCode code);

// Writes `image` as a JPEG (quality 85, 24-bit colour) to `out`: first to "<out>.<thread id>.tmp" beside
// it, flushed to disk, then moved to `out` without replacing a file already there. A file already at
// `out` (another job made the same thumbnail first) counts as success; every failure removes the
// temporary file.
ResultCode writeJpegThumbnail(const QImage& image, const QString& out);

// The thumbnail job's work: a picture of `source` that fits `box`, written to `out`.
ResultCode makeThumbnail(const QString& source, const QString& out, int box);

// {"heif": whether libheif can decode HEVC pictures, "hevc": whether FFmpeg has an HEVC video decoder}.
ChannelValue probeCodecs();

}  // namespace tl
