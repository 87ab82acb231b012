// The output at the sound server's own rate: on a server that runs at 44.1,
// 48 or 96 kHz, the stream is made at that rate (the server resamples
// nothing), and a song at 44.1 kHz plays on it in its own frames.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "engine/bass.h"
#include "tests/support/audio_files.h"
#include "tests/support/sound_server.h"
#include "tests/support/temp_dir.h"

namespace velnoria::engine {
namespace {

namespace ts = velnoria::testsupport;

// True once `condition` holds, polled until `seconds` have passed.
bool Within(double seconds, const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

class OutputRateTest : public ::testing::TestWithParam<int> {
protected:
    void TearDown() override {
        BASS_Free();
        unsetenv("PULSE_SERVER");
        unsetenv("VELNORIA_OUTPUT");
    }
};

TEST_P(OutputRateTest, TheStreamRunsAtTheServersRate) {
    if (!ts::OnPath("pulseaudio") || !ts::OnPath("pactl"))
        GTEST_SKIP() << "pulseaudio is missing (tools/setup.sh --test)";
    const int rate = GetParam();
    ts::SoundServer server(rate);
    ASSERT_TRUE(server.Start()) << "the sound server did not start";
    setenv("VELNORIA_OUTPUT", "pulse", 1);
    setenv("PULSE_SERVER", server.Address().c_str(), 1);
    // The window asks for 44.1 kHz, as it always does.
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr)) << "error " << BASS_ErrorGetCode();

    ts::TempDir dir;
    const std::string song = dir.File("tone.wav");
    ts::WriteSine(song, ts::AudioFormat::Wav16, 440, 0.5, 30.0, 44100, 2);
    const HSTREAM source = BASS_StreamCreateFile(0, song.c_str(), 0, 0, BASS_STREAM_DECODE);
    const HSTREAM t = BASS_FX_TempoCreate(source, BASS_FX_FREESOURCE);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    ASSERT_TRUE(Within(10.0, [&] { return BASS_ChannelBytes2Seconds(t, BASS_ChannelGetPosition(t)) > 0.3; }))
        << "the song does not play";

    // The stream at the server, as the server tells it.
    const std::string format = "float32le 2ch " + std::to_string(rate) + "Hz";
    std::string inputs;
    EXPECT_TRUE(Within(5.0, [&] {
        inputs = server.Pactl("list sink-inputs");
        return inputs.find(format) != std::string::npos;
    })) << inputs;
    // The song keeps its own rate and frames.
    DWORD freq = 0;
    ASSERT_TRUE(BASS_ChannelGetAttributes(t, &freq, nullptr, nullptr));
    EXPECT_EQ(freq, 44100u);
    EXPECT_EQ(BASS_ChannelGetLength(t), 30u * 44100u * 4u);
}

INSTANTIATE_TEST_SUITE_P(Engine, OutputRateTest, ::testing::Values(44100, 48000, 96000),
                         [](const auto& info) { return std::to_string(info.param) + "Hz"; });

}  // namespace
}  // namespace velnoria::engine
