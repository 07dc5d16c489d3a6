// Any bytes as a photo file: detection never reads outside them, never fails but for the one format error
// it may raise, and a span it finds lies inside the file in order.
#include "app/library/motion_detection.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray file = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qint64 length = file.size();
    const tl::RangeReader read = [&file, length](qint64 offset, qint64 count) {
        TL_FUZZ_CHECK(offset >= 0 && count >= 0);
        if (offset >= length) return QByteArray();
        return file.mid(offset, count);
    };
    try {
        const std::optional<tl::MotionVideoSpan> span = tl::detectMotionVideo(read, length);
        if (span) {
            TL_FUZZ_CHECK(span->fileLength == length);
            TL_FUZZ_CHECK(0 < span->segmentStart && span->segmentStart <= span->videoStart);
            TL_FUZZ_CHECK(span->videoStart < span->videoEnd && span->videoEnd <= span->fileLength);
        }
    } catch (const tl::MotionFormatError&) {}
    const QString text = QString::fromUtf8(file);
    for (const qint64 videoLength : tl::containerVideoLengths(text)) TL_FUZZ_CHECK(videoLength > 0);
    tl::hasXmpFlag(text, QStringLiteral("MotionPhoto"));
    return 0;
}
