// Any text as an item id token, and any item as one:
// - decodeItemId gives none, or an item with a device id without a newline and an asset id, neither empty, from a
//   token of at most 1,024 characters; the item's own token gives it back, and so does the token written with the
//   standard alphabet's "+" and "/" for "-" and "_".
// - the token of an item (the bytes up to the first zero byte as its device id, the rest as its asset id) gives it
//   back whole unless the asset id is empty (none then), the token is longer than a token may be (none then) or the
//   device id holds a newline (then the text is split at its first newline).
#include "app/model/item_id_token.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr qsizetype kMaxTokenLength = 1024;

void checkToken(const QString& token) {
    const std::optional<tl::ItemId> item = tl::decodeItemId(token);
    QString standard = token;
    standard.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    TL_FUZZ_CHECK(tl::decodeItemId(standard) == item);
    if (!item) return;
    TL_FUZZ_CHECK(token.size() <= kMaxTokenLength);
    TL_FUZZ_CHECK(!item->deviceId.isEmpty() && !item->assetId.isEmpty());
    TL_FUZZ_CHECK(!item->deviceId.contains(QLatin1Char('\n')));
    TL_FUZZ_CHECK(tl::decodeItemId(tl::encodeItemId(*item)) == item);
}

void checkItem(const QByteArray& bytes) {
    const qsizetype zero = bytes.indexOf('\0');
    if (zero <= 0) return;
    const tl::ItemId item{QString::fromUtf8(bytes.left(zero)), QString::fromUtf8(bytes.mid(zero + 1))};
    const QString token = tl::encodeItemId(item);
    const std::optional<tl::ItemId> decoded = tl::decodeItemId(token);
    if (token.size() > kMaxTokenLength) {
        TL_FUZZ_CHECK(!decoded);
        return;
    }
    if (item.deviceId.contains(QLatin1Char('\n'))) {
        // The token splits the text at its first newline: another item, of the same text.
        const QChar newline(QLatin1Char('\n'));
        if (decoded)
            TL_FUZZ_CHECK(decoded->deviceId + newline + decoded->assetId == item.deviceId + newline + item.assetId);
        return;
    }
    TL_FUZZ_CHECK(decoded.has_value() == !item.assetId.isEmpty());
    if (decoded) TL_FUZZ_CHECK(*decoded == item);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    checkToken(QString::fromUtf8(bytes));
    // Also as Latin-1, so that every character below 256 reaches the base64 check.
    checkToken(QString::fromLatin1(bytes));
    checkItem(bytes);
    return 0;
}
