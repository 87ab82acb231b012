// The program as the desktop reaches it: a file on the command line, a file
// handed to the copy that already runs, the media keys and the panel's player
// controls over the session bus (MPRIS), and no bus at all. Real windows on a
// virtual display, real sound checked on a recording.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/e2e/listening.h"
#include "tests/support/analysis.h"
#include "tests/support/audio_files.h"

namespace velnoria::e2e {
namespace {

using namespace std::chrono_literals;
namespace ts = velnoria::testsupport;

constexpr int kRate = 44100;
constexpr int kEndButton[2] = {342, 28};
constexpr const char* kBusName = "org.mpris.MediaPlayer2.velnoria";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Squeezed(const std::string& text) {
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

// Seconds into the recording of the first 100 ms of silence after `from`; -1
// for none.
double SilenceStarts(const std::vector<float>& rec, double from) {
    for (double t = from; t + 0.1 < static_cast<double>(rec.size()) / 2 / kRate; t += 0.005)
        if (ts::Peak(Part(rec, t, 0.1)) < 0.02f) return t;
    return -1;
}

double Hz(const std::vector<float>& rec, double from) {
    return ts::DominantFrequency(Part(rec, from, 0.5), 2, kRate, 50, 4000);
}

// The main windows of velnoria on the display.
int WindowCount(const Desktop& desktop) {
    const std::string ids = desktop.Run({"xdotool", "search", "--onlyvisible", "--name", "^velnoriav1\\.2$"});
    int n = 0;
    for (char c : ids) n += c == '\n';
    return n;
}

// A socket file as a copy that crashed leaves it: bound, closed, not removed.
void LeaveStaleSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

// ---- The command line ----------------------------------------------------------------

// The options that end at once do so without a window: the display they are
// given does not exist, and opening a window there would fail.
TEST(DesktopEndToEnd, HelpVersionAndRefusedOptionsEndWithoutAWindow) {
    testsupport::TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    int n = 0;
    for (const Case& c : {Case{{"--help"}, 0, "Usage: velnoria [options] [FILE]\n"},
                          Case{{"--version"}, 0, "velnoria " VELNORIA_VERSION "\n"},
                          Case{{"--loud"}, 2, "velnoria: Unknown option 'loud'"},
                          Case{{"a.mp3", "b.mp3"}, 2, "velnoria: one file at a time"}}) {
        ++n;
        const std::string out = dir.File("out" + std::to_string(n)), err = dir.File("err" + std::to_string(n));
        std::vector<std::string> argv = {VELNORIA_PROGRAM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Process p(argv, {{"DISPLAY", ":9999"}, {"QT_QPA_PLATFORM", "xcb"}}, err, out);
        EXPECT_EQ(p.Wait(20s), c.status) << c.args[0];
        const std::string said = c.status == 0 ? ReadFile(out) : ReadFile(err);
        EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
        if (c.status != 0) {
            EXPECT_EQ(ReadFile(out), "");
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "one line: " << said;
        }
    }
}

// A relative FILE is taken from the folder the program was started in; it
// counts in and plays at the restored tempo and pitch in place of the last
// song. A socket left by a crashed copy does not stand in the way.
TEST(DesktopEndToEnd, AFileOnTheCommandLinePlaysInPlaceOfTheLastSong) {
    Desktop desktop;
    const std::string songs = desktop.Dir().File("songs");
    std::filesystem::create_directories(songs);
    const std::string last = songs + "/last.wav", given = songs + "/given.wav";
    ts::WriteSine(last, ts::AudioFormat::Wav16, 300.0, 0.5, 20.0, kRate, 2);
    ts::WriteSine(given, ts::AudioFormat::Wav16, 440.0, 0.5, 20.0, kRate, 2);
    Program program(desktop);
    WriteSettings(program, last, 0, 3);
    LeaveStaleSocket(desktop.Env().at("XDG_RUNTIME_DIR") + "/velnoria.socket");

    Recorder rec(desktop);
    const Clock::time_point started = Clock::now();
    program.Start({}, {"given.wav"}, songs);
    const std::string window = program.WaitForWindow();
    // The count-in, then a second of the song.
    const auto sound = rec.WaitForSound(started, 30s);
    ASSERT_TRUE(sound) << "nothing was heard";
    ASSERT_TRUE(rec.WaitUntilRecorded(*sound + 1s, 15s));
    const std::vector<float> audio = rec.Finish();

    const double start = SoundStarts(audio, rec.SecondsAt(started));
    ASSERT_GT(start, 0) << "nothing was heard";
    EXPECT_GT(start - rec.SecondsAt(started), 4.0) << "a count-in comes first";
    EXPECT_NEAR(ts::Cents(Hz(audio, start + 0.3), 440.0 * std::pow(2.0, 3.0 / 12.0)), 0.0, 5.0)
        << "the given song at the restored pitch";
    program.Click(window, kEndButton[0], kEndButton[1]);
    ASSERT_EQ(program.Wait(10s), 0);
    EXPECT_NE(ReadFile(program.SettingsPath()).find("Music=" + given + "\r\n"), std::string::npos);
}

// ---- One window per session -------------------------------------------------------------

TEST(DesktopEndToEnd, ASecondCopyHandsItsFileToTheRunningWindowAndEnds) {
    Desktop desktop;
    const std::string songs = desktop.Dir().File("songs");
    std::filesystem::create_directories(songs);
    ts::WriteSine(songs + "/tone.wav", ts::AudioFormat::Wav16, 440.0, 0.5, 20.0, kRate, 2);
    Program program(desktop);
    program.Start();
    const std::string window = program.WaitForWindow();
    ASSERT_TRUE(WaitUntil(
        [&] { return std::filesystem::exists(desktop.Env().at("XDG_RUNTIME_DIR") + "/velnoria.socket"); }, 10s));

    Recorder rec(desktop);
    const Clock::time_point handed = Clock::now();
    int status = -1;
    const std::string said = program.RunCopy({"tone.wav"}, songs, &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - handed).count(), 5.0) << "the copy ends at once";
    // The count-in, then a second of the song.
    const auto sound = rec.WaitForSound(handed, 30s);
    ASSERT_TRUE(sound) << "the running window did not play it";
    ASSERT_TRUE(rec.WaitUntilRecorded(*sound + 1s, 15s));
    EXPECT_EQ(WindowCount(desktop), 1) << "no second window";
    const std::vector<float> audio = rec.Finish();
    const double start = SoundStarts(audio, rec.SecondsAt(handed));
    ASSERT_GT(start, 0) << "the running window did not play it";
    EXPECT_GT(start - rec.SecondsAt(handed), 3.9) << "it counts in";
    EXPECT_NEAR(ts::Cents(Hz(audio, start + 0.3), 440.0), 0.0, 5.0);

    // A path that is gone by the time it arrives: the running window names it,
    // and the song being practised stays.
    program.RunCopy({"vanished.wav"}, songs, &status);
    EXPECT_EQ(status, 0);
    const auto box = program.WaitForTitle("velnoria", 10s);
    ASSERT_TRUE(box) << "no box in the running window";
    const std::string text = Squeezed(program.BoxText(*box));
    EXPECT_NE(text.find(Squeezed("この曲は開けません: vanished.wav")), std::string::npos) << text;
    program.Key(*box, "Return");

    // Without a file, a second copy starts as it always has.
    {
        Process second({program.Folder() + "/velnoria"}, desktop.Env(), desktop.Dir().File("second.log"));
        EXPECT_TRUE(WaitUntil([&] { return WindowCount(desktop) == 2; }, 15s)) << "a second window without a file";
    }
    program.Click(window, kEndButton[0], kEndButton[1]);
    EXPECT_EQ(program.Wait(10s), 0);
}

// ---- The media-player interface ------------------------------------------------------

std::string BusCall(const Desktop& desktop, const std::string& member, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {
        "dbus-send", "--session", "--print-reply", std::string("--dest=") + kBusName, "/org/mpris/MediaPlayer2",
        member};
    argv.insert(argv.end(), args.begin(), args.end());
    return desktop.Run(argv);
}

std::string PlayerProperty(const Desktop& desktop, const std::string& name) {
    return BusCall(desktop, "org.freedesktop.DBus.Properties.Get",
                   {"string:org.mpris.MediaPlayer2.Player", "string:" + name});
}

TEST(DesktopEndToEnd, PlayPauseOverTheSessionBusStopsAndStartsTheSound) {
    Desktop desktop;
    const std::string song = desktop.Dir().File("tone.wav");
    ts::WriteSine(song, ts::AudioFormat::Wav16, 440.0, 0.5, 60.0, kRate, 2);
    Program program(desktop);
    // Everything the player says on the bus, as the panel hears it.
    Process monitor({"dbus-monitor", "--session", "type='signal',interface='org.freedesktop.DBus.Properties'"},
                    desktop.Env(), desktop.Dir().File("monitor.log"), desktop.Dir().File("monitor.out"));
    program.Start({}, {song});
    const std::string window = program.WaitForWindow();
    ASSERT_TRUE(WaitUntil(
        [&] { return PlayerProperty(desktop, "PlaybackStatus").find("\"Paused\"") != std::string::npos; }, 10s))
        << "the player on the bus, counting in: the song waits to be heard";
    const std::string metadata = PlayerProperty(desktop, "Metadata");
    EXPECT_NE(metadata.find("\"tone.wav\""), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("int64 60000000"), std::string::npos) << "60 s in microseconds: " << metadata;

    Recorder rec(desktop);
    // The rest of the count-in, then two seconds of sound.
    const auto sound = rec.WaitForSound(Clock::now(), 20s);
    ASSERT_TRUE(sound) << "no sound after the count-in";
    ASSERT_TRUE(rec.WaitUntilRecorded(*sound + 2s, 10s));
    EXPECT_NE(PlayerProperty(desktop, "PlaybackStatus").find("\"Playing\""), std::string::npos);
    const Clock::time_point paused = Clock::now();
    BusCall(desktop, "org.mpris.MediaPlayer2.Player.PlayPause");
    EXPECT_NE(PlayerProperty(desktop, "PlaybackStatus").find("\"Stopped\""), std::string::npos);
    // A second and a half of the pause on the recording.
    ASSERT_TRUE(rec.WaitUntilRecorded(paused + 1500ms, 10s));
    const Clock::time_point resumed = Clock::now();
    BusCall(desktop, "org.mpris.MediaPlayer2.Player.PlayPause");
    EXPECT_NE(PlayerProperty(desktop, "PlaybackStatus").find("\"Paused\""), std::string::npos) << "counting in";
    // The count-in and about a second and a half of playing from A, the start.
    const auto resounded = rec.WaitForSound(resumed, 15s);
    ASSERT_TRUE(resounded) << "no sound after the second PlayPause";
    ASSERT_TRUE(rec.WaitUntilRecorded(*resounded + 1500ms, 10s));
    const std::string position = PlayerProperty(desktop, "Position");
    const std::vector<float> audio = rec.Finish();
    const auto at = position.find("int64 ");
    ASSERT_NE(at, std::string::npos) << position;
    const double seconds = std::stod(position.substr(at + 6)) / 1e6;
    EXPECT_GT(seconds, 0.8) << position;
    EXPECT_LT(seconds, 2.5) << position;

    const double pausedAt = rec.SecondsAt(paused), resumedAt = rec.SecondsAt(resumed);
    EXPECT_GT(ts::Rms(Part(audio, pausedAt - 1.0, 0.8)), 0.1) << "playing before the call";
    const double silence = SilenceStarts(audio, pausedAt - 0.05);
    EXPECT_GT(silence - pausedAt, -0.05) << "the sound ended before the call";
    EXPECT_LT(silence - pausedAt, 0.3) << "PlayPause stops the sound at once";
    const double again = SoundStarts(audio, resumedAt);
    ASSERT_GT(again, 0) << "no sound after the second PlayPause";
    EXPECT_GT(again - resumedAt, 3.8) << "it counts in, as the Play button does";
    EXPECT_LT(again - resumedAt, 4.6);
    EXPECT_NEAR(ts::Cents(Hz(audio, again + 0.3), 440.0), 0.0, 5.0);

    // A file that cannot be played: the call is answered at once, and the box
    // that names the file comes after, the bus still served while it is up.
    const std::string bad = desktop.Dir().File("not a song.wav");
    std::ofstream(bad) << "no sound in here";
    int answered = -1;
    desktop.Run({"dbus-send", "--session", "--print-reply", "--reply-timeout=5000", std::string("--dest=") + kBusName,
                 "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player.OpenUri",
                 "string:file://" + desktop.Dir().File("not%20a%20song.wav")},
                &answered);
    EXPECT_EQ(answered, 0) << "OpenUri was not answered while its box waits";
    const auto box = program.WaitForTitle("velnoria", 10s);
    ASSERT_TRUE(box) << "no box for the file";
    EXPECT_NE(PlayerProperty(desktop, "PlaybackStatus").find("variant"), std::string::npos) << "the bus not served";
    program.Key(*box, "Return");

    program.Click(window, kEndButton[0], kEndButton[1]);
    EXPECT_EQ(program.Wait(10s), 0);
    monitor.Stop();
    const std::string heard = ReadFile(desktop.Dir().File("monitor.out"));
    EXPECT_NE(heard.find("member=PropertiesChanged"), std::string::npos) << heard;
    EXPECT_NE(heard.find("string \"Stopped\""), std::string::npos) << "the panel hears the stop";
}

// ---- The sound server goes and comes back --------------------------------------------

// A song that says where it is: a tone a step higher every quarter second.
constexpr double kStepSeconds = 0.25;
constexpr int kSteps = 80;
double StepHz(int step) { return 300.0 + 40.0 * step; }

// The step a tenth of a second of the recording plays.
int StepAt(const std::vector<float>& rec, double from) {
    const double hz = ts::DominantFrequency(Part(rec, from, 0.1), 2, kRate, 200, StepHz(kSteps) + 100);
    return static_cast<int>(std::lround((hz - StepHz(0)) / 40.0));
}

// Seconds into the recording of its last sound; -1 for none.
double LastSound(const std::vector<float>& rec) {
    for (std::size_t i = rec.size(); i >= 2; i -= 2)
        if (std::fabs(rec[i - 2]) > 0.02f || std::fabs(rec[i - 1]) > 0.02f) return static_cast<double>(i / 2) / kRate;
    return -1;
}

double PositionSeconds(const Desktop& desktop) {
    const std::string reply = PlayerProperty(desktop, "Position");
    const auto at = reply.find("int64 ");
    return at == std::string::npos ? -1 : std::stod(reply.substr(at + 6)) / 1e6;
}

bool StatusIs(const Desktop& desktop, const std::string& status) {
    return PlayerProperty(desktop, "PlaybackStatus").find('"' + status + '"') != std::string::npos;
}

// The sound server crashes while the song plays and is started again a
// second later: the player says it is paused while the server is away, its
// position standing still, and the song comes back by itself from where it
// was heard, within two seconds of the server's return, the position and the
// player's state agreeing with what is heard. Stopped, it waits for the next
// play, which is heard.
TEST(DesktopEndToEnd, TheSongGoesOnFromWhereItWasWhenTheSoundServerComesBack) {
    Desktop desktop;
    const std::string song = desktop.Dir().File("steps.wav");
    std::vector<double> hz;
    for (int i = 0; i < kSteps; ++i) hz.push_back(StepHz(i));
    ts::WriteFrames(song, ts::AudioFormat::Wav16, kRate, 2, ts::MakeToneSteps(hz, 0.5, kStepSeconds, kRate, 2));
    Program program(desktop);
    program.Start({}, {song});
    const std::string window = program.WaitForWindow();

    int stoodAt = -1;
    {
        Recorder rec(desktop);
        // The count-in, then a second and a half of the song.
        const auto sound = rec.WaitForSound(Clock::now(), 20s);
        ASSERT_TRUE(sound) << "no sound after the count-in";
        ASSERT_TRUE(rec.WaitUntilRecorded(*sound + 1500ms, 10s));
        desktop.KillSoundServer();
        const std::vector<float> audio = rec.Finish();
        const double last = LastSound(audio);
        ASSERT_GT(last, rec.SecondsAt(*sound) + 1.0) << "the song stopped before the server went";
        stoodAt = StepAt(audio, last - 0.1);
    }
    EXPECT_TRUE(WaitUntil([&] { return StatusIs(desktop, "Paused"); }, 3s))
        << "while the server is away the player is not playing: " << PlayerProperty(desktop, "PlaybackStatus");
    const double stood = PositionSeconds(desktop);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(PositionSeconds(desktop), stood) << "the position runs on without a server";
    EXPECT_NEAR(stood, (stoodAt + 0.5) * kStepSeconds, 0.3) << "the position is not where the song was heard";

    desktop.StartSoundServer();
    const Clock::time_point back = Clock::now();
    {
        Recorder rec(desktop);
        const auto sound = rec.WaitForSound(back, 10s);
        ASSERT_TRUE(sound) << "the song did not come back";
        EXPECT_LT(std::chrono::duration<double>(*sound - back).count(), 2.0) << "the song came back late";
        ASSERT_TRUE(rec.WaitUntilRecorded(*sound + 1500ms, 10s));
        const Clock::time_point asked = Clock::now();
        const double position = PositionSeconds(desktop);
        EXPECT_TRUE(StatusIs(desktop, "Playing"));
        ASSERT_TRUE(rec.WaitUntilRecorded(asked + 200ms, 10s));
        const std::vector<float> audio = rec.Finish();
        // Past the fade-in, from where it was heard: the same step or the next.
        const int resumed = StepAt(audio, rec.SecondsAt(*sound) + 0.04);
        EXPECT_GE(resumed, stoodAt) << "the song went back";
        EXPECT_LE(resumed, stoodAt + 1) << "the song skipped on";
        // The position told is the one heard.
        EXPECT_NEAR(position, (StepAt(audio, rec.SecondsAt(asked) - 0.05) + 0.5) * kStepSeconds, 0.3);
    }

    // Stopped while the server goes and comes back: the next play is heard.
    program.Activate(window);
    program.Key("", "space");
    EXPECT_TRUE(WaitUntil([&] { return StatusIs(desktop, "Stopped"); }, 3s));
    desktop.KillSoundServer();
    std::this_thread::sleep_for(1s);  // the server's absence, as long as a restart takes
    desktop.StartSoundServer();
    ASSERT_TRUE(program.WaitForOutput(10s)) << "the output did not come back to the server";
    Recorder rec(desktop);
    const Clock::time_point play = Clock::now();
    program.Activate(window);
    program.Key("", "space");
    // The count-in, then the song.
    EXPECT_TRUE(rec.WaitForSound(play, 10s)) << "the play after the server came back is not heard";
    program.Click(window, kEndButton[0], kEndButton[1]);
    EXPECT_EQ(program.Wait(10s), 0);
}

// The decoder keeps what it has to say to itself: a damaged MP3 (false
// frame starts between its frames, bytes flipped) plays in the window, and
// the program's stderr holds none of the decoder's notes about it.
TEST(DesktopEndToEnd, ADamagedMp3PlaysWithoutTheDecoderSayingAnything) {
    Desktop desktop;
    const std::string good = desktop.Dir().File("good.mp3");
    ts::WriteSine(good, ts::AudioFormat::Mp3Cbr, 440.0, 0.5, 8.0, kRate, 2);
    const std::vector<std::uint8_t> mp3 = ts::ReadBytes(good);
    const std::vector<ts::Mp3Frame> frames = ts::Mp3Frames(mp3);
    ASSERT_GT(frames.size(), 100u);
    std::vector<std::uint8_t> damaged;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto from = mp3.begin() + static_cast<std::ptrdiff_t>(frames[i].offset);
        damaged.insert(damaged.end(), from, from + static_cast<std::ptrdiff_t>(frames[i].bytes));
        if (i % 5 == 4) damaged.insert(damaged.end(), {0xFF, 0xFB, 0x00, 0x13, 0x37, 0xFF, 0xE2});
    }
    for (std::size_t i = damaged.size() / 2; i < damaged.size(); i += 211) damaged[i] ^= 0x5A;
    const std::string song = desktop.Dir().File("damaged.mp3");
    ts::WriteBytes(song, damaged);

    Program program(desktop);
    Recorder rec(desktop);
    const Clock::time_point started = Clock::now();
    program.Start({}, {song});
    const std::string window = program.WaitForWindow();
    // The count-in, then a second and a half of the song.
    const auto sound = rec.WaitForSound(started, 30s);
    ASSERT_TRUE(sound) << "nothing was heard";
    ASSERT_TRUE(rec.WaitUntilRecorded(*sound + 1500ms, 15s));
    program.Click(window, kEndButton[0], kEndButton[1]);
    EXPECT_EQ(program.Wait(10s), 0);
    const std::string log = program.Log();
    for (const char* chatter : {"Note:", "Warning:", "error:", "mpg123"})
        EXPECT_EQ(log.find(chatter), std::string::npos) << log;
}

TEST(DesktopEndToEnd, WithoutASessionBusTheProgramRunsAsBeforeAndSaysNothing) {
    Desktop desktop;
    const std::string song = desktop.Dir().File("tone.wav");
    ts::WriteSine(song, ts::AudioFormat::Wav16, 440.0, 0.5, 20.0, kRate, 2);
    Program program(desktop);
    Recorder rec(desktop);
    const Clock::time_point started = Clock::now();
    program.Start({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + desktop.Dir().File("no-bus")}}, {song});
    const std::string window = program.WaitForWindow();
    EXPECT_FALSE(program.WaitForTitle("Error", 1500ms)) << "an error box at start-up";
    // The count-in, then a second of the song.
    const auto sound = rec.WaitForSound(started, 30s);
    ASSERT_TRUE(sound) << "nothing was heard";
    ASSERT_TRUE(rec.WaitUntilRecorded(*sound + 1s, 15s));
    const std::vector<float> audio = rec.Finish();
    const double start = SoundStarts(audio, rec.SecondsAt(started));
    ASSERT_GT(start, 0) << "nothing was heard";
    EXPECT_NEAR(ts::Cents(Hz(audio, start + 0.3), 440.0), 0.0, 5.0);
    program.Click(window, kEndButton[0], kEndButton[1]);
    EXPECT_EQ(program.Wait(10s), 0);
    std::string log = ReadFile(desktop.Dir().File("program.log"));
    for (char& c : log) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(log.find("dbus"), std::string::npos) << log;
    EXPECT_EQ(log.find("d-bus"), std::string::npos) << log;
}

}  // namespace
}  // namespace velnoria::e2e
