// The click on the song's beats, on the null output: a tick lands on each
// beat as it is heard, at normal speed and slowed, higher on the accented
// beats; on every pass of a loop, a beat at A included; off, the stream is
// the song bit for bit. The count-in played by the stream: its ticks where
// they were asked for, the song in on the frame after it; a stop ends it, a
// cut brings the song at once, and a count that cannot be is refused.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/velnoria.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/analysis.h"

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

// The largest step from one frame to the next in frames [first, first + count).
double LargestStep(const std::vector<float>& stereo, std::size_t first, std::size_t count) {
    return ts::LargestJump(ts::FrameSlice(stereo, 2, first, count), 2).size;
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
    // A tone that is loud from its first frame, so that its start can be
    // found to the frame.
    HSTREAM OpenTone(double seconds, std::vector<float>* song = nullptr) {
        std::vector<float> frames(2 * static_cast<std::size_t>(seconds * kRate));
        for (std::size_t i = 0; i < frames.size() / 2; ++i)
            frames[2 * i] = frames[2 * i + 1] =
                0.25f * static_cast<float>(std::cos(2 * 3.14159265 * 220 * static_cast<double>(i) / kRate));
        const std::string path = dir_.File("count-tone.wav");
        ts::WriteFrames(path, ts::AudioFormat::WavFloat, kRate, 2, frames);
        if (song != nullptr) *song = frames;
        return OpenTempo(path);
    }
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
    ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(a), engine::SongFrame(b), true));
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

// The count-in's ticks land where they were asked for, the bar's first
// higher, and the song comes in on the frame the count ends on: at normal
// speed the song's own frames from there, bit for bit.
TEST_P(ClickSpeedTest, TheCountInTicksAndTheSongComesInOnItsFrame) {
    const SpeedCase& c = GetParam();
    std::vector<float> song;
    const HSTREAM t = OpenTone(4.0, &song);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(BASS_FX_TempoSet(t, c.tempo, 0, 0));
    engine::CountIn count;
    count.seconds = 2.0;
    count.ticks = {1.5, 0.0, 0.5, 1.0};  // in no order
    count.accents = {false, true};
    count.volume = 1.0f;
    ASSERT_TRUE(engine::PlayAfterCount(t, count));
    EXPECT_EQ(BASS_ChannelIsActive(t), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
    const double lead = engine::CountIn::kLeadSeconds;
    EXPECT_NEAR(engine::CountInLeft(t).value(), lead + 2.0, 1e-9) << "not begun: all of it";
    const std::vector<float> out = PullSeconds(1.0);
    EXPECT_NEAR(engine::CountInLeft(t).value(), lead + 1.0, 0.001);
    EXPECT_EQ(BASS_ChannelGetPosition(t), 0u) << "the song waits at its place";
    std::vector<float> rest = PullSeconds(2.2);
    std::vector<float> all = out;
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(engine::CountInLeft(t).value(), 0.0);

    const auto songAt = static_cast<std::size_t>(std::llround((lead + 2.0) * kRate));
    const std::vector<std::size_t> onsets = Onsets(std::vector<float>(all.begin(), all.begin() + 2 * songAt));
    ASSERT_EQ(onsets.size(), 4u);
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(onsets[i]), (lead + 0.5 * static_cast<double>(i)) * kRate, kRate / 1000.0) << i;
        EXPECT_NEAR(PitchAt(all, onsets[i]), i == 0 ? 1600 : 1000, 150) << "tick " << i;  // 0.0 s: accented
    }
    // Silence before the first tick and from the last tick's end to the
    // song, which is loud at once.
    for (std::size_t i = 0; i < static_cast<std::size_t>(lead * kRate) - 1; ++i)
        ASSERT_EQ(all[2 * i], 0.0f) << "frame " << i;
    for (std::size_t i = static_cast<std::size_t>((lead + 1.6) * kRate); i < songAt; ++i)
        ASSERT_EQ(all[2 * i], 0.0f) << "frame " << i;
    if (c.tempo == 0.0f) {
        for (std::size_t i = 0; i < kRate; ++i) ASSERT_EQ(all[2 * (songAt + i)], song[2 * i]) << "song frame " << i;
    } else {
        EXPECT_GT(LargestStep(all, songAt, 64), 0.001) << "the song is heard from the count's end";
    }
}

