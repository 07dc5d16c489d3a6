// Any bytes as a video file: finding and decoding its first frame stays within its buffers, never opens
// another file, and what decodes fits the box it was asked for.
#include "runner/preview_decoder.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/media_fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MediaFuzzFile file;
    const QImage frame = tl::decodeVideoFrame(file.hold(data, size), 64);
    if (frame.isNull()) return 0;
    TL_FUZZ_CHECK(frame.width() >= 1 && frame.width() <= 64);
    TL_FUZZ_CHECK(frame.height() >= 1 && frame.height() <= 64);
    return 0;
}
