// Where the tempo stream's threads meet: the one struct of rings and atomics
// they share (tempo_stream::Shared), the words packed into those atomics, and
// the constants more than one of them counts in. Everything else a thread
// keeps is a private member of its own part (tempo_stream.h).
#pragma once

#include "private.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "click.h"
#include "engine/velnoria.h"
#include "equaliser.h"
#include "frame_ring.h"
#include "segment_ring.h"
#include "stretcher.h"
#include "triple_buffer.h"
#include "wakeup.h"

namespace velnoria::engine::tempo_stream {

// Frames the audio thread renders per call at most.
constexpr std::size_t kBlock = 512;
constexpr std::size_t kMaxProcess = Stretcher::kMaxProcess;
constexpr std::size_t kFade = 256;  // fade in/out and crossfade length, frames
// Output frames whose source frame the audio thread keeps for position(),
// and returns of the loop it keeps for loopReturns().
constexpr std::size_t kTagHistory = 1 << 16;

// The control word: generation (23 bits) | playing (1 bit) | frame (40 bits).
constexpr int kPlayBit = kTagPosBits;
constexpr std::uint64_t PackControl(std::uint32_t gen, bool playing, std::int64_t pos) {
    return (static_cast<std::uint64_t>(gen & kGenMask) << (kPlayBit + 1)) |
           (static_cast<std::uint64_t>(playing ? 1 : 0) << kPlayBit) | (static_cast<std::uint64_t>(pos) & kTagPosMask);
}
constexpr std::uint32_t ControlGen(std::uint64_t c) {
    return static_cast<std::uint32_t>(c >> (kPlayBit + 1)) & kGenMask;
}
constexpr bool ControlPlaying(std::uint64_t c) { return ((c >> kPlayBit) & 1) != 0; }
constexpr std::int64_t ControlPos(std::uint64_t c) { return static_cast<std::int64_t>(c & kTagPosMask); }

// The loop as one word: end (31 bits), start (31 bits), wrap (1 bit); 0 is no
// loop. Frames fit in 30 bits (kMaxTrackFrames).
constexpr std::uint64_t kLoopBits = 31;
constexpr std::uint64_t kLoopMask = (std::uint64_t{1} << kLoopBits) - 1;
constexpr std::uint64_t PackLoop(std::int64_t start, std::int64_t end, bool wrap) {
    return (static_cast<std::uint64_t>(end) & kLoopMask) << (kLoopBits + 1) |
           (static_cast<std::uint64_t>(start) & kLoopMask) << 1 | (wrap ? 1u : 0u);
}
constexpr std::int64_t LoopEnd(std::uint64_t w) {
    return static_cast<std::int64_t>((w >> (kLoopBits + 1)) & kLoopMask);
}
constexpr std::int64_t LoopStart(std::uint64_t w) { return static_cast<std::int64_t>((w >> 1) & kLoopMask); }
constexpr bool LoopWraps(std::uint64_t w) { return (w & 1u) != 0; }

// Source frames of the loop's fade out before its end (and fade in after a
// wrap): 5 ms of the song.
constexpr std::size_t LoopFadeFrames(std::uint32_t sourceRate) {
    return sourceRate * 5 / 1000 > 0 ? sourceRate * 5 / 1000 : 1;
}

constexpr std::size_t PowerOfTwoAtLeast(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Generation `g` is newer than `ref` (wrapping compare).
inline bool Newer(std::uint32_t g, std::uint32_t ref) {
    const std::uint32_t d = (g - ref) & kGenMask;
    return d != 0 && d < (kGenMask >> 1);
}

// Who has a segment ring: the producer (free to reset), offered to the
// consumer (the producer may still take it back), or held by the consumer.
enum Owner : int { kFree = 0, kOffered = 1, kHeld = 2 };

// The rings and atomics the threads share, each with the one thread that
// writes it. Made whole before any thread sees the stream.
struct Shared {
    Shared(std::uint32_t sourceRate, std::uint32_t outputRate, std::int64_t length, Wakeup* feederWake,
           Wakeup* renderWake);
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // ---- fixed when the stream is made ----
    const std::uint32_t sourceRate;
    const std::uint32_t outputRate;
    const std::int64_t length;
    Wakeup* const feederWake;  // either may be null
    Wakeup* const renderWake;
    // Output lead the render thread keeps, the lead below which it is falling
    // behind, and how far ahead of the listener a change is put (frames).
    const std::size_t targetLead;
    const std::size_t lowWater;
    const std::size_t changeMargin;

    // At normal tempo and pitch the stretcher is left out: the output is the
    // source bit for bit, or, for a source at another rate, the source
    // converted to the output rate and nothing more.
    static bool bypassAllowed(float tempo, float pitch) { return tempo == 0.0f && pitch == 0.0f; }
    // Feeder and render threads: the first failure for good is kept.
    void fail(int code) {
        int none = 0;
        failure.compare_exchange_strong(none, code, std::memory_order_acq_rel);
    }

    // ---- written by the window thread ----
    // Seek generation, play flag and the place to start from, as one word.
    std::atomic<std::uint64_t> control;
    // The loop (PackLoop).
    std::atomic<std::uint64_t> loop{0};
    std::atomic<float> tempo{0.0f};
    std::atomic<float> pitch{0.0f};
    // Which of tempo and pitch a start still waits for (the audio thread
    // clears it once it has waited out its time).
    std::atomic<unsigned> awaiting{0};
    // Band settings from the window thread, filtering on the audio thread.
    Equaliser eq;
    // The click on the song's beats: beats and volume from the window
    // thread, mixed on the audio thread.
    Click click;
    // A note's tone asked for by the window thread, mixed on the audio thread.
    Tone tone;
    // The part of the song heard, for the render thread's part filter.
    TripleBuffer<PartSetting> part;
    // The count-in of the next start (CountPlan), and the serial of a count
    // to cut short.
    TripleBuffer<CountPlan> count;
    std::atomic<std::uint32_t> countCut{0};
    // The count-in of a return from the end of a loop that does not wrap
    // (a plan with a serial: one to play; 0: none), and whether there is one,
    // for the feeder to go on from the loop's start at its end.
    TripleBuffer<CountPlan> returnCount;
    std::atomic<bool> returnCounted{false};

    // ---- written by the feeder and render threads ----
    // 0, or the engine error code of a failure for good.
    std::atomic<int> failure{0};

    // ---- written by the feeder thread ----
    // How far it has decoded, or is about to: the tag (place, lap, source
    // frame) it reaches with the piece it decodes next, stored before it
    // reads the loop for that piece, so that a window thread that changes
    // the loop and then reads this sees every frame decoded by the old one.
    std::atomic<Tag> fed{0};

    // ---- feeder thread -> render thread ----
    // The source's frames at the output rate, each tagged with its source frame.
    FrameRing decoded;

    // ---- render thread <-> audio thread ----
    // Segment rings and their hand-over (Owner).
    SegmentRing rings[2];
    std::atomic<int> owner[2];
    // The stretcher level the render thread plays at (StretchSetting, not
    // Bypass).
    std::atomic<int> level{0};

    // ---- written by the audio thread ----
    // The ring being heard, frames taken from segment rings, and frames of
    // silence while a segment was running dry.
    std::atomic<int> heardRing{-1};
    std::atomic<std::uint64_t> consumed{0};
    std::atomic<std::uint64_t> starved{0};
    // Source frame heard at each global output frame.
    std::unique_ptr<std::atomic<Tag>[]> outTags;
    // The first output frame of each of the loop's returns, the n-th (from 0)
    // at n % kTagHistory, and how many have been recorded.
    std::unique_ptr<std::atomic<std::uint64_t>[]> returnFrames;
    std::atomic<std::uint64_t> returnsMade{0};
    // The count-in begun last: the output frame its song starts on, then its
    // serial (release).
    std::atomic<std::uint64_t> countEndsAt{0};
    std::atomic<std::uint32_t> countBegun{0};
};

}  // namespace velnoria::engine::tempo_stream
