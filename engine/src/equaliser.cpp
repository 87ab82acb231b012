/*
 * Runs stereo samples through a chain of peaking filters whose settings come from another thread.
 * setBand works out a band's coefficients and publishes the whole set of bands; process takes the
 * newest set at the start of a block, then runs the active bands in index order, each on the
 * output of the one before. Until install is called, process returns at once and leaves published
 * sets untaken.
 */
#include "equaliser.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velnoria::engine {

Biquad Biquad::Peaking(double rate, double centre, double bandwidthOctaves, double q, double gainDb) {
    Biquad b;
    const double nyquist = rate / 2;
    // Keeps sin(w0), a divisor below, above zero: at a rate of 44100 a centre of 30000 becomes
    // 21829.5. A is the square root of the peak's linear gain, so 6 dB gives about 1.41.
    centre = std::clamp(centre, 1.0, nyquist * 0.99);
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2 * std::numbers::pi * centre / rate;
    const double sn = std::sin(w0), cs = std::cos(w0);
    double alpha;
    if (q > 0) {
        alpha = sn / (2 * q);
    } else {
        const double bw = bandwidthOctaves > 0 ? bandwidthOctaves : 1.0;
        alpha = sn * std::sinh(std::numbers::ln2 / 2 * bw * w0 / sn);
    }
    const double a0 = 1 + alpha / A;
    b.b0 = (1 + alpha * A) / a0;
    b.b1 = (-2 * cs) / a0;
    b.b2 = (1 - alpha * A) / a0;
    b.a1 = (-2 * cs) / a0;
    b.a2 = (1 - alpha / A) / a0;
    return b;
}

bool Equaliser::setBand(const BASS_FX_DSPPEAKEQ& p, double processingRate) {
    if (p.lBand < 0 || p.lBand >= kMaxBands) return false;
    Band band;
    band.present = true;
    // A gain that is not finite counts as flat, though getBand still returns the record.
    band.active = p.fGain != 0.0f && std::isfinite(p.fGain);
    if (band.active) band.coeffs = Biquad::Peaking(processingRate, p.fCenter, p.fBandwidth, p.fQ, p.fGain);
    records_[static_cast<std::size_t>(p.lBand)] = p;
    bands_[static_cast<std::size_t>(p.lBand)] = band;
    // The full set goes over each time, since the audio thread may miss a set published between
    // two blocks.
    handover_.back() = bands_;
    handover_.publish();
    return true;
}

bool Equaliser::getBand(BASS_FX_DSPPEAKEQ& p) const {
    if (p.lBand < 0 || p.lBand >= kMaxBands) return false;
    if (!bands_[static_cast<std::size_t>(p.lBand)].present) return false;
    p = records_[static_cast<std::size_t>(p.lBand)];
    return true;
}

void Equaliser::clearHistory() {
    for (auto& s : stateL_) s.fill(0);
    for (auto& s : stateR_) s.fill(0);
}

void Equaliser::process(float* frames, std::size_t count) {
    if (!installed_.load(std::memory_order_acquire)) return;
    if (handover_.update()) {
        const Bands& next = handover_.front();
        for (int i = 0; i < kMaxBands; ++i) {
            // A skipped band's history stands still, so a band that turns active starts from
            // zeros; one that stays active keeps its history.
            if (next[i].active && !live_[i].active) {
                stateL_[i].fill(0);
                stateR_[i].fill(0);
            }
        }
        live_ = next;
    }
    for (int i = 0; i < kMaxBands; ++i) {
        const Band& b = live_[i];
        if (!b.present || !b.active) continue;
        const Biquad& c = b.coeffs;
        auto& l = stateL_[i];
        auto& r = stateR_[i];
        for (std::size_t n = 0; n < count; ++n) {
            // Direct form I: state = x1, x2, y1, y2.
            const double xl = frames[2 * n], xr = frames[2 * n + 1];
            const double yl = c.b0 * xl + c.b1 * l[0] + c.b2 * l[1] - c.a1 * l[2] - c.a2 * l[3];
            const double yr = c.b0 * xr + c.b1 * r[0] + c.b2 * r[1] - c.a1 * r[2] - c.a2 * r[3];
            l = {xl, l[0], yl, l[2]};
            r = {xr, r[0], yr, r[2]};
            frames[2 * n] = static_cast<float>(yl);
            frames[2 * n + 1] = static_cast<float>(yr);
        }
    }
}

}  // namespace velnoria::engine
