// Fuzz target: arbitrary bytes as a label file. It is read as --import-loops
// reads it, written back as --list-loops writes it, and made into loops for a
// song of a length and rate the input picks.
//
// Beyond what the sanitizers catch, an input fails when:
//   - a file that is read gives labels that are not labels (a time that is
//     not finite or negative, an end before its start), or a refused file
//     gives any label or no line number;
//   - writing the labels gives other than one whole line each, or a NUL, or
//     does not read back label for label (each time to its six decimals, each
//     name with its control characters as spaces);
//   - the loops made lie outside the song, end at or before their start, or
//     the counts of what became of the labels do not add up.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "practice/LabelFile.h"
#include "practice/SongLibrary.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

namespace pr = velnoria::practice;

bool CloseTo(double written, double read) { return std::abs(written - read) <= 5e-7 + std::abs(written) * 1e-15; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const pr::LabelsRead read = pr::ParseLabels(text);
    if (!read.ok()) {
        FUZZ_CHECK(read.labels.empty(), "a refused file gave %zu labels", read.labels.size());
        FUZZ_CHECK(read.error.rfind("line ", 0) == 0, "no line number in '%s'", read.error.c_str());
        return 0;
    }
    for (const pr::Label& l : read.labels) {
        FUZZ_CHECK(std::isfinite(l.start) && std::isfinite(l.end) && l.start >= 0 && l.end >= l.start,
                   "a label from %g to %g", l.start, l.end);
        FUZZ_CHECK(l.name.find('\0') == std::string::npos && l.name.find('\n') == std::string::npos,
                   "a name holding a NUL or a line end");
    }

    const std::string written = pr::FormatLabels(read.labels);
    std::size_t lines = 0;
    for (const char c : written) lines += c == '\n';
    FUZZ_CHECK(lines == read.labels.size(), "%zu labels written on %zu lines", read.labels.size(), lines);
    FUZZ_CHECK(written.find('\0') == std::string::npos, "a NUL written");
    const pr::LabelsRead again = pr::ParseLabels(written);
    FUZZ_CHECK(again.ok(), "what was written does not read: %s", again.error.c_str());
    FUZZ_CHECK(again.labels.size() == read.labels.size(), "%zu labels written, %zu read back", read.labels.size(),
               again.labels.size());
    for (std::size_t i = 0; i < read.labels.size(); ++i) {
        const pr::Label &a = read.labels[i], &b = again.labels[i];
        FUZZ_CHECK(CloseTo(a.start, b.start) && CloseTo(a.end, b.end), "label %zu: %.9g-%.9g read back as %.9g-%.9g", i,
                   a.start, a.end, b.start, b.end);
        FUZZ_CHECK(b.name == pr::LabelName(a.name), "label %zu: its name did not read back", i);
    }

    const std::uint64_t hash = FuzzHash(data, size);
    const std::uint32_t rate = static_cast<std::uint32_t>(hash % 200000);  // 0 too: no loop at all
    const std::int64_t length = static_cast<std::int64_t>((hash >> 20) % (std::int64_t{1} << 40));
    pr::ImportReport report;
    const std::vector<pr::LoopMemory> loops = pr::LoopsFromLabels(read.labels, rate, length, &report);
    for (const pr::LoopMemory& l : loops) {
        FUZZ_CHECK(l.a >= 0 && l.b > l.a && l.b <= length, "a loop %lld-%lld in a song of %lld frames",
                   static_cast<long long>(l.a), static_cast<long long>(l.b), static_cast<long long>(length));
        FUZZ_CHECK(!l.name.empty(), "a loop with no name");
    }
    FUZZ_CHECK(loops.size() + static_cast<std::size_t>(report.outside + report.points) == read.labels.size(),
               "%zu loops, %d outside and %d points of %zu labels", loops.size(), report.outside, report.points,
               read.labels.size());
    FUZZ_CHECK(report.cut >= 0 && static_cast<std::size_t>(report.cut) <= loops.size(), "%d cut of %zu loops",
               report.cut, loops.size());
    return 0;
}
