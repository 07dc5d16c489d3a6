#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <gmock/gmock.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tl::test {

inline QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// Runs `decode` on a heap block of exactly the input's size, so that AddressSanitizer catches any read
// past the end.
template <typename Decode>
auto decodeExact(const QByteArray& bytes, Decode decode) {
    const auto block = std::make_unique<char[]>(static_cast<std::size_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), block.get());
    return decode(QByteArrayView(block.get(), bytes.size()));
}

struct MalformedInput {
    const char* name;
    QByteArray bytes;
};

template <typename Decode>
void expectRejected(const std::vector<MalformedInput>& inputs, Decode decode) {
    for (const MalformedInput& input : inputs) {
        SCOPED_TRACE(input.name);
        EXPECT_FALSE(decodeExact(input.bytes, decode).has_value());
    }
}

}  // namespace tl::test
