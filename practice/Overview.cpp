#include "practice/Overview.h"

#include <algorithm>
#include <cmath>

#include "engine/source.h"

namespace velnoria::practice {

namespace {

// Frames the worker reads at a time.
constexpr std::size_t kReadFrames = 8192;

std::int8_t Down(float x) { return static_cast<std::int8_t>(std::floor(std::clamp(x, -1.0f, 1.0f) * 127.0f)); }
std::int8_t Up(float x) { return static_cast<std::int8_t>(std::ceil(std::clamp(x, -1.0f, 1.0f) * 127.0f)); }

}  // namespace

void Peak::merge(const Peak& other) {
    for (int c = 0; c < 2; ++c) {
        low[c] = std::min(low[c], other.low[c]);
        high[c] = std::max(high[c], other.high[c]);
    }
}

Overview::Overview(std::unique_ptr<engine::Source> source) : source_(std::move(source)) {
    rate_ = source_->rate();
    length_ = std::max<std::int64_t>(source_->length(), 0);
    const std::int64_t tenMs = std::max<std::int64_t>(rate_ * kBucketMs / 1000, 1);
    const std::int64_t longest = static_cast<std::int64_t>(kMaxBuckets);
    perBucket_ = std::max(tenMs, (length_ + longest - 1) / longest);
    peaks_.resize(static_cast<std::size_t>((length_ + perBucket_ - 1) / perBucket_));
    worker_ = std::thread([this] { run(); });
}

Overview::~Overview() {
    stop_.store(true, std::memory_order_relaxed);
    if (worker_.joinable()) worker_.join();
}

void Overview::run() {
    std::vector<float> block(kReadFrames * 2);
    std::size_t bucket = 0;
    std::int64_t inBucket = 0;  // frames of the current bucket seen so far
    Peak current;
    bool fresh = true;
    source_->seek(0);
    while (bucket < peaks_.size() && !stop_.load(std::memory_order_relaxed)) {
        std::size_t got = 0;
        try {
            got = source_->read(block.data(), kReadFrames);
        } catch (...) {
            got = 0;
        }
        if (got == 0) break;
        for (std::size_t i = 0; i < got && bucket < peaks_.size(); ++i) {
            for (int c = 0; c < 2; ++c) {
                const float x = block[2 * i + c];
                const std::int8_t lo = Down(x), hi = Up(x);
                if (fresh || lo < current.low[c]) current.low[c] = lo;
                if (fresh || hi > current.high[c]) current.high[c] = hi;
            }
            fresh = false;
            if (++inBucket == perBucket_) {
                peaks_[bucket++] = current;
                current = Peak();
                fresh = true;
                inBucket = 0;
            }
        }
        filled_.store(bucket, std::memory_order_release);
    }
    // The last bucket of a song that does not fill it whole.
    if (!fresh && bucket < peaks_.size()) {
        peaks_[bucket++] = current;
        filled_.store(bucket, std::memory_order_release);
    }
    source_.reset();  // the file is closed as soon as it is read
    done_.store(true, std::memory_order_release);
}

Peak Overview::span(std::int64_t from, std::int64_t to) const {
    Peak p;
    const std::size_t ready = filled();
    if (from < 0) from = 0;
    const std::size_t first = static_cast<std::size_t>(from / perBucket_);
    std::size_t last = static_cast<std::size_t>(std::max(to - 1, from) / perBucket_);
    last = std::min(last, ready == 0 ? 0 : ready - 1);
    if (first >= ready) return p;
    p = peaks_[first];
    for (std::size_t i = first + 1; i <= last; ++i) p.merge(peaks_[i]);
    return p;
}

std::unique_ptr<Overview> OpenOverview(const std::string& path, std::uint32_t moduleRate) {
    engine::OpenResult opened = engine::OpenSndfile(path);
    if (!opened.source) opened = engine::OpenModule(path, moduleRate);
    if (!opened.source) return nullptr;
    return std::make_unique<Overview>(std::move(opened.source));
}

}  // namespace velnoria::practice
