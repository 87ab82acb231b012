// The overview of a whole song: the peaks of both channels, bucket by bucket,
// computed on a worker thread from the decoded song while the window draws
// what is there so far.
//
// A bucket covers 10 ms of the song, or more for a song longer than
// kMaxBuckets of those, and holds the lowest and highest sample of each
// channel in 1/127ths of full scale (rounded outwards, so that a quiet passage
// still shows). At most kMaxBuckets buckets of 4 bytes: an hour's overview
// takes 1.44 MB, and no song more than 1.6 MB.
//
// Threads: two workers, each with its own reading of the song, fill the first
// and the second half at once (a long MP3 takes two cores' decoding to be
// complete within a couple of seconds); they run at the lowest priority, so
// that playback and the window always come first. Each writes its buckets in
// order and then publishes how many are filled; the window thread reads only
// buckets below those counts. Nothing is locked, and the window never waits
// for the workers, except in the destructor, which asks them to stop and joins
// them (they stop within one block).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "practice/BackgroundJob.h"

namespace velnoria::engine {
class SongReader;
}

namespace velnoria::practice {

struct Peak {
    std::int8_t low[2] = {0, 0};   // lowest sample of the left and right channel
    std::int8_t high[2] = {0, 0};  // highest sample
    // Widens this peak to cover `other` too.
    void merge(const Peak& other);
};

class Overview {
public:
    static constexpr std::size_t kMaxBuckets = 400000;
    static constexpr int kBucketMs = 10;

    // Starts the workers over `source` and `second`, two readings of the same
    // song (`second` may be null: one worker reads it all). A source that
    // fails part way leaves its half filled that far, and done.
    explicit Overview(std::unique_ptr<engine::SongReader> source, std::unique_ptr<engine::SongReader> second = nullptr);
    ~Overview();
    Overview(const Overview&) = delete;
    Overview& operator=(const Overview&) = delete;

    std::uint32_t rate() const { return rate_; }
    std::int64_t length() const { return length_; }
    std::int64_t framesPerBucket() const { return perBucket_; }
    std::size_t buckets() const { return peaks_.size(); }

    // Buckets ready to read: all of them once done; while the workers run,
    // those of the first half read so far plus those of the second.
    std::size_t filled() const;
    // Whether bucket `i` is ready to read.
    bool ready(std::size_t i) const;
    // True once both workers have finished (the whole song, or as far as they could read).
    bool done() const;

    // The peak of the filled buckets that cover frames [from, to), at least
    // the bucket holding `from`; all zero where nothing is filled yet.
    Peak span(std::int64_t from, std::int64_t to) const;
    // Bucket `i` (ready(i)).
    const Peak& bucket(std::size_t i) const { return peaks_[i]; }

    // Memory the overview holds for its peaks, in bytes.
    std::size_t bytes() const { return peaks_.capacity() * sizeof(Peak); }

private:
    // One worker's share: buckets [first, end) read from `source`.
    struct Part {
        std::unique_ptr<engine::SongReader> source;
        std::size_t first = 0, end = 0;
        std::atomic<std::size_t> filled{0};           // buckets from `first` on
        std::unique_ptr<BackgroundJob<void>> worker;  // none: nothing to read
        bool done() const { return !worker || worker->done(); }
    };
    void run(Part& part, const std::atomic<bool>& stop);

    std::uint32_t rate_ = 0;
    std::int64_t length_ = 0;
    std::int64_t perBucket_ = 1;
    std::vector<Peak> peaks_;
    Part parts_[2];
};

// Opens the song at `path` as the window does (a file, or else a tracker
// module rendered at `moduleRate`) and starts its overview; nothing when it
// cannot be opened.
std::unique_ptr<Overview> OpenOverview(const std::string& path, std::uint32_t moduleRate);

}  // namespace velnoria::practice
