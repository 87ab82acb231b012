/*
 * Two interchangeable stereo stretchers behind one interface, and the factory that builds them:
 * one hands frames to Rubber Band in real-time mode, the other queues them unchanged. TempoStream
 * builds one per setting up front and reuses it for each segment: reset, feed the start pad,
 * discard the start delay, then alternate process and retrieve.
 */
#include "engine/stretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

namespace velnoria::engine {

namespace {

using RubberBand::RubberBandStretcher;

class RubberBandStage final : public Stretcher {
public:
    RubberBandStage(RubberBandStretcher::Options options, std::uint32_t rate)
        : rb_(rate, 2, options | RubberBandStretcher::OptionProcessRealTime) {
        // Callers must split longer input, as prime() does with its pad: no call to process may
        // pass more than kMaxProcess frames.
        rb_.setMaxProcessSize(kMaxProcess);
    }
    // Rubber Band keeps its ratios across a reset, so both are set again here. The pad and delay
    // depend on them, so read startPad() and startDelay() only afterwards.
    void reset(double timeRatio, double pitchScale) override {
        rb_.reset();
        rb_.setTimeRatio(timeRatio);
        rb_.setPitchScale(pitchScale);
    }
    std::size_t startPad() const override { return rb_.getPreferredStartPad(); }
    std::size_t startDelay() const override { return rb_.getStartDelay(); }
    std::size_t inputWanted() const override { return rb_.getSamplesRequired(); }
    // The last argument is never true: the stream wraps at the end of a track, so no block is the
    // final one.
    void process(const float* const* in, std::size_t frames) override { rb_.process(in, frames, false); }
    std::size_t available() const override {
        // Rubber Band reports -1 once finished; a plain cast would turn that into a huge frame
        // count.
        const int n = rb_.available();
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    std::size_t retrieve(float* const* out, std::size_t frames) override { return rb_.retrieve(out, frames); }

private:
    RubberBandStretcher rb_;
};

// Normal tempo and pitch: frames pass through untouched, bit for bit.
class Bypass final : public Stretcher {
public:
    Bypass() : buf_(kMaxProcess * 2) {}
    void reset(double, double) override { count_ = 0; }
    std::size_t startPad() const override { return 0; }
    std::size_t startDelay() const override { return 0; }
    std::size_t inputWanted() const override { return count_ == 0 ? kMaxProcess / 8 : 0; }
    void process(const float* const* in, std::size_t frames) override {
        // Frames beyond the free room are dropped. fill() feeds only when nothing is available, so
        // a block of up to kMaxProcess fits whole.
        frames = std::min(frames, kMaxProcess - count_);
        for (std::size_t i = 0; i < frames; ++i) {
            buf_[(count_ + i) * 2] = in[0][i];
            buf_[(count_ + i) * 2 + 1] = in[1][i];
        }
        count_ += frames;
    }
    std::size_t available() const override { return count_; }
    std::size_t retrieve(float* const* out, std::size_t frames) override {
        const std::size_t n = std::min(frames, count_);
        for (std::size_t i = 0; i < n; ++i) {
            out[0][i] = buf_[i * 2];
            out[1][i] = buf_[i * 2 + 1];
        }
        // The ranges can overlap, hence memmove. With 1024 frames queued and 256 taken, the other
        // 768 (1536 floats) move to the front.
        std::memmove(buf_.data(), buf_.data() + n * 2, (count_ - n) * 2 * sizeof(float));
        count_ -= n;
        return n;
    }

private:
    std::vector<float> buf_;
    std::size_t count_ = 0;
};

}  // namespace

const char* SettingName(StretchSetting setting) {
    switch (setting) {
        case StretchSetting::Finer: return "finer";
        case StretchSetting::FinerShort: return "finer, short window";
        case StretchSetting::Faster: return "faster";
        case StretchSetting::Bypass: return "unchanged";
    }
    return "";
}

namespace {
std::atomic<bool> g_buildsFail{false};
}  // namespace

void SetStretcherBuildsFail(bool fail) { g_buildsFail.store(fail); }

std::unique_ptr<Stretcher> MakeStretcher(StretchSetting setting, std::uint32_t sourceRate) {
    // TempoStream's constructor takes over the source only after its stretchers are built, so a
    // throw here leaves the source with the caller.
    if (g_buildsFail.load()) throw std::bad_alloc();
    using RB = RubberBandStretcher;
    switch (setting) {
        case StretchSetting::Finer:
            return std::make_unique<RubberBandStage>(RB::OptionEngineFiner | RB::OptionPitchHighConsistency,
                                                     sourceRate);
        case StretchSetting::FinerShort:
            return std::make_unique<RubberBandStage>(
                RB::OptionEngineFiner | RB::OptionWindowShort | RB::OptionPitchHighConsistency, sourceRate);
        case StretchSetting::Faster:
            return std::make_unique<RubberBandStage>(RB::OptionEngineFaster | RB::OptionPitchHighConsistency,
                                                     sourceRate);
        case StretchSetting::Bypass: return std::make_unique<Bypass>();
    }
    return nullptr;
}

}  // namespace velnoria::engine
