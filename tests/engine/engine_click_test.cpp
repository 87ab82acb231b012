// The click on the song's beats, on the null output: a tick lands on each
// beat as it is heard, at normal speed and slowed, higher on the accented
// beats; on every pass of a loop, a beat at A included; off, the stream is
// the song bit for bit.
#include <cmath>
#include <string>
#include <vector>

#include "engine/velnoria.h"
#include "tests/engine/engine_fixture.h"

namespace velnoria::enginetest {
namespace {

// Output frames where a tick starts: the signal rising above `threshold`
// after at least 20 ms below it.
std::vector<std::size_t> Onsets(const std::vector<float>& stereo, float threshold = 0.02f) {
    std::vector<std::size_t> onsets;
    const std::size_t quiet = kRate / 50;
    std::size_t below = quiet;
    for (std::size_t i = 0; i < stereo.size() / 2; ++i) {
        if (std::abs(stereo[2 * i]) > threshold) {
            if (below >= quiet) onsets.push_back(i);
            below = 0;
        } else {
            ++below;
        }
    }
    return onsets;
}

// The tick's pitch from its zero crossings over 10 ms after `onset`.
double PitchAt(const std::vector<float>& stereo, std::size_t onset) {
    int crossings = 0;
    const std::size_t span = kRate / 100;
    for (std::size_t i = onset + 1; i < onset + span && 2 * i < stereo.size(); ++i)
        if ((stereo[2 * i - 2] < 0) != (stereo[2 * i] < 0)) ++crossings;
    return crossings / 2.0 / 0.01;
}

class ClickTest : public EngineTest {
protected:
    HSTREAM OpenSilence(double seconds) {
        const std::string path = dir_.File("silence.wav");
        ts::WriteFrames(path, ts::AudioFormat::Wav16, kRate, 2,
                        std::vector<float>(2 * static_cast<std::size_t>(seconds * kRate), 0.0f));
        return OpenTempo(path);
    }
};

struct SpeedCase {
    const char* name;
    float tempo;  // percent change
};
void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }

class ClickSpeedTest : public ClickTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(ClickSpeedTest, EachBeatTicksWhereItIsHeardAndTheBarsFirstHigher) {
    const SpeedCase& c = GetParam();
    const double speed = 1.0 + c.tempo / 100.0;
    const HSTREAM t = OpenSilence(6.0);
    ASSERT_NE(t, 0u);
    // In no order; a beat at the very start, and one that cannot be.
    const std::vector<double> beats = {1.0, 0.0, 0.5, 1.5, 2.0, -1.0};
    const std::vector<bool> accents = {false, true, false, false, true, true};
    ASSERT_TRUE(engine::SetClickBeats(t, beats, accents));
    ASSERT_TRUE(engine::SetClickVolume(t, 1.0f));
    ASSERT_TRUE(BASS_FX_TempoSet(t, c.tempo, 0, 0));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::vector<float> out = PullSeconds(2.3 / speed);
    const std::vector<std::size_t> onsets = Onsets(out);
    ASSERT_EQ(onsets.size(), 5u);
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        const double want = 0.5 * static_cast<double>(i) / speed * kRate;
        // Within a millisecond of where the beat is heard (the tick's first
        // frame may be below the threshold).
        EXPECT_NEAR(static_cast<double>(onsets[i]), want, kRate / 1000.0) << "beat " << i;
        const bool accented = i == 0 || i == 4;
        EXPECT_NEAR(PitchAt(out, onsets[i]), accented ? 1600 : 1000, 150) << "beat " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, ClickSpeedTest,
                         ::testing::Values(SpeedCase{"normal", 0.0f}, SpeedCase{"sixty_percent", -40.0f},
                                           SpeedCase{"slowed_a_little", -7.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each pass of the loop ticks its beats again, a beat at A on every return.
TEST_F(ClickTest, EveryPassOfTheLoopTicksItsBeats) {
    const HSTREAM t = OpenSilence(4.0);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(engine::SetClickBeats(t, {0.5, 1.0, 1.5, 2.0}, {}));
    ASSERT_TRUE(engine::SetClickVolume(t, 0.5f));
    const std::int64_t a = kRate / 2, b = kRate * 5 / 4;  // 0.5 .. 1.25 s
    ASSERT_TRUE(engine::SetLoop(t, static_cast<QWORD>(a) * 4, static_cast<QWORD>(b) * 4, true));
    ASSERT_TRUE(BASS_ChannelSetPosition(t, static_cast<QWORD>(a) * 4));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::vector<float> out = Pull(static_cast<std::size_t>(3 * (b - a)));
    const std::vector<std::size_t> onsets = Onsets(out, 0.01f);
    ASSERT_EQ(onsets.size(), 6u);
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        const double want = static_cast<double>(i / 2) * static_cast<double>(b - a) + (i % 2) * 0.5 * kRate;
        EXPECT_NEAR(static_cast<double>(onsets[i]), want, kRate / 1000.0) << "tick " << i;
    }
}

// Off (the default, or a volume of 0 with beats given) leaves the song bit
// for bit; a seek into the beats ticks only what comes after it.
TEST_F(ClickTest, OffIsTheSongBitForBitAndASeekTicksOnlyWhatFollows) {
    std::vector<float> song(2 * 2 * kRate);
    for (std::size_t i = 0; i < song.size() / 2; ++i)
        song[2 * i] = song[2 * i + 1] = 0.25f * std::sin(2 * 3.14159265 * 220 * static_cast<double>(i) / kRate);
    const std::string path = dir_.File("tone.wav");
    ts::WriteFrames(path, ts::AudioFormat::WavFloat, kRate, 2, song);
    const HSTREAM t = OpenTempo(path);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(engine::SetClickBeats(t, {0.25, 0.5, 0.75}, {true}));
    ASSERT_TRUE(engine::SetClickVolume(t, 1.0f));
    ASSERT_TRUE(engine::SetClickVolume(t, 0.0f));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::vector<float> off = Pull(kRate);
    ASSERT_EQ(off.size(), 2u * kRate);
    for (std::size_t i = 0; i < off.size(); ++i) ASSERT_EQ(off[i], song[i]) << "sample " << i;
    ASSERT_TRUE(BASS_ChannelStop(t));
    Pull(kRate / 10);  // its fade out

    const HSTREAM s = OpenSilence(3.0);
    ASSERT_NE(s, 0u);
    ASSERT_TRUE(engine::SetClickBeats(s, {0.25, 0.5, 0.75}, {}));
    ASSERT_TRUE(engine::SetClickVolume(s, 1.0f));
    ASSERT_TRUE(BASS_ChannelSetPosition(s, static_cast<QWORD>(kRate * 6 / 10) * 4));
    ASSERT_TRUE(BASS_ChannelPlay(s, 0));
    const std::vector<float> out = Pull(kRate / 2);
    const std::vector<std::size_t> onsets = Onsets(out);
    ASSERT_EQ(onsets.size(), 1u) << "only the beat after the place sought";
    EXPECT_NEAR(static_cast<double>(onsets[0]), 0.15 * kRate, kRate / 1000.0);
}

}  // namespace
}  // namespace velnoria::enginetest
