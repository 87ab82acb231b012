// One high-quality rate conversion (libsoxr, very high quality, linear
// phase) from a song's rate to the rate the stretcher and the output run at.
// Each frame that comes out carries the tag of the source frame at its own
// instant (output frame j of a run stands at source frame j * in / out of
// that run, exactly: libsoxr's output is aligned with its input), so that
// positions, the loop's returns and the heard position stay in the song's own
// frames, whatever the output rate.
//
// Used by one thread at a time (a tempo stream's feeder thread, or the thread
// that saves).
#pragma once

#include "private.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame_ring.h"

namespace velnoria::engine {

class RateConverter {
public:
    // Stereo (interleaved) or mono frames from `inRate` to `outRate`. Throws
    // std::bad_alloc when libsoxr cannot be set up.
    RateConverter(std::uint32_t inRate, std::uint32_t outRate, int channels = 2);
    ~RateConverter();
    RateConverter(const RateConverter&) = delete;
    RateConverter& operator=(const RateConverter&) = delete;

    std::uint32_t inRate() const { return inRate_; }
    std::uint32_t outRate() const { return outRate_; }

    // A fresh run: nothing before it is heard in what follows.
    void reset();
    // Converts `frames` interleaved frames, the first of them source frame
    // `pos` of generation `gen` on lap `lap`, and the rest in order. Appends
    // what comes out (interleaved) to `out` and each frame's tag to `tags`;
    // returns the frames appended. The output lags the input by the filter's
    // delay, a few milliseconds; what is still inside comes out with the
    // frames that follow.
    std::size_t convert(const float* in, std::size_t frames, std::uint32_t gen, std::int64_t pos, bool lap,
                        std::vector<float>& out, std::vector<Tag>& tags);
    // The end of the run: everything still inside comes out (tagged as the
    // last frames given), exactly the output frames the run's input stands
    // for in all (its frames * out / in, rounded). Call reset() before the
    // next run.
    std::size_t finish(std::vector<float>& out, std::vector<Tag>& tags);

    // Output frames a run of `frames` input frames stands for.
    std::int64_t outputFramesOf(std::int64_t frames) const;

private:
    struct Piece {
        std::uint64_t first = 0;  // input index (from the run's start) of its first frame
        std::uint64_t count = 0;
        Tag tag = 0;  // tag of its first frame
    };
    std::size_t collect(std::size_t made, std::vector<float>& out, std::vector<Tag>& tags);
    Tag tagOf(std::uint64_t inputIndex);

    const std::uint32_t inRate_, outRate_;
    const int channels_;
    void* soxr_ = nullptr;
    std::vector<float> buf_;
    // The pieces of input given since the run began whose frames may still
    // come out, oldest first, as a ring.
    std::vector<Piece> pieces_;
    std::size_t pieceHead_ = 0, pieceCount_ = 0;
    std::uint64_t inFrames_ = 0, outFrames_ = 0;
};

}  // namespace velnoria::engine
