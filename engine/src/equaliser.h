// Peaking equaliser: up to kMaxBands biquad bands, each described by a
// BASS_FX_DSPPEAKEQ record. The window thread edits band settings; the audio
// thread filters. The coefficients cross over through a triple buffer, so
// neither side waits.
#pragma once

#include "private.h"

#include <array>
#include <atomic>
#include <cstddef>

#include "engine/bass.h"
#include "triple_buffer.h"

namespace velnoria::engine {

struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    // Standard peaking filter (cookbook form). Bandwidth in octaves when q is 0.
    static Biquad Peaking(double rate, double centre, double bandwidthOctaves, double q, double gainDb);
};

class Equaliser {
public:
    static constexpr int kMaxBands = 16;

    // Window thread.
    void install() { installed_.store(true, std::memory_order_release); }
    bool installed() const { return installed_.load(std::memory_order_acquire); }
    // Sets or adds a band; false for a band index outside 0..kMaxBands-1.
    bool setBand(const BASS_FX_DSPPEAKEQ& p, double processingRate);
    // Reads back a band's record; false if the band was never set.
    bool getBand(BASS_FX_DSPPEAKEQ& p) const;

    // Audio thread: filters interleaved stereo in place. Bands at 0 dB are
    // skipped, so a flat equaliser leaves the samples bit for bit.
    void process(float* frames, std::size_t count);
    // Audio thread: forget filter history (after a seek).
    void clearHistory();

private:
    struct Band {
        bool present = false;
        bool active = false;  // gain != 0
        Biquad coeffs;
    };
    using Bands = std::array<Band, kMaxBands>;
    std::atomic<bool> installed_{false};
    // Window thread's own copy.
    std::array<BASS_FX_DSPPEAKEQ, kMaxBands> records_{};
    Bands bands_{};
    TripleBuffer<Bands> handover_;  // window thread writes, audio thread reads
    // Audio thread's copy and filter state.
    Bands live_{};
    std::array<std::array<double, 4>, kMaxBands> stateL_{}, stateR_{};
};

}  // namespace velnoria::engine
