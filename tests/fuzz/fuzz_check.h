#pragma once

#include <cstdio>
#include <cstdlib>

// Stops the fuzzer with the broken property; libFuzzer then saves the input that broke it.
#define TL_FUZZ_CHECK(condition)                                                               \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)
