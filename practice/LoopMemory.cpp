#include "practice/LoopMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velnoria::practice {

std::string DefaultLoopName(std::int64_t a, std::int64_t b, std::uint32_t rate) {
    auto at = [rate](std::int64_t frames) {
        // Tenths of a second, rounded.
        const std::int64_t tenths = rate > 0 ? std::llround(static_cast<double>(frames) * 10.0 / rate) : 0;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                      static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
        return std::string(buf);
    };
    return at(a) + " - " + at(b);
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
        if (loop.b <= loop.a) {
            ++counts.points;
            continue;
        }
        if (start != l.start || end != l.end) ++counts.cut;
        loop.name = l.name.empty() ? DefaultLoopName(loop.a, loop.b, rate) : l.name;
        loops.push_back(std::move(loop));
    }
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
