// Writes the golden byte forms of the codec tests into <folder>/codec and <folder>/method_codec, small
// motion photos like those of the detector's tests into <folder>/motion_detection, a few request streams
// into <folder>/http_request, JSON bodies of the phone's routes into <folder>/json_body, "range" header values into
// <folder>/byte_range and item tokens and items into <folder>/item_token, one file each, as the fuzzers' seed
// corpora.
#include "app/model/item_id_token.h"
#include "tests/engine/codec_goldens.h"
#include "tests/library/motion_fixtures.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

bool writeAll(const QString& folder, const QList<QByteArray>& seeds) {
    if (!QDir().mkpath(folder)) return false;
    for (qsizetype index = 0; index < seeds.size(); ++index) {
        QFile file(QDir(folder).filePath(QStringLiteral("golden-%1").arg(index)));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(seeds[index]) != seeds[index].size())
            return false;
    }
    return true;
}

// Motion photos of every form the detector knows, and near misses.
QList<QByteArray> motionPhotos() {
    using namespace tl::test;
    const QByteArray video = mp4("isom", 300);
    return {
        jpeg(containerXmp(video.size()), 40) + video,
        jpeg(microVideoXmp(QString::number(video.size())), 40) + video,
        jpeg({}, 40) + mp4("qt  ", 300) + "SEFT",
        jpeg(containerXmp(video.size(), QStringLiteral("0")), 40) + video,
        jpeg({}, 40) + mp4("isom", 100, {"moov", "moof"}) + "SEFT",
        heif(video, false),
        heif(video, true),
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    QList<QByteArray> values;
    for (const auto& golden : tl::test::goldens()) values.append(golden.bytes);
    QList<QByteArray> envelopes;
    for (const auto& golden : tl::test::goldenCalls()) envelopes.append(golden.bytes);
    for (const auto& golden : tl::test::goldenReplies()) envelopes.append(golden.bytes);
    // The first byte of an HTTP seed picks how many bytes the fuzzer feeds at a time (low four bits) and how the
    // connection's handler treats requests (high four bits modulo 5: read all, answer at once, read one piece, read
    // with a small limit, give no answer) and whether the peer stays connected when it has sent all (high four bits
    // divided by 5, odd).
    const QList<QByteArray> requests{
        QByteArrayLiteral("\x03GET /v1/info?x=1 HTTP/1.1\r\nhost: a\r\n\r\n"),
        QByteArrayLiteral("\x07POST /v1/pair HTTP/1.1\r\ncontent-length: 7\r\n\r\n{\"a\":1}GET / HTTP/1.1\r\n\r\n"),
        QByteArrayLiteral("\x01PUT /u HTTP/1.1\r\ntransfer-encoding: chunked\r\nexpect: 100-continue\r\n\r\n"
                          "5\r\nhello\r\n0\r\n\r\n"),
        QByteArrayLiteral(
            "\x13POST /a HTTP/1.1\r\ncontent-length: 19\r\n\r\nGET /b HTTP/1.1\r\n\r\nGET /c HTTP/1.1\r\n\r\n"),
        QByteArrayLiteral("\x22PUT /u HTTP/1.1\r\nexpect: 100-continue\r\ncontent-length: 20\r\n\r\n"
                          "01234567890123456789GET / HTTP/1.1\r\n\r\n"),
        QByteArrayLiteral("\x35POST /a HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n"
                          "20\r\n0123456789abcdef0123456789abcdef\r\n0\r\n\r\nGET / HTTP/1.1\r\n\r\n"),
        QByteArrayLiteral("\x48GET / HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n"),
        // The peer stops inside a body, inside a refused body and inside a head, and stays connected.
        QByteArrayLiteral("\x52POST /a HTTP/1.1\r\ncontent-length: 100\r\n\r\n{\"a\":"),
        QByteArrayLiteral("\x63POST /a HTTP/1.1\r\ncontent-length: 100\r\n\r\n12345"),
        QByteArrayLiteral("\x54GET / HTTP/1.1\r\nhost: a\r\n"),
    };
    // The first byte of a JSON body seed picks the route's reader (modulo 7) and where the rest goes (divided by 7,
    // modulo 15: the value of one of 14 keys, or with 14 the body itself); the second wraps it in arrays.
    const QList<QByteArray> bodies{
        QByteArrayLiteral("\x62\x00{\"assets\":[{\"asset_id\":\"A1\",\"taken_at\":\"2024-03-09T14:25:01Z\","
                          "\"modified_at\":\"2024-03-09T14:26:01Z\",\"media_type\":\"photo\",\"resources\":"
                          "[{\"kind\":\"photo\",\"original_filename\":\"IMG_0001.JPG\",\"size\":1000,"
                          "\"sha256\":\"ab\"}],\"albums\":[[\"Trip\",\"Day 1\"]]}]}"),
        QByteArrayLiteral("\x00\x3c[{\"asset_id\":\"A1\"}]"),
        QByteArrayLiteral("\x00\x5f" "1"),
        QByteArrayLiteral("\x63\x00{\"upload_id\":\"abc\",\"asset_id\":\"A1\",\"removed\":[]}"),
        QByteArrayLiteral("\x65\x00{\"device_id\":\"d\",\"device_name\":\"n\",\"model\":\"m\",\"commitment\":"
                          "\"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\",\"code\":\"123456\"}"),
        QByteArrayLiteral("\x66\x00{\"pairing_id\":\"p\",\"phone_nonce\":\"n\"}"),
        QByteArrayLiteral("\x67\x00{\"device_name\":\"x\"}"),
        QByteArrayLiteral("\x68\x00{\"ops\":[{\"op\":\"album_create\",\"mutation_id\":\"m1\",\"args\":"
                          "{\"title\":\"T\"}}],\"base_version\":1}"),
    };
    const QList<QByteArray> ranges{
        QByteArrayLiteral("bytes=0-99"),
        QByteArrayLiteral("bytes=100-"),
        QByteArrayLiteral("bytes=-500"),
        QByteArrayLiteral("bytes=-"),
        QByteArrayLiteral("bytes=9223372036854775807-9223372036854775808"),
        QByteArrayLiteral("bytes=0-1,5-9"),
        QByteArrayLiteral("bytes=0-1\n"),
        QByteArrayLiteral("items=0-1"),
    };
    // A token as it comes in a path, or an item: the device id, a zero byte and the asset id.
    QList<QByteArray> items{
        QByteArrayLiteral("phone-1\0ABC-123/L0/001"),
        QByteArray("\xEF\xBB\xBFphone\0line one\nline two", 26),
        QByteArrayLiteral("recovered\0Pixel 8/found/IMG_9"),
    };
    for (qsizetype index = 0, count = items.size(); index < count; ++index) {
        const qsizetype zero = items[index].indexOf('\0');
        const tl::ItemId item{QString::fromUtf8(items[index].left(zero)), QString::fromUtf8(items[index].mid(zero + 1))};
        items.append(tl::encodeItemId(item).toLatin1());
    }
    items.append(QByteArrayLiteral("cGhvbmUKYQ=="));
    items.append(QByteArrayLiteral("cGhvbmUKY+/="));
    const bool written = writeAll(root.filePath(QStringLiteral("codec")), values) &&
                         writeAll(root.filePath(QStringLiteral("method_codec")), envelopes) &&
                         writeAll(root.filePath(QStringLiteral("motion_detection")), motionPhotos()) &&
                         writeAll(root.filePath(QStringLiteral("http_request")), requests) &&
                         writeAll(root.filePath(QStringLiteral("json_body")), bodies) &&
                         writeAll(root.filePath(QStringLiteral("byte_range")), ranges) &&
                         writeAll(root.filePath(QStringLiteral("item_token")), items);
    if (!written) std::fprintf(stderr, "fuzz_seeds: cannot write the seeds under %s\n", argv[1]);
    return written ? 0 : 1;
}
