// Any bytes as the JSON body of a phone route, read the way the routes read them: the body reader refuses what is
// not one UTF-8 JSON object no deeper than the limit, and each route's request reader takes what is left or
// refuses it with an error whose text stays short (a value that came in is never written out whole). Nothing
// crashes, however deeply the body nests.
//
// The first byte picks the route's reader and how the bytes are placed: as the body itself, or as the value of one
// of the keys the readers look at; the second byte wraps that value in up to 95 arrays, so that bodies just below
// and just beyond the nesting limit reach the readers' type checks.
#include "app/core/format_error.h"
#include "app/core/json.h"
#include "app/servers/phone/pairing.h"
#include "app/servers/phone_library/mutation_batch.h"
#include "app/servers/uploads/backup_plan.h"
#include "tests/fuzz/fuzz_check.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace {

using Reader = std::function<void(const tl::Json&)>;

const std::array<Reader, 7> kReaders{
    [](const tl::Json& body) { tl::BackupPlanRequest::fromJson(body); },
    [](const tl::Json& body) { tl::CommitRequest::fromJson(body); },
    [](const tl::Json& body) { tl::OriginReport::fromJson(body); },
    [](const tl::Json& body) { tl::PairStartRequest::fromJson(body); },
    [](const tl::Json& body) { tl::PairConfirmRequest::fromJson(body); },
    [](const tl::Json& body) { tl::RenameRequest::fromJson(body); },
    [](const tl::Json& body) { tl::MutationBatch::fromJson(body); },
};

// The keys the readers look at, at the top of the body.
constexpr std::array<std::string_view, 14> kKeys{"assets",     "upload_id", "asset_id",   "removed",     "device_id",
                                                 "device_name", "model",     "commitment", "code",       "pairing_id",
                                                 "phone_nonce", "ops",       "mutation_id", "base_version"};

// An error text may name what came in, but never more of it than the body itself held.
void checkErrorText(const char* text, std::size_t bodySize) {
    TL_FUZZ_CHECK(std::string_view(text).size() <= bodySize + 256);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t reader = data[0] % kReaders.size();
    const std::size_t placement = (data[0] / kReaders.size()) % (kKeys.size() + 1);
    const int levels = data[1] % 96;
    const QByteArray value = QByteArray(levels, '[') +
                             QByteArray(reinterpret_cast<const char*>(data) + 2, qsizetype(size) - 2) +
                             QByteArray(levels, ']');
    const QByteArray body =
        placement == kKeys.size()
            ? value
            : "{\"" + QByteArray(kKeys[placement].data(), qsizetype(kKeys[placement].size())) + "\":" + value + "}";

    tl::Json parsed;
    try {
        parsed = tl::parseJsonObjectBody(body);
    } catch (const tl::FormatError& e) {
        checkErrorText(e.what(), std::size_t(body.size()));
        return 0;
    }
    TL_FUZZ_CHECK(parsed.is_object());
    TL_FUZZ_CHECK(!tl::nestsDeeperThan(body.constData(), body.constData() + body.size(), tl::kMaxJsonDepth));
    try {
        kReaders[reader](parsed);
    } catch (const std::exception& e) {
        checkErrorText(e.what(), std::size_t(body.size()));
    }
    return 0;
}
