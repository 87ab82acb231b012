// The engine with its threads running (null output pulled by its own thread,
// feeder decoding ahead) while this thread keeps calling it, as the window
// does. Run under TSan and ASan by the test command.
#include <chrono>
#include <random>
#include <thread>

#include "tests/engine/engine_fixture.h"

namespace velnoria::enginetest {
namespace {

TEST(EngineThreads, ControlsWhilePlayingAreSafeAndPositionsStayInTheTrack) {
    ts::TempDir dir;
    const std::string wav = dir.File("a.wav"), ogg = dir.File("b.ogg");
    ts::WriteSine(wav, ts::AudioFormat::Wav16, 440, 0.5, 1.5, 44100, 2);
    ts::WriteSine(ogg, ts::AudioFormat::OggVorbis, 660, 0.5, 1.0, 48000, 1);
    ASSERT_TRUE(et::InitNullOutput(44100, et::NullMode::Threaded));
    std::mt19937 rng(42);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int rounds = 0;
    while (std::chrono::steady_clock::now() < until) {
        const std::string& path = (rounds++ % 2) ? wav : ogg;
        const HSTREAM t = audio::OpenTrack(path);
        ASSERT_NE(t, 0u);
        ASSERT_TRUE(BASS_FX_DSP_Set(t, 5, 0));
        const QWORD length = BASS_ChannelGetLength(t);
        for (int i = 0; i < 40; ++i) {
            switch (rng() % 6) {
                case 0: BASS_ChannelPlay(t, 0); break;
                case 1: BASS_ChannelStop(t); break;
                case 2: BASS_ChannelSetPosition(t, (rng() % (length / 4)) * 4); break;
                case 3: BASS_FX_TempoSet(t, -static_cast<float>(rng() % 61), 0, -100); break;
                case 4: BASS_FX_TempoSet(t, -100, 0, static_cast<float>(static_cast<int>(rng() % 15) - 7)); break;
                case 5: {
                    BASS_FX_DSPPEAKEQ p{static_cast<std::int32_t>(rng() % 3), 44100, 2.5f, 0, 1000,
                                        static_cast<float>(rng() % 13) - 6};
                    BASS_FX_DSP_SetParameters(t, 5, &p);
                    break;
                }
            }
            const QWORD pos = BASS_ChannelGetPosition(t);
            ASSERT_LT(pos, length);
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 3));
        }
        ASSERT_TRUE(BASS_StreamFree(t));
    }
    EXPECT_GT(et::FramesRendered(), 0u);
    EXPECT_TRUE(BASS_Free());
    EXPECT_EQ(et::LiveChannelCount(), 0);
}

}  // namespace
}  // namespace velnoria::enginetest

namespace velnoria::enginetest {
namespace {

// Polls `done` until it holds or `seconds` pass.
template <class F>
bool WaitFor(F done, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// With the worker threads asleep between pieces of work, every seek and
// change still wakes what it needs: the new place is heard every time.
TEST(EngineThreads, EverySeekWhilePlayingIsHeardFromItsPlace) {
    ts::TempDir dir;
    const std::string wav = dir.File("a.wav");
    ts::WriteSine(wav, ts::AudioFormat::Wav16, 440, 0.5, 8.0, 44100, 2);
    ASSERT_TRUE(et::InitNullOutput(44100, et::NullMode::Threaded));
    const HSTREAM t = audio::OpenTrack(wav);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(BASS_FX_TempoSet(t, -30, 0, 0));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const auto seconds = [t] { return static_cast<double>(BASS_ChannelGetPosition(t) / 4) / 44100; };
    ASSERT_TRUE(WaitFor([&] { return seconds() > 0.2; }, 10.0)) << "playing";
    std::mt19937 rng(7);
    for (int i = 0; i < 12; ++i) {
        // A change just before the seek leaves a crossfade to come, with
        // both of the stream's renderings in the callback's hands.
        ASSERT_TRUE(BASS_FX_TempoSet(t, -static_cast<float>(20 + rng() % 30), 0, static_cast<float>(rng() % 3)));
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 60));
        const double target = 1.0 + (rng() % 500) / 100.0;
        ASSERT_TRUE(BASS_ChannelSetPosition(t, static_cast<QWORD>(target * 44100) * 4));
        EXPECT_TRUE(WaitFor([&] { return seconds() > target + 0.05 && seconds() < target + 2; }, 10.0))
            << "seek " << i << " to " << target << " s: at " << seconds() << " s";
    }
    EXPECT_TRUE(BASS_Free());
}

}  // namespace
}  // namespace velnoria::enginetest
