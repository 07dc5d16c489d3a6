// Any bytes as the value of a "range" request header: parseByteRange gives a range exactly when the value is
// "bytes=", digits, "-" and digits, with the offsets those digits say; an offset beyond a signed 64-bit number is a
// format error, and nothing else is. It reads no further than the value.
#include "app/core/format_error.h"
#include "app/servers/http/api_error.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

// The value as a reader of the header's grammar sees it, written without a pattern engine.
struct Expected {
    bool isRange = false;
    bool tooLarge = false;
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> last;
};

// The digits as a number, or none when one of them is not a digit; `tooLarge` when the number passes INT64_MAX.
std::optional<std::uint64_t> offsetOf(std::string_view digits, bool& tooLarge) {
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        if (value > (std::uint64_t(INT64_MAX) - std::uint64_t(c - '0')) / 10) {
            tooLarge = true;
            value = 0;
        }
        value = value * 10 + std::uint64_t(c - '0');
    }
    return value;
}

Expected expectedOf(std::string_view value) {
    constexpr std::string_view kUnit = "bytes=";
    if (!value.starts_with(kUnit)) return {};
    value.remove_prefix(kUnit.size());
    const std::size_t dash = value.find('-');
    if (dash == std::string_view::npos) return {};
    Expected expected;
    const std::string_view first = value.substr(0, dash);
    const std::string_view last = value.substr(dash + 1);
    const std::optional<std::uint64_t> firstValue = offsetOf(first, expected.tooLarge);
    const std::optional<std::uint64_t> lastValue = offsetOf(last, expected.tooLarge);
    if (!firstValue || !lastValue) return {};
    expected.isRange = true;
    if (!first.empty()) expected.first = firstValue;
    if (!last.empty()) expected.last = lastValue;
    return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray value(reinterpret_cast<const char*>(data), qsizetype(size));
    const Expected expected = expectedOf(std::string_view(value.constData(), std::size_t(value.size())));
    std::optional<tl::ByteRangeRequest> range;
    try {
        range = tl::parseByteRange(value);
    } catch (const tl::FormatError&) {
        TL_FUZZ_CHECK(expected.isRange && expected.tooLarge);
        return 0;
    }
    TL_FUZZ_CHECK(range.has_value() == expected.isRange);
    if (!range) return 0;
    TL_FUZZ_CHECK(!expected.tooLarge);
    TL_FUZZ_CHECK(range->first == expected.first);
    TL_FUZZ_CHECK(range->last == expected.last);
    return 0;
}
