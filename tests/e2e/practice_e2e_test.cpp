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
#include <fstream>
#include <sstream>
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

// Four seconds: the low tone up to `b`, the high one after it.
std::vector<float> MakeSong(double b = kB) {
    std::vector<float> s;
    const int frames = 4 * kRate;
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        double x;
        if (t < b) {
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

// The traps a hurried musician meets, driven as a user does with the panel
// open: the A key pressed twice on a loop between whole seconds (A cleared,
// then set where the song is heard) leaves B where it is, and B dragged on the
// overview onto A and beyond leaves a short loop that still plays.
TEST(PracticeTraps, TheAKeyLeavesBAndBDraggedOntoAStillLoops) {
    constexpr double kTrapB = 2.6;  // rounds up to 3 s: a B moved to a whole second lets the high tone in
    Desktop desktop;
    const std::string song = desktop.Dir().File("song.wav");
    ts::WriteFrames(song, ts::AudioFormat::Wav16, kRate, 2, MakeSong(kTrapB));
    Program program(desktop);
    Recorder rec(desktop);
    program.Start({}, {"--from", "1.25", "--to", "2.6", song});
    const std::string window = program.WaitForWindow();
    ASSERT_TRUE(program.WaitForOutput());
    const int closed = program.Height(window);
    program.Key(window, "p");
    ASSERT_TRUE(WaitUntil([&] { return program.Height(window) > closed + 200; }, 10s)) << "the panel did not open";
    program.Click(window, kCheckBox[0], kCheckBox[1]);  // no count-in
    const auto sound = rec.WaitForSound(rec.Start(), 15s);
    ASSERT_TRUE(sound) << "nothing was heard";
    ASSERT_TRUE(rec.WaitUntilRecorded(*sound + 1s, 20s));
    program.Key(window, "a");
    program.Key(window, "a");
    const Clock::time_point keys = Clock::now();
    ASSERT_TRUE(rec.WaitUntilRecorded(keys + 4s, 20s));

    // The overview spans the 4 s song across the panel (8 px margins) below
    // the window's own 166 px: B's marker taken and dropped at the far left.
    const int y = closed + 4 + 26;
    const int bx = 8 + static_cast<int>(std::lround(365 * kTrapB / 4.0));
    desktop.Run({"xdotool",
                 "mousemove",
                 "--window",
                 window,
                 std::to_string(bx),
                 std::to_string(y),
                 "mousedown",
                 "1",
                 "sleep",
                 "0.1",
                 "mousemove",
                 "--window",
                 window,
                 "60",
                 std::to_string(y),
                 "sleep",
                 "0.1",
                 "mousemove",
                 "--window",
                 window,
                 "10",
                 std::to_string(y),
                 "sleep",
                 "0.1",
                 "mouseup",
                 "1"});
    const Clock::time_point dragged = Clock::now();
    ASSERT_TRUE(rec.WaitUntilRecorded(dragged + 3s, 20s));
    const std::vector<float> audio = rec.Finish();

    const double from = rec.SecondsAt(*sound);
    const double to = rec.SecondsAt(dragged + 3s);
    for (double t = from; t + 0.05 < to; t += 0.05) {
        EXPECT_LT(ToneLevel(Part(audio, t, 0.05), kHighHz), 0.01)
            << "the tone after B was heard at " << t - from << " s";
    }
    const std::vector<float> after = Part(audio, rec.SecondsAt(dragged) + 1.0, 1.5);
    EXPECT_GT(ts::Rms(after), 0.03) << "the short loop plays on";
    // And it is the shortest loop, 50 ms: the level pattern comes back every 50 ms.
    const std::vector<double> env = Envelope(after);
    double dot = 0, ea = 0, eb = 0;
    for (std::size_t i = 0; i + 10 < env.size(); ++i) {
        dot += env[i] * env[i + 10];
        ea += env[i] * env[i];
        eb += env[i + 10] * env[i + 10];
    }
    const double match = dot / std::sqrt(ea * eb + 1e-12);
    std::printf("the short loop matches itself 50 ms on: %.3f\n", match);
    EXPECT_GT(match, 0.95) << "B was not dragged to 50 ms after A";
    program.Key(window, "space");
}

// With the notes shown at the start, and with the chord lanes as well, the
// window opens at least as tall as its panel needs (the panel's own test
// holds that its controls fit that), framed whole on the 1280 x 800 screen;
// the notes hidden and shown again by N leave it as tall, and the choice is
// kept.
TEST(PracticeWindow, WithTheNotesAndTheChordLanesShownTheWholeWindowStillFitsTheScreen) {
    constexpr int kScreenHeight = 800;
    constexpr int kEndButton[2] = {342, 28};
    struct Case {
        const char* settings;
        int least;  // the window's own controls, and the panel's least height
    };
    for (const Case& c : {Case{"noteView=1\r\n", 166 + 483 + 96 + 3},
                          Case{"noteView=1\r\nchordLanes=1\r\n", 166 + 483 + 60 + 96 + 3 - 36}}) {
        SCOPED_TRACE(c.settings);
        Desktop desktop;
        const std::string song = desktop.Dir().File("song.wav");
        ts::WriteFrames(song, ts::AudioFormat::Wav16, kRate, 2, MakeSong(3.0));
        Program program(desktop);
        std::ofstream(program.SettingsPath()) << "[Save]\r\npracticePanel=1\r\n" << c.settings;
        program.Start({}, {song});
        const std::string window = program.WaitForWindow();
        ASSERT_TRUE(WaitUntil([&] { return program.Height(window) >= c.least; }, 10s))
            << "the panel opened at " << program.Height(window) << " px";
        std::optional<Program::Rect> frame;
        EXPECT_TRUE(WaitUntil(
            [&] {
                frame = program.Framed(window);
                return frame && frame->y >= 0 && frame->bottom() <= kScreenHeight;
            },
            5s))
            << "the window's frame is at "
            << (frame ? std::to_string(frame->y) + " to " + std::to_string(frame->bottom()) : "?");
        EXPECT_GE(program.Height(window), c.least) << "kept on the screen by cutting the panel off";
        const int shown = program.Height(window);
        program.Key(window, "n");
        program.Key(window, "n");
        EXPECT_TRUE(WaitUntil([&] { return program.Height(window) == shown; }, 5s)) << program.Height(window) << " px";
        program.Click(window, kEndButton[0], kEndButton[1]);
        ASSERT_EQ(program.Wait(10s), 0);
        std::stringstream ini;
        ini << std::ifstream(program.SettingsPath()).rdbuf();
        EXPECT_NE(ini.str().find("noteView=1"), std::string::npos) << ini.str();
    }
}

// On the harness's 1280 x 800 screen, under a window manager with a title
// bar: the window opened centred with the panel open at the start stays whole
// on the screen, and its size with the panel is kept over a close and an
// opening of the panel and over a restart.
TEST(PracticeWindow, WithThePanelTheWholeWindowStaysOnTheScreenAndKeepsItsSize) {
    constexpr int kScreenHeight = 800;
    constexpr int kEndButton[2] = {342, 28};
    Desktop desktop;
    const std::string song = desktop.Dir().File("song.wav");
    ts::WriteFrames(song, ts::AudioFormat::Wav16, kRate, 2, MakeSong(3.0));
    Program program(desktop);
    std::ofstream(program.SettingsPath()) << "[Save]\r\npracticePanel=1\r\n";
    program.Start({}, {song});
    std::string window = program.WaitForWindow();
    ASSERT_TRUE(WaitUntil([&] { return program.Height(window) > 500; }, 10s)) << "the panel did not open";
    const auto onScreen = [&](const char* when) {
        std::optional<Program::Rect> frame;
        // The window manager places and frames the window a moment after it moves.
        const bool whole = WaitUntil(
            [&] {
                frame = program.Framed(window);
                return frame && frame->y >= 0 && frame->bottom() <= kScreenHeight;
            },
            5s);
        EXPECT_TRUE(whole) << when << ": the window's frame is at "
                           << (frame ? std::to_string(frame->y) + " to " + std::to_string(frame->bottom()) : "?");
    };
    onScreen("opened at the start");
    const int opened = program.Height(window);
    const int taller = opened + 60;

    // Made taller, then the panel closed and opened again: as tall as left.
    desktop.Run({"xdotool", "windowsize", window, "381", std::to_string(taller)});
    ASSERT_TRUE(WaitUntil([&] { return program.Height(window) == taller; }, 5s));
    program.Key(window, "p");
    ASSERT_TRUE(WaitUntil([&] { return program.Height(window) < 300; }, 10s)) << "the panel did not close";
    program.Key(window, "p");
    ASSERT_TRUE(WaitUntil([&] { return program.Height(window) == taller; }, 10s))
        << "opened again at " << program.Height(window) << " px";
    onScreen("opened again, taller");

    // And after a restart.
    program.Click(window, kEndButton[0], kEndButton[1]);
    ASSERT_EQ(program.Wait(10s), 0);
    std::stringstream ini;
    ini << std::ifstream(program.SettingsPath()).rdbuf();
    EXPECT_NE(ini.str().find("practicePanelSize=381x" + std::to_string(taller)), std::string::npos) << ini.str();
    program.Start({}, {song});
    window = program.WaitForWindow();
    EXPECT_TRUE(WaitUntil([&] { return program.Height(window) == taller; }, 10s))
        << "restarted at " << program.Height(window) << " px";
    onScreen("after a restart");
    program.Click(window, kEndButton[0], kEndButton[1]);
    EXPECT_EQ(program.Wait(10s), 0);
}

// The chord lanes shown (G) make the open panel taller: on the harness's
// 1280 x 800 screen, under the window manager, the window at the screen's
// foot grows for them and moves up to stay whole on the screen, and they are
// shown again after a restart.
TEST(PracticeWindow, WithTheChordLanesShownTheWindowStillFitsTheScreen) {
    constexpr int kScreenHeight = 800;
    constexpr int kEndButton[2] = {342, 28};
    Desktop desktop;
    const std::string song = desktop.Dir().File("song.wav");
    ts::WriteFrames(song, ts::AudioFormat::Wav16, kRate, 2, MakeSong(3.0));
    Program program(desktop);
    std::ofstream(program.SettingsPath()) << "[Save]\r\npracticePanel=1\r\n";
    program.Start({}, {song});
    std::string window = program.WaitForWindow();
    ASSERT_TRUE(WaitUntil([&] { return program.Height(window) > 500; }, 10s)) << "the panel did not open";
    const auto onScreen = [&](const char* when) {
        std::optional<Program::Rect> frame;
        const bool whole = WaitUntil(
            [&] {
                frame = program.Framed(window);
                return frame && frame->y >= 0 && frame->bottom() <= kScreenHeight;
            },
            5s);
        EXPECT_TRUE(whole) << when << ": the window's frame is at "
                           << (frame ? std::to_string(frame->y) + " to " + std::to_string(frame->bottom()) : "?");
    };
    onScreen("opened at the start");
    const int without = program.Height(window);
    // Moved down to the screen's foot first, so that the lanes cannot fit
    // below it unless the window is moved up for them. (The window manager
    // places the window a few pixels off what it is asked: asked again, by
    // what it was off.)
    std::optional<Program::Rect> placed = program.Framed(window);
    ASSERT_TRUE(placed);
    int asked = placed->y + (kScreenHeight - placed->bottom());
    const auto atFoot = [&] {
        placed = program.Framed(window);
        return placed && placed->bottom() > kScreenHeight - 10 && placed->bottom() <= kScreenHeight;
    };
    for (int i = 0; i < 3 && !atFoot(); ++i) {
        const int was = placed->bottom();
        desktop.Run({"xdotool", "windowmove", window, std::to_string(placed->x), std::to_string(asked)});
        WaitUntil([&] { return program.Framed(window) && program.Framed(window)->bottom() != was; }, 2s);
        if (atFoot()) break;
        asked += kScreenHeight - 2 - placed->bottom();
    }
    ASSERT_TRUE(atFoot()) << "the window was not moved to the screen's foot: it ends at "
                          << (placed ? placed->bottom() : -1);
    program.Key(window, "g");
    ASSERT_TRUE(WaitUntil([&] { return program.Height(window) >= without + 50; }, 10s))
        << "the window did not grow for the lanes: " << program.Height(window) << " px";
    onScreen("the lanes shown");
    const int with = program.Height(window);

    program.Click(window, kEndButton[0], kEndButton[1]);
    ASSERT_EQ(program.Wait(10s), 0);
    std::stringstream ini;
    ini << std::ifstream(program.SettingsPath()).rdbuf();
    EXPECT_NE(ini.str().find("chordLanes=1"), std::string::npos) << ini.str();
    program.Start({}, {song});
    window = program.WaitForWindow();
    EXPECT_TRUE(WaitUntil([&] { return program.Height(window) >= with; }, 10s))
        << "restarted at " << program.Height(window) << " px";
    onScreen("after a restart, the lanes shown");
    program.Click(window, kEndButton[0], kEndButton[1]);
    EXPECT_EQ(program.Wait(10s), 0);
}

}  // namespace
}  // namespace velnoria::e2e
