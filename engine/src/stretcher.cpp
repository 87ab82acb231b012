/*
 * Builds the stretchers behind the Stretcher interface: a thin wrapper over Rubber Band for
 * real-time or offline work, and a plain buffer for sound that needs no change. MakeStretcher
 * picks one by setting and hands over ownership. A caller then resets it with its ratios, feeds it
 * by process as inputWanted asks, and takes out with retrieve what available reports. With the
 * offline setting, the whole input goes through study before the first process.
 */
#include "stretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace velnoria::engine {

namespace {

using RubberBand::RubberBandStretcher;

// Rubber Band's warnings (a rate it was not made for, say) would go to
// stderr, which is the program's: they go nowhere.
class Silent final : public RubberBandStretcher::Logger {
public:
    void log(const char*) override {}
    void log(const char*, double) override {}
    void log(const char*, double, double) override {}
};

// One logger serves all stretchers, made on first use. It holds no state, so sharing it needs no
// lock.
const std::shared_ptr<RubberBandStretcher::Logger>& SilentLogger() {
    static const std::shared_ptr<RubberBandStretcher::Logger> logger = std::make_shared<Silent>();
    return logger;
}

class RubberBandStage final : public Stretcher {
public:
    RubberBandStage(RubberBandStretcher::Options options, std::uint32_t rate, int channels)
        : rb_(rate, static_cast<std::size_t>(channels), SilentLogger(), options) {
        // Rubber Band takes this limit only before the first study or process; no later block may
        // be longer than kMaxProcess frames.
        rb_.setMaxProcessSize(kMaxProcess);
    }
    // The ratios come after the reset because offline Rubber Band refuses to change them once
    // study or process has begun. The start pad and delay depend on them, so ask for those
    // afterwards.
    void reset(double timeRatio, double pitchScale) override {
        rb_.reset();
        rb_.setTimeRatio(timeRatio);
        rb_.setPitchScale(pitchScale);
    }
    std::size_t startPad() const override { return rb_.getPreferredStartPad(); }
    std::size_t startDelay() const override { return rb_.getStartDelay(); }
    std::size_t inputWanted() const override { return rb_.getSamplesRequired(); }
    void study(const float* const* in, std::size_t frames, bool final) override { rb_.study(in, frames, final); }
    void expectInput(std::size_t total) override { rb_.setExpectedInputDuration(total); }
    void process(const float* const* in, std::size_t frames, bool final) override { rb_.process(in, frames, final); }
    // Rubber Band answers -1 once the final output has been taken; cast straight to an unsigned
    // size, that would read as an enormous count.
    std::size_t available() const override {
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
    // Asks for more only when drained, and then for an eighth of the buffer, so a caller that
    // gives what is asked always fits.
    std::size_t inputWanted() const override { return count_ == 0 ? kMaxProcess / 8 : 0; }
    // Both in[0] and in[1] are read, so the input must have two channels. The clamp keeps count_
    // within kMaxProcess, which also keeps the subtraction from wrapping.
    void process(const float* const* in, std::size_t frames, bool) override {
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
        // The remaining frames move to the front; the ranges can overlap, hence memmove. With 100
        // held and 30 taken, 70 frames (140 floats) move and count_ becomes 70.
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
        case StretchSetting::Offline: return "offline";
    }
    return "";
}

namespace {
std::atomic<bool> g_buildsFail{false};
}  // namespace

// While set, MakeStretcher throws std::bad_alloc for every setting, Bypass included.
void SetStretcherBuildsFail(bool fail) { g_buildsFail.store(fail); }

std::unique_ptr<Stretcher> MakeStretcher(StretchSetting setting, std::uint32_t sourceRate, int channels) {
    if (g_buildsFail.load()) throw std::bad_alloc();
    using RB = RubberBandStretcher;
    // Played: real time, and a pitch that may change while it plays.
    const RB::Options played = RB::OptionProcessRealTime | RB::OptionPitchHighConsistency;
    switch (setting) {
        case StretchSetting::Finer:
            return std::make_unique<RubberBandStage>(played | RB::OptionEngineFiner, sourceRate, channels);
        case StretchSetting::FinerShort:
            return std::make_unique<RubberBandStage>(played | RB::OptionEngineFiner | RB::OptionWindowShort, sourceRate,
                                                     channels);
        case StretchSetting::Faster:
            return std::make_unique<RubberBandStage>(played | RB::OptionEngineFaster, sourceRate, channels);
        case StretchSetting::Bypass: return std::make_unique<Bypass>();
        case StretchSetting::Offline:
            // Saved: the whole section is known, so it is studied first, at
            // one pitch throughout.
            return std::make_unique<RubberBandStage>(
                RB::OptionProcessOffline | RB::OptionEngineFiner | RB::OptionPitchHighQuality, sourceRate, channels);
    }
    // Reached only by a value outside the enum.
    return nullptr;
}

}  // namespace velnoria::engine
