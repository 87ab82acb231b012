// What the decoding fuzz targets share: a file for the input, and reads of a
// source checked as they go (never more frames than asked, every sample a
// number).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/src/source.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/temp_dir.h"

namespace velnoria::fuzzing {

inline constexpr std::size_t kChunk = 4096;
// Frames read from the start: enough for the headers, the first frames of a
// compressed stream and a module's first patterns, little enough to stay quick.
inline constexpr std::size_t kFromStart = 1 << 16;
inline constexpr std::size_t kAfterSeek = 1 << 13;

struct SourceHarness {
    testsupport::TempDir dir;
    std::string path = dir.File("input");
    std::vector<float> buf = std::vector<float>(kChunk * 2);
};

// Reads up to `frames` frames, checking each read; returns the frames read.
inline std::size_t ReadUpTo(SourceHarness& h, engine::Source& source, std::size_t frames, const char* when) {
    std::size_t total = 0;
    while (total < frames) {
        const std::size_t want = std::min(kChunk, frames - total);
        const std::size_t got = source.read(h.buf.data(), want);
        FUZZ_CHECK(got <= want, "%s: read %zu frames of %zu asked", when, got, want);
        for (std::size_t i = 0; i < got * 2; ++i) {
            FUZZ_CHECK(std::isfinite(h.buf[i]), "%s: sample %zu is %g", when, total * 2 + i,
                       static_cast<double>(h.buf[i]));
        }
        total += got;
        if (got < want) break;
    }
    return total;
}

}  // namespace velnoria::fuzzing
