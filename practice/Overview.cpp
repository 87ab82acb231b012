/*
 * Reduces a song to the lowest and highest sample of each channel per bucket, on one or two
 * background workers, while span() can already be asked for what is there. The constructor fixes
 * the bucket size and the size of peaks_ before a worker starts, and neither changes afterwards.
 * Each worker writes only the buckets of its own part and then publishes how many are complete;
 * readers load that count first and stay below it, which is why peaks_ needs no lock.
 */
#include "practice/Overview.h"

#include <algorithm>
#include <cmath>

#include "engine/velnoria.h"

namespace velnoria::practice {

namespace {

// Frames the worker reads at a time.
constexpr std::size_t kReadFrames = 8192;

// Lows are rounded down and highs up, so the 8-bit range never comes out narrower than the sound:
// 0.001 scales to 0.127 and gives low 0 and high 1.
std::int8_t Down(float x) { return static_cast<std::int8_t>(std::floor(std::clamp(x, -1.0f, 1.0f) * 127.0f)); }
std::int8_t Up(float x) { return static_cast<std::int8_t>(std::ceil(std::clamp(x, -1.0f, 1.0f) * 127.0f)); }

}  // namespace

void Peak::merge(const Peak& other) {
    for (int c = 0; c < 2; ++c) {
        low[c] = std::min(low[c], other.low[c]);
        high[c] = std::max(high[c], other.high[c]);
    }
}

Overview::Overview(std::unique_ptr<engine::SongReader> source, std::unique_ptr<engine::SongReader> second) {
    rate_ = source->rate();
    length_ = std::max<std::int64_t>(source->length(), 0);
    const std::int64_t tenMs = std::max<std::int64_t>(rate_ * kBucketMs / 1000, 1);
    const std::int64_t longest = static_cast<std::int64_t>(kMaxBuckets);
    // Rounded up, so that a long song gets wider buckets instead of more than kMaxBuckets. If the
    // limit were 1000, a song of 2500 frames would need at least 3 frames a bucket, which makes
    // 834 buckets.
    perBucket_ = std::max(tenMs, (length_ + longest - 1) / longest);
    peaks_.resize(static_cast<std::size_t>((length_ + perBucket_ - 1) / perBucket_));
    // A second reading that does not agree with the first is not used.
    if (second && (second->rate() != rate_ || second->length() != source->length())) second.reset();
    // Without a second reader the first part takes every bucket and the other is empty.
    const std::size_t half = second ? peaks_.size() / 2 : peaks_.size();
    parts_[0].source = std::move(source);
    parts_[0].end = half;
    parts_[1].source = std::move(second);
    parts_[1].first = half;
    parts_[1].end = peaks_.size();
    for (Part& p : parts_) {
        // With two readers and a single bucket, half is 0: the first part is empty and gets no
        // worker, and the second reads the bucket.
        if (!p.source || p.first >= p.end) continue;
        // The lowest priority: only what playback and the window leave over.
        p.worker = std::make_unique<BackgroundJob<void>>([this, &p](const std::atomic<bool>& stop) { run(p, stop); },
                                                         JobPriority::Lowest);
    }
}

Overview::~Overview() {
    // Both stop at once, then each is waited for.
    for (Part& p : parts_) {
        if (p.worker) p.worker->stop();
    }
    for (Part& p : parts_) p.worker.reset();
}

// A sum over both parts, not a position: with 10 buckets split at 5 and two filled in each part it
// is 4, but the buckets ready are 0, 1, 5 and 6. Use ready() to ask about one bucket.
std::size_t Overview::filled() const {
    return parts_[0].filled.load(std::memory_order_acquire) + parts_[1].filled.load(std::memory_order_acquire);
}

bool Overview::ready(std::size_t i) const {
    for (const Part& p : parts_) {
        if (i >= p.first && i < p.end) return i - p.first < p.filled.load(std::memory_order_acquire);
    }
    return false;
}

bool Overview::done() const { return parts_[0].done() && parts_[1].done(); }

void Overview::run(Part& part, const std::atomic<bool>& stop) {
    std::vector<float> block(kReadFrames * 2);
    std::size_t bucket = part.first;
    std::int64_t inBucket = 0;  // frames of the current bucket seen so far
    Peak current;
    bool fresh = true;
    engine::SongReader& source = *part.source;
    // The count is relative to the part's first bucket. The release store comes after the buckets
    // are written, so a reader that sees the count also sees their contents.
    const auto publish = [&] { part.filled.store(bucket - part.first, std::memory_order_release); };
    // A part that cannot be sought to skips the loop and leaves its count as it was.
    if (!source.seek(static_cast<std::int64_t>(part.first) * perBucket_)) bucket = part.end;
    while (bucket < part.end && !stop.load(std::memory_order_relaxed)) {
        // A read error counts as the end of the song: the buckets finished so far stay usable.
        const std::size_t got = source.read(block.data(), kReadFrames).value_or(0);
        if (got == 0) break;
        for (std::size_t i = 0; i < got && bucket < part.end; ++i) {
            for (int c = 0; c < 2; ++c) {
                const float x = block[2 * i + c];
                const std::int8_t lo = Down(x), hi = Up(x);
                // The first frame of a bucket sets both bounds outright, so the starting values of
                // Peak do not enter them.
                if (fresh || lo < current.low[c]) current.low[c] = lo;
                if (fresh || hi > current.high[c]) current.high[c] = hi;
            }
            fresh = false;
            // Buckets and blocks do not line up: current and inBucket carry a part-filled bucket
            // over to the next block.
            if (++inBucket == perBucket_) {
                peaks_[bucket++] = current;
                current = Peak();
                fresh = true;
                inBucket = 0;
            }
        }
        publish();
    }
    // The last bucket of a song that does not fill it whole.
    if (!fresh && bucket < part.end) {
        peaks_[bucket++] = current;
        publish();
    }
    part.source.reset();  // the file is closed as soon as it is read
}

// Covers the frames from `from` up to but not including `to`, widened to whole buckets. With 441
// frames a bucket, 400 to 900 takes buckets 0 to 2, as 899 / 441 is 2. An empty range still takes
// the bucket holding `from`. Where nothing is ready, or `from` is past the end, the result is a
// default Peak.
Peak Overview::span(std::int64_t from, std::int64_t to) const {
    Peak p;
    if (from < 0) from = 0;
    const std::size_t first = static_cast<std::size_t>(from / perBucket_);
    const std::size_t last =
        std::min(static_cast<std::size_t>(std::max(to - 1, from) / perBucket_), peaks_.empty() ? 0 : peaks_.size() - 1);
    bool any = false;
    for (const Part& part : parts_) {
        // The ready buckets of this part within [first, last].
        const std::size_t lo = std::max(first, part.first);
        const std::size_t hi = std::min(last + 1, part.first + part.filled.load(std::memory_order_acquire));
        for (std::size_t i = lo; i < hi; ++i) {
            if (!any) {
                p = peaks_[i];
                any = true;
            } else {
                p.merge(peaks_[i]);
            }
        }
    }
    return p;
}

std::unique_ptr<Overview> OpenOverview(const std::string& path, std::uint32_t moduleRate) {
    // A file is read in two halves at once; a module, rendered from its
    // start, by one worker.
    const auto reader = [](engine::Result<engine::SongReader> opened) {
        return opened ? std::make_unique<engine::SongReader>(std::move(*opened)) : nullptr;
    };
    // The file is opened twice because each worker needs a read position of its own. If only the
    // second opening fails, its reader is null and one worker reads it all.
    if (auto file = reader(engine::OpenSongFile(path)))
        return std::make_unique<Overview>(std::move(file), reader(engine::OpenSongFile(path)));
    auto module = reader(engine::OpenSong(path, moduleRate));
    if (!module) return nullptr;
    return std::make_unique<Overview>(std::move(module));
}

}  // namespace velnoria::practice
