#include "part_filter.h"

#include "stereo_place.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace velnoria::engine {

namespace {

// The spectrum's length, about 46 ms whatever the rate: a power of two.
constexpr double kWindowSeconds = 0.0464;
// How far a cell's gain goes towards its aim each hop: quickly down, so that
// the attack of a note that is not wanted does not slip through before the
// gain falls, and more slowly up (about 20 ms to settle at 44.1 kHz), so
// that a cell flickering between two parts does not twitter.
constexpr float kFall = 0.9f;
constexpr float kRise = 0.5f;
// The soft edges: a twelfth of the stereo picture, a sixth of an octave.
constexpr float kPanEdge = 2.0f / 12.0f;
constexpr float kOctaveEdge = 1.0f / 6.0f;

std::size_t WindowFor(std::uint32_t rate) {
    const double want = rate * kWindowSeconds;
    std::size_t n = 256;
    while (n * 1.5 < want) n *= 2;
    return n;
}

// 0 below `at - edge / 2`, 1 above `at + edge / 2`, a raised cosine between.
float Rise(float x, float at, float edge) {
    const float t = (x - (at - edge / 2)) / edge;
    if (t <= 0) return 0.0f;
    if (t >= 1) return 1.0f;
    return 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * t);
}

// 1 between `lo` and `hi`, with soft edges; no edge at a bound that is the
// end of the scale (`lo` at or below `bottom`, `hi` at or above `top`).
float Inside(float x, float lo, float hi, float edge, float bottom, float top) {
    const float up = lo <= bottom ? 1.0f : Rise(x, lo, edge);
    const float down = hi >= top ? 1.0f : 1.0f - Rise(x, hi, edge);
    return up * down;
}

}  // namespace

PartFilter::PartFilter(std::uint32_t rate, const PartSetting& setting, bool ready)
    : rate_(rate),
      setting_(setting),
      on_(setting.on()),
      window_(WindowFor(rate)),
      hop_(window_ / 4),
      bins_(window_ / 2 + 1) {
    if (on_ || ready) make();
}

PartFilter::~PartFilter() = default;

void PartFilter::configure(const PartSetting& setting) {
    setting_ = setting;
    on_ = setting.on();
    if (on_ && fft_ == nullptr) make();
    reset();
}

void PartFilter::make() {
    shape_ = RootHann(window_);
    for (int c = 0; c < 2; ++c) {
        input_[c].assign(window_, 0.0f);
        output_[c].assign(window_, 0.0f);
        energy_[c].assign(bins_, 0.0f);
    }
    gains_.assign(bins_, -1.0f);
    fft_ = std::make_unique<RealFft<float>>(window_, 2);
}

void PartFilter::reset() {
    if (!on_) return;
    for (int c = 0; c < 2; ++c) {
        std::fill(input_[c].begin(), input_[c].end(), 0.0f);
        std::fill(output_[c].begin(), output_[c].end(), 0.0f);
    }
    std::fill(gains_.begin(), gains_.end(), -1.0f);
    filled_ = 0;
}

float PartFilter::gainAt(float hz, float pan) const {
    float keep = 1.0f;
    if (setting_.pan) keep *= Inside(pan, setting_.pan->first, setting_.pan->second, kPanEdge, -1.0f, 1.0f);
    const float octave = hz > 0 ? std::log2(hz) : -100.0f;
    if (setting_.band) {
        const float lo = setting_.band->first > 0 ? std::log2(setting_.band->first) : -100.0f;
        keep *= Inside(octave, lo, std::log2(setting_.band->second), kOctaveEdge, -100.0f, 100.0f);
    }
    if (setting_.voiceAway) {
        const float centre =
            Inside(pan, -PartSetting::kCentreHalfWidth, PartSetting::kCentreHalfWidth, kPanEdge, -1.0f, 1.0f);
        keep *= 1.0f - centre * Rise(octave, std::log2(PartSetting::kVoiceAwayHz), kOctaveEdge);
    }
    const float rest = std::pow(10.0f, setting_.restDb / 20.0f);
    return rest + (1.0f - rest) * keep;
}

void PartFilter::process(const float* in, float* out, std::size_t frames) {
    if (!on_) {
        if (in != out) std::copy(in, in + 2 * frames, out);
        return;
    }
    const std::size_t tail = window_ - hop_;
    for (std::size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            input_[c][tail + filled_] = in[2 * i + c];
            out[2 * i + c] = output_[c][filled_];
        }
        if (++filled_ == hop_) {
            frame();
            filled_ = 0;
        }
    }
}

void PartFilter::frame() {
    // The spectra of both channels, and the energy of each cell.
    for (int c = 0; c < 2; ++c) {
        float* time = fft_->time();
        for (std::size_t i = 0; i < window_; ++i) time[i] = input_[c][i] * shape_[i];
        fft_->forward(c);
        const std::complex<float>* spectrum = fft_->spectrum(c);
        for (std::size_t k = 0; k < bins_; ++k) energy_[c][k] = std::norm(spectrum[k]);
    }
    // Each cell's gain, from its place in the picture and its frequency.
    const float hzPerBin = static_cast<float>(rate_) / static_cast<float>(window_);
    for (std::size_t k = 0; k < bins_; ++k) {
        const float pan = CellPan(energy_[0].data(), energy_[1].data(), bins_, k);
        const float aim = gainAt(static_cast<float>(k) * hzPerBin, pan);
        float& gain = gains_[k];
        gain = gain < 0 ? aim : gain + (aim - gain) * (aim < gain ? kFall : kRise);
    }
    // Back to sound: both channels with the same gains, overlap-added.
    const float scale = 1.0f / (static_cast<float>(window_) * (static_cast<float>(window_) / (2.0f * hop_)));
    for (int c = 0; c < 2; ++c) {
        std::vector<float>& out = output_[c];
        std::copy(out.begin() + static_cast<std::ptrdiff_t>(hop_), out.end(), out.begin());
        std::fill(out.end() - static_cast<std::ptrdiff_t>(hop_), out.end(), 0.0f);
        std::complex<float>* spectrum = fft_->spectrum(c);
        for (std::size_t k = 0; k < bins_; ++k) spectrum[k] *= gains_[k];
        fft_->inverse(c);
        const float* time = fft_->time();
        for (std::size_t i = 0; i < window_; ++i) out[i] += time[i] * shape_[i] * scale;
        // Room for the next hop.
        std::copy(input_[c].begin() + static_cast<std::ptrdiff_t>(hop_), input_[c].end(), input_[c].begin());
    }
}

}  // namespace velnoria::engine
