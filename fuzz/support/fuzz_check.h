// What a fuzz target asserts about the code under it: a property that must hold for every input.
// A broken one aborts, which libFuzzer and the corpus replay alike report as a crash, with the
// target's file and line on standard error.
#pragma once

#include <cstdio>
#include <cstdlib>

#define KARVEL_FUZZ_CHECK(condition)                                                                \
    do {                                                                                            \
        if (!(condition)) {                                                                         \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                           \
        }                                                                                           \
    } while (false)
