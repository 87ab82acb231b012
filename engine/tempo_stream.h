// A playable tempo stream: a source, decoded ahead by the feeder thread, played
// through Rubber Band (or a bit-exact bypass at normal tempo and pitch) and the
// peaking equaliser. It loops: at the end of the source it goes on from the
// start with no gap.
//
// Three threads touch it, each through its own part of the interface:
//   window thread: play/stop/seek/tempo/pitch/position, equaliser settings;
//   feeder thread: feed();
//   audio thread:  render().
// They share only atomics and lock-free rings.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/equaliser.h"
#include "engine/frame_ring.h"
#include "engine/source.h"

namespace RubberBand {
class RubberBandStretcher;
}

namespace velnoria::engine {

class TempoStream {
public:
    // Frames the audio thread renders per call at most.
    static constexpr std::size_t kBlock = 512;

    TempoStream(std::unique_ptr<Source> source, std::uint32_t outputRate);
    ~TempoStream();
    TempoStream(const TempoStream&) = delete;
    TempoStream& operator=(const TempoStream&) = delete;

    // ---- window thread ----
    std::uint32_t sourceRate() const { return sourceRate_; }
    std::int64_t length() const { return length_; }
    bool playing() const { return playing_.load(std::memory_order_acquire); }
    void play();
    // Stops; the position becomes the one heard after `heard` output frames.
    void stop(std::int64_t heard);
    // Frame-accurate seek to a source frame (clamped into the track).
    void seek(std::int64_t frame);
    // Source frame about to be heard once `heard` global output frames have
    // reached the listener (0 or less: nothing yet).
    std::int64_t position(std::int64_t heard) const;
    // Tempo in percent change, pitch in semitones.
    void setTempo(float tempo);
    void setPitch(float pitch);
    float tempo() const { return tempo_.load(std::memory_order_relaxed); }
    float pitch() const { return pitch_.load(std::memory_order_relaxed); }
    // Playback speed relative to the source.
    float rateRatio() const;
    Equaliser& equaliser() { return eq_; }

    // ---- feeder thread ----
    // Decodes ahead into the ring until it is full.
    void feed();

    // ---- audio thread ----
    // Adds `frames` (<= kBlock) stereo frames of this stream to `mix`;
    // `firstFrame` is the global output frame index of mix[0].
    void render(float* mix, std::size_t frames, std::uint64_t firstFrame);

private:
    enum class State { Idle, Running, FadingOut };
    enum class Mode { Bypass, Stretch, ToStretch, ToBypass };

    // Window-thread helpers.
    void requestSeek(std::int64_t frame);

    // Audio-thread helpers.
    void restart(std::uint64_t request);
    void applyControls();
    void produce(float* dst, Tag* tags, std::size_t n);
    std::size_t produceBypass(float* dst, Tag* tags, std::size_t n);
    std::size_t produceStretch(float* dst, Tag* tags, std::size_t n);
    void primeStretcher(bool fromHistory);
    bool feedStretcherOnce();
    std::size_t pullInput(std::uint64_t until);
    Tag historyTag(std::uint64_t index) const;
    bool bypassAllowed(float tempo, float pitch) const;

    const std::uint32_t sourceRate_;
    const std::uint32_t outputRate_;
    const std::int64_t length_;

    // Source, used by the feeder thread only once the stream exists.
    std::unique_ptr<Source> source_;
    std::uint32_t feederGen_ = 0;
    std::int64_t feederPos_ = 0;
    std::uint64_t staleUntil_ = 0;  // ring frames before this belong to an earlier place
    std::vector<float> feederBuf_;

    FrameRing ring_;

    // Controls published by the window thread.
    std::atomic<bool> playing_{false};
    std::atomic<std::uint64_t> seekRequest_;  // generation << 40 | target frame
    std::atomic<float> tempo_{0.0f};
    std::atomic<float> pitch_{0.0f};
    std::uint32_t nextGen_ = 1;  // window thread

    // Source frame heard at each global output frame, written by the audio
    // thread, read by position().
    static constexpr std::size_t kTagHistory = 1 << 16;
    std::unique_ptr<std::atomic<Tag>[]> outTags_;

    Equaliser eq_;

    // ---- audio-thread state ----
    State state_ = State::Idle;
    Mode mode_ = Mode::Bypass;
    std::uint32_t curGen_ = 0;
    float gain_ = 1.0f;
    float appliedTempo_ = 0.0f, appliedPitch_ = 0.0f;
    double inc_ = 1.0;  // source frames per output frame, as heard
    double pendingInc_ = 1.0;
    std::uint64_t pendingIncAt_ = 0;
    std::uint64_t produced_ = 0;  // output frames produced since the stream was made

    // Input history: every frame taken from the ring since the last restart,
    // addressed by an ever-growing index.
    static constexpr std::size_t kHistory = 1 << 15;
    std::vector<float> hist_;
    std::vector<Tag> histTags_;
    std::uint64_t histStart_ = 0, histEnd_ = 0;
    std::uint64_t bypassPos_ = 0;   // next history frame the bypass plays
    std::uint64_t stretchPos_ = 0;  // next history frame fed to the stretcher
    double virtualPos_ = 0.0;       // history frame the stretcher is outputting
    std::size_t discard_ = 0;       // stretcher output still to drop (start delay)
    std::size_t crossfade_ = 0;     // frames done of a running crossfade
    Tag lastTag_ = 0;

    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher_;
    std::vector<float> planarIn_, planarOut_;
    std::vector<float> bufA_, bufB_, chan_;
    std::vector<Tag> tagsA_, tagsB_;
};

}  // namespace velnoria::engine
