// Failure reporting shared by the fuzz targets: a failed check prints what
// went wrong and aborts, which libFuzzer records as a crash with its input.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

[[noreturn]] __attribute__((format(printf, 1, 2))) inline void FuzzFail(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    std::fputs("\n", stderr);
    va_end(args);
    std::abort();
}

#define FUZZ_CHECK(cond, ...)                                                            \
    do {                                                                                 \
        if (!(cond)) {                                                                   \
            std::fprintf(stderr, "%s: line %d: %s failed: ", __FILE__, __LINE__, #cond); \
            FuzzFail(__VA_ARGS__);                                                       \
        }                                                                                \
    } while (0)
