#pragma once

// Small motion-photo files built byte by byte: JPEGs with an XMP packet and an appended video, HEIF files
// with an "mpvd" box, and the MP4 streams inside them.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtEndian>

namespace tl::test {

// `count` bytes that vary, with no "ftyp" among them.
inline QByteArray filler(qint64 count, int seed = 0) {
    QByteArray bytes(count, Qt::Uninitialized);
    for (qint64 i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + seed) & 0x7F);
    return bytes;
}

inline QByteArray bigEndian(quint64 value, int width) {
    QByteArray bytes(width, '\0');
    for (int i = width - 1; i >= 0; --i, value >>= 8) bytes[i] = static_cast<char>(value & 0xFF);
    return bytes;
}

// An ISO base media box with a 32-bit size.
inline QByteArray box(const QByteArray& type, const QByteArray& payload) {
    return bigEndian(quint64(8 + payload.size()), 4) + type + payload;
}

// The same box with the size in the 64-bit field.
inline QByteArray largeBox(const QByteArray& type, const QByteArray& payload) {
    return bigEndian(1, 4) + type + bigEndian(quint64(16 + payload.size()), 8) + payload;
}

// An MP4 stream: "ftyp" with the brand, then the boxes named in `kinds` ("moov", "mdat", "moof"...), the
// media box `mediaBytes` long.
inline QByteArray mp4(const QByteArray& brand = "isom", qint64 mediaBytes = 2000,
                      const QList<QByteArray>& kinds = {"moov", "mdat"}) {
    QByteArray stream = box("ftyp", brand + bigEndian(0x200, 4) + "isommp41");
    for (const QByteArray& kind : kinds)
        stream += box(kind, kind == "moov" ? filler(64, 3) : filler(mediaBytes - 8, 5));
    return stream;
}

// A JPEG: start of image, a JFIF segment, an XMP segment when `xmp` is not empty, scan data and end of image.
inline QByteArray jpeg(const QString& xmp, qint64 scanBytes = 300) {
    QByteArray bytes("\xFF\xD8", 2);
    const QByteArray jfif = QByteArray("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14);
    bytes += QByteArray("\xFF\xE0", 2) + bigEndian(quint64(2 + jfif.size()), 2) + jfif;
    if (!xmp.isEmpty()) {
        const QByteArray payload = QByteArray("http://ns.adobe.com/xap/1.0/", 29) + xmp.toUtf8();
        bytes += QByteArray("\xFF\xE1", 2) + bigEndian(quint64(2 + payload.size()), 2) + payload;
    }
    const QByteArray scanHeader("\x00\x08\x01\x01\x00\x00\x3F\x00", 8);
    bytes += QByteArray("\xFF\xDA", 2) + scanHeader + filler(scanBytes, 11) + QByteArray("\xFF\xD9", 2);
    return bytes;
}

// XMP of a motion photo that names its video in a container item.
inline QString containerXmp(qint64 videoLength, const QString& flag = QStringLiteral("1")) {
    return QStringLiteral(
               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description GCamera:MotionPhoto=\"%1\" "
               "GCamera:MotionPhotoVersion=\"1\"><Container:Directory><rdf:Seq>"
               "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"image/jpeg\" "
               "Item:Semantic=\"Primary\" Item:Length=\"0\" Item:Padding=\"0\"/></rdf:li>"
               "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"video/mp4\" "
               "Item:Semantic=\"MotionPhoto\" Item:Length=\"%2\"/></rdf:li>"
               "</rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>")
        .arg(flag)
        .arg(videoLength);
}

// XMP of the older form: a flag and the video's offset from the end of the file.
inline QString microVideoXmp(const QString& offset) {
    return QStringLiteral(
               "<x:xmpmeta><rdf:RDF><rdf:Description GCamera:MicroVideo=\"1\" GCamera:MicroVideoVersion=\"1\" "
               "GCamera:MicroVideoOffset=\"%1\"/></rdf:RDF></x:xmpmeta>")
        .arg(offset);
}

// A HEIF file: "ftyp", "meta", an "mpvd" box around the video (64-bit size when `large`), "mdat".
inline QByteArray heif(const QByteArray& video, bool large) {
    return box("ftyp", QByteArray("heic") + bigEndian(0, 4) + "mif1heic") + box("meta", filler(200, 1)) +
           (large ? largeBox("mpvd", video) : box("mpvd", video)) + box("mdat", filler(400, 2));
}

}  // namespace tl::test
