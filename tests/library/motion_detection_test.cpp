/*
 * Checks how the video inside a motion photo is located. The fixtures build whole files in memory,
 * an adapter serves them through the reader interface that detection reads from, and the resulting
 * span is compared with offsets computed from the fixture sizes. Further tests call the box header
 * reader and the XMP readers directly, where malformed input is easier to set up. The last test
 * goes through a real file, so that the asynchronous entry point and its error path run as well.
 */
#include "app/library/motion_detection.h"
#include "tests/library/motion_fixtures.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <limits>
#include <system_error>

namespace tl::test {
namespace {

using namespace Qt::StringLiterals;

// The lambda holds its own QByteArray, so the reader stays valid after the argument is gone. A
// read that starts outside the bytes gives an empty result, and one that runs past the end is cut
// short by mid(), so the code under test meets short reads as it would at the end of a file.
RangeReader readerOf(const QByteArray& bytes) {
    return [bytes](qint64 offset, qint64 length) {
        if (offset < 0 || offset >= bytes.size() || length <= 0) return QByteArray();
        return bytes.mid(offset, length);
    };
}

std::optional<MotionVideoSpan> detect(const QByteArray& bytes) {
    return detectMotionVideo(readerOf(bytes), bytes.size());
}

TEST(MotionDetectionTest, FindsTheVideoOfEachKindOfMotionPhoto) {
    const QByteArray video = mp4();
    const QByteArray quickTime = mp4("qt  ");
    const QByteArray seft = QByteArray("trailer-bytes") + "SEFT";
    // The still's size depends on how many digits the length in its XMP has. The default video is
    // 24 + 72 + 2000 = 2096 bytes, so the QuickTime variant of equal size and the wrong length of
    // 2101 also have four digits, and this one value serves all those cases.
    const qint64 stillLength = jpeg(containerXmp(video.size())).size();
    struct Case {
        const char* name;
        QByteArray file;
        std::optional<MotionVideoSpan> expected;
    };
    // The first two offsets differ only for HEIF, where the box header comes before the stream; in
    // a JPEG both are the start of the video. The third is the end of the video, and the fourth
    // also takes in whatever trails it.
    auto jpegSpan = [](qint64 start, qint64 videoSize, qint64 trailer = 0, bool qt = false) {
        return MotionVideoSpan{start, start, start + videoSize, start + videoSize + trailer, qt};
    };
    const QByteArray heifSmall = heif(video, false);
    const QByteArray heifLarge = heif(video, true);
    // The type follows the four-byte size field, so the box starts four bytes before it. Here that
    // is 24 + 208 = 232, with the stream at 240, or at 248 with the 64-bit size. Both HEIF files
    // share this offset because they differ only from the box onwards.
    const qint64 mpvdAt = heifSmall.indexOf("mpvd") - 4;
    // A container length of six digits that is the length of the whole file.
    const qint64 sixDigits = jpeg(containerXmp(100000)).size() + video.size();
    const QByteArray wholeLength = jpeg(containerXmp(sixDigits)) + video;
    const Case cases[] = {
        {"container length", jpeg(containerXmp(video.size())) + video, jpegSpan(stillLength, video.size())},
        {"quicktime brand", jpeg(containerXmp(quickTime.size())) + quickTime,
         jpegSpan(stillLength, quickTime.size(), 0, true)},
        {"micro video offset", jpeg(microVideoXmp(QString::number(video.size()))) + video,
         jpegSpan(jpeg(microVideoXmp(QString::number(video.size()))).size(), video.size())},
        {"no xmp, SEFT trailer: found by the scan", jpeg({}) + video + seft,
         jpegSpan(jpeg({}).size(), video.size(), seft.size())},
        {"a wrong container length falls back to the scan", jpeg(containerXmp(video.size() + 5)) + video,
         jpegSpan(stillLength, video.size())},
        {"container length equal to the file length: passed over, found by the scan", wholeLength,
         jpegSpan(wholeLength.size() - video.size(), video.size())},
        {"offset 0: passed over, found by the scan", jpeg(microVideoXmp(u"0"_s)) + video,
         jpegSpan(jpeg(microVideoXmp(u"0"_s)).size(), video.size())},
        {"motion photo flag 0", jpeg(containerXmp(video.size(), u"0"_s)) + video, std::nullopt},
        {"flag but no video", jpeg(containerXmp(100)) + filler(500), std::nullopt},
        {"ftyp box of 4097 bytes",
         jpeg(containerXmp(0)) + box("ftyp", filler(4089)) + box("moov", "") + box("mdat", ""), std::nullopt},
        {"moov without mdat or moof", jpeg(containerXmp(0)) + mp4("isom", 100, {"moov", "free"}), std::nullopt},
        {"moof instead of mdat", jpeg({}) + mp4("isom", 100, {"moov", "moof"}) + "SEFT",
         jpegSpan(jpeg({}).size(), mp4("isom", 100, {"moov", "moof"}).size(), 4)},
        {"heif mpvd, 32-bit size", heifSmall,
         MotionVideoSpan{mpvdAt, mpvdAt + 8, mpvdAt + 8 + video.size(), heifSmall.size(), false}},
        {"heif mpvd, 64-bit size", heifLarge,
         MotionVideoSpan{mpvdAt, mpvdAt + 16, mpvdAt + 16 + video.size(), heifLarge.size(), false}},
        {"heif without mpvd", box("ftyp", "heic0000") + box("mdat", filler(300)), std::nullopt},
        {"heif mpvd without a stream", box("ftyp", "heic0000") + box("mpvd", filler(300)) + video, std::nullopt},
        {"neither jpeg nor heif", filler(5000) + video, std::nullopt},
        {"63 bytes", (QByteArray("\xFF\xD8", 2) + "SEFT").leftJustified(59, 'x') + "SEFT", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(detect(c.file), c.expected) << c.name;
}

TEST(MotionDetectionTest, TheScanFindsATypeThatStraddlesTwoWindows) {
    const QByteArray head = jpeg({});
    const QByteArray video = mp4();
    // Puts "ftyp" at 1,048,574: two bytes in the first window, two in the second.
    const QByteArray file = head + filler(1048574 - 4 - head.size()) + video + "SEFT";
    // Stops the test if a fixture changes size, since the type would then no longer lie across the
    // boundary and the check below would prove nothing. It also shows that the filler holds no
    // earlier match.
    ASSERT_EQ(file.indexOf("ftyp"), 1048574);
    const qint64 start = 1048570;
    EXPECT_EQ(detect(file), (MotionVideoSpan{start, start, start + video.size(), file.size(), false}));
}

TEST(MotionDetectionTest, BoxHeadersAreCheckedAgainstTheirRange) {
    struct Case {
        const char* name;
        QByteArray bytes;
        qint64 end;
        std::optional<BoxHeader> expected;
    };
    // 2^63, the first value that a qint64 can't hold.
    const quint64 huge = quint64(std::numeric_limits<qint64>::max()) + 1;
    // Each box starts at offset 0, so the second number expected is both its size and its end. For
    // "plain" that is 8 + 24 = 32, which fits a range ending at 32 but not one ending at 31.
    const Case cases[] = {
        {"plain", box("moov", filler(24)), 32, BoxHeader{8, 32, "moov"}},
        {"size 0 runs to the end", bigEndian(0, 4) + "mdat" + filler(100), 108, BoxHeader{8, 108, "mdat"}},
        {"64-bit size", largeBox("mdat", filler(10)), 26, BoxHeader{16, 26, "mdat"}},
        {"beyond the range", box("moov", filler(24)), 31, std::nullopt},
        {"smaller than its header", bigEndian(7, 4) + "moov" + filler(8), 16, std::nullopt},
        {"64-bit size smaller than its header", bigEndian(1, 4) + "mdat" + bigEndian(15, 8), 16, std::nullopt},
        {"64-bit size past the signed range", bigEndian(1, 4) + "mdat" + bigEndian(huge, 8), 1 << 20, std::nullopt},
        {"64-bit size field cut short", bigEndian(1, 4) + "mdat" + bigEndian(0, 3), 1 << 20, std::nullopt},
        {"type not printable", bigEndian(16, 4) + QByteArray("mo\x01v", 4) + filler(8), 16, std::nullopt},
        {"fewer than 8 bytes", QByteArray("\0\0\0\x08moo", 7), 7, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(readBoxHeader(readerOf(c.bytes), 0, c.end), c.expected) << c.name;
    // An offset close to the largest one does not overflow.
    const QByteArray header = box("moov", {});
    // Returns a well-formed header for any offset, so a rejection can only come from the range
    // arithmetic and not from a failed read.
    auto farReader = [&](qint64, qint64) { return header; };
    // Only four bytes are left before the largest offset, so adding the eight-byte header to it
    // would overflow.
    const qint64 far = std::numeric_limits<qint64>::max() - 4;
    EXPECT_EQ(readBoxHeader(farReader, far, std::numeric_limits<qint64>::max()), std::nullopt);
    EXPECT_EQ(checkEmbeddedMp4(farReader, far, std::numeric_limits<qint64>::max()), std::nullopt);
}

TEST(MotionDetectionTest, ReadsFlagsAndLengthsFromTheXmp) {
    struct FlagCase {
        QString xmp;
        bool set;
    };
    // The value must be exactly 1 apart from surrounding whitespace, and the name must match as a
    // whole. An attribute counts with or without its prefix, but the element form without a prefix
    // does not.
    const FlagCase flags[] = {
        {u"<d GCamera:MotionPhoto=\"1\"/>"_s, true},
        {u"<d GCamera:MotionPhoto = \" 1 \"/>"_s, true},
        {u"<d MotionPhoto=\"1\"/>"_s, true},
        {u"<GCamera:MotionPhoto>\n1\n</GCamera:MotionPhoto>"_s, true},
        {u"<d GCamera:MotionPhoto=\"0\"/>"_s, false},
        {u"<d GCamera:MotionPhoto=\"10\"/>"_s, false},
        {u"<d XMotionPhoto=\"1\"/>"_s, false},
        {u"<MotionPhoto>1</MotionPhoto>"_s, false},
        {u"<d GCamera:MotionPhotoVersion=\"1\"/>"_s, false},
    };
    for (const FlagCase& c : flags) EXPECT_EQ(hasXmpFlag(c.xmp, u"MotionPhoto"_s), c.set) << c.xmp.toStdString();

    EXPECT_EQ(containerVideoLengths(containerXmp(4321)), QList<qint64>{4321});
    // Element form; the lengths of other items, zero lengths and numbers past 64 bits are left out.
    const QString elements =
        u"<rdf:li><Item:Semantic>Primary</Item:Semantic><Item:Length>77</Item:Length></rdf:li>"
        "<rdf:li><Item:Semantic> MotionPhoto </Item:Semantic><Item:Padding>0</Item:Padding>"
        "<Item:Length>99999999999999999999</Item:Length><Item:Length> 12 </Item:Length></rdf:li>"
        "<rdf:li><Item:Semantic>MotionPhoto</Item:Semantic><Item:Length>34</Item:Length>"_s;
    // 77 belongs to the Primary item. In the second item the twenty nines don't fit and are
    // skipped, so the next length, 12, is taken. The third item yields 34 although its closing tag
    // is absent.
    EXPECT_EQ(containerVideoLengths(elements), (QList<qint64>{12, 34}));
    EXPECT_TRUE(containerVideoLengths(u"Semantic=\"MotionPhotoX\" Length=\"5\""_s).isEmpty());
}

TEST(MotionDetectionTest, AMicroVideoOffsetPast64BitsIsAFormatError) {
    // A valid video follows the still, so a quiet fallback to the scan would find it; the test
    // demands the exception instead. Container lengths that are too large are merely skipped.
    const QByteArray file = jpeg(microVideoXmp(u"99999999999999999999"_s)) + mp4();
    EXPECT_THROW(detect(file), MotionFormatError);
}

TEST(MotionDetectionTest, ReadsFilesOnDiskAndFailsForAMissingOne) {
    TempDir dir;
    const QByteArray video = mp4("qt  ", 5000);
    // The large scan data puts the video more than 700,000 bytes into the file, far from its
    // start.
    const QByteArray still = jpeg(containerXmp(video.size()), 700000);
    const QString path = dir.write(u"a.jpg"_s, still + video);
    const auto span = runTask(detectMotionVideoInFile(path));
    EXPECT_EQ(span, (MotionVideoSpan{still.size(), still.size(), still.size() + video.size(),
                                     still.size() + video.size(), true}));
    // The error has to travel out of the task and be rethrown by runTask.
    EXPECT_THROW(runTask(detectMotionVideoInFile(dir.filePath(u"gone.jpg"_s))), std::system_error);
}

}  // namespace
}  // namespace tl::test
