// Any bytes, read as a method call and as a reply: decoding never reads outside them, and whatever
// decodes encodes to bytes that decode to the same call or reply again.
#include "engine/standard_method_codec.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(data, static_cast<qsizetype>(size));
    if (const std::optional<tl::MethodCall> call = tl::StandardMethodCodec::decodeMethodCall(bytes)) {
        const QByteArray encoded = tl::StandardMethodCodec::encodeMethodCall(*call);
        TL_FUZZ_CHECK(tl::StandardMethodCodec::decodeMethodCall(encoded) == call);
    }
    if (const std::optional<tl::MethodReply> reply = tl::StandardMethodCodec::decodeReply(bytes)) {
        const QByteArray encoded = tl::StandardMethodCodec::encodeReply(*reply);
        TL_FUZZ_CHECK(tl::StandardMethodCodec::decodeReply(encoded) == reply);
    }
    return 0;
}
