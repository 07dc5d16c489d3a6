// Any bytes: decoding never reads outside them nor overflows the stack, and whatever decodes
// encodes to bytes that decode to the same value again.
#include "engine/standard_codec.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(data, static_cast<qsizetype>(size));
    tl::StandardCodec::DecodeError error{};
    const std::optional<tl::ChannelValue> value = tl::StandardCodec::decode(bytes, &error);
    if (!value) return 0;
    TL_FUZZ_CHECK(value->nesting() <= tl::ChannelValue::kMaxNesting);
    const QByteArray encoded = tl::StandardCodec::encode(*value);
    const std::optional<tl::ChannelValue> again = tl::StandardCodec::decode(encoded);
    TL_FUZZ_CHECK(again.has_value());
    TL_FUZZ_CHECK(*again == *value);
    TL_FUZZ_CHECK(tl::StandardCodec::encode(*again) == encoded);
    TL_FUZZ_CHECK(!value->toString().isEmpty());
    return 0;
}
