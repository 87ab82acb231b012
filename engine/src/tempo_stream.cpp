// The tempo stream's window and feeder threads: construction, play, stop,
// seek, position, loop, tempo and pitch as the window thread sets them, and
// the feeder thread's decoding ahead into the decode ring. The render thread's
// side is in tempo_stream_render.cpp, the audio thread's in
// tempo_stream_callback.cpp.
#include "tempo_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/bass.h"
#include "ratios.h"
#include "tempo_stream_shared.h"

namespace velnoria::engine {

using namespace tempo_stream;

namespace {

constexpr std::size_t kFeedChunk = 1024;  // frames the feeder decodes at a time
constexpr std::size_t kDecodedFrames = 1 << 15;
// Room the feeder keeps free in the decode ring, so that after a seek it can
// put the new place in at once, behind what the render thread has yet to
// throw away.
constexpr std::size_t kSeekRoom = 1 << 13;
constexpr unsigned kAwaitTempo = 1, kAwaitPitch = 2;

std::size_t PowerOfTwoAtLeast(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

}  // namespace

TempoStream::TempoStream(std::unique_ptr<Source>& source, std::uint32_t outputRate, Wakeup* feederWake,
                         Wakeup* renderWake, const testing::AdaptPolicy& policy)
    : sourceRate_(source->rate()),
      outputRate_(outputRate),
      length_(source->length()),
      feederWake_(feederWake),
      renderWake_(renderWake),
      targetLead_(outputRate / 4),
      lowWater_(outputRate / 10),
      changeMargin_(outputRate * 20 / 1000),
      feederBuf_(kFeedChunk * 2),
      decoded_(PowerOfTwoAtLeast(std::max<std::size_t>(kDecodedFrames, sourceRate_ / 2))),
      control_(PackControl(1, false, 0)),
      outTags_(new std::atomic<Tag>[kTagHistory]),
      outReturns_(new std::atomic<std::uint64_t>[kTagHistory]),
      rings_{SegmentRing(PowerOfTwoAtLeast(outputRate / 2 + 4 * kBlock)),
             SegmentRing(PowerOfTwoAtLeast(outputRate / 2 + 4 * kBlock))},
      planarIn_(kMaxProcess * 2),
      planarOut_(kMaxProcess * 2),
      histCap_(PowerOfTwoAtLeast(std::max<std::size_t>(std::size_t{1} << 16, 2 * std::size_t{sourceRate_}))),
      hist_(histCap_ * 2),
      histTags_(histCap_),
      chan_(kBlock * 2),
      tagBuf_(kBlock) {
    nextGen_ = 2;
    loopFade_ = std::max<std::size_t>(sourceRate_ * 5 / 1000, 1);
    for (std::size_t i = 0; i < kTagHistory; ++i) {
        outTags_[i].store(0, std::memory_order_relaxed);
        // No frame's record: frame index kReturnsFrameMask is never heard
        // this side of 290 days.
        outReturns_[i].store(PackReturns(0, kReturnsFrameMask), std::memory_order_relaxed);
    }
    for (auto& o : owner_) o.store(kFree, std::memory_order_relaxed);
    upWait_ = static_cast<std::uint64_t>(policy.upWaitSeconds * outputRate);
    maxUpWait_ = static_cast<std::uint64_t>(policy.maxUpWaitSeconds * outputRate);
    failWindow_ = static_cast<std::uint64_t>(policy.failSeconds * outputRate);
    adaptOn_ = policy.adapt;
    log_ = policy.log;
    if (static_cast<int>(policy.start) < kStretchLevels)
        level_.store(static_cast<int>(policy.start), std::memory_order_relaxed);
    for (int setting = 0; setting < kPlaySettings; ++setting)
        stretchers_[setting] = MakeStretcher(static_cast<StretchSetting>(setting), sourceRate_);
    source_ = std::move(source);
}

TempoStream::~TempoStream() = default;

// ---------------------------------------------------------------- window thread

void TempoStream::wakeWorkers() {
    if (feederWake_) feederWake_->post();
    if (renderWake_) renderWake_->post();
}

void TempoStream::publish(std::uint32_t gen, bool playing, std::int64_t pos) {
    control_.store(PackControl(gen, playing, pos), std::memory_order_release);
    wakeWorkers();
}

bool TempoStream::playing() const { return ControlPlaying(control_.load(std::memory_order_acquire)); }

void TempoStream::awaitTempoAndPitch() {
    if (!playing()) awaiting_.store(kAwaitTempo | kAwaitPitch, std::memory_order_relaxed);
}

void TempoStream::play() {
    const std::uint64_t c = control_.load(std::memory_order_relaxed);
    publish(ControlGen(c), true, ControlPos(c));
}

void TempoStream::stop(std::int64_t heard) {
    if (!playing()) return;
    const std::int64_t at = position(heard);
    const std::uint32_t gen = nextGen_;
    nextGen_ = (nextGen_ + 1) & kGenMask;
    if (nextGen_ == 0) nextGen_ = 1;
    publish(gen, false, at);
}

void TempoStream::seek(std::int64_t frame) {
    frame = std::clamp<std::int64_t>(frame, 0, std::max<std::int64_t>(length_ - 1, 0));
    const std::uint32_t gen = nextGen_;
    nextGen_ = (nextGen_ + 1) & kGenMask;
    if (nextGen_ == 0) nextGen_ = 1;
    publish(gen, playing(), frame);
}

std::int64_t TempoStream::position(std::int64_t heard) const {
    const std::uint64_t c = control_.load(std::memory_order_acquire);
    const std::int64_t target = ControlPos(c);
    if (!ControlPlaying(c) || heard <= 0) return target;
    // The frame just heard; the position is the one after it.
    const Tag tag = outTags_[static_cast<std::uint64_t>(heard - 1) & (kTagHistory - 1)].load(std::memory_order_relaxed);
    // Until the sound of the latest seek (or start) is heard, the position is
    // its target.
    if (TagGen(tag) != ControlGen(c)) return target;
    const std::int64_t next = TagPos(tag) + 1;
    return next >= length_ ? 0 : next;
}

std::uint64_t TempoStream::loopReturns(std::int64_t heard) {
    if (heard <= 0) return returnsHeard_;
    const std::uint64_t frame = static_cast<std::uint64_t>(heard - 1);
    const std::uint64_t r = outReturns_[frame & (kTagHistory - 1)].load(std::memory_order_relaxed);
    // Not this frame's record: the stream was made after it was heard.
    if (ReturnsFrame(r) != (frame & kReturnsFrameMask)) return returnsHeard_;
    // The count goes on from the one read last, forward only: a frame heard
    // a little earlier than the last one read (the output's clock corrected)
    // takes nothing back.
    const std::uint64_t ahead = (ReturnsCount(r) - returnsHeard_) & kReturnsCountMask;
    if (ahead <= (kReturnsCountMask >> 1)) returnsHeard_ += ahead;
    return returnsHeard_;
}

namespace {

// The loop as one word: end (31 bits), start (31 bits), wrap (1 bit).
// Frames fit in 30 bits (kMaxTrackFrames).
constexpr std::uint64_t kLoopBits = 31;
constexpr std::uint64_t kLoopMask = (std::uint64_t{1} << kLoopBits) - 1;
std::uint64_t PackLoop(std::int64_t start, std::int64_t end, bool wrap) {
    return (static_cast<std::uint64_t>(end) & kLoopMask) << (kLoopBits + 1) |
           (static_cast<std::uint64_t>(start) & kLoopMask) << 1 | (wrap ? 1u : 0u);
}
std::int64_t LoopEnd(std::uint64_t w) { return static_cast<std::int64_t>((w >> (kLoopBits + 1)) & kLoopMask); }
std::int64_t LoopStart(std::uint64_t w) { return static_cast<std::int64_t>((w >> 1) & kLoopMask); }
bool LoopWraps(std::uint64_t w) { return (w & 1u) != 0; }

}  // namespace

void TempoStream::setLoop(std::int64_t start, std::int64_t end, bool wrap, std::int64_t heard) {
    const bool on = start >= 0 && start < end && end < length_;
    const std::uint64_t was = loop_.load(std::memory_order_relaxed);
    const std::uint64_t now = on ? PackLoop(start, end, wrap) : 0;
    if (now == was) return;
    loop_.store(now, std::memory_order_release);
    if (!on) return;
    // What is decoded ahead was cut at the old end, or not at all: where it
    // would now play past the new end, start afresh.
    const std::int64_t oldEnd = LoopEnd(was);
    const std::int64_t at = position(heard);
    if (was != 0 && end >= oldEnd && at < end) return;
    if (at >= end) {
        seek(start);
    } else if (playing()) {
        seek(at);
    }
}

void TempoStream::setTempo(float tempo) {
    tempo_.store(tempo, std::memory_order_relaxed);
    awaiting_.fetch_and(~kAwaitTempo, std::memory_order_release);
    if (renderWake_) renderWake_->post();
}
void TempoStream::setPitch(float pitch) {
    pitch_.store(pitch, std::memory_order_relaxed);
    awaiting_.fetch_and(~kAwaitPitch, std::memory_order_release);
    if (renderWake_) renderWake_->post();
}
float TempoStream::rateRatio() const { return static_cast<float>(SpeedOf(tempo())); }

StretchSetting TempoStream::setting() const {
    if (bypassAllowed(tempo(), pitch())) return StretchSetting::Bypass;
    return static_cast<StretchSetting>(level_.load(std::memory_order_relaxed));
}

// ---------------------------------------------------------------- feeder thread

void TempoStream::fail(int code) {
    int none = 0;
    failure_.compare_exchange_strong(none, code, std::memory_order_acq_rel);
}

bool TempoStream::feed() {
    if (failure_.load(std::memory_order_acquire) != 0) return false;
    bool any = false;
    try {
        bool wrappedEmpty = false;
        for (;;) {
            const std::uint64_t c = control_.load(std::memory_order_acquire);
            if (ControlGen(c) != feederGen_) {
                feederGen_ = ControlGen(c);
                feederPos_ = ControlPos(c);
                source_->seek(feederPos_);
                staleUntil_ = decoded_.pushed();
                loopFadeIn_ = 0;
                feederLap_ = false;
                feederPushed_ = false;
            }
            // While frames of an earlier place are still in the ring, the new
            // place may use the room kept for it.
            const bool stale = decoded_.dropped() < staleUntil_;
            if (decoded_.writable() < kFeedChunk + (stale ? 0 : kSeekRoom)) break;
            // The loop: up to its end, faded out before it; then its start
            // again, faded in, or silence.
            const std::uint64_t loop = loop_.load(std::memory_order_acquire);
            const std::int64_t loopEnd = LoopEnd(loop);
            const bool looping = loop != 0 && loopEnd < length_;
            if (looping && feederPos_ >= loopEnd) {
                if (LoopWraps(loop)) {
                    feederPos_ = LoopStart(loop);
                    if (!source_->seek(feederPos_)) break;
                    loopFadeIn_ = loopFade_;
                    // A return, told by the lap of the frames from here on;
                    // not at a new place that begins past the loop's end
                    // (nothing of it is heard before the start).
                    if (feederPushed_) feederLap_ = !feederLap_;
                } else {
                    std::fill(feederBuf_.begin(), feederBuf_.end(), 0.0f);
                    decoded_.push(feederBuf_.data(), kFeedChunk, feederGen_, feederPos_, feederLap_);
                    feederPushed_ = true;
                    feederPos_ += static_cast<std::int64_t>(kFeedChunk);
                    any = true;
                    continue;
                }
            }
            const std::size_t want =
                looping ? static_cast<std::size_t>(std::min<std::int64_t>(kFeedChunk, loopEnd - feederPos_))
                        : kFeedChunk;
            const std::size_t got = source_->read(feederBuf_.data(), want);
            if (looping) {
                for (std::size_t i = 0; i < got; ++i) {
                    float g = 1.0f;
                    const std::int64_t left = loopEnd - (feederPos_ + static_cast<std::int64_t>(i));
                    if (left <= static_cast<std::int64_t>(loopFade_)) g = static_cast<float>(left - 1) / loopFade_;
                    if (loopFadeIn_ > 0) {
                        g *= 1.0f - static_cast<float>(loopFadeIn_) / (loopFade_ + 1);
                        --loopFadeIn_;
                    }
                    feederBuf_[i * 2] *= g;
                    feederBuf_[i * 2 + 1] *= g;
                }
                if (got == want && feederPos_ + static_cast<std::int64_t>(got) >= loopEnd) {
                    decoded_.push(feederBuf_.data(), got, feederGen_, feederPos_, feederLap_);
                    feederPushed_ = feederPushed_ || got > 0;
                    feederPos_ += static_cast<std::int64_t>(got);
                    any = true;
                    continue;
                }
            } else {
                loopFadeIn_ = 0;
            }
            if (got > 0) {
                decoded_.push(feederBuf_.data(), got, feederGen_, feederPos_, feederLap_);
                feederPushed_ = true;
                feederPos_ += static_cast<std::int64_t>(got);
                wrappedEmpty = false;
                any = true;
            }
            if (got < kFeedChunk) {
                // End of the track: go on from the start. A source that gives
                // nothing right after a wrap, or cannot go back to its start,
                // is broken (a file cut short while it played, a module that
                // stopped decoding).
                if (wrappedEmpty || !source_->seek(0)) {
                    fail(BASS_ERROR_FILEFORM);
                    break;
                }
                wrappedEmpty = got == 0;
                feederPos_ = 0;
            }
        }
    } catch (...) {
        // The decoder gave up for good.
        fail(BASS_ERROR_FILEFORM);
    }
    if (any && renderWake_) renderWake_->post();
    return any;
}

}  // namespace velnoria::engine
