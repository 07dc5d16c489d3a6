#include "app/model/item_id_token.h"

#include <QByteArray>
#include <QStringDecoder>

namespace tl {
namespace {

constexpr qsizetype kMaxTokenLength = 1024;

}  // namespace

QString encodeItemId(const ItemId& item) {
    const QByteArray text = (item.deviceId + QLatin1Char('\n') + item.assetId).toUtf8();
    return QString::fromLatin1(text.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<ItemId> decodeItemId(const QString& token) {
    if (token.isEmpty() || token.size() > kMaxTokenLength) return std::nullopt;
    // The standard alphabet's two characters stand for their base64url counterparts. The padding that the encoder
    // leaves out may be given, at the end only; padded to whole groups of four, a token with one character left
    // over needs three "=" and is refused.
    QByteArray base64 = token.toLatin1();
    base64.replace('+', '-').replace('/', '_');
    while (base64.size() % 4 != 0) base64.append('=');
    const QByteArray::FromBase64Result bytes =
        QByteArray::fromBase64Encoding(base64, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                                                   QByteArray::AbortOnBase64DecodingErrors);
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
