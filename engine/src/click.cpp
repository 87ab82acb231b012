#include "click.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace velnoria::engine {

namespace {

// A tick: a sine with a little of its octave, a 1 ms attack and a 6 ms decay,
// 40 ms in all: short, and clear over a band.
std::vector<float> Tick(std::uint32_t rate, double hz, float peak) {
    const auto frames = static_cast<std::size_t>(0.040 * rate);
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double attack = t < 0.001 ? 0.5 - 0.5 * std::cos(std::numbers::pi * t / 0.001) : 1.0;
        const double tone = std::sin(2 * std::numbers::pi * hz * t) + 0.3 * std::sin(4 * std::numbers::pi * hz * t);
        out[i] = static_cast<float>(peak / 1.3 * attack * std::exp(-t / 0.006) * tone);
    }
    return out;
}

// Source frames further on than this from one output frame to the next are a
// jump (a stream's frames move on by at most the ratio of its rates).
constexpr std::int64_t kLeap = 64;

}  // namespace

std::int64_t TickLead(StretchSetting setting, double speed, std::uint32_t sourceRate) {
    double perStretch = 0.0;  // output seconds for each unit of (time ratio - 1)
    switch (setting) {
        case StretchSetting::Finer: perStretch = 0.006; break;
        case StretchSetting::FinerShort: perStretch = 0.007; break;
        case StretchSetting::Faster: perStretch = 0.010; break;
        default: return 0;
    }
    if (!(speed > 0.0) || speed >= 1.0) return 0;
    // Output seconds perStretch * (1 / speed - 1), each of them `speed`
    // seconds of the song.
    return std::llround(perStretch * (1.0 - speed) * sourceRate);
}

Click::Click(std::uint32_t outputRate)
    : tick_(Tick(outputRate, 1000.0, 0.5f)), accent_(Tick(outputRate, 1600.0, 0.6f)) {}

Click::~Click() {
    delete beats_;
    delete incoming_.load(std::memory_order_acquire);
    delete retired_.load(std::memory_order_acquire);
}

void Click::setBeats(std::vector<std::pair<std::int64_t, bool>> beats) {
    std::stable_sort(beats.begin(), beats.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    auto* made = new Beats;
    made->frames.reserve(beats.size());
    made->accented.reserve(beats.size());
    for (const auto& [frame, accented] : beats) {
        made->frames.push_back(frame);
        made->accented.push_back(accented ? 1 : 0);
    }
    // The audio thread has handed back at most one list since the last one
    // came: the one this replaces there.
    delete retired_.exchange(nullptr, std::memory_order_acq_rel);
    // One it has not taken yet is replaced here.
    delete incoming_.exchange(made, std::memory_order_acq_rel);
}

void Click::setVolume(float volume) { volume_.store(std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed); }

void Click::lookUp(std::int64_t pos) {
    next_ = beats_ ? static_cast<std::size_t>(std::lower_bound(beats_->frames.begin(), beats_->frames.end(), pos) -
                                              beats_->frames.begin())
                   : 0;
    placed_ = true;
}

void Click::mix(float* stereo, const Tag* tags, std::size_t frames, std::int64_t lead, std::int64_t quietFrom) {
    if (Beats* taken = incoming_.exchange(nullptr, std::memory_order_acq_rel)) {
        if (Beats* old = std::exchange(beats_, taken)) retired_.store(old, std::memory_order_release);
        placed_ = false;
    }
    const float volume = volume_.load(std::memory_order_relaxed);
    // Off, the output is left as it is, bit for bit.
    if (volume <= 0.0f) sounding_ = nullptr;
    if (beats_ == nullptr) return;
    constexpr Tag kPlace = ~kTagPosMask;  // the lap and the generation
    for (std::size_t i = 0; i < frames; ++i) {
        const Tag tag = tags[i];
        const std::int64_t pos = TagPos(tag);
        const std::int64_t last = TagPos(lastTag_);
        bool moved = tag != lastTag_;
        // Where playback lands, the sound begins with the frame: no lead.
        std::int64_t ahead = lead;
        if (((tag ^ lastTag_) & kPlace) != 0 || pos < last || pos > last + kLeap) {
            // A jump: from here on, a beat where it lands included.
            lookUp(pos);
            ahead = 0;
        } else if (!placed_) {
            // New beats while the song plays on (or stands still): from the
            // frame after this one.
            lookUp(pos + 1);
            moved = false;
        }
        lastTag_ = tag;
        // Every beat reached by now; only the last of several ticks, and
        // none where the song is not heard.
        bool due = false, accented = false;
        while (moved && next_ < beats_->frames.size() && beats_->frames[next_] - ahead <= pos) {
            const bool heard = beats_->frames[next_] < quietFrom;
            due = due || heard;
            if (heard) accented = beats_->accented[next_] != 0;
            ++next_;
        }
        if (due && volume > 0.0f) {
            sounding_ = accented ? &accent_ : &tick_;
            at_ = 0;
        }
        if (sounding_ != nullptr) {
            const float s = (*sounding_)[at_] * volume;
            stereo[2 * i] += s;
            stereo[2 * i + 1] += s;
            if (++at_ == sounding_->size()) sounding_ = nullptr;
        }
    }
}

std::int64_t Click::nextBeatAfterLast(std::int64_t end) const {
    if (beats_ == nullptr) return -1;
    const auto& frames = beats_->frames;
    const auto k = std::lower_bound(frames.begin(), frames.end(), end) - frames.begin();
    if (k < 2) return -1;
    const std::int64_t last = frames[static_cast<std::size_t>(k - 1)];
    return last + (last - frames[static_cast<std::size_t>(k - 2)]);
}

void Click::startCount(const CountPlan& plan, std::uint64_t first) {
    count_ = plan;
    countFirst_ = first;
    countNext_ = 0;
    counting_ = true;
}

void Click::mixCount(float* stereo, std::uint64_t firstFrame, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
        if (counting_ && countNext_ < count_.ticks && countFirst_ + count_.at[countNext_] <= firstFrame + i) {
            countSounding_ = count_.accented[countNext_] ? &accent_ : &tick_;
            countAt_ = 0;
            ++countNext_;
        }
        if (countSounding_ == nullptr) {
            if (!counting_ || countNext_ >= count_.ticks) return;
            continue;
        }
        const float s = (*countSounding_)[countAt_] * count_.volume;
        stereo[2 * i] += s;
        stereo[2 * i + 1] += s;
        if (++countAt_ == countSounding_->size()) countSounding_ = nullptr;
    }
}

