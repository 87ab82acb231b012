// The program as a person uses it: a real window on a virtual display, real
// sound through a sound server, checked on a recording of what it played.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/e2e/harness.h"
#include "tests/e2e/listening.h"
#include "tests/support/analysis.h"
#include "tests/support/audio_files.h"
#include "tests/support/modules.h"
#include "tests/support/signals.h"

namespace velnoria::e2e {
namespace {

using namespace std::chrono_literals;
namespace ts = velnoria::testsupport;

// Text without any white space, for comparing what OCR reads (which puts
// spaces between Japanese characters) with what was meant.
std::string Squeezed(const std::string& text) {
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Points of the window's client area, in pixels.
constexpr int kEndButton[2] = {342, 28};

TEST(EndToEnd, StartsWithTheSoundOutputAndEndsByItsButton) {
    Desktop desktop;
    Program program(desktop);
    program.Start();
    const std::string window = program.WaitForWindow();
    EXPECT_FALSE(program.WaitForTitle("Error", 1500ms)) << "an error box at start-up";
    program.Click(window, kEndButton[0], kEndButton[1]);
    EXPECT_EQ(program.Wait(10s), 0);
}

TEST(EndToEnd, WithoutASoundServerTheBoxSaysSoAndTheProgramEnds) {
    Desktop desktop;
    // The program is pointed at a server that is not there.
    Program program(desktop);
    program.Start({{"PULSE_SERVER", "unix:" + desktop.Dir().File("no-such-server")}});
    const auto box = program.WaitForTitle("Error", 15s);
    ASSERT_TRUE(box) << "no error box";
    // No sound server: the device cannot be opened (code 23).
    const std::string text = Squeezed(program.BoxText(*box));
    EXPECT_NE(text.find(Squeezed("Can't initialize device")), std::string::npos) << text;
    EXPECT_NE(text.find(Squeezed("エラー: 23:デバイス番号がおかしいです")), std::string::npos) << text;
    program.Key(*box, "Return");
    EXPECT_EQ(program.Wait(10s), 0);
    EXPECT_FALSE(std::ifstream(program.SettingsPath())) << "a failed start writes no settings";
}

// A sound server that takes the connection and never answers: the box comes
// after the output's own deadline (3 s), not after the minutes that going
// back to the hung server through ALSA's plugin would take. (The engine's
// test holds the open to 3.5 s; here the program's start-up is on top.)
TEST(EndToEnd, ASoundServerThatNeverAnswersIsNoDeviceWithinSeconds) {
    Desktop desktop;
    const std::string path = desktop.Dir().File("silent-server");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    Program program(desktop);
    const auto began = Clock::now();
    program.Start({{"PULSE_SERVER", "unix:" + path}});
    const auto box = program.WaitForTitle("Error", 60s);
    const auto took = Clock::now() - began;
    ASSERT_TRUE(box) << "no error box";
    EXPECT_LT(took, 10s);
    const std::string text = Squeezed(program.BoxText(*box));
    EXPECT_NE(text.find(Squeezed("エラー: 23:デバイス番号がおかしいです")), std::string::npos) << text;
    program.Key(*box, "Return");
    EXPECT_EQ(program.Wait(10s), 0);
    ::close(listener);
}

}  // namespace
}  // namespace velnoria::e2e

namespace velnoria::e2e {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr int kOpenButton[2] = {168, 28};
constexpr int kBButton[2] = {176, 100};
constexpr int kRate = 44100;

// Seconds into the recording where the sound goes quiet for good after `from`.
double SoundEnds(const std::vector<float>& rec, double from) {
    const std::size_t start = static_cast<std::size_t>(from * kRate);
    std::size_t last = start;
    for (std::size_t f = start; f < rec.size() / 2; ++f)
        if (std::abs(rec[f * 2]) > 0.02f || std::abs(rec[f * 2 + 1]) > 0.02f) last = f;
    return static_cast<double>(last) / kRate;
}

// When the Return key that picks the file went: the program saw it after
// `before` and before `after`.
struct KeyTime {
    Clock::time_point before, after;
};

// Presses the open button and picks `path` in the dialog, which opens with
// the focus on its file name.
KeyTime OpenThroughTheDialog(Program& program, const std::string& window, const std::string& path) {
    program.Click(window, kOpenButton[0], kOpenButton[1]);
    EXPECT_TRUE(program.WaitForActiveOtherThan(window, 15s)) << "the open dialog did not appear";
    program.Type("", path);
    KeyTime key;
    key.before = Clock::now();
    program.Key("", "Return");
    key.after = Clock::now();
    return key;
}

TEST(EndToEnd, AnMp3OpenedThroughTheDialogCountsInThenPlaysAndSpaceStopsIt) {
    Desktop desktop;
    const std::string song = desktop.Dir().File("tone.mp3");
    ts::WriteSine(song, ts::AudioFormat::Mp3Cbr, 440.0, 0.5, 20.0, kRate, 2);
    Program program(desktop);
    program.Start();
    const std::string window = program.WaitForWindow();
    ASSERT_TRUE(program.WaitForOutput()) << "the sound output did not open";
    Recorder rec(desktop);
    const KeyTime picked = OpenThroughTheDialog(program, window, song);
    // The count-in, then two and a half seconds of the song.
    const auto sound = rec.WaitForSound(picked.before, 20s);
    ASSERT_TRUE(sound) << "nothing was heard";
    ASSERT_TRUE(rec.WaitUntilRecorded(*sound + 2500ms, 15s));
    program.Activate(window);
    const Clock::time_point space = Clock::now();
    program.Key("", "space");
    EXPECT_TRUE(rec.WaitForSilence(space, 1s, 10s)) << "the sound went on";
    const std::vector<float> audio = rec.Finish();

    const double start = SoundStarts(audio, rec.SecondsAt(picked.before) - 0.5);
    const double stop = SoundEnds(audio, start);
    std::printf("Return key to sound %.3f-%.3f s, space to silence %.3f s\n", start - rec.SecondsAt(picked.after),
                start - rec.SecondsAt(picked.before), stop - rec.SecondsAt(space));
    // The count-in starts once the program has the key, so the sound comes
    // four seconds after the key at the earliest, and one count-in, not two.
    // The time to the sound also holds the dialog closing and the load, and
    // space to silence the machine's delivery of the key: how quick these
    // are is measured by velnoria_e2e_bench on a quiet machine; here the
    // bounds are what no load of the test machine reaches and a fault does
    // (a count-in counted twice, a stop that lets what was rendered ahead play
    // out).
    EXPECT_GE(start - rec.SecondsAt(picked.before), 4.0) << "count-in then sound";
    EXPECT_LT(start - rec.SecondsAt(picked.after), 4.0 + (kSanitized ? 1.5 : 1.0)) << "count-in then sound";
    const double hz = ts::DominantFrequency(Part(audio, start + 0.5, 1.0), 2, kRate);
    EXPECT_NEAR(ts::Cents(hz, 440.0), 0.0, 5.0) << hz;
    EXPECT_GT(stop - rec.SecondsAt(space), -0.05) << "the sound ended before the key";
    EXPECT_LT(stop - rec.SecondsAt(space), 0.5) << "space stops the sound at once, not after what was rendered ahead";
}

// The program started with `song` as the last one in its settings, heard:
// when it was started, its window, and when the song's first sound came
// (after the count-in).
struct Restored {
    Clock::time_point started;
    std::string window;
    std::optional<Clock::time_point> sound;
};

Restored StartWithTheLastSong(Program& program, Recorder& rec, const std::string& song, int tempo, int tune) {
    WriteSettings(program, song, tempo, tune);
    Restored r;
    r.started = Clock::now();
    program.Start();
    r.window = program.WaitForWindow();
    r.sound = rec.WaitForSound(r.started, 30s);
    return r;
}

// The player speaks to the sound server itself, as the program it is (not
// through ALSA's plugin for it). Stopped for a while, it lets its output rest
// at the server; a play then sounds as soon as from a running output, after
// the count-in.
TEST(EndToEnd, AStoppedPlayerRestsItsOutputAndPlaysAgainAtOnce) {
    Desktop desktop;
    const std::string song = desktop.Dir().File("tone.wav");
    ts::WriteSine(song, ts::AudioFormat::Wav16, 440.0, 0.5, 30.0, kRate, 2);
    Program program(desktop);
    Recorder rec(desktop);
    const Restored restored = StartWithTheLastSong(program, rec, song, 0, 0);
    const std::string& window = restored.window;
    const auto& sound = restored.sound;
    ASSERT_TRUE(sound) << "nothing was heard";
    program.Key(window, "space");
    ASSERT_TRUE(rec.WaitForSilence(*sound, 1s, 10s)) << "space did not stop it";
    ASSERT_TRUE(program.WaitForOutputPaused(true, 15s))
        << "the output still runs: " << desktop.Run({"pactl", "list", "sink-inputs"});
    const std::string streams = desktop.Run({"pactl", "list", "sink-inputs"});
    EXPECT_NE(streams.find("application.name = \"velnoria\""), std::string::npos) << streams;
    EXPECT_NE(streams.find("media.role = \"music\""), std::string::npos) << streams;

    program.Activate(window);
    const Clock::time_point before = Clock::now();
    program.Key("", "space");
    const Clock::time_point after = Clock::now();
    const auto again = rec.WaitForSound(before, 20s);
    ASSERT_TRUE(again) << "nothing was heard after the rest";
    EXPECT_TRUE(program.WaitForOutputPaused(false, 1s));
    ASSERT_TRUE(rec.WaitUntilRecorded(*again + 1s, 10s));
    const std::vector<float> audio = rec.Finish();
    const double start = SoundStarts(audio, rec.SecondsAt(before));
    std::printf("space to sound after a rest: %.3f-%.3f s\n", start - rec.SecondsAt(after),
                start - rec.SecondsAt(before));
    // After the count-in's four seconds, the rested output is awake: the
    // sound follows at once. How quickly is measured by velnoria_e2e_bench;
    // the bound here is beyond what the test machine's load adds.
    EXPECT_GE(start - rec.SecondsAt(before), 4.0) << "count-in then sound";
    EXPECT_LT(start - rec.SecondsAt(after), 4.0 + (kSanitized ? 0.8 : 0.4)) << "count-in then sound";
    EXPECT_NEAR(ts::Cents(ts::DominantFrequency(Part(audio, start + 0.2, 0.5), 2, kRate), 440.0), 0.0, 5.0);
}

enum class Song { Clicks, Tone, Module };

struct RestoreCase {
    const char* name;
    int tempo, tune;
    Song kind;
};

// ctest lists a case by its name rather than its bytes.
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class RestoreTest : public ::testing::TestWithParam<RestoreCase> {};

// The last song, tempo and pitch come back from the settings file: the song
// counts in and plays at them, and closing writes them back.
TEST_P(RestoreTest, TheLastSongComesBackAtItsTempoAndPitch) {
    const RestoreCase& c = GetParam();
    Desktop desktop;
    Program program(desktop);
    std::string song;
    double expectedHz = 440.0 * std::pow(2.0, c.tune / 12.0);
    if (c.kind == Song::Module) {
        ts::ModuleSong m;
        m.rows = 64;
        m.speed = 6;
        m.semitone = 12;
        song = desktop.Dir().File("song.xm");
        ts::WriteModule(song, ts::ModuleFormat::Xm, m);
        expectedHz = ts::NoteFrequency(ts::ModuleFormat::Xm, m) * std::pow(2.0, c.tune / 12.0);
    } else if (c.kind == Song::Tone) {
        song = desktop.Dir().File("tone.wav");
        ts::WriteSine(song, ts::AudioFormat::Wav16, 440.0, 0.5, 30.0, kRate, 2);
    } else {
        ts::ClickTrack clicks;
        clicks.interval = 0.25;
        clicks.seconds = 30;
        song = desktop.Dir().File("clicks.wav");
        ts::WriteClickTrack(song, ts::AudioFormat::Wav16, clicks);
    }
    Recorder rec(desktop);
    // The count-in, then three and a half seconds of the song.
    const Restored restored = StartWithTheLastSong(program, rec, song, c.tempo, c.tune);
    const Clock::time_point started = restored.started;
    const std::string& window = restored.window;
    const auto& sound = restored.sound;
    ASSERT_TRUE(sound) << "nothing was heard";
    ASSERT_TRUE(rec.WaitUntilRecorded(*sound + 3500ms, 15s));
    const std::vector<float> audio = rec.Finish();

    const double start = SoundStarts(audio, rec.SecondsAt(started));
    ASSERT_GT(start, 0) << "nothing was heard";
    EXPECT_GT(start - rec.SecondsAt(started), 4.0) << "a count-in comes first";
    const auto played = Part(audio, start, 3.0);
    if (c.kind != Song::Clicks) {
        const double hz = ts::DominantFrequency(Part(audio, start + 0.3, 1.0), 2, kRate, 50, 4000);
        EXPECT_NEAR(ts::Cents(hz, expectedHz), 0.0, c.kind == Song::Tone ? 5.0 : 10.0) << hz;
    } else {
        const auto onsets = ts::ClickOnsets(played, 2, 0.2f, 2000);
        ASSERT_GE(onsets.size(), 4u);
        const double speed = 1.0 + c.tempo / 100.0;
        for (std::size_t i = 1; i < onsets.size(); ++i)
            EXPECT_NEAR(static_cast<double>(onsets[i] - onsets[i - 1]) / kRate, 0.25 / speed, 0.01) << i;
    }
    program.Click(window, kEndButton[0], kEndButton[1]);
    ASSERT_EQ(program.Wait(10s), 0);
    const std::string ini = ReadFile(program.SettingsPath());
    EXPECT_NE(ini.find("Music=" + song + "\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("tempo=" + std::to_string(c.tempo) + "\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("tune=" + std::to_string(c.tune) + "\r\n"), std::string::npos) << ini;
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, RestoreTest,
                         ::testing::Values(RestoreCase{"clicks_tempo_minus30", -30, 0, Song::Clicks},
                                           RestoreCase{"clicks_tempo_minus50", -50, 0, Song::Clicks},
                                           RestoreCase{"tone_up3", 0, 3, Song::Tone},
                                           RestoreCase{"tone_tempo_minus30", -30, 0, Song::Tone},
                                           RestoreCase{"module_up3", 0, 3, Song::Module}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EndToEnd, ADamagedFileGivesTheErrorBoxAndNoSound) {
    Desktop desktop;
    const std::string bad = desktop.Dir().File("broken.mp3");
    ts::WriteRandomBytes(bad, 50000, 3);
    Program program(desktop);
    program.Start();
    const std::string window = program.WaitForWindow();
    ASSERT_TRUE(program.WaitForOutput()) << "the sound output did not open";
    Recorder rec(desktop);
    OpenThroughTheDialog(program, window, bad);
    const auto box = program.WaitForTitle("Error", 10s);
    ASSERT_TRUE(box);
    const std::string text = Squeezed(program.BoxText(*box));
    EXPECT_NE(text.find(Squeezed("Selected file couldn't be loaded!")), std::string::npos) << text;
    EXPECT_NE(text.find(Squeezed("エラー: 41:未対応のファイル形式です")), std::string::npos) << text;
    program.Key(*box, "Return");
    // A second after the box is closed: still nothing to hear.
    ASSERT_TRUE(rec.WaitUntilRecorded(Clock::now() + 1s, 10s));
    const std::vector<float> audio = rec.Finish();
    EXPECT_LT(ts::Peak(audio), 0.01f) << "something was heard";
    EXPECT_TRUE(program.Running()) << "the program goes on after the box";
}

TEST(EndToEnd, PassingBReturnsToA) {
    Desktop desktop;
    // Eight different tones of half a second each: what is heard tells where
    // in the song playback is.
    std::vector<double> hz;
    for (int i = 0; i < 40; ++i) hz.push_back(300.0 + 50.0 * (i % 8));
    const std::vector<float> song = ts::MakeToneSteps(hz, 0.5, 0.5, kRate, 2);
    const std::string path = desktop.Dir().File("steps.wav");
    ts::WriteFrames(path, ts::AudioFormat::Wav16, kRate, 2, song);
    Program program(desktop);
    Recorder rec(desktop);
    // Count-in, then a little over two seconds of playing; B is marked there.
    const Restored restored = StartWithTheLastSong(program, rec, path, 0, 0);
    const Clock::time_point started = restored.started;
    const std::string& window = restored.window;
    const auto& sound = restored.sound;
    ASSERT_TRUE(sound) << "nothing was heard";
    ASSERT_TRUE(rec.WaitUntilRecorded(*sound + 2200ms, 15s));
    program.Click(window, kBButton[0], kBButton[1]);
    // Past B the loop stops, returns to A (the start) and counts in again.
    const auto stopped = rec.WaitForSilence(*sound + 2200ms, 1s, 10s);
    ASSERT_TRUE(stopped) << "the loop did not fire";
    const auto again = rec.WaitForSound(*stopped, 15s);
    ASSERT_TRUE(again) << "no restart after the count-in";
    ASSERT_TRUE(rec.WaitUntilRecorded(*again + 1s, 10s));
    const std::vector<float> audio = rec.Finish();
    const double start1 = SoundStarts(audio, rec.SecondsAt(started));
    ASSERT_GT(start1, 0);
    const double end1 = [&] {
        // The first stretch of sound ends when the loop fires.
        for (double t = start1; t < start1 + 10; t += 0.05)
            if (ts::Peak(Part(audio, t, 0.3)) < 0.02f) return t;
        return -1.0;
    }();
    ASSERT_GT(end1, start1 + 2.0) << "the loop fired before B";
    EXPECT_LT(end1, start1 + 4.5) << "the loop did not fire";
    const double start2 = SoundStarts(audio, end1 + 0.5);
    ASSERT_GT(start2, end1 + 3.5) << "a count-in comes before the restart";
    // The restart plays from A, the start of the song: the same tone as the
    // first sound.
    const double hz1 = ts::DominantFrequency(Part(audio, start1 + 0.1, 0.3), 2, kRate);
    const double hz2 = ts::DominantFrequency(Part(audio, start2 + 0.1, 0.3), 2, kRate);
    EXPECT_NEAR(ts::Cents(hz2, hz1), 0.0, 20.0) << hz1 << " then " << hz2;
    EXPECT_NEAR(hz1, 300.0, 5.0);
}

}  // namespace
}  // namespace velnoria::e2e
