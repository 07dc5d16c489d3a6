// Any bytes as a picture file (HEIF through libheif, every other format through Qt): decoding stays within
// its buffers and its pixel budget, and what decodes fits the box it was asked for.
#include "runner/preview_decoder.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/media_fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MediaFuzzFile file;
    const QImage picture = tl::decodePicture(file.hold(data, size), 64);
    if (picture.isNull()) return 0;
    TL_FUZZ_CHECK(picture.width() >= 1 && picture.width() <= 64);
    TL_FUZZ_CHECK(picture.height() >= 1 && picture.height() <= 64);
    return 0;
}
