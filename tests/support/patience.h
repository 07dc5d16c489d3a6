#pragma once

namespace tl::test {

// How long a test waits for something that is bound to happen before it calls it a hang. Generous on
// purpose: on a busy machine (a sanitizer build, twice as many tests as cores) a step that takes
// milliseconds alone can take a minute, and a wait that fails then is a false alarm. ctest's time limit for
// a whole test lies above it (cmake/tl.cmake), so a hang still ends with the wait's own message.
inline constexpr int kPatienceMs = 300000;

}  // namespace tl::test
