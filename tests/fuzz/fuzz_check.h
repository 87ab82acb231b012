// Failure reporting shared by the fuzz targets: a failed check prints what
// went wrong and aborts, which libFuzzer records as a crash with its input.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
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

// The target's harness (its scratch folder and buffers), made once when the
// fuzzer starts (StartHarness, from LLVMFuzzerInitialize) and deleted when
// it ends by exit(), its scratch folder with it.
template <class Harness>
Harness*& FuzzHarness() {
    static Harness* harness = nullptr;
    return harness;
}

template <class Harness>
void StartHarness() {
    FuzzHarness<Harness>() = new Harness;
    std::atexit([] {
        delete FuzzHarness<Harness>();
        FuzzHarness<Harness>() = nullptr;
    });
}

// FNV-1a of the input: what a target lets the input choose besides its bytes.
inline std::uint64_t FuzzHash(const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
    return h;
}
