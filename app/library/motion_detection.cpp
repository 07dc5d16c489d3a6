// Finds the video inside a motion photo by walking JPEG markers, the XMP packet and ISO base media boxes.
// The bytes come from phones and other computers: nothing read is trusted as a length or an offset until
// it has been checked against the end of its range.

#include "app/library/motion_detection.h"

#include <QSet>

#include <cstring>
#include <limits>
#include <utility>

namespace tl {
namespace {

// Keeps the reads at fixed places near the start and the end of the file, such as the last four
// bytes, inside it.
constexpr qint64 kMinFileLength = 64;
constexpr qint64 kMaxFtypSize = 4096;
// The box and marker limits bound the work on a file made of very many tiny boxes or segments.
constexpr int kMaxEmbeddedBoxes = 100000;
constexpr int kMaxTopLevelBoxes = 1000;
constexpr int kMaxJpegMarkers = 500;
constexpr qint64 kScanWindow = 1048576;
// Windows overlap by this much, so that a type that straddles two windows is still found.
constexpr qint64 kScanOverlap = 8;

// The caller must have checked that four bytes are there. The cast to quint8 stops bytes from 0x80
// up being sign-extended over the higher ones; 00 00 01 00 gives 256.
quint32 bigEndian32(const QByteArray& bytes, qsizetype at) {
    quint32 value = 0;
    for (qsizetype i = at; i < at + 4; ++i) value = (value << 8) | static_cast<quint8>(bytes[i]);
    return value;
}

quint64 bigEndian64(const QByteArray& bytes, qsizetype at) {
    return (quint64(bigEndian32(bytes, at)) << 32) | bigEndian32(bytes, at + 4);
}

// White space as the XMP matching knows it: ASCII blanks, tabs and line ends.
bool isBlank(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || (u >= u'\t' && u <= u'\r');
}

// May give text.size(), so callers compare the result with the size before they index with it.
qsizetype skipBlanks(const QString& text, qsizetype at) {
    while (at < text.size() && isBlank(text[at])) ++at;
    return at;
}

// After a property name: blanks, then either `=` with blanks and a quote, or `>`; then blanks. Gives the
// position after them, or -1.
qsizetype afterValueOpening(const QString& text, qsizetype at) {
    at = skipBlanks(text, at);
    if (at >= text.size()) return -1;
    if (text[at] == u'>') return skipBlanks(text, at + 1);
    if (text[at] != u'=') return -1;
    at = skipBlanks(text, at + 1);
    if (at >= text.size() || text[at] != u'"') return -1;
    return skipBlanks(text, at + 1);
}

// The digits of every `<name> = "<digits>` or `<name>><digits>` in [from, to), in text order.
QList<QStringView> numberFields(const QString& text, QLatin1String name, qsizetype from, qsizetype to) {
    QList<QStringView> fields;
    // The views point into `text`, which must outlive the list. `name` may be the tail of a longer
    // name, since what stands before it is not checked.
    const QStringView range = QStringView(text).first(to);
    for (qsizetype at = range.indexOf(name, from); at >= 0; at = range.indexOf(name, at + 1)) {
        const qsizetype valueAt = afterValueOpening(text, at + name.size());
        if (valueAt < 0 || valueAt >= to) continue;
        qsizetype end = valueAt;
        while (end < to && text[end] >= u'0' && text[end] <= u'9') ++end;
        if (end == valueAt) continue;
        fields.append(range.sliced(valueAt, end - valueAt));
        // The loop adds 1, so the search goes on right behind the digits.
        at = end - 1;
    }
    return fields;
}

// Gives nothing when the digits exceed qint64, which leaves each caller to choose between skipping
// and failing.
std::optional<qint64> parseCount(QStringView digits) {
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Takes the -1 of afterValueOpening as no match, so its result can be passed in unchecked.
bool startsAt(const QString& text, qsizetype at, QLatin1String what) {
    return at >= 0 && QStringView(text).sliced(at).startsWith(what);
}

// Start and video start are the same here because no outer box wraps the video, unlike in
// findMpvdVideo.
std::optional<MotionVideoSpan> spanAt(const RangeReader& read, qint64 start, qint64 fileLength) {
    const std::optional<EmbeddedMp4> video = checkEmbeddedMp4(read, start, fileLength);
    if (!video) return std::nullopt;
    return MotionVideoSpan{start, start, video->end, fileLength, video->isQuickTime};
}

}  // namespace

// Reads the header at `offset` and accepts it only if the whole box fits before `end`. Asking for
// 16 bytes covers both header forms in one read; 8 are enough unless the size field is 1.
std::optional<BoxHeader> readBoxHeader(const RangeReader& read, qint64 offset, qint64 end) {
    if (offset < 0 || offset > end) return std::nullopt;
    const QByteArray bytes = read(offset, 16);
    if (bytes.size() < 8) return std::nullopt;
    BoxHeader header;
    header.type = bytes.mid(4, 4);
    // Bytes from 0x80 up are refused whether char is signed (negative, so below 0x20) or unsigned
    // (above 0x7E).
    for (const char c : std::as_const(header.type))
        if (c < 0x20 || c > 0x7E) return std::nullopt;
    const quint32 size = bigEndian32(bytes, 0);
    // Size 1 means that the real size follows the type as 64 bits; size 0 means that the box runs
    // to the end of the range.
    if (size == 1) {
        if (bytes.size() < 16) return std::nullopt;
        const quint64 large = bigEndian64(bytes, 8);
        // Must come before the cast, which would turn such a size negative.
        if (large > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
        header.headerSize = 16;
        header.size = qint64(large);
    } else if (size == 0) {
        header.size = end - offset;
    } else {
        header.size = size;
    }
    // Callers add the size to their position without a check of their own, so a size that is too
    // small would stall their walk and one too large would carry it past the end.
    if (header.size < header.headerSize || header.size > end - offset) return std::nullopt;
    return header;
}

// Walks the boxes from `start`, beginning again with ftyp itself, and needs a moov plus some media
// (mdat or moof). The end it reports is where the last readable box stops: ftyp 24, moov 1000 and
// mdat 5000 from 2000 on give 8024, even if the file is longer.
std::optional<EmbeddedMp4> checkEmbeddedMp4(const RangeReader& read, qint64 start, qint64 end) {
    const std::optional<BoxHeader> ftyp = readBoxHeader(read, start, end);
    if (!ftyp || ftyp->type != "ftyp" || ftyp->size > kMaxFtypSize) return std::nullopt;
    const QByteArray brand = read(start + 8, 4);
    bool hasMovie = false;
    bool hasMedia = false;
    qint64 position = start;
    for (int boxes = 0; boxes < kMaxEmbeddedBoxes && position <= end - 8; ++boxes) {
        const std::optional<BoxHeader> box = readBoxHeader(read, position, end);
        // Not a failure: other data may follow the video, and the boxes before it still count.
        if (!box) break;
        hasMovie = hasMovie || box->type == "moov";
        hasMedia = hasMedia || box->type == "mdat" || box->type == "moof";
        position += box->size;
    }
    if (!hasMovie || !hasMedia) return std::nullopt;
    return EmbeddedMp4{position, brand == QByteArrayView("qt  ")};
}

// Walks the top-level boxes of an ISO base media file. An unreadable box ends the search with
// nothing, and the first mpvd decides the result. With an 8-byte header at 5000, the span starts
// at 5000 and its video at 5008.
std::optional<MotionVideoSpan> findMpvdVideo(const RangeReader& read, qint64 fileLength) {
    qint64 position = 0;
    for (int boxes = 0; boxes < kMaxTopLevelBoxes && position <= fileLength - 8; ++boxes) {
        const std::optional<BoxHeader> box = readBoxHeader(read, position, fileLength);
        if (!box) return std::nullopt;
        if (box->type == "mpvd") {
            // The end of the mpvd box bounds the check, so boxes behind it are not taken as part
            // of the video.
            const std::optional<EmbeddedMp4> video =
                checkEmbeddedMp4(read, position + box->headerSize, position + box->size);
            if (!video) return std::nullopt;
            return MotionVideoSpan{position, position + box->headerSize, video->end, fileLength, video->isQuickTime};
        }
        position += box->size;
    }
    return std::nullopt;
}

// Looks for the text ftyp window by window and lets spanAt judge each hit, as image data may hold
// those letters by chance. The check runs against the file's length, so a video may reach far
// beyond the window.
std::optional<MotionVideoSpan> scanForEmbeddedMp4(const RangeReader& read, qint64 start, qint64 fileLength) {
    for (qint64 position = std::max<qint64>(start, 0); position < fileLength; position += kScanWindow - kScanOverlap) {
        const QByteArray window = read(position, kScanWindow);
        // The box starts 4 bytes before its type, at its size field. A type at index 0 to 3 of a
        // later window lay wholly in the window before, thanks to the overlap.
        for (qsizetype at = window.indexOf("ftyp", 4); at >= 4; at = window.indexOf("ftyp", at + 1)) {
            const qint64 boxStart = position + at - 4;
            // A box at 0 is the file itself, not a video embedded in it.
            if (boxStart <= 0) continue;
            if (std::optional<MotionVideoSpan> span = spanAt(read, boxStart, fileLength)) return span;
        }
        // A short window means that the end of the file was reached.
        if (window.size() < kScanWindow) break;
    }
    return std::nullopt;
}

// Matches text instead of parsing XML, and wants the value to be exactly 1: MotionPhoto="1"
// counts, "10" does not. A longer name such as MotionPhotoVersion fails because neither = nor >
// follows the property.
bool hasXmpFlag(const QString& xmp, const QString& property) {
    // Starts at 1 because the character before the name is examined.
    for (qsizetype at = xmp.indexOf(property, 1); at >= 1; at = xmp.indexOf(property, at + 1)) {
        const QChar before = xmp[at - 1];
        const qsizetype after = at + property.size();
        // Attribute form: prefix:Name = " 1 "
        if (before == u':' || before == u'"' || isBlank(before)) {
            qsizetype i = skipBlanks(xmp, after);
            if (i < xmp.size() && xmp[i] == u'=') {
                i = skipBlanks(xmp, i + 1);
                if (i < xmp.size() && xmp[i] == u'"') {
                    i = skipBlanks(xmp, i + 1);
                    if (i < xmp.size() && xmp[i] == u'1') {
                        i = skipBlanks(xmp, i + 1);
                        if (i < xmp.size() && xmp[i] == u'"') return true;
                    }
                }
            }
        }
        // Element form: <prefix:Name> 1 <
        if (before == u':' && after < xmp.size() && xmp[after] == u'>') {
            qsizetype i = skipBlanks(xmp, after + 1);
            if (i < xmp.size() && xmp[i] == u'1') {
                i = skipBlanks(xmp, i + 1);
                if (i < xmp.size() && xmp[i] == u'<') return true;
            }
        }
    }
    return false;
}

// Finds each Semantic with the value MotionPhoto and collects the positive Length values of the
// list item around it, whether they stand before or after the Semantic. An item with
// Semantic="MotionPhoto" and Length="4096" gives 4096.
QList<qint64> containerVideoLengths(const QString& xmp) {
    static const QLatin1String semantic("Semantic");
    static const QLatin1String motionPhoto("MotionPhoto");
    static const QLatin1String itemOpen("<rdf:li");
    static const QLatin1String itemClose("</rdf:li>");
    QList<qint64> lengths;
    for (qsizetype at = xmp.indexOf(semantic); at >= 0; at = xmp.indexOf(semantic, at + 1)) {
        const qsizetype valueAt = afterValueOpening(xmp, at + semantic.size());
        if (!startsAt(xmp, valueAt, motionPhoto)) continue;
        const qsizetype closing = skipBlanks(xmp, valueAt + motionPhoto.size());
        // Demands the end of the value, so that a longer one beginning with MotionPhoto is passed
        // over.
        if (closing >= xmp.size() || (xmp[closing] != u'"' && xmp[closing] != u'<')) continue;
        const qsizetype matchEnd = closing + 1;
        // The container item around the match.
        qsizetype itemStart = xmp.lastIndexOf(itemOpen, at);
        // Without a list item, the nearest tag opening before the match serves as the start.
        if (itemStart < 0) itemStart = std::max<qsizetype>(xmp.lastIndexOf(u'<', at), 0);
        const qsizetype nextClose = xmp.indexOf(itemClose, matchEnd);
        const qsizetype nextOpen = xmp.indexOf(itemOpen, matchEnd);
        // The item ends at the nearest of its closing tag, the next item's opening and the end of
        // the text, which keeps out the lengths of later items.
        qsizetype itemEnd = xmp.size();
        if (nextClose >= 0) itemEnd = nextClose;
        if (nextOpen >= 0 && nextOpen < itemEnd) itemEnd = nextOpen;
        for (const QStringView digits : numberFields(xmp, QLatin1String("Length"), itemStart, itemEnd)) {
            const std::optional<qint64> length = parseCount(digits);
            if (length && *length > 0) lengths.append(*length);
        }
        at = matchEnd - 1;
    }
    return lengths;
}

QByteArray JpegMotionProbe::read(qint64 offset, qint64 length) {
    // The first call loads the start of the file, so the many small marker reads need no further
    // call to the reader.
    if (!cache_) cache_ = read_(0, kCacheSize);
    // Subtracting on the right avoids an overflow of offset + length; the check of length before
    // it keeps that difference from going negative.
    if (offset >= 0 && length >= 0 && length <= cache_->size() && offset <= cache_->size() - length)
        return cache_->mid(offset, length);
    return read_(offset, length);
}

// Gives the first XMP packet, if there is one, and the position where the marker walk stopped,
// from which probe scans if the stated lengths lead nowhere.
std::pair<std::optional<QString>, qint64> JpegMotionProbe::readXmp(qint64 fileLength) {
    static const QByteArray signature("http://ns.adobe.com/xap/1.0/", 29);  // the URI and its zero byte
    std::optional<QString> xmp;
    // Skips the two bytes FF D8, which detectMotionVideo has checked.
    qint64 position = 2;
    for (int markers = 0; markers < kMaxJpegMarkers && position <= fileLength - 4; ++markers) {
        const QByteArray bytes = read(position, 4);
        if (bytes.size() < 4 || static_cast<quint8>(bytes[0]) != 0xFF) break;
        const quint8 marker = static_cast<quint8>(bytes[1]);
        // A second FF is a fill byte; one step on, it may be the start of the marker.
        if (marker == 0xFF) {
            position += 1;
            continue;
        }
        // At the start of scan or end of image the position stays on the marker, so a later scan
        // covers all that follows.
        if (marker == 0xDA || marker == 0xD9) break;
        // These markers stand alone, with no length field behind them.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            position += 2;
            continue;
        }
        const int length = (static_cast<quint8>(bytes[2]) << 8) | static_cast<quint8>(bytes[3]);
        if (length < 2) break;
        // The length counts its own 2 bytes, and the signature takes 29, so above 31 some text is
        // left.
        if (marker == 0xE1 && !xmp && length > 31) {
            const QByteArray segment = read(position + 4, length - 2);
            if (segment.startsWith(signature)) xmp = QString::fromUtf8(segment.sliced(signature.size()));
        }
        // Adds the 2 marker bytes that the length leaves out: a length of 16 moves on by 18.
        position += length + 2;
    }
    return {xmp, position};
}

// Tries the lengths stated in the XMP first, as they cost few reads, and scans the file only if
// none leads to a valid video.
std::optional<MotionVideoSpan> JpegMotionProbe::probe(qint64 fileLength) {
    const auto [xmp, scanStart] = readXmp(fileLength);
    const bool hasTrailer = read(fileLength - 4, 4) == QByteArrayView("SEFT");
    const bool flagged =
        xmp && (hasXmpFlag(*xmp, QStringLiteral("MotionPhoto")) || hasXmpFlag(*xmp, QStringLiteral("MicroVideo")));
    // Spares ordinary photos the scan: without a flag or the trailer, nothing is searched.
    if (!flagged && !hasTrailer) return std::nullopt;
    QList<qint64> candidates;
    if (xmp) {
        candidates = containerVideoLengths(*xmp);
        for (const QStringView digits : numberFields(*xmp, QLatin1String("MicroVideoOffset"), 0, xmp->size())) {
            const std::optional<qint64> offset = parseCount(digits);
            // Unlike an oversized container length, which is dropped, this one fails the whole
            // detection.
            if (!offset) throw MotionFormatError("MicroVideoOffset out of range: " + digits.toString().toStdString());
            candidates.append(*offset);
        }
    }
    QSet<qint64> tried;
    for (const qint64 length : std::as_const(candidates)) {
        if (tried.contains(length)) continue;
        tried.insert(length);
        // Lengths count back from the end of the file: 4000 in a file of 10000 bytes gives 6000.
        // Zero, or a length reaching the file's start or beyond, is skipped.
        const qint64 start = fileLength - length;
        if (start <= 0 || start >= fileLength) continue;
        if (std::optional<MotionVideoSpan> span = spanAt(read_, start, fileLength)) return span;
    }
    return scanForEmbeddedMp4(read_, scanStart, fileLength);
}

// Chooses the method by the first bytes, not by a file name: FF D8 goes to the JPEG probe, ftyp at
// offset 4 to the mpvd search, and anything else gives nothing.
std::optional<MotionVideoSpan> detectMotionVideo(const RangeReader& read, qint64 fileLength) {
    if (fileLength < kMinFileLength) return std::nullopt;
    const QByteArray head = read(0, 12);
    if (head.size() < 12) return std::nullopt;
    if (static_cast<quint8>(head[0]) == 0xFF && static_cast<quint8>(head[1]) == 0xD8)
        return JpegMotionProbe(read).probe(fileLength);
    if (head.mid(4, 4) == "ftyp") return findMpvdVideo(read, fileLength);
    return std::nullopt;
}

}  // namespace tl
