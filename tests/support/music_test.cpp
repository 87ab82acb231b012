#include "tests/support/music.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <string>

#include "tests/support/analysis.h"
#include "tests/support/signals.h"

namespace velnoria::testsupport {
namespace {

double Hz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// Power of `hz` in frames [first, first + n) of the mono mix, Hann-windowed
// so that strong neighbours do not leak into it.
double Power(const std::vector<double>& x, std::size_t first, std::size_t n, double hz, int rate) {
    const double w = 2 * std::numbers::pi * hz / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (n - 1));
        const double s0 = hann * x[first + i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::set<int> PitchClasses(const std::vector<int>& notes) {
    std::set<int> out;
    for (int n : notes) out.insert(n % 12);
    return out;
}

struct Song {
    std::uint32_t seed;
    int rate;
};

class DenseMusic : public ::testing::TestWithParam<Song> {};

INSTANTIATE_TEST_SUITE_P(Songs, DenseMusic,
                         ::testing::Values(Song{1, 44100}, Song{2, 44100}, Song{7, 48000}, Song{11, 22050}),
                         [](const auto& info) {
                             return "seed" + std::to_string(info.param.seed) + "_" + std::to_string(info.param.rate);
                         });

TEST_P(DenseMusic, HasItsLengthAndLevelAndIsTheSameForTheSameSeed) {
    const Song song = GetParam();
    std::vector<DenseMusicBeat> beats;
    const std::vector<float> a = MakeDenseMusic(12.3, song.rate, song.seed, &beats);
    ASSERT_EQ(a.size(), FramesIn(12.3, song.rate) * 2);
    EXPECT_EQ(beats.size(), 25u);  // beats starting within 12.3 s
    EXPECT_LE(Peak(a), 0.89f);
    EXPECT_GT(Peak(a), 0.5f);
    EXPECT_GT(Rms(a), 0.05);

    EXPECT_EQ(MakeDenseMusic(12.3, song.rate, song.seed), a);
    const std::vector<float> other = MakeDenseMusic(12.3, song.rate, song.seed + 1);
    EXPECT_NE(other, a);
    // The two channels differ (voices are spread across the field).
    double apart = 0;
    for (std::size_t i = 0; i < a.size(); i += 2) apart = std::max(apart, std::abs(double(a[i]) - a[i + 1]));
    EXPECT_GT(apart, 0.05);
}

TEST_P(DenseMusic, NeverFallsSilentForAMillisecond) {
    const Song song = GetParam();
    const std::vector<float> a = MakeDenseMusic(30.0, song.rate, song.seed);
    const std::size_t ms = static_cast<std::size_t>(song.rate / 1000);
    for (int c = 0; c < 2; ++c) {
        float lowest = 1;
        std::size_t at = 0;
        for (std::size_t first = 0; first + ms <= a.size() / 2; first += ms / 2) {
            float peak = 0;
            for (std::size_t i = first; i < first + ms; ++i) peak = std::max(peak, std::abs(a[i * 2 + c]));
            if (peak < lowest) lowest = peak, at = first;
        }
        EXPECT_GE(lowest, kDenseMusicFloor) << "channel " << c << " at frame " << at;
    }
}

TEST_P(DenseMusic, EachBeatSoundsItsChordOverItsBassAndTheChordChanges) {
    const Song song = GetParam();
    std::vector<DenseMusicBeat> beats;
    const std::vector<float> a = MakeDenseMusic(16.0, song.rate, song.seed, &beats);
    const std::vector<double> x = MixToMono(a, 2);
    ASSERT_EQ(beats.size(), 32u);
    std::set<std::set<int>> chords;
    for (std::size_t b = 0; b < beats.size(); ++b) {
        const DenseMusicBeat& beat = beats[b];
        ASSERT_GE(beat.chordNotes.size(), 4u);
        chords.insert(PitchClasses(beat.chordNotes));
        if (b > 0) {
            EXPECT_NE(PitchClasses(beat.chordNotes), PitchClasses(beats[b - 1].chordNotes)) << "beat " << b;
        }

        // The chord: its notes stand well above the semitones around them
        // in the beat after its first onsets; one of them may be masked by a
        // harmonic of another voice (or the melody) in opposite phase.
        const std::size_t first = FramesIn(b * kDenseMusicBeatSeconds + 0.05, song.rate);
        const std::size_t n = FramesIn(0.4, song.rate);
        std::vector<double> all;
        for (int m = 48; m <= 84; ++m) all.push_back(Power(x, first, n, Hz(m), song.rate));
        const double floor = Median(all);
        int weak = 0;
        for (int note : beat.chordNotes) weak += Power(x, first, n, Hz(note), song.rate) < 10 * floor;
        EXPECT_LE(weak, 1) << "beat " << b;

        // The bass plays the root in the first half of the beat.
        const std::size_t half = FramesIn(0.2, song.rate);
        std::vector<double> low;
        for (int m = 33; m <= 60; ++m) low.push_back(Power(x, first, half, Hz(m), song.rate));
        EXPECT_GT(Power(x, first, half, Hz(beat.chordRoot), song.rate), 10 * Median(low)) << "beat " << b;
    }
    // A progression, not two chords taking turns.
    EXPECT_GE(chords.size(), 5u);
}

TEST(DenseMusicDrums, KickOnTheFirstAndThirdBeatsOfEveryBar) {
    const int rate = 44100;
    const std::vector<float> a = MakeDenseMusic(8.0, rate, 3);
    const std::vector<double> x = MixToMono(a, 2);
    // Low-frequency power just after each beat against just before it.
    for (int b = 2; b < 16; b += 2) {
        const std::size_t at = FramesIn(b * kDenseMusicBeatSeconds, rate);
        const std::size_t n = FramesIn(0.04, rate);
        const double after = Power(x, at, n, 70, rate), before = Power(x, at - n, n, 70, rate);
        EXPECT_GT(after, 10 * before) << "beat " << b;
    }
}

}  // namespace
}  // namespace velnoria::testsupport
