#include "practice/SongBars.h"

#include <algorithm>
#include <cmath>

namespace velnoria::practice {

SongBars::SongBars(const analysis::BeatGrid& grid, std::uint32_t rate, std::int64_t length)
    : length_(length), beatsPerBar_(grid.beatsPerBar), bpm_(grid.bpm) {
    if (rate == 0 || length <= 0) return;
    for (std::size_t i = 0; i < grid.times.size(); ++i) {
        const std::int64_t frame = std::llround(grid.times[i] * rate);
        if (frame < 0 || frame >= length || (!beats_.empty() && frame <= beats_.back())) continue;
        beats_.push_back(frame);
        const bool start = i < grid.beatInBar.size() && grid.beatInBar[i] == 1;
        starts_.push_back(start ? 1 : 0);
        if (start) barStarts_.push_back(frame);
    }
    if (bpm_ > 0) {
        spacing_ = std::llround(60.0 / bpm_ * rate);
    } else if (beats_.size() > 1) {
        spacing_ = (beats_.back() - beats_.front()) / static_cast<std::int64_t>(beats_.size() - 1);
    }
}

int SongBars::barAt(std::int64_t frame) const {
    return static_cast<int>(std::upper_bound(barStarts_.begin(), barStarts_.end(), frame) - barStarts_.begin());
}

std::optional<std::pair<std::int64_t, std::int64_t>> SongBars::bar(int n) const {
    if (barStarts_.empty() || n < 0 || n > bars()) return std::nullopt;
    const auto at = static_cast<std::size_t>(n);
    if (n == 0) {
        if (barStarts_.front() == 0) return std::nullopt;  // no pickup
        return std::pair{std::int64_t{0}, barStarts_.front()};
    }
    const std::int64_t start = barStarts_[at - 1];
    const std::int64_t end =
        at < barStarts_.size() ? barStarts_[at] : std::min(length_, start + spacing_ * std::max(beatsPerBar_, 1));
    if (end <= start) return std::nullopt;
    return std::pair{start, end};
}

std::optional<std::int64_t> SongBars::nearestBeat(std::int64_t frame) const {
    if (beats_.empty()) return std::nullopt;
    const auto after = std::lower_bound(beats_.begin(), beats_.end(), frame);
    if (after == beats_.begin()) return *after;
    if (after == beats_.end()) return beats_.back();
    const std::int64_t before = *(after - 1);
    return frame - before <= *after - frame ? before : *after;
}

}  // namespace velnoria::practice
