// The practice loop heard: the program started with a loop on the command
// line (at tempo 0 and -30), its count-in box unticked by a click, recorded at
// the sound server.
// Before B the song is a low tone whose level steps through a pattern that
// does not repeat, after B a high one: the recording must hold no high tone, and the
// pattern must come back every (B - A) / speed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/listening.h"
#include "tests/support/analysis.h"
#include "tests/support/audio_files.h"

namespace velnoria::e2e {
namespace {

using namespace std::chrono_literals;
namespace ts = velnoria::testsupport;

constexpr int kRate = 44100;
constexpr int kCheckBox[2] = {210, 100};
constexpr double kA = 1.25, kB = 2.345;
constexpr double kLowHz = 500.0, kHighHz = 2000.0;

// Amplitude of `hz` in `samples` (stereo, left channel), by correlation.
double ToneLevel(const std::vector<float>& samples, double hz) {
    double re = 0, im = 0;
    const std::size_t n = samples.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 2 * M_PI * hz * static_cast<double>(i) / kRate;
        re += samples[i * 2] * std::cos(w);
        im += samples[i * 2] * std::sin(w);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(std::max<std::size_t>(n, 1));
}

std::vector<float> MakeSong() {
    std::vector<float> s;
    const int frames = 4 * kRate;
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        double x;
        if (t < kB) {
            // A level that steps every 37 ms to a value of a fixed scramble,
            // so that the pattern matches itself at one lag only.
            const auto step = static_cast<std::uint32_t>(t / 0.037);
            const std::uint32_t h = (step * 2654435761u) >> 24;  // 0 .. 255
            const double level = 0.1 + 0.3 * h / 255.0;
            x = level * std::sin(2 * M_PI * kLowHz * t);
        } else {
            x = 0.4 * std::sin(2 * M_PI * kHighHz * t);
        }
        s.push_back(static_cast<float>(x));
        s.push_back(static_cast<float>(x));
    }
    return s;
}

// The envelope of the left channel in 5 ms steps.
std::vector<double> Envelope(const std::vector<float>& rec) {
    constexpr std::size_t step = kRate / 200;
    std::vector<double> e;
    for (std::size_t f = 0; f + step <= rec.size() / 2; f += step) {
        double sum = 0;
        for (std::size_t i = f; i < f + step; ++i) sum += rec[i * 2] * rec[i * 2];
        e.push_back(std::sqrt(sum / step));
    }
    return e;
}

class PracticeEndToEnd : public ::testing::TestWithParam<int> {};

TEST_P(PracticeEndToEnd, TheLoopGoesStraightOnFromAAtBAndNothingAfterBIsHeard) {
    const int tempo = GetParam();
    Desktop desktop;
    const std::string song = desktop.Dir().File("song.wav");
    ts::WriteFrames(song, ts::AudioFormat::Wav16, kRate, 2, MakeSong());
    Program program(desktop);
    Recorder rec(desktop);
    program.Start({}, {"--tempo", std::to_string(tempo), "--from", "1.25", "--to", "2.345", song});
    const std::string window = program.WaitForWindow();
    ASSERT_TRUE(program.WaitForOutput());
    // Untick the count-in: the count-in ends and the loop plays from A.
    program.Click(window, kCheckBox[0], kCheckBox[1]);
    const auto sound = rec.WaitForSound(rec.Start(), 15s);
    ASSERT_TRUE(sound) << "nothing was heard";
    ASSERT_TRUE(rec.WaitUntilRecorded(*sound + 6s, 20s));
    const std::vector<float> audio = rec.Finish();
    const double first = rec.SecondsAt(*sound);

    // Nothing of the high tone after B, in any 50 ms of six seconds.
    const double pass = (kB - kA) / ((100.0 + tempo) / 100.0);
    for (double t = first; t + 0.05 < first + 6.0; t += 0.05) {
        const std::vector<float> piece = Part(audio, t, 0.05);
        EXPECT_LT(ToneLevel(piece, kHighHz), 0.01) << "the tone after B was heard at " << t - first << " s";
    }
    // The level pattern comes back every pass: the lag, near one pass, at which
    // the envelope best matches itself; 5 ms steps.
    const std::vector<double> env = Envelope(Part(audio, first, 6.0));
    const int want = static_cast<int>(std::lround(pass * 200));
    const auto match = [&](int lag) {
        double dot = 0, ea = 0, eb = 0;
        for (std::size_t i = 0; i + lag < env.size(); ++i) {
            dot += env[i] * env[i + lag];
            ea += env[i] * env[i];
            eb += env[i + lag] * env[i + lag];
        }
        return dot / std::sqrt(ea * eb + 1e-12);
    };
    int best = want - 8;
    for (int lag = want - 8; lag <= want + 8; ++lag) {
        if (match(lag) > match(best)) best = lag;
    }
    // Between the 5 ms steps: the top of the parabola through the best and its neighbours.
    const double l = match(best - 1), c = match(best), r = match(best + 1);
    const double offset = (l - 2 * c + r) < 0 ? 0.5 * (l - r) / (l - 2 * c + r) : 0.0;
    const double heardMs = (best + offset) * 5.0;
    std::printf("pass heard: %.1f ms against %.1f ms, match %.3f\n", heardMs, pass * 1000, c);
    EXPECT_GT(c, 0.95) << "the passes do not repeat";
    EXPECT_NEAR(heardMs, pass * 1000, 10.0) << "a pass lasts " << heardMs << " ms";
    program.Key(window, "space");
}

INSTANTIATE_TEST_SUITE_P(Tempi, PracticeEndToEnd, ::testing::Values(0, -30),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("Tempo0") : std::string("TempoMinus30");
                         });

}  // namespace
}  // namespace velnoria::e2e
