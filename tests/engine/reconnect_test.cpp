// The sound server lost while the program runs: the output waits for it,
// tries again in the background, and the songs go on when it is back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/bass.h"
#include "engine/velnoria.h"
#include "tests/support/audio_files.h"
#include "tests/support/sound_server.h"
#include "tests/support/temp_dir.h"

namespace velnoria::engine {
namespace {

using namespace std::chrono_literals;

// True once `condition` holds, polled until `seconds` have passed.
bool Within(double seconds, const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

using testsupport::OnPath;
using testsupport::SoundServer;

// The output on the test's server only, for one test.
class OutputOn {
public:
    explicit OutputOn(const SoundServer& server) {
        setenv("VELNORIA_OUTPUT", "pulse", 1);
        setenv("PULSE_SERVER", server.Address().c_str(), 1);
        opened = BASS_Init(-1, 44100, 0, nullptr, nullptr) != 0;
    }
    ~OutputOn() {
        BASS_Free();
        unsetenv("PULSE_SERVER");
        unsetenv("VELNORIA_OUTPUT");
    }
    OutputOn(const OutputOn&) = delete;
    OutputOn& operator=(const OutputOn&) = delete;
    bool opened = false;
};

double Seconds(HSTREAM t) { return BASS_ChannelBytes2Seconds(t, BASS_ChannelGetPosition(t)); }

// The position moves on by `by` seconds within `seconds`.
bool MovesOn(HSTREAM t, double by, double seconds) {
    const double from = Seconds(t);
    return Within(seconds, [&] { return Seconds(t) >= from + by; });
}

// A tempo stream of `song`, playing; 0 when it could not be made or played.
HSTREAM PlaySong(const std::string& song) {
    const HSTREAM source = BASS_StreamCreateFile(0, song.c_str(), 0, 0, BASS_STREAM_DECODE);
    const HSTREAM t = BASS_FX_TempoCreate(source, BASS_FX_FREESOURCE);
    return t != 0 && BASS_ChannelPlay(t, 0) ? t : 0;
}

// `seconds` of a 440 Hz tone in `dir`; its path.
std::string ToneFile(const testsupport::TempDir& dir, double seconds) {
    const std::string song = dir.File("tone.wav");
    testsupport::WriteSine(song, testsupport::AudioFormat::Wav16, 440, 0.5, seconds, 44100, 2);
    return song;
}

// A private server, the output on it, and a song playing there, heard to
// move on; torn down in that order's reverse.
struct Playing {
    SoundServer server;
    std::optional<OutputOn> output;
    HSTREAM song = 0;
};
void StartPlaying(Playing& p, const std::string& song) {
    ASSERT_TRUE(p.server.Start()) << "the sound server did not start";
    p.output.emplace(p.server);
    ASSERT_TRUE(p.output->opened) << "error " << BASS_ErrorGetCode();
    p.song = PlaySong(song);
    ASSERT_NE(p.song, 0u) << "error " << BASS_ErrorGetCode();
    ASSERT_TRUE(MovesOn(p.song, 0.5, 10.0)) << "no sound at first";
}

struct Loss {
    const char* what;
    // Takes the output's connection away; true if it could.
    std::function<bool(SoundServer&)> take;
    // Gives it back; true if it could.
    std::function<bool(SoundServer&)> giveBack;
};

// The server crashes and comes back a second later, or the stream is killed
// with the only sink, which comes back: either way the output notices, waits (the position
// standing still meanwhile), makes its stream again once it can, and the
// song goes on from where it stood, on the same output.
TEST(SoundServerLost, TheSongGoesOnWhenTheServerIsBack) {
    if (!OnPath("pulseaudio") || !OnPath("pactl")) GTEST_SKIP() << "pulseaudio is missing (tools/setup.sh --test)";
    const Loss losses[] = {
        {"the server killed and started again",
         [](SoundServer& s) {
             s.Kill(SIGKILL);
             return true;
         },
         [](SoundServer& s) {
             std::this_thread::sleep_for(1s);  // the server's absence, as long as a restart takes
             return s.Start();
         }},
        {"the stream killed with its sink, which comes back",
         [](SoundServer& s) {
             s.Pactl("unload-module module-null-sink");
             return s.Pactl("list short sinks").empty();
         },
         [](SoundServer& s) {
             s.Pactl("load-module module-null-sink sink_name=vnull rate=44100");
             return !s.Pactl("list short sinks").empty();
         }},
    };
    testsupport::TempDir dir;
    const std::string song = ToneFile(dir, 30.0);
    for (const Loss& loss : losses) {
        SCOPED_TRACE(loss.what);
        Playing playing;
        ASSERT_NO_FATAL_FAILURE(StartPlaying(playing, song));
        SoundServer& server = playing.server;
        const HSTREAM t = playing.song;
        EXPECT_FALSE(OutputWaiting());

        const double before = Seconds(t);
        ASSERT_TRUE(loss.take(server)) << "the loss went unnoticed";
        // Standing still from the moment the loss is noticed, at the frame
        // heard last: what the server held unplayed is not counted as heard.
        ASSERT_TRUE(Within(5.0, [] { return OutputWaiting(); })) << "the loss went unnoticed";
        const double stood = Seconds(t);
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(Seconds(t), stood) << "the position runs on without a server";

        ASSERT_TRUE(loss.giveBack(server));
        EXPECT_TRUE(Within(4.0, [] { return !OutputWaiting(); })) << "no reconnection";
        EXPECT_TRUE(MovesOn(t, 0.5, 10.0)) << "no sound after the server came back";
        EXPECT_GE(Seconds(t), before) << "the song went back";
        EXPECT_EQ(BASS_ChannelIsActive(t), 1u);
    }
}

// A server that comes back slowly: after a crash it takes connections again
// but answers none for a while (started, and at once hung). The try that
// reached it gives up after its time and counts as failed; the output keeps
// waiting and trying, and the song goes on once the server answers.
TEST(SoundServerLost, AServerThatComesBackSlowlyIsWaitedFor) {
    if (!OnPath("pulseaudio")) GTEST_SKIP() << "pulseaudio is missing (tools/setup.sh --test)";
    testsupport::TempDir dir;
    const std::string song = ToneFile(dir, 30.0);
    Playing playing;
    ASSERT_NO_FATAL_FAILURE(StartPlaying(playing, song));
    SoundServer& server = playing.server;
    const HSTREAM t = playing.song;

    server.Kill(SIGKILL);
    ASSERT_TRUE(Within(5.0, [] { return OutputWaiting(); })) << "the loss went unnoticed";
    ASSERT_TRUE(server.Start());
    server.Hang(true);
    // Longer than a try is given (3 s) after the next try (within a second).
    const double stood = Seconds(t);
    std::this_thread::sleep_for(5500ms);
    EXPECT_TRUE(OutputWaiting()) << "a server that does not answer is taken as back";
    EXPECT_EQ(Seconds(t), stood) << "the position moved without a server";
    server.Hang(false);
    EXPECT_TRUE(Within(8.0, [] { return !OutputWaiting(); })) << "no reconnection once the server answers";
    EXPECT_TRUE(MovesOn(t, 0.5, 10.0)) << "no sound after the server answered";
    EXPECT_GE(Seconds(t), stood) << "the song went back";
}

// A server that stops answering while the song plays (stopped as a hung
// process is, its connection kept): nothing is heard, so the output says it
// waits, the position standing still; once the server goes on, so does the
// song, and the output waits no more. An output at rest, which the server
// is not asked to play, does not wait for it.
TEST(SoundServerStalled, TheOutputWaitsWhileTheServerStandsStill) {
    if (!OnPath("pulseaudio")) GTEST_SKIP() << "pulseaudio is missing (tools/setup.sh --test)";
    testsupport::TempDir dir;
    const std::string song = ToneFile(dir, 60.0);
    Playing playing;
    ASSERT_NO_FATAL_FAILURE(StartPlaying(playing, song));
    SoundServer& server = playing.server;
    const HSTREAM t = playing.song;
    EXPECT_FALSE(OutputWaiting());

    server.Hang(true);
    EXPECT_TRUE(Within(6.0, [] { return OutputWaiting(); })) << "a hung server taken as playing";
    const double stood = Seconds(t);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(Seconds(t), stood) << "the position moved while nothing was heard";
    server.Hang(false);
    EXPECT_TRUE(Within(6.0, [] { return !OutputWaiting(); })) << "still waiting once the server goes on";
    EXPECT_TRUE(MovesOn(t, 0.5, 10.0)) << "no sound once the server goes on";
    EXPECT_GE(Seconds(t), stood) << "the song went back";

    // Stopped, the output comes to rest (after three seconds) and stays
    // there longer than a stall takes to be seen.
    ASSERT_TRUE(BASS_ChannelStop(t));
    std::this_thread::sleep_for(6500ms);
    EXPECT_FALSE(OutputWaiting()) << "an output at rest taken as waiting";
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    EXPECT_TRUE(MovesOn(t, 0.5, 10.0)) << "no sound after the rest";
    EXPECT_FALSE(OutputWaiting());
}

// What else a desktop's server does to a playing stream is no loss: a new
// default sink (the stream follows it), the stream moved to another sink, and
// the sink suspended and resumed. The output never waits, and the song goes
// on from where it was, never back and never skipping on.
TEST(SoundServerEvents, ANewSinkAMoveAndASuspendLoseNothing) {
    if (!OnPath("pulseaudio") || !OnPath("pactl")) GTEST_SKIP() << "pulseaudio is missing (tools/setup.sh --test)";
    struct Event {
        const char* what;
        std::function<bool(SoundServer&)> happen;
        std::function<void(SoundServer&)> after;  // undoes it, if it lasts
    };
    // The n-th column of the first line of a short list of pactl's.
    const auto column = [](const std::string& list, int n) {
        std::string line = list.substr(0, list.find('\n'));
        for (int i = 0; i < n && line.find('\t') != std::string::npos; ++i) line = line.substr(line.find('\t') + 1);
        return line.substr(0, line.find('\t'));
    };
    // The output's stream at the server, and the sink it plays on.
    const auto ourStream = [column](SoundServer& s) { return column(s.Pactl("list short sink-inputs"), 0); };
    const auto ourSink = [column](SoundServer& s) { return column(s.Pactl("list short sink-inputs"), 1); };
    const auto sinkIndex = [column](SoundServer& s, const std::string& name) {
        std::istringstream sinks(s.Pactl("list short sinks"));
        for (std::string line; std::getline(sinks, line);)
            if (column(line, 1) == name) return column(line, 0);
        return std::string("none");
    };
    const Event events[] = {
        {"a new default sink",
         [&](SoundServer& s) {
             s.Pactl("load-module module-null-sink sink_name=second rate=48000");
             s.Pactl("set-default-sink second");
             return Within(5.0, [&] { return ourSink(s) == sinkIndex(s, "second"); });
         },
         [](SoundServer&) {}},
        {"the stream moved to another sink",
         [&](SoundServer& s) {
             s.Pactl("load-module module-null-sink sink_name=other rate=44100");
             s.Pactl("move-sink-input " + ourStream(s) + " other");
             return ourSink(s) == sinkIndex(s, "other");
         },
         [](SoundServer&) {}},
        {"the sink suspended for a second",
         [](SoundServer& s) {
             s.Pactl("suspend-sink vnull 1");
             std::this_thread::sleep_for(1s);  // as long as a suspend lasts here
             return true;
         },
         [](SoundServer& s) { s.Pactl("suspend-sink vnull 0"); }},
    };
    testsupport::TempDir dir;
    const std::string song = ToneFile(dir, 60.0);
    for (const Event& event : events) {
        SCOPED_TRACE(event.what);
        Playing playing;
        ASSERT_NO_FATAL_FAILURE(StartPlaying(playing, song));
        SoundServer& server = playing.server;
        const HSTREAM t = playing.song;
        const double before = Seconds(t);
        const auto began = std::chrono::steady_clock::now();
        ASSERT_TRUE(event.happen(server));
        event.after(server);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const double now = Seconds(t);
        EXPECT_GE(now, before) << "the song went back";
        EXPECT_LE(now, before + took + 0.05) << "the song skipped on";
        EXPECT_FALSE(OutputWaiting());
        EXPECT_TRUE(MovesOn(t, 0.5, 5.0)) << "no sound after";
        EXPECT_FALSE(OutputWaiting());
        EXPECT_EQ(BASS_ChannelIsActive(t), 1u);
    }
}

// A server that stays away: the output keeps trying, and a play made while
// it waits is heard once the server comes, however long that was.
TEST(SoundServerLost, APlayWhileTheServerIsAwayIsHeardWhenItComes) {
    if (!OnPath("pulseaudio")) GTEST_SKIP() << "pulseaudio is missing (tools/setup.sh --test)";
    testsupport::TempDir dir;
    const std::string song = ToneFile(dir, 30.0);
    SoundServer server;
    ASSERT_TRUE(server.Start()) << "the sound server did not start";
    OutputOn output(server);
    ASSERT_TRUE(output.opened) << "error " << BASS_ErrorGetCode();
    const HSTREAM source = BASS_StreamCreateFile(0, song.c_str(), 0, 0, BASS_STREAM_DECODE);
    const HSTREAM t = BASS_FX_TempoCreate(source, BASS_FX_FREESOURCE);
    server.Kill(SIGKILL);
    ASSERT_TRUE(Within(5.0, [] { return OutputWaiting(); })) << "the loss went unnoticed";
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    // Several tries fail while it is away (one a second).
    std::this_thread::sleep_for(4500ms);
    EXPECT_TRUE(OutputWaiting());
    EXPECT_EQ(Seconds(t), 0.0) << "the position moved without a server";
    ASSERT_TRUE(server.Start());
    EXPECT_TRUE(Within(4.0, [] { return !OutputWaiting(); })) << "no reconnection";
    EXPECT_TRUE(MovesOn(t, 0.5, 10.0)) << "the play made while waiting is not heard";
}

}  // namespace
}  // namespace velnoria::engine
