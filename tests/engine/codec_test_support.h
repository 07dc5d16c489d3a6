#pragma once

#include "engine/standard_codec.h"

#include <QByteArray>
#include <QByteArrayView>

#include <gmock/gmock.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tl::test {

// Runs `decode` on a heap block of exactly the input's size, so that AddressSanitizer catches any read
// past the end. `error` as for the decoders.
template <typename Decode>
auto decodeExact(const QByteArray& bytes, Decode decode, StandardCodec::DecodeError* error = nullptr) {
    const auto block = std::make_unique<char[]>(static_cast<std::size_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), block.get());
    return decode(QByteArrayView(block.get(), bytes.size()), error);
}

struct MalformedInput {
    const char* name;
    QByteArray bytes;
};

template <typename Decode>
void expectRejected(const std::vector<MalformedInput>& inputs, Decode decode) {
    for (const MalformedInput& input : inputs) {
        SCOPED_TRACE(input.name);
        StandardCodec::DecodeError error = StandardCodec::DecodeError::tooDeep;
        EXPECT_FALSE(decodeExact(input.bytes, decode, &error).has_value());
        EXPECT_EQ(error, StandardCodec::DecodeError::malformed);
    }
}

}  // namespace tl::test
