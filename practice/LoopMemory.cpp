/*
 * Converts between loops, held in frames, and labels, held in seconds, and makes up names for
 * loops that have none. Nothing is kept between calls, and a rate of zero is caught before each
 * division by it.
 */
#include "practice/LoopMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velnoria::practice {

std::string DefaultLoopName(std::int64_t a, std::int64_t b, std::uint32_t rate) {
    // Tenths of a second, rounded; thousandths where the two ends would read
    // the same in tenths (a loop shorter than a tenth of a second).
    auto at = [rate](std::int64_t frames, int digits) {
        const std::int64_t scale = digits == 1 ? 10 : 1000;
        // The whole time is rounded before it is split into minutes and seconds, so a carry goes
        // through: 59.96 s becomes 600 tenths and reads 01:00.0, not 00:60.0.
        const std::int64_t parts =
            rate > 0 ? std::llround(static_cast<double>(frames) * static_cast<double>(scale) / rate) : 0;
        char buf[40];
        std::snprintf(buf, sizeof buf, "%02lld:%02lld.%0*lld", static_cast<long long>(parts / (60 * scale)),
                      static_cast<long long>(parts / scale % 60), digits, static_cast<long long>(parts % scale));
        return std::string(buf);
    };
    std::string from = at(a, 1), to = at(b, 1);
    if (from == to && a != b) {
        from = at(a, 3);
        to = at(b, 3);
    }
    return from + " - " + to;
}

std::vector<LoopMemory> LoopsFromLabels(const std::vector<Label>& labels, std::uint32_t rate, std::int64_t length,
                                        ImportReport* report) {
    std::vector<LoopMemory> loops;
    ImportReport counts;
    // Seconds are held within the song before they become frames, so that
    // no time, however far, is converted out of range.
    const double songEnd = rate > 0 ? static_cast<double>(std::max<std::int64_t>(length, 0)) / rate : 0.0;
    auto frame = [&](double seconds) {
        return std::clamp(static_cast<std::int64_t>(std::llround(seconds * rate)), std::int64_t{0}, length);
    };
    for (const Label& l : labels) {
        // Written as a negated comparison, this takes in equal and reversed ends; with no rate,
        // every label is counted as a point.
        if (std::isnan(l.start) || std::isnan(l.end) || rate == 0 || !(l.end > l.start)) {
            ++counts.points;
            continue;
        }
        if (l.end <= 0 || l.start >= songEnd) {
            ++counts.outside;
            continue;
        }
        const double start = std::clamp(l.start, 0.0, songEnd), end = std::clamp(l.end, 0.0, songEnd);
        LoopMemory loop;
        loop.a = frame(start);
        loop.b = frame(end);
        // A very short stretch can round to a single frame: at 44100, 0 to 0.00001 s is 0.441 of a
        // frame, so both ends become 0.
        if (loop.b <= loop.a) {
            ++counts.points;
            continue;
        }
        // Compared in seconds, before rounding, so that rounding to a frame does not count as a
        // cut.
        if (start != l.start || end != l.end) ++counts.cut;
        loop.name = l.name.empty() ? DefaultLoopName(loop.a, loop.b, rate) : l.name;
        loops.push_back(std::move(loop));
    }
    // The counts of loops added and already present stay 0 here.
    if (report) *report = counts;
    return loops;
}

std::vector<Label> LabelsFromLoops(const std::vector<LoopMemory>& loops, std::uint32_t rate) {
    std::vector<Label> labels;
    if (rate == 0) return labels;
    for (const LoopMemory& l : loops)
        labels.push_back({static_cast<double>(l.a) / rate, static_cast<double>(l.b) / rate, l.name});
    return labels;
}

}  // namespace velnoria::practice
