/*
 * Turns beat times in seconds into ascending frame positions and answers questions about bars and
 * beats by binary search over them. The constructor fills beats_ and starts_ in step, one entry
 * each per kept beat, and copies the bar starts to barStarts_; the queries rely on that order and
 * change nothing. countIn() extends the beats past both ends at a local spacing and uses
 * positionInBar() to place its accents.
 */
#include "practice/SongBars.h"

#include <algorithm>
#include <cmath>

namespace velnoria::practice {

SongBars::SongBars(const analysis::BeatGrid& grid, std::uint32_t rate, std::int64_t length)
    : length_(length), beatsPerBar_(grid.beatsPerBar), bpm_(grid.bpm) {
    if (rate == 0 || length <= 0) return;
    for (std::size_t i = 0; i < grid.times.size(); ++i) {
        const std::int64_t frame = std::llround(grid.times[i] * rate);
        // Drops beats that round to the same frame as the last one kept, or an earlier one, so
        // beats_ rises strictly and the binary searches hold.
        if (frame < 0 || frame >= length || (!beats_.empty() && frame <= beats_.back())) continue;
        beats_.push_back(frame);
        // Indexed by i, the beat's place in the grid, as beats_ may have skipped some.
        const bool start = i < grid.beatInBar.size() && grid.beatInBar[i] == 1;
        starts_.push_back(start ? 1 : 0);
        if (start) barStarts_.push_back(frame);
    }
    if (bpm_ > 0) {
        // At 120 beats a minute and a rate of 44100 this is 22050 frames; without a tempo, the
        // mean gap between the kept beats serves.
        spacing_ = std::llround(60.0 / bpm_ * rate);
    } else if (beats_.size() > 1) {
        spacing_ = (beats_.back() - beats_.front()) / static_cast<std::int64_t>(beats_.size() - 1);
    }
}

int SongBars::barAt(std::int64_t frame) const {
    // Counts the bar starts at or before the frame: with starts at 1000 and 5000, frame 999 gives
    // 0, 1000 gives 1 and 5000 gives 2.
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
    // Reached when spacing_ is 0, as with a single beat and no tempo: the last bar then has no
    // length to give.
    if (end <= start) return std::nullopt;
    return std::pair{start, end};
}

std::optional<std::int64_t> SongBars::nearestBeat(std::int64_t frame) const {
    if (beats_.empty()) return std::nullopt;
    const auto after = std::lower_bound(beats_.begin(), beats_.end(), frame);
    if (after == beats_.begin()) return *after;
    if (after == beats_.end()) return beats_.back();
    const std::int64_t before = *(after - 1);
    // A frame midway between two beats goes to the earlier one.
    return frame - before <= *after - frame ? before : *after;
}

int SongBars::positionInBar(std::int64_t i) const {
    const auto n = static_cast<std::int64_t>(beats_.size());
    const std::int64_t real = std::clamp<std::int64_t>(i, 0, n - 1);
    // The nearest bar's first beat at or before the beat (within the song's
    // beats), else the first after it.
    std::int64_t first = -1;
    for (std::int64_t k = real; k >= 0 && first < 0; --k)
        if (starts_[static_cast<std::size_t>(k)] != 0) first = k;
    for (std::int64_t k = real + 1; k < n && first < 0; ++k)
        if (starts_[static_cast<std::size_t>(k)] != 0) first = k;
    if (first < 0) first = 0;
    const std::int64_t per = beatsPerBar_;
    // The remainder of a negative number is negative in C++, hence the second step: one beat
    // before a bar's first, in fours, gives -1, then 3. beatsPerBar_ must not be 0 and there must
    // be a beat, which countIn() checks first.
    return static_cast<int>(((i - first) % per + per) % per);
}

std::optional<engine::CountIn> SongBars::countIn(std::int64_t start, std::uint32_t rate, double speed, int bars) const {
    if (beats_.size() < 2 || barStarts_.empty() || beatsPerBar_ < 2 || rate == 0 || !(speed > 0) || bars < 1)
        return std::nullopt;
    const auto n = static_cast<std::int64_t>(beats_.size());
    // The spacing of the beats where the song starts: the median of the few
    // around it.
    const auto k = static_cast<std::int64_t>(std::lower_bound(beats_.begin(), beats_.end(), start) - beats_.begin());
    std::vector<std::int64_t> gaps;
    for (std::int64_t i = std::max<std::int64_t>(k - 4, 0); i < std::min(k + 4, n - 1); ++i)
        gaps.push_back(beats_[static_cast<std::size_t>(i + 1)] - beats_[static_cast<std::size_t>(i)]);
    // At least two beats leave at least one gap here, even when the start lies after the last
    // beat. An even number of gaps takes the upper of the middle two.
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
    const std::int64_t spacing = gaps[gaps.size() / 2];
    if (spacing <= 0) return std::nullopt;
    const auto beat = [&](std::int64_t i) {
        if (i < 0) return beats_.front() + i * spacing;
        if (i >= n) return beats_.back() + (i - n + 1) * spacing;
        return beats_[static_cast<std::size_t>(i)];
    };
    // The first beat at or after the start, a quarter of a beat's leeway.
    const std::int64_t from = start - spacing / 4;
    std::int64_t j = k;
    // Jumps straight to about the right beat outside the known ones, so the two loops below have
    // few steps left: with the first beat at 1000, a spacing of 400 and from at 100, j is -2 and
    // its beat lies at 200.
    if (from < beats_.front()) j = -((beats_.front() - from) / spacing);
    else if (from > beats_.back()) j = n - 1 + (from - beats_.back() + spacing - 1) / spacing;
    while (beat(j) < from) ++j;
    while (beat(j - 1) >= from) --j;

    const int count = bars * beatsPerBar_;
    if (count > static_cast<int>(engine::CountIn::kMaxTicks)) return std::nullopt;
    const double period = static_cast<double>(spacing) / rate / speed;
    const double before = static_cast<double>(beat(j) - start) / rate / speed;  // the song's start to its beat
    engine::CountIn out;
    // Four ticks 0.5 s apart, with the beat 0.1 s into the song, start the song at 1.9 s, so that
    // beat sounds at 2.0 s, where a fifth tick would fall.
    out.seconds = count * period - before;
    // Also refuses a song that would start at or before the last tick, as when the gap before its
    // first beat is much longer than the median.
    if (out.seconds > 120.0 || out.seconds <= (count - 1) * period) return std::nullopt;
    const int at = positionInBar(j);
    for (int t = 0; t < count; ++t) {
        out.ticks.push_back(t * period);
        // Tick t stands count - t beats before beat j. With j third in a bar of four (at = 2) and
        // four ticks, the accent falls on t = 2.
        out.accents.push_back(((at - count + t) % beatsPerBar_ + beatsPerBar_) % beatsPerBar_ == 0);
    }
    return out;
}

}  // namespace velnoria::practice
