// The measure of a song's tuning: a lone tone off A440, dense harmonic music
// moved by known numbers of cents against the same music unmoved, and no
// answer for what has no clear pitch (noise, drums, silence); songs read from
// their files, on a worker thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "practice/TuningDetector.h"
#include "tests/support/analysis.h"
#include "tests/support/audio_files.h"
#include "tests/support/music.h"
#include "tests/support/signals.h"
#include "tests/support/temp_dir.h"

namespace velnoria::practice {
namespace {

namespace ts = velnoria::testsupport;

constexpr int kRate = 44100;

std::vector<float> Mono(const std::vector<float>& stereo) {
    std::vector<float> mono(stereo.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
    return mono;
}

// A drum kit at 120 beats a minute: a kick falling from 150 to 45 Hz, a snare
// (noise over a ringing 190 Hz that dies in 40 ms) and hi-hats, no note.
std::vector<float> Drums(double seconds) {
    std::vector<float> out(static_cast<std::size_t>(seconds * kRate));
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    const auto add = [&](double at, double length, auto&& sample) {
        const std::size_t first = static_cast<std::size_t>(at * kRate);
        for (std::size_t i = 0; i < static_cast<std::size_t>(length * kRate) && first + i < out.size(); ++i)
            out[first + i] += static_cast<float>(sample(static_cast<double>(i) / kRate));
    };
    for (int beat = 0; beat * 0.5 < seconds; ++beat) {
        const double at = beat * 0.5;
        if (beat % 2 == 0) {
            double phase = 0.0;
            add(at, 0.4, [&](double t) {
                phase += 2 * std::numbers::pi * (45 + 105 * std::exp(-t / 0.03)) / kRate;
                return 0.6 * std::exp(-t / 0.15) * std::sin(phase);
            });
        } else {
            add(at, 0.3, [&](double t) {
                return 0.25 * (0.8 * std::exp(-t / 0.04) * std::sin(2 * std::numbers::pi * 190 * t) +
                               std::exp(-t / 0.05) * noise(random));
            });
        }
        for (double hat : {at, at + 0.25})
            add(hat, 0.06, [&](double t) { return 0.08 * std::exp(-t / 0.012) * noise(random); });
    }
    return out;
}

TEST(TuningDetector, ALoneToneAt435HzIs19Point8CentsFlat) {
    const std::vector<float> tone = ts::MakeSine(435.0, 0.5, 8.0, kRate, 1);
    const TuningEstimate e = EstimateTuning(tone, kRate);
    ASSERT_TRUE(e.cents) << "agreement " << e.agreement << ", " << e.peaks << " peaks";
    EXPECT_NEAR(*e.cents, 1200.0 * std::log2(435.0 / 440.0), 2.0);
    EXPECT_GT(e.agreement, 0.9);
}

// Chords of three or four harmonic notes (six partials each), a new one every
// 1.5 s, each note with its own vibrato (+-12 cents at 5 to 6 Hz) and a decay;
// tuned to A440 moved by `cents`.
std::vector<float> VibratoChords(double seconds, double cents) {
    std::vector<float> out(static_cast<std::size_t>(seconds * kRate));
    std::mt19937 random(5);
    const double a4 = 440.0 * std::pow(2.0, cents / 1200.0);
    for (double at = 0.0; at < seconds; at += 1.5) {
        const int root = 45 + static_cast<int>(random() % 12);
        for (int interval : {0, 4, 7, 12}) {
            if (interval == 12 && random() % 2 == 0) continue;
            const double hz = a4 * std::pow(2.0, (root + interval - 69) / 12.0);
            const double vibrato = 5.0 + (random() % 100) / 100.0;
            double phase = 0.0;
            const std::size_t first = static_cast<std::size_t>(at * kRate);
            for (std::size_t i = 0; i < static_cast<std::size_t>(1.6 * kRate) && first + i < out.size(); ++i) {
                const double t = static_cast<double>(i) / kRate;
                phase += 2 * std::numbers::pi * hz *
                         std::pow(2.0, 0.01 * std::sin(2 * std::numbers::pi * vibrato * t)) / kRate;
                const double envelope = std::min(1.0, t / 0.02) * std::exp(-t / 0.8) * std::min(1.0, (1.6 - t) / 0.05);
                double x = 0.0;
                for (int h = 1; h <= 6; ++h) x += std::sin(h * phase) / h;
                out[first + i] += static_cast<float>(0.08 * envelope * x);
            }
        }
    }
    return out;
}

struct Material {
    const char* name;
    std::vector<float> (*make)(double cents);  // mono, tuned to A440 moved by `cents`
};
void PrintTo(const Material& m, std::ostream* os) { *os << m.name; }

class MovedMaterial : public ::testing::TestWithParam<Material> {};

// Measured against the same material unmoved: what is left of its harmonics'
// own pull cancels out.
TEST_P(MovedMaterial, MeasuresAsMovedByTheCentsItWasMovedBy) {
    const TuningEstimate plain = EstimateTuning(GetParam().make(0.0), kRate);
    ASSERT_TRUE(plain.cents) << "agreement " << plain.agreement << ", " << plain.peaks << " peaks";
    // Played at A440, the grid's own.
    EXPECT_NEAR(*plain.cents, 0.0, 2.0);
    for (double shift : {-31.0, -8.0, 17.0, 44.0}) {
        const TuningEstimate moved = EstimateTuning(GetParam().make(shift), kRate);
        ASSERT_TRUE(moved.cents) << shift;
        // The difference on the circle of 100 cents.
        const double difference = std::remainder(*moved.cents - *plain.cents, 100.0);
        EXPECT_NEAR(difference, shift, 2.0) << "moved by " << shift;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Music, MovedMaterial,
    ::testing::Values(Material{"dense_music_with_drums",
                               [](double cents) { return Mono(ts::MakeDenseMusic(20.0, kRate, 3, nullptr, cents)); }},
                      Material{"vibrato_chords", [](double cents) { return VibratoChords(20.0, cents); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TuningDetector, NoiseDrumsAndSilenceHaveNoClearPitch) {
    std::mt19937 random(11);
    std::normal_distribution<float> gauss(0.0f, 0.2f);
    std::vector<float> noise(10 * kRate);
    for (float& x : noise) x = gauss(random);
    const std::vector<float> silence(10 * kRate, 0.0f);
    std::vector<float> hiss(10 * kRate);
    for (float& x : hiss) x = 1e-5f * gauss(random);
    struct Case {
        const char* name;
        std::vector<float> samples;
    };
    for (const Case& c : {Case{"white noise", noise}, Case{"drums", Drums(20.0)}, Case{"silence", silence},
                          Case{"hiss at -100 dB", hiss}, Case{"nothing", {}}}) {
        const TuningEstimate e = EstimateTuning(c.samples, kRate);
        EXPECT_FALSE(e.cents) << c.name << ": " << *e.cents << " c, agreement " << e.agreement << ", " << e.peaks
                              << " peaks";
    }
}

TEST(TuningDetector, ASongIsReadFromItsFileAndOneThatCannotBeReadSaysWhy) {
    ts::TempDir dir;
    const std::string song = dir.File("low.wav");
    ts::WriteSine(song, ts::AudioFormat::Wav16, 435.0, 0.5, 4.0, 48000, 2);
    const SongTuning read = MeasureSongTuning(song, kRate);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->cents);
    EXPECT_NEAR(*read->cents, -19.8, 2.0);

    const SongTuning missing = MeasureSongTuning(dir.File("missing.wav"), kRate);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "cannot read '" + dir.File("missing.wav") + "': no such file, or not readable");
    const std::string junk = dir.File("junk.wav");
    ts::WriteRandomBytes(junk, 5000, 3);
    const SongTuning unreadable = MeasureSongTuning(junk, kRate);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message, "cannot read '" + junk + "': not a song this program plays");
}

TEST(TuningJob, MeasuresOnItsOwnThreadAndStopsWhenDropped) {
    ts::TempDir dir;
    const std::string song = dir.File("song.wav");
    ts::WriteFrames(song, ts::AudioFormat::Wav16, kRate, 2, ts::MakeDenseMusic(8.0, kRate, 5, nullptr, -12.0));
    TuningJob job(song, kRate);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!job.done()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the measure never finished";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(job.result());
    ASSERT_TRUE(job.result()->cents);
    EXPECT_NEAR(*job.result()->cents, -12.0, 5.0);
    // Dropped at once: the worker is stopped and joined, whatever it was doing.
    { TuningJob dropped(song, kRate); }
}

}  // namespace
}  // namespace velnoria::practice
