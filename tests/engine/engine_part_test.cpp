// The part of the song heard, on the null output: tones at known places in
// the stereo picture and known frequencies, played through a tempo stream
// with a part set. What the setting keeps stays at its level and on its
// side, the rest falls away, at normal tempo and slowed; keeping everything
// gives the song back at the very frames it was (the filter's latency made up
// for), so positions and the loop stay exact; off is the file bit for bit; a
// change while playing crossfades in with no click, soon.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "engine/velnoria.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/part_tones.h"
#include "tests/support/analysis.h"

namespace velnoria::enginetest {
namespace {

using parttones::Db;
using parttones::Mix;
using parttones::Tone;

const std::vector<Tone> kParts = parttones::FourParts(0.2);

double Level(ts::Samples sound, double hz, int channel) { return parttones::Level(sound, hz, channel, kRate); }

engine::PartSetting Part(const std::string& text) {
    const engine::Result<engine::PartSetting> parsed = engine::ParsePartSetting(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : engine::PartSetting{};
}

class PartTest : public EngineTest {
protected:
    HSTREAM OpenSong(const std::vector<float>& stereo) {
        const std::string path = dir_.File("song.wav");
        ts::WriteFrames(path, ts::AudioFormat::WavFloat, kRate, 2, stereo);
        return OpenTempo(path);
    }
};

struct KeepCase {
    const char* name;
    const char* setting;
    float tempo;
    bool kept[4];  // each tone of kParts: kept, or taken away
};
void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

class PartKeepTest : public PartTest, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(PartKeepTest, WhatTheSettingKeepsIsHeardOnItsSideAndTheRestIsGone) {
    const KeepCase& c = GetParam();
    const std::vector<float> song = Mix(kParts, 4.0, kRate);
    const HSTREAM t = OpenSong(song);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(engine::SetPart(t, Part(c.setting)));
    ASSERT_TRUE(BASS_FX_TempoSet(t, c.tempo, 0, 0));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    PullSeconds(1.0);
    const std::vector<float> out = PullSeconds(1.5);
    parttones::ExpectKept(song, out, kParts, c.kept, kRate);
}

INSTANTIATE_TEST_SUITE_P(Engine, PartKeepTest,
                         ::testing::Values(KeepCase{"voice_away", "voice-away", 0, {true, false, true, true}},
                                           KeepCase{"voice_away_slowed", "voice-away", -30, {true, false, true, true}},
                                           KeepCase{"left_slowed", "pan=-1..-0.5", -30, {true, false, false, false}},
                                           KeepCase{"band", "band=200..1500", 0, {true, true, false, false}},
                                           KeepCase{"centre_slowed", "centre", -30, {false, true, false, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Keeping everything runs the filter all the same: the song comes back at
// the frames it was, from a seek, and the position is the song's frame.
TEST_F(PartTest, KeepingEverythingGivesTheSongBackAtItsOwnFrames) {
    const std::vector<float> song = Mix({{440, 0.3, 0.1}, {1234.5, 0.05, 0.3}, {61, 0.2, 0.2}}, 3.0, kRate);
    const HSTREAM t = OpenSong(song);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(engine::SetPart(t, Part("pan=-1..1")));
    const std::int64_t from = kRate / 2 + 77;
    ASSERT_TRUE(BASS_ChannelSetPosition(t, static_cast<QWORD>(from) * 4));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::size_t frames = kRate;
    const std::vector<float> out = Pull(frames);
    EXPECT_EQ(PositionFrames(t), from + static_cast<std::int64_t>(frames));
    // Past the filter's start (it has nothing before the seek to go on).
    double error = 0, signal = 0;
    for (std::size_t i = 2 * 4096; i < out.size(); ++i) {
        const double want = song[2 * static_cast<std::size_t>(from) + i];
        error += (out[i] - want) * (out[i] - want);
        signal += want * want;
    }
    EXPECT_LT(10 * std::log10(error / signal), -60.0) << "not the song's own frames";
}

// The loop to the frame with a part on: A..B wraps, the position never leaves
// it, and every return is counted.
TEST_F(PartTest, TheLoopKeepsToTheFrame) {
    const HSTREAM t = OpenSong(Mix(kParts, 3.0, kRate));
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(engine::SetPart(t, Part("voice-away")));
    const std::int64_t a = 11025, b = 33075;
    ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(a), engine::SongFrame(b), true));
    ASSERT_TRUE(BASS_ChannelSetPosition(t, static_cast<QWORD>(a) * 4));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    std::uint64_t pulled = 0;
    for (int step = 0; step < 40; ++step) {
        const std::size_t n = 2205 + static_cast<std::size_t>(step) * 7;
        Pull(n);
        pulled += n;
        // The frame after the last one heard.
        const std::int64_t want = a + static_cast<std::int64_t>(pulled - 1) % (b - a) + 1;
        ASSERT_EQ(PositionFrames(t), want) << "after " << pulled << " frames";
    }
    EXPECT_EQ(*engine::LoopReturns(t), pulled / static_cast<std::uint64_t>(b - a));
}

// Set and then taken off again before the song plays: the file bit for bit.
TEST_F(PartTest, OffIsTheSongBitForBit) {
    std::vector<float> song = Mix(kParts, 1.0, kRate);
    const HSTREAM t = OpenSong(song);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(engine::SetPart(t, Part("centre")));
    ASSERT_TRUE(engine::SetPart(t, engine::PartSetting{}));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::vector<float> out = Pull(song.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], song[i]) << "sample " << i;
}

// A change while playing: heard within a tenth of a second, crossfaded in
// with no step that the tones themselves do not make.
TEST_F(PartTest, AChangeWhilePlayingIsHeardSoonWithNoClick) {
    const HSTREAM t = OpenSong(Mix(kParts, 4.0, kRate));
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(BASS_FX_TempoSet(t, -30, 0, 0));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    std::vector<float> out = PullSeconds(0.5);
    ASSERT_TRUE(engine::SetPart(t, Part("voice-away")));
    const std::vector<float> after = PullSeconds(0.6);
    out.insert(out.end(), after.begin(), after.end());
    const ts::Discontinuity worst = ts::WorstDiscontinuity(out, 2);
    EXPECT_LT(worst.Ratio(), 3.0) << "a click at frame " << worst.frame;
    // From 0.1 s after the change on, the voice is gone and the rest stays.
    const ts::Samples late = ts::FrameSlice(after, 2, kRate / 10, after.size() / 2 - kRate / 10);
    const ts::Samples before = ts::FrameSlice(out, 2, 0, kRate / 2);
    EXPECT_LT(Db(Level(late, 1000, 0) / Level(before, 1000, 0)), -30.0) << "the voice is still there";
    EXPECT_NEAR(Db(Level(late, 300, 0) / Level(before, 300, 0)), 0.0, 1.0);
    EXPECT_NEAR(Db(Level(late, 2500, 1) / Level(before, 2500, 1)), 0.0, 1.0);
}

}  // namespace
}  // namespace velnoria::enginetest
