#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tl {

// Where the video of a motion photo lies in its file. Byte offsets from the start of the file:
// [0, segmentStart) is the still, [segmentStart, videoStart) the gap, [videoStart, videoEnd) the video and
// [videoEnd, fileLength) the trailer.
struct MotionVideoSpan {
    qint64 segmentStart = 0;
    qint64 videoStart = 0;
    qint64 videoEnd = 0;
    qint64 fileLength = 0;
    // The video's major brand is "qt  ".
    bool isQuickTime = false;

    bool operator==(const MotionVideoSpan&) const = default;
};

// Up to `length` bytes of the file from `offset`; fewer at its end. Fails on read errors.
using RangeReader = std::function<QByteArray(qint64 offset, qint64 length)>;

// A header of an ISO base media box.
struct BoxHeader {
    int headerSize = 8;  // 8, or 16 with a 64-bit size
    qint64 size = 0;     // the whole box, header included
    QByteArray type;     // four printable characters

    bool operator==(const BoxHeader&) const = default;
};

// An MP4 or QuickTime stream found at some offset.
struct EmbeddedMp4 {
    qint64 end = 0;  // the offset after its last box
    bool isQuickTime = false;

    bool operator==(const EmbeddedMp4&) const = default;
};

// A MicroVideoOffset whose digits do not fit a 64-bit integer.
class MotionFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// All parsers below read the file only through the reader and never trust a length they read: every
// offset is checked against the end of its range before it is used. Malformed bytes end a walk with none.
// They block on the reader: run them off the event loop.

// Whether the file holds an embedded video, and where. A file shorter than 64 bytes never does.
std::optional<MotionVideoSpan> detectMotionVideo(const RangeReader& read, qint64 fileLength);
// The same for a file on disk, read on the thread pool. Read errors (the file vanished) fail the task.
QCoro::Task<std::optional<MotionVideoSpan>> detectMotionVideoInFile(QString path);

std::optional<BoxHeader> readBoxHeader(const RangeReader& read, qint64 offset, qint64 end);
std::optional<EmbeddedMp4> checkEmbeddedMp4(const RangeReader& read, qint64 start, qint64 end);
// The video inside a top-level "mpvd" box of a HEIF file.
std::optional<MotionVideoSpan> findMpvdVideo(const RangeReader& read, qint64 fileLength);
// The fallback of the JPEG search: the first embedded "ftyp" box after `start` that begins a stream.
std::optional<MotionVideoSpan> scanForEmbeddedMp4(const RangeReader& read, qint64 start, qint64 fileLength);

// The video lengths named by the XMP container items whose semantic is MotionPhoto, in text order.
QList<qint64> containerVideoLengths(const QString& xmp);
// Whether the XMP sets the property (as an attribute or an element) to 1.
bool hasXmpFlag(const QString& xmp, const QString& property);

// The JPEG search: walks the markers for the XMP packet, then looks for the video at the lengths the XMP
// names, else scans for it. Reads the first 512 KiB once and serves small reads from them.
class JpegMotionProbe {
public:
    explicit JpegMotionProbe(RangeReader read) : read_(std::move(read)) {}

    std::optional<MotionVideoSpan> probe(qint64 fileLength);
    // Reads through the cache of the file's first bytes.
    QByteArray read(qint64 offset, qint64 length);
    // The XMP text of the first XMP APP1 segment (or none) and where the marker walk stopped.
    std::pair<std::optional<QString>, qint64> readXmp(qint64 fileLength);

    static constexpr qint64 kCacheSize = 524288;

private:
    RangeReader read_;
    std::optional<QByteArray> cache_;
};

}  // namespace tl
