#include "app/database/store/item_id_token.h"

#include <QByteArray>
#include <QStringDecoder>

namespace tl {
namespace {

constexpr qsizetype kMaxTokenLength = 1024;

// The 6-bit value of a base64 character of either alphabet, or -1.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-' || c == '+') return 62;
    if (c == '_' || c == '/') return 63;
    return -1;
}

// Decodes base64 whose length is a multiple of 4, with "=" only as padding at its end; none when it is not.
std::optional<QByteArray> decodeBase64(const QByteArray& text) {
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == '=') --end;
    const qsizetype padding = text.size() - end;
    // One leftover character carries too few bits for a byte; three pads never occur.
    if (padding > 2 || end % 4 == 1) return std::nullopt;
    QByteArray bytes;
    bytes.reserve(end * 3 / 4);
    quint32 buffer = 0;
    int bits = 0;
    for (qsizetype i = 0; i < end; ++i) {
        const int value = sextet(text[i]);
        if (value < 0) return std::nullopt;
        buffer = (buffer << 6) | quint32(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.append(char((buffer >> bits) & 0xFF));
        }
    }
    return bytes;
}

}  // namespace

QString encodeItemId(const ItemId& item) {
    const QByteArray text = (item.deviceId + QLatin1Char('\n') + item.assetId).toUtf8();
    return QString::fromLatin1(text.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<ItemId> decodeItemId(const QString& token) {
    if (token.isEmpty() || token.size() > kMaxTokenLength) return std::nullopt;
    QByteArray padded = token.toUtf8();
    while (padded.size() % 4 != 0) padded.append('=');
    const std::optional<QByteArray> bytes = decodeBase64(padded);
    if (!bytes) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(*bytes);
    if (decoder.hasError()) return std::nullopt;
    const qsizetype newline = text.indexOf(QLatin1Char('\n'));
    if (newline <= 0 || newline == text.size() - 1) return std::nullopt;
    return ItemId{text.left(newline), text.mid(newline + 1)};
}

}  // namespace tl