// A stop ends the count (nothing more is heard), and the next plain play has
// none; a count cut short brings the song at once, without its later ticks.
TEST_F(ClickTest, AStopEndsTheCountAndACutBringsTheSongAtOnce) {
    const HSTREAM t = OpenTone(4.0);
    ASSERT_NE(t, 0u);
    engine::CountIn count;
    count.seconds = 2.0;
    count.ticks = {0.0, 1.0};
    count.volume = 1.0f;
    ASSERT_TRUE(engine::PlayAfterCount(t, count));
    PullSeconds(0.5);
    ASSERT_TRUE(BASS_ChannelStop(t));
    EXPECT_EQ(engine::CountInLeft(t).value(), 0.0);
    const std::vector<float> stopped = PullSeconds(2.5);
    for (std::size_t i = 0; i < stopped.size(); ++i) ASSERT_EQ(stopped[i], 0.0f) << "sample " << i;

    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    EXPECT_EQ(engine::CountInLeft(t).value(), 0.0);
    const std::vector<float> plain = PullSeconds(0.1);
    EXPECT_GT(LargestStep(plain, 0, kRate / 20), 0.001) << "a plain play: the song at once";
    ASSERT_TRUE(BASS_ChannelStop(t));
    PullSeconds(0.1);

    ASSERT_TRUE(engine::PlayAfterCount(t, count));
    const std::vector<float> first = PullSeconds(0.5);
    ASSERT_EQ(Onsets(first).size(), 1u);
    ASSERT_TRUE(engine::EndCountIn(t));
    const std::vector<float> after = PullSeconds(1.0);
    EXPECT_EQ(engine::CountInLeft(t).value(), 0.0);
    // The song within two blocks and the start's minimum, no tick at 1 s.
    const auto heard = ts::FirstNonSilentFrame(after, 2, 0.01f);
    ASSERT_TRUE(heard.has_value());
    EXPECT_LT(*heard, 2048u);
    EXPECT_LT(PitchAt(after, static_cast<std::size_t>(0.5 * kRate)), 500) << "the tone, not a tick";
}

// A count that cannot be is refused, and nothing plays.
TEST_F(ClickTest, ACountThatCannotBeIsRefused) {
    const HSTREAM t = OpenSilence(2.0);
    ASSERT_NE(t, 0u);
    struct Bad {
        const char* what;
        double seconds;
        std::vector<double> ticks;
    };
    const std::vector<Bad> cases = {
        {"longer than two minutes", 121.0, {0.0}},
        {"negative", -1.0, {}},
        {"not a number", std::nan(""), {}},
        {"a tick at its end", 1.0, {0.0, 1.0}},
        {"a tick before it", 1.0, {-0.1}},
        {"a tick not a number", 1.0, {std::nan("")}},
        {"too many ticks", 4.0, std::vector<double>(33, 0.1)},
    };
    for (const Bad& b : cases) {
        engine::CountIn count;
        count.seconds = b.seconds;
        count.ticks = b.ticks;
        const engine::Status s = engine::PlayAfterCount(t, count);
        ASSERT_FALSE(s) << b.what;
        EXPECT_EQ(s.error().failure, engine::Failure::BadSetting) << b.what;
        EXPECT_EQ(BASS_ChannelIsActive(t), static_cast<DWORD>(BASS_ACTIVE_STOPPED)) << b.what;
    }
    EXPECT_EQ(engine::PlayAfterCount(12345, engine::CountIn{}).error().failure, engine::Failure::NotATempoStream);
}

}  // namespace
}  // namespace velnoria::enginetest