void Tone::play(double hz, float volume) {
    const double top = std::min(rate_ / 2.0 - 1.0, 104857.5);
    const auto tenths = static_cast<std::uint64_t>(std::llround(std::clamp(hz, 20.0, top) * 10.0));
    const auto level = static_cast<std::uint64_t>(std::lround(std::clamp(volume, 0.0f, 1.0f) * 1000.0f));
    ++serial_;
    if (serial_ == 0) ++serial_;  // 0 is none
    request_.store(static_cast<std::uint64_t>(serial_) << 32 | tenths << 12 | level, std::memory_order_release);
}

bool Tone::mix(float* stereo, std::size_t frames) {
    const std::uint64_t asked = request_.load(std::memory_order_acquire);
    if (const auto serial = static_cast<std::uint32_t>(asked >> 32); serial != heard_) {
        heard_ = serial;
        const double hz = static_cast<double>(asked >> 12 & 0xfffff) / 10.0;
        level_ = static_cast<float>(asked & 0xfff) / 1000.0f;
        step_ = hz / rate_;
        phase_ = 0.0;
        at_ = 0;
        length_ = level_ > 0.0f ? static_cast<std::size_t>(kSeconds * rate_) : 0;
    }
    if (at_ >= length_) return false;
    const double attack = 0.005 * rate_, fade = 0.02 * rate_;
    // Harmonics past the output's half rate are left out.
    const double second = step_ * 2 < 0.5 ? 0.35 : 0.0, third = step_ * 3 < 0.5 ? 0.15 : 0.0;
    const double peak = 0.5 / (1.0 + second + third) * level_;
    for (std::size_t i = 0; i < frames && at_ < length_; ++i, ++at_) {
        const double n = static_cast<double>(at_);
        double envelope = std::exp(-n / (0.18 * rate_));
        if (n < attack) envelope *= 0.5 - 0.5 * std::cos(std::numbers::pi * n / attack);
        const double left = static_cast<double>(length_ - at_);
        if (left < fade) envelope *= left / fade;
        const double turn = 2 * std::numbers::pi * phase_;
        const double v = peak * envelope * (std::sin(turn) + second * std::sin(2 * turn) + third * std::sin(3 * turn));
        stereo[2 * i] += static_cast<float>(v);
        stereo[2 * i + 1] += static_cast<float>(v);
        phase_ += step_;
        if (phase_ >= 1.0) phase_ -= 1.0;
    }
    return at_ < length_;
}

}  // namespace velnoria::engine
