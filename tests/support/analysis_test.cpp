/*
 * Checks the measurement functions against synthetic signals whose right answer is known
 * beforehand, from pitch and purity through levels, gaps and clicks to jumps and snippet matching.
 * Most tests build a buffer from generated tones, click tracks or seeded noise, spoil it at a
 * known frame or by a known amount, and compare what the measurement reports with that frame or
 * amount. Noise and Add are the shared building blocks, and no state passes between tests. Buffers
 * are interleaved, so channel c of frame n sits at index n * channels + c. Many tolerances and
 * minimum ratios follow from the slope or level of the generated signal, so changing an amplitude,
 * frequency or seed can call for new limits.
 */
#include "tests/support/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/signals.h"

namespace velnoria::testsupport {
namespace {

constexpr double kPi = std::numbers::pi;

// Scales the raw generator output to [-amplitude, amplitude]. std::mt19937 yields the same
// sequence for a seed on every platform, which the standard distributions do not promise, so
// failures repeat. `samples` counts single values, not frames: in a stereo buffer each channel
// gets its own noise.
std::vector<float> Noise(std::size_t samples, float amplitude, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<float> out(samples);
    for (float& v : out) {
        v = amplitude * static_cast<float>(2.0 * generator() / static_cast<double>(generator.max()) - 1.0);
    }
    return out;
}

// Mixes in place over the shorter of the two lengths; `to` never grows, and its tail stays as it
// was.
void Add(std::vector<float>& to, const std::vector<float>& what) {
    for (std::size_t i = 0; i < to.size() && i < what.size(); ++i) to[i] += what[i];
}

// ---- Frequency ---------------------------------------------------------

struct Tone {
    double hz;
    int rate;
    double seconds;
    int channels;
};

class FrequencyOfSine : public ::testing::TestWithParam<Tone> {};

// At 0.2 s the bins of an unpadded transform lie 5 Hz apart, about 20 cents at 440 Hz. The limit
// of 0.05 cents is about 0.013 Hz there, so the test passes only if the peak is refined between
// bins.
TEST_P(FrequencyOfSine, IsMeasuredWellWithinACent) {
    const Tone tone = GetParam();
    const std::vector<float> sine = MakeSine(tone.hz, 0.5, tone.seconds, tone.rate, tone.channels);
    const double measured = DominantFrequency(sine, tone.channels, tone.rate);
    EXPECT_NEAR(Cents(measured, tone.hz), 0.0, 0.05) << measured << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Tones, FrequencyOfSine,
                         ::testing::Values(Tone{440.0, 44100, 0.2, 2}, Tone{523.25, 44100, 0.2, 2},
                                           Tone{440.0, 48000, 0.2, 1}, Tone{523.25, 22050, 0.2, 1},
                                           Tone{82.41, 44100, 0.5, 2}, Tone{1000.0, 48000, 0.2, 2},
                                           Tone{3520.0, 44100, 0.2, 1}, Tone{261.63, 44100, 3.0, 2},
                                           Tone{446.7, 44100, 0.2, 2}, Tone{9876.5, 48000, 0.25, 2}),
                         [](const ::testing::TestParamInfo<Tone>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique within the suite. 82.41 becomes "82.410000", then
                             // "82.41", then "82_41"; 440.0 is trimmed to "440.", turns into
                             // "440_" and loses the underscore. Rate and duration are added
                             // because 440 Hz occurs at more than one rate.
                             std::string hz = std::to_string(info.param.hz);
                             hz = hz.substr(0, hz.find_last_not_of('0') + 1);
                             for (char& c : hz) c = c == '.' ? '_' : c;
                             if (hz.back() == '_') hz.pop_back();
                             return hz + "Hz_at_" + std::to_string(info.param.rate) + "_for_" +
                                    std::to_string(static_cast<int>(info.param.seconds * 1000)) + "ms";
                         });

// The 0.2 offset is energy at 0 Hz, below the default lower limit of 20 Hz, and must not leak into
// the result. With noise added, the limit is relaxed from 0.05 cents to 1 cent.
TEST(DominantFrequency, ToleratesNoiseAndOffset) {
    std::vector<float> signal = MakeSine(440.0, 0.5, 0.3, 44100, 2);
    Add(signal, Noise(signal.size(), 0.05f, 3));
    for (float& v : signal) v += 0.2f;
    EXPECT_NEAR(Cents(DominantFrequency(signal, 2, 44100), 440.0), 0.0, 1.0);
}

TEST(DominantFrequency, PicksTheStrongestToneInTheRange) {
    std::vector<float> chord = MakeSine(440.0, 0.5, 0.5, 44100, 1);
    Add(chord, MakeSine(659.26, 0.2, 0.5, 44100, 1));
    EXPECT_NEAR(Cents(DominantFrequency(chord, 1, 44100), 440.0), 0.0, 1.0);
    // The range shuts out the stronger 440 Hz tone, so the weaker one has to win.
    EXPECT_NEAR(Cents(DominantFrequency(chord, 1, 44100, 500.0, 1000.0), 659.26), 0.0, 1.0);
}

TEST(DominantFrequency, AveragesTheChannels) {
    // A loud tone in one channel outweighs a quiet one in the other.
    const std::vector<float> loud = MakeSine(300.0, 0.8, 0.3, 48000, 1);
    const std::vector<float> quiet = MakeSine(700.0, 0.1, 0.3, 48000, 1);
    std::vector<float> stereo;
    for (std::size_t n = 0; n < loud.size(); ++n) {
        // The quiet tone goes into channel 0, so a measurement that read only the first channel
        // would report 700 Hz. After averaging, the amplitudes are 0.05 at 700 Hz and 0.4 at 300
        // Hz.
        stereo.push_back(quiet[n]);
        stereo.push_back(loud[n]);
    }
    EXPECT_NEAR(Cents(DominantFrequency(stereo, 2, 48000), 300.0), 0.0, 1.0);
}

TEST(DominantFrequency, RejectsUnusableInput) {
    // 0.001 s at 44100 Hz is 44 frames, under the minimum of 64.
    EXPECT_THROW(DominantFrequency(MakeSine(440.0, 0.5, 0.001, 44100, 2), 2, 44100), std::invalid_argument);
    const std::vector<float> sine = MakeSine(440.0, 0.5, 0.2, 44100, 2);
    EXPECT_THROW(DominantFrequency(sine, 2, 44100, 1000.0, 500.0), std::invalid_argument);
    EXPECT_THROW(DominantFrequency(sine, 0, 44100), std::invalid_argument);
    // Dropping one sample leaves an odd count, which is not a whole number of stereo frames.
    EXPECT_THROW(DominantFrequency(Samples(sine).first(sine.size() - 1), 2, 44100), std::invalid_argument);
}

struct PurityCase {
    const char* name;
    double secondDb;  // a second tone this far below the first; 0: none
    double noiseDb;   // noise this far below the tone; 0: none
    // Expected result. A value below -120 is only an upper bound, and toleranceDb is then ignored.
    double wantDb;
    double toleranceDb;
};

class SpuriousOfTone : public ::testing::TestWithParam<PurityCase> {};

// What is not the tone, measured in dB below it.
TEST_P(SpuriousOfTone, MeasuresWhatIsNotTheTone) {
    const PurityCase& c = GetParam();
    const int rate = 48000;
    std::vector<float> x = MakeSine(1000.0, 0.5, 0.5, rate, 1);
    // Levels are negative dB: -60 gives 0.5 * 10^(-60/20) = 0.0005 as the second tone's amplitude.
    if (c.secondDb != 0.0) Add(x, MakeSine(3170.0, 0.5 * std::pow(10.0, c.secondDb / 20.0), 0.5, rate, 1));
    // Uniform noise of amplitude a has an RMS of a / sqrt(3); the tone's is 0.5 / sqrt(2).
    if (c.noiseDb != 0.0)
        Add(x, Noise(x.size(),
                     static_cast<float>(0.5 / std::sqrt(2.0) * std::sqrt(3.0) * std::pow(10.0, c.noiseDb / 20.0)), 7));
    const double db = SpuriousDb(x, 1, rate, 1000.0);
    // What remains of a pure tone is mostly float rounding, which has no exact level worth pinning
    // down, so that case is tested only for being low enough.
    if (c.wantDb < -120.0) EXPECT_LT(db, c.wantDb) << c.name;
    else EXPECT_NEAR(db, c.wantDb, c.toleranceDb) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Tones, SpuriousOfTone,
                         ::testing::Values(PurityCase{"Pure", 0.0, 0.0, -125.0, 0.0},
                                           PurityCase{"SecondToneAt60dB", -60.0, 0.0, -60.0, 0.5},
                                           PurityCase{"SecondToneAt100dB", -100.0, 0.0, -100.0, 1.0},
                                           PurityCase{"NoiseAt80dB", 0.0, -80.0, -80.0, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpuriousOfTone, RejectsTooShortOrSilentInput) {
    // 0.01 s at 48000 Hz is 480 frames, less than one default block of 4096. The next input is two
    // full blocks long but holds no tone to compare with.
    EXPECT_THROW(SpuriousDb(MakeSine(1000.0, 0.5, 0.01, 48000, 1), 1, 48000, 1000.0), std::invalid_argument);
    EXPECT_THROW(SpuriousDb(std::vector<float>(8192, 0.0f), 1, 48000, 1000.0), std::invalid_argument);
}

TEST(Cents, MeasuresIntervals) {
    EXPECT_DOUBLE_EQ(Cents(880.0, 440.0), 1200.0);
    EXPECT_DOUBLE_EQ(Cents(220.0, 440.0), -1200.0);
    // Seven equal-tempered semitones make 700 cents. The ratio comes from std::pow and is rounded,
    // hence a small tolerance in place of the near-exact octave checks above.
    EXPECT_NEAR(Cents(440.0 * std::pow(2.0, 7.0 / 12.0), 440.0), 700.0, 1e-9);
    EXPECT_NEAR(Cents(440.0 * std::pow(2.0, 1.0 / 1200.0), 440.0), 1.0, 1e-9);
    EXPECT_DOUBLE_EQ(Cents(523.25, 523.25), 0.0);
}

// ---- Levels ------------------------------------------------------------

TEST(Levels, RmsPeakAndSlices) {
    const std::vector<float> sine = MakeSine(1000.0, 0.6, 1.0, 48000, 2);
    // 1000 Hz at 48000 Hz has 48 frames per period, so the buffer holds whole periods and the RMS
    // is amplitude / sqrt(2). A quarter period is 12 frames, so a sample falls on the crest and
    // the peak is met too.
    EXPECT_NEAR(Rms(sine), 0.6 / std::sqrt(2.0), 1e-4);
    EXPECT_NEAR(Peak(sine), 0.6f, 1e-6);
    EXPECT_EQ(Rms({}), 0.0);
    EXPECT_EQ(Peak({}), 0.0f);

    // Four stereo frames: (0.5, -0.5), (0.5, -0.5), (-0.9, 0.1), (0, 0). The largest magnitude is
    // negative, so Peak has to compare absolute values.
    const std::vector<float> steps = {0.5f, -0.5f, 0.5f, -0.5f, -0.9f, 0.1f, 0.0f, 0.0f};
    EXPECT_DOUBLE_EQ(Rms(FrameSlice(steps, 2, 0, 2)), 0.5);
    EXPECT_FLOAT_EQ(Peak(steps), 0.9f);

    // Frames 1 and 2 are samples 2 to 5, which shows that offsets count frames and not samples.
    const Samples middle = FrameSlice(steps, 2, 1, 2);
    ASSERT_EQ(middle.size(), 4u);
    EXPECT_EQ(middle[0], 0.5f);
    EXPECT_EQ(middle[3], 0.1f);
    // Only frame 3 is left, so a count of 100 is clipped to its two samples. A start beyond the
    // end gives an empty slice, whereas eight samples that cannot be split into three channels
    // throw.
    EXPECT_EQ(FrameSlice(steps, 2, 3, 100).size(), 2u);
    EXPECT_TRUE(FrameSlice(steps, 2, 9, 1).empty());
    EXPECT_THROW(FrameSlice(steps, 3, 0, 1), std::invalid_argument);
}

TEST(Levels, MixToMonoAveragesEachFrame) {
    const std::vector<float> stereo = {1.0f, 0.0f, 0.5f, 0.5f, -1.0f, 0.5f};
    // These averages are exact in binary, so comparing doubles for equality is sound here.
    EXPECT_EQ(MixToMono(stereo, 2), (std::vector<double>{0.5, 0.5, -0.25}));
    EXPECT_EQ(MixToMono(stereo, 1).size(), 6u);
}

TEST(Levels, FirstNonSilentFrame) {
    std::vector<float> signal(2 * 1000, 0.0f);
    Add(signal, Noise(signal.size(), 0.001f, 5));
    signal[2 * 700 + 1] = -0.2f;  // right channel only
    signal[2 * 800] = 0.3f;
    EXPECT_EQ(FirstNonSilentFrame(signal, 2, 0.01f), 700u);
    EXPECT_EQ(FirstNonSilentFrame(signal, 2, 0.25f), 800u);
    EXPECT_EQ(FirstNonSilentFrame(signal, 2, 0.3f), std::nullopt) << "a sample at the threshold is silent";
    // Relies on the seeded noise being non-zero somewhere in frame 0.
    EXPECT_EQ(FirstNonSilentFrame(signal, 2, 0.0f), 0u);
    EXPECT_EQ(FirstNonSilentFrame({}, 2, 0.1f), std::nullopt);
}

// ---- Clicks ------------------------------------------------------------

// ---- Silent runs -------------------------------------------------------

struct GapCase {
    const char* name;
    int channels;
    std::vector<std::pair<std::size_t, std::size_t>> gaps;  // frame, length zeroed in every channel
    std::size_t minFrames;
    // Frame and length of each run that should be reported, in order.
    std::vector<std::pair<std::size_t, std::size_t>> expected;
};

TEST(SilentRuns, FindsEveryGapLongEnoughWhereItIs) {
    // The signal is 1000 frames long, so {940, 60} ends exactly at the buffer's end and tests the
    // run still open there. Lengths 44 and 43 lie on either side of the minimum.
    const std::vector<GapCase> cases = {
        {"no gap", 2, {}, 44, {}},
        {"one gap", 2, {{300, 50}}, 44, {{300, 50}}},
        {"exactly the minimum", 2, {{300, 44}}, 44, {{300, 44}}},
        {"one frame short", 2, {{300, 43}}, 44, {}},
        {"two gaps, one short", 1, {{100, 10}, {500, 200}}, 44, {{500, 200}}},
        {"at the start and the end", 2, {{0, 60}, {940, 60}}, 44, {{0, 60}, {940, 60}}},
        {"a minimum of one frame", 2, {{10, 1}, {20, 3}}, 1, {{10, 1}, {20, 3}}},
    };
    for (const GapCase& c : cases) {
        // Noise well above the threshold everywhere except in the gaps.
        std::vector<float> signal(1000 * static_cast<std::size_t>(c.channels));
        for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = (i % 3 == 0 ? 0.01f : -0.02f);
        // Gaps hold 5e-5, half the threshold, rather than true zeros, with the sign flipped in the
        // second channel, so magnitudes must be compared. A gap has to fit inside the 1000 frames,
        // because the loop writes without a bounds check.
        for (auto [frame, length] : c.gaps)
            for (std::size_t f = frame; f < frame + length; ++f)
                for (int ch = 0; ch < c.channels; ++ch) signal[f * c.channels + ch] = 5e-5f * (ch ? -1 : 1);
        // SilentRun has no equality operator, so runs are turned into pairs that EXPECT_EQ can
        // compare and print.
        std::vector<std::pair<std::size_t, std::size_t>> found;
        for (const SilentRun& r : SilentRuns(signal, c.channels, 1e-4f, c.minFrames))
            found.emplace_back(r.frame, r.frames);
        EXPECT_EQ(found, c.expected) << c.name;
    }
}

TEST(SilentRuns, SoundInOneChannelIsNoGap) {
    std::vector<float> signal(2 * 400, 0.0f);
    // The left channel stays silent for all 400 frames; the run must still end at frame 100, where
    // the right one starts. Every value from there on is 0.3 in magnitude, so no zero crossing
    // opens a new run.
    for (std::size_t f = 100; f < 400; ++f) signal[f * 2 + 1] = f % 2 ? 0.3f : -0.3f;  // right channel only
    const std::vector<SilentRun> runs = SilentRuns(signal, 2, 1e-4f, 10);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].frame, 0u);
    EXPECT_EQ(runs[0].frames, 100u);
    // The threshold is strict: a value at it is sound.
    EXPECT_TRUE(SilentRuns(std::vector<float>(100, 1e-4f), 1, 1e-4f, 1).empty());
    EXPECT_THROW(SilentRuns(signal, 3, 1e-4f, 1), std::invalid_argument);
}

TEST(ClickOnsets, FindsEveryClickAtItsFirstFrame) {
    for (ClickShape shape : {ClickShape::Burst, ClickShape::Impulse}) {
        for (int channels : {1, 2}) {
            ClickTrack track;
            track.shape = shape;
            track.channels = channels;
            track.firstClick = 0.1;
            track.interval = 0.25;
            track.seconds = 3.0;
            std::vector<float> signal = MakeClickTrack(track);
            // The noise stays at 0.02, under the threshold of 0.1, so it neither triggers an onset
            // nor breaks the quiet stretch needed before one.
            Add(signal, Noise(signal.size(), 0.02f, 11));
            EXPECT_EQ(ClickOnsets(signal, channels, 0.1f), ClickFrames(track))
                << (shape == ClickShape::Burst ? "burst" : "impulse") << ", " << channels << " channel(s)";
        }
    }
}

TEST(ClickOnsets, HoldTimeMergesClicksCloserThanIt) {
    ClickTrack track;
    track.interval = 0.01;  // 441 frames
    track.seconds = 0.1;
    const std::vector<float> signal = MakeClickTrack(track);
    // Clicks start 441 frames apart. A hold of 256 fits into the quiet between them, so all ten
    // count; a hold of 1000 never does, so only the first counts, as the buffer's start is taken
    // as quiet.
    EXPECT_EQ(ClickOnsets(signal, 2, 0.1f, 256).size(), 10u);
    EXPECT_EQ(ClickOnsets(signal, 2, 0.1f, 1000), std::vector<std::size_t>{0});
}

TEST(ClickOnsets, ClickInOneChannelCounts) {
    std::vector<float> signal(2 * 5000, 0.0f);
    signal[2 * 1234 + 1] = 0.5f;
    signal[2 * 4000] = -0.5f;
    EXPECT_EQ(ClickOnsets(signal, 2, 0.1f), (std::vector<std::size_t>{1234, 4000}));
    // Both clicks have a magnitude of exactly 0.5, and a value at the threshold does not exceed
    // it.
    EXPECT_TRUE(ClickOnsets(signal, 2, 0.5f).empty());
}

// ---- Discontinuities ---------------------------------------------------

TEST(Discontinuity, LargestJumpFindsTheStep) {
    std::vector<float> signal = MakeSine(440.0, 0.5, 0.5, 44100, 2);
    for (std::size_t n = 5000; n < signal.size() / 2; ++n) signal[2 * n + 1] += 0.3f;
    const Jump jump = LargestJump(signal, 2);
    EXPECT_EQ(jump.frame, 5000u);
    EXPECT_EQ(jump.channel, 1);
    // The sine itself moves by up to 2 * pi * 440 / 44100 * 0.5, about 0.031 per frame, and this
    // adds to or takes from the 0.3 step depending on the phase.
    EXPECT_NEAR(jump.size, 0.3, 2 * kPi * 440 / 44100 * 0.5);
}

TEST(Discontinuity, SmoothSignalsStayWithinTheirSlope) {
    const int rate = 44100;
    struct Case {
        const char* name;
        std::vector<float> signal;
    };
    std::vector<Case> cases;
    cases.push_back({"sine", MakeSine(440.0, 0.8, 0.5, rate, 2)});
    cases.push_back({"low sine", MakeSine(55.0, 0.8, 0.5, rate, 2)});

    // 440 Hz switching to 880 Hz at a zero crossing: the slope changes, the
    // signal does not jump.
    std::vector<float> octave = MakeSine(440.0, 0.5, 0.5, rate, 1);
    const std::vector<float> high = MakeSine(880.0, 0.5, 0.5, rate, 1);
    // Integer division: 4410000 / 440 style fractions are cut off, here 1002.27 to 1002, so the
    // switch falls just before the true crossing. The step there is about 0.04, still below the
    // 0.063 per frame that the 880 Hz tone reaches by itself.
    const std::size_t crossing = 10 * rate / 440;  // ten whole periods
    for (std::size_t n = crossing; n < octave.size(); ++n) octave[n] = high[n - crossing];
    cases.push_back({"octave switch", octave});

    // A 10 ms crossfade between two phases of the same tone.
    std::vector<float> fade(static_cast<std::size_t>(rate) / 2);
    const std::size_t start = 8000, length = 441;
    for (std::size_t n = 0; n < fade.size(); ++n) {
        const double a = 0.5 * std::sin(2 * kPi * 440 * n / rate);
        const double b = 0.5 * std::sin(2 * kPi * 440 * n / rate + kPi / 2);
        // Runs from 0 to 1 over the 441 frames. The two phases differ by at most 0.71, so the fade
        // adds no more than about 0.0016 per frame to a slope of 0.031.
        const double mix = n < start ? 0.0 : n >= start + length ? 1.0 : (n - start) / static_cast<double>(length);
        fade[n] = static_cast<float>((1 - mix) * a + mix * b);
    }
    cases.push_back({"crossfade", fade});

    // A tone that starts from silence at phase 0.
    std::vector<float> entry(20000, 0.0f);
    // The first steps of the tone are far larger than anything in the silence before it. They pass
    // only because the neighbourhood also covers the frames after them; measured against the 1e-4
    // floor alone, the ratio would be about 300.
    const std::vector<float> tone = MakeSine(440.0, 0.5, 0.3, rate, 1);
    entry.insert(entry.end(), tone.begin(), tone.end());
    cases.push_back({"entry at phase 0", entry});

    for (const Case& c : cases) {
        // The channel count is worked out from the length: 44100 samples means stereo. A mono case
        // added here must not have that length, or it would be read as interleaved.
        const int channels = c.signal.size() == MakeSine(440.0, 0.8, 0.5, rate, 2).size() ? 2 : 1;
        const Discontinuity worst = WorstDiscontinuity(c.signal, channels);
        EXPECT_LT(worst.Ratio(), 1.3) << c.name << ": frame " << worst.frame << " jumps " << worst.jump << ", allowed "
                                      << worst.allowed;
    }
}

TEST(Discontinuity, ClicksStandOut) {
    const int rate = 44100;
    struct Case {
        const char* name;
        std::vector<float> signal;
        std::size_t frame;  // where the click is
        double minRatio;
    };
    std::vector<Case> cases;

    std::vector<float> step = MakeSine(440.0, 0.5, 0.5, rate, 1);
    // The sine is rising at frame 7000 and adds about 0.016 to the step, giving 0.116 / 0.031, or
    // about 3.7.
    for (std::size_t n = 7000; n < step.size(); ++n) step[n] += 0.1f;
    cases.push_back({"small step", step, 7000, 2.5});

    // The tone cut to a quarter period later: a splice without crossfade.
    std::vector<float> splice = MakeSine(440.0, 0.5, 0.5, rate, 1);
    for (std::size_t n = 7000; n < splice.size(); ++n) {
        // The value goes from about -0.44 to 0.27, a step of 0.71 and over twenty times the tone's
        // steepest slope.
        splice[n] = static_cast<float>(0.5 * std::sin(2 * kPi * 440 * n / rate + kPi / 2));
    }
    cases.push_back({"phase splice", splice, 7000, 5.0});

    // A 100 Hz tone cut off after its peak at frame 6725 (fifteen and a
    // quarter periods in).
    std::vector<float> cut = MakeSine(100.0, 0.5, 0.5, rate, 1);
    // The drop is 0.5, while the tone moves at most 0.007 per frame, a ratio of about 70. The
    // default window of 256 frames reaches back past the zero crossing 110 frames earlier, where
    // the slope is steepest.
    std::fill(cut.begin() + 6726, cut.end(), 0.0f);
    cases.push_back({"cut at the peak", cut, 6726, 20.0});

    // A step out of near-silence.
    std::vector<float> quiet = Noise(20000, 1e-5f, 2);
    // Steps in the noise are at most 2e-5, so the floor of 1e-4 sets what is allowed and the ratio
    // is about 500. Without a floor, near-silence would make harmless steps look huge.
    for (std::size_t n = 7000; n < quiet.size(); ++n) quiet[n] += 0.05f;
    cases.push_back({"step in silence", quiet, 7000, 100.0});

    for (const Case& c : cases) {
        const Discontinuity worst = WorstDiscontinuity(c.signal, 1);
        EXPECT_GT(worst.Ratio(), c.minRatio) << c.name;
        EXPECT_EQ(worst.frame, c.frame) << c.name;
    }
}

TEST(Discontinuity, ReportsTheChannel) {
    std::vector<float> signal = MakeSine(440.0, 0.5, 0.3, 44100, 2);
    // One raised sample makes two steps, into frame 3000 and out to 3001. The slope of the sine
    // decides which is larger, so either frame is accepted below.
    signal[2 * 3000 + 1] += 0.2f;
    const Discontinuity worst = WorstDiscontinuity(signal, 2);
    EXPECT_EQ(worst.channel, 1);
    EXPECT_TRUE(worst.frame == 3000 || worst.frame == 3001) << worst.frame;
    // The two nearest frames are left out of the comparison, so a window of 2 leaves nothing to
    // compare with.
    EXPECT_THROW(WorstDiscontinuity(signal, 2, 2), std::invalid_argument);
}

// ---- Snippet search -----------------------------------------------------

TEST(FindSnippet, FindsACopyAtAnyGain) {
    const int rate = 44100;
    std::vector<float> music = MakeSine(220.0, 0.3, 2.0, rate, 2);
    Add(music, MakeSine(331.0, 0.2, 2.0, rate, 2));
    // The noise makes each position unique. The two tones alone repeat exactly every second, so a
    // snippet from frame 0 would match frame 44100 equally well.
    Add(music, Noise(music.size(), 0.2f, 17));
    // Silence in the middle must not confuse the normalisation.
    for (std::size_t i = 2 * 30000; i < 2 * 40000; ++i) music[i] = 0.0f;

    // Covers both ends of the 88200 frames, a snippet that runs into the silence (29000 + 2048
    // passes 30000) and one that starts right where it ends.
    for (std::size_t offset : {0u, 1u, 12345u, 29000u, 40000u, 88200u - 2048u}) {
        for (float gain : {1.0f, 0.25f}) {
            // Both slices view the same buffer, so their begin and end form one valid range.
            std::vector<float> snippet(FrameSlice(music, 2, offset, 2048).begin(),
                                       FrameSlice(music, 2, offset, 2048).end());
            for (float& v : snippet) v *= gain;
            const Match match = FindSnippet(music, snippet, 2);
            EXPECT_EQ(match.frame, offset) << "gain " << gain;
            EXPECT_NEAR(match.correlation, 1.0, 1e-6);
        }
    }
}

TEST(FindSnippet, FindsANoisyCopy) {
    const std::vector<float> source = Noise(48000, 0.5f, 23);
    std::vector<float> snippet(source.begin() + 20000, source.begin() + 21000);
    Add(snippet, Noise(snippet.size(), 0.2f, 29));
    const Match match = FindSnippet(source, snippet, 1);
    EXPECT_EQ(match.frame, 20000u);
    // The added noise has 0.4 times the source's amplitude, so about 1 / sqrt(1 + 0.16) = 0.93 is
    // expected. The upper limit makes sure that the mismatch lowers the score.
    EXPECT_GT(match.correlation, 0.8);
    EXPECT_LT(match.correlation, 0.99);
}

TEST(FindSnippet, RejectsUnusableSnippets) {
    const std::vector<float> source = Noise(1000, 0.5f, 1);
    EXPECT_THROW(FindSnippet(source, {}, 1), std::invalid_argument);
    // A silent snippet has no energy to normalise by, so no correlation can be defined.
    EXPECT_THROW(FindSnippet(source, std::vector<float>(100, 0.0f), 1), std::invalid_argument);
    EXPECT_THROW(FindSnippet(source, Noise(1001, 0.5f, 2), 1), std::invalid_argument);
}

}  // namespace
}  // namespace velnoria::testsupport
