#pragma once

// Hand-offs between threads that Qt orders, made known to ThreadSanitizer.
//
// A QPromise finished on one thread and its future awaited on another orders what the two threads do: Qt's
// mutexes are taken and released between them. But Qt is not built with ThreadSanitizer, and its mutexes wait on
// futexes of their own, so the sanitizer sees none of that order and takes the data handed over for a race.
// Where the program hands its own data over that way, the sending thread calls `handOver(token)` after its last
// write and the receiving thread `takeOver(token)` before its first read, with an address both know (the
// hand-off's shared state). They state the order that Qt gives and add none of their own; outside the sanitizer
// build (`make tsan`) they are empty.

#if defined(__SANITIZE_THREAD__)
#define TL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TL_THREAD_SANITIZER 1
#endif
#endif

#ifdef TL_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace tl {

#ifdef TL_THREAD_SANITIZER
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// What this thread wrote so far is handed over with `token`.
inline void handOver([[maybe_unused]] const void* token) {
#ifdef TL_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(token));
#endif
}

// What was handed over with `token` is this thread's to read now.
inline void takeOver([[maybe_unused]] const void* token) {
#ifdef TL_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(token));
#endif
}

}  // namespace tl
