// Songs at another rate than the output's: the output at 48 kHz, songs at
// 22.05, 44.1, 48, 96, 192 and 384 kHz. Positions, the loop and a start after
// a count-in stay in the song's own frames; a tone keeps its pitch and comes
// out pure; what lies above the output's band is gone, not folded back into
// it; a song at the output rate at normal tempo and pitch is the file bit for
// bit.
#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "engine/velnoria.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/analysis.h"
#include "tests/support/signals.h"

namespace velnoria::enginetest {
namespace {

constexpr int kOut = 48000;

// "22k05", "44k1", "48k", "384k".
std::string RateName(int rate) {
    std::string name = std::to_string(rate / 1000) + "k";
    if (rate % 1000 == 0) return name;
    std::string part = std::to_string(1000 + rate % 1000).substr(1);
    return name + part.substr(0, part.find_last_not_of('0') + 1);
}

// The engine on the null output at 48 kHz, and songs written at any rate.
class RateTest : public EngineTest {
protected:
    void SetUp() override { ASSERT_TRUE(et::InitNullOutput(kOut)); }

    static std::vector<float> PullOut(double seconds) { return Pull(static_cast<std::size_t>(seconds * kOut + 0.5)); }
    HSTREAM OpenSong(const std::vector<float>& stereo, int rate) {
        const std::string path = dir_.File("song" + std::to_string(rate) + ".wav");
        ts::WriteFrames(path, ts::AudioFormat::WavFloat, rate, 2, stereo);
        return OpenTempo(path);
    }
    static QWORD Bytes(std::int64_t frame) { return static_cast<QWORD>(frame) * 4; }
    // Song frames in `outFrames` frames of the output, at normal speed.
    static double SongFrames(double outFrames, int rate) { return outFrames * rate / kOut; }
};

// ---- positions ----

class RatePositionTest : public RateTest, public ::testing::WithParamInterface<std::tuple<int, float>> {};

// After a seek and a play, the position heard runs on by the song's frames
// that the output frames pulled stand for: exactly at normal tempo (within
// one output frame's worth of the song), within the stretcher's few
// milliseconds slowed down.
TEST_P(RatePositionTest, FollowsTheSongsOwnFrames) {
    const auto [rate, tempo] = GetParam();
    const HSTREAM t = OpenSong(ts::MakeSine(440.0, 0.3, 3.0, rate, 2), rate);
    ASSERT_NE(t, 0u);
    const std::int64_t from = rate / 2 + 77;
    ASSERT_TRUE(BASS_ChannelSetPosition(t, Bytes(from)));
    EXPECT_EQ(PositionFrames(t), from);
    ASSERT_TRUE(BASS_FX_TempoSet(t, tempo, 0, 0));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const double speed = 1.0 + tempo / 100.0;
    // One output frame's worth of the song, and the stretcher's lag.
    const double tolerance = tempo == 0.0f ? std::ceil(static_cast<double>(rate) / kOut) : 0.006 * rate;
    std::size_t pulled = 0;
    for (int step = 0; step < 20; ++step) {
        const std::size_t n = 4800 + static_cast<std::size_t>(step) * 13;
        Pull(n);
        pulled += n;
        const double want = static_cast<double>(from) + SongFrames(static_cast<double>(pulled), rate) * speed;
        ASSERT_NEAR(static_cast<double>(PositionFrames(t)), want, tolerance) << "after " << pulled << " frames";
    }
    // A stop keeps the place heard; a play goes on from there.
    const std::int64_t at = PositionFrames(t);
    ASSERT_TRUE(BASS_ChannelStop(t));
    Pull(4800);
    EXPECT_EQ(PositionFrames(t), at);
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    Pull(9600);
    EXPECT_NEAR(static_cast<double>(PositionFrames(t)), static_cast<double>(at) + SongFrames(9600, rate) * speed,
                tolerance);
}

INSTANTIATE_TEST_SUITE_P(Engine, RatePositionTest,
                         ::testing::Combine(::testing::Values(22050, 44100, 48000, 96000, 384000),
                                            ::testing::Values(0.0f, -30.0f)),
                         [](const auto& info) {
                             return RateName(std::get<0>(info.param)) + (std::get<1>(info.param) == 0.0f ? "" : "Slow");
                         });

// ---- the loop, to the frame ----

class RateLoopTest : public RateTest, public ::testing::WithParamInterface<int> {};

// The frame of the song that output frame `j` stands for, playing from 0
// with the loop A..B wrapping: output frame j is the song's instant j / 48000.
std::int64_t LoopedFrameAt(std::uint64_t j, int rate, std::int64_t a, std::int64_t b) {
    const auto q = static_cast<std::int64_t>(j * static_cast<std::uint64_t>(rate) / kOut);
    return q < b ? q : a + (q - b) % (b - a);
}

// At normal tempo, the position after every output frame is the song's frame
// at that instant, the loop's returns included (B never reached, A from its
// first frame), and each return is counted with its first frame.
TEST_P(RateLoopTest, PositionAndReturnsKeepToTheFrame) {
    const int rate = GetParam();
    const HSTREAM t = OpenSong(ts::MakeSine(330.0, 0.3, 1.5, rate, 2), rate);
    ASSERT_NE(t, 0u);
    const std::int64_t a = rate / 4 + 7, b = rate * 3 / 4 + 123;
    ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(a), engine::SongFrame(b), true));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    // The first output frame of each return: where the song's instant first
    // reaches the next lap.
    std::vector<std::uint64_t> returnAt;
    for (int k = 0; k < 3; ++k) {
        const std::int64_t q = b + k * (b - a);
        returnAt.push_back((static_cast<std::uint64_t>(q) * kOut + static_cast<std::uint64_t>(rate) - 1) / rate);
    }
    // Around each return frame by frame, elsewhere in blocks of 97.
    std::uint64_t heard = 0;
    std::int64_t highest = 0;
    float frame[2];
    std::vector<float> block(97 * 2);
    while (heard < returnAt.back() + 200) {
        const bool near = std::any_of(returnAt.begin(), returnAt.end(),
                                      [&](std::uint64_t r) { return heard + 200 > r && heard < r + 3; });
        const std::size_t n = near ? 1 : 97;
        ASSERT_EQ(et::PullFrames(near ? frame : block.data(), n), n);
        heard += n;
        const std::int64_t pos = PositionFrames(t);
        highest = std::max(highest, pos);
        ASSERT_EQ(pos, LoopedFrameAt(heard - 1, rate, a, b) + 1) << "after " << heard << " frames";
        const auto returns = static_cast<std::uint64_t>(
            std::count_if(returnAt.begin(), returnAt.end(), [&](std::uint64_t r) { return r < heard; }));
        ASSERT_EQ(*engine::LoopReturns(t), returns) << "after " << heard << " frames";
    }
    // The last frame heard before each return is within one output frame of B.
    EXPECT_LE(highest, b);
    EXPECT_GT(static_cast<double>(highest), static_cast<double>(b) - static_cast<double>(rate) / kOut);
}

INSTANTIATE_TEST_SUITE_P(Engine, RateLoopTest, ::testing::Values(22050, 44100, 48000, 96000, 384000),
                         [](const auto& info) { return RateName(info.param); });

// ---- a start after a count-in ----

// A loop that does not wrap falls silent after B with the position running
// on; the window then goes back to A, counts in (four seconds of the stream
// stopped) and plays: a click a little after A is heard where it lies in the
// song, counted in output frames from the play, and the position runs from A.
TEST_P(RateLoopTest, AStartAfterACountInPlaysFromA) {
    const int rate = GetParam();
    const std::int64_t a = rate / 2 + 11, b = rate + 5, click = a + rate / 10;
    std::vector<float> song(static_cast<std::size_t>(rate) * 2 * 2, 0.0f);
    for (std::int64_t i = 0; i < 2 * rate; ++i) song[i * 2] = song[i * 2 + 1] = 0.05f;  // a quiet level all through
    song[click * 2] = song[click * 2 + 1] = 0.9f;
    const HSTREAM t = OpenSong(song, rate);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(a), engine::SongFrame(b), false));
    ASSERT_TRUE(BASS_ChannelSetPosition(t, Bytes(a)));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    // Past B: silence, and the position beyond it.
    PullOut(0.6);
    const std::vector<float> after = PullOut(0.2);
    EXPECT_LT(ts::Peak(after), 1e-6f);
    EXPECT_GT(PositionFrames(t), b);
    // The window's return to A with a count-in.
    ASSERT_TRUE(BASS_ChannelStop(t));
    ASSERT_TRUE(BASS_ChannelSetPosition(t, Bytes(a)));
    engine::WakeOutput(4.0);
    const std::vector<float> countIn = PullOut(4.0);
    EXPECT_LT(ts::Peak(ts::FrameSlice(countIn, 2, kOut / 10, 4 * kOut)), 1e-6f) << "heard while stopped";
    EXPECT_EQ(PositionFrames(t), a);
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::vector<float> out = PullOut(0.25);
    // The click's peak, where its instant falls in the output.
    std::size_t peak = 0;
    for (std::size_t i = 0; i < out.size() / 2; ++i)
        if (std::abs(out[i * 2]) > std::abs(out[peak * 2])) peak = i;
    const double want = static_cast<double>(click - a) * kOut / rate;
    EXPECT_NEAR(static_cast<double>(peak), want, 1.0);
    EXPECT_NEAR(static_cast<double>(PositionFrames(t)), static_cast<double>(a) + SongFrames(0.25 * kOut, rate),
                std::ceil(static_cast<double>(rate) / kOut));
}

// ---- pitch and purity ----

struct ToneCase {
    const char* name;
    int rate;
    double hz;
    float tempo, pitch;
};

class RateToneTest : public RateTest, public ::testing::WithParamInterface<ToneCase> {};

// A tone keeps its pitch at every rate: at normal tempo, slowed down, and
// transposed by the semitones asked for only.
TEST_P(RateToneTest, KeepsItsPitch) {
    const ToneCase& c = GetParam();
    const HSTREAM t = OpenSong(ts::MakeSine(c.hz, 0.4, 3.0, c.rate, 2), c.rate);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(BASS_FX_TempoSet(t, c.tempo, 0, c.pitch));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::vector<float> out = PullOut(1.5);
    const double want = c.hz * std::pow(2.0, c.pitch / 12.0);
    const double got = ts::DominantFrequency(ts::FrameSlice(out, 2, kOut / 2, kOut), 2, kOut);
    const bool plain = c.tempo == 0.0f && c.pitch == 0.0f;
    EXPECT_NEAR(ts::Cents(got, want), 0.0, plain ? 0.1 : 2.0) << got << " Hz";
    // Nothing but the tone: converted only, as pure as float samples carry
    // it (a converter of lower quality leaves -120 to -137 dB); stretched,
    // what the stretcher itself leaves.
    EXPECT_LT(ts::SpuriousDb(ts::FrameSlice(out, 2, kOut / 2, kOut), 2, kOut, got), plain ? -140.0 : -60.0);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, RateToneTest,
    ::testing::Values(ToneCase{"At22k05", 22050, 1000.0, 0, 0}, ToneCase{"At44k1", 44100, 1000.0, 0, 0},
                      ToneCase{"At96k", 96000, 1000.0, 0, 0}, ToneCase{"At384k", 384000, 1000.0, 0, 0},
                      ToneCase{"At22k05Slow", 22050, 440.0, -30, 0}, ToneCase{"At44k1Slow", 44100, 440.0, -30, 0},
                      ToneCase{"At96kSlow", 96000, 440.0, -30, 0}, ToneCase{"At384kSlow", 384000, 440.0, -30, 0},
                      ToneCase{"At22k05Up3", 22050, 440.0, 0, 3}, ToneCase{"At44k1SlowDown2", 44100, 440.0, -20, -2},
                      ToneCase{"At96kSlowUp3", 96000, 440.0, -30, 3}, ToneCase{"At384kSlowUp3", 384000, 440.0, -30, 3}),
    [](const auto& info) { return std::string(info.param.name); });

struct PurityCase {
    const char* name;
    int rate;
    float tempo, pitch;
    double belowDb;  // spurious components at least this far below the tone
};

class RatePurityTest : public RateTest, public ::testing::WithParamInterface<PurityCase> {};

// A 1 kHz tone in a high-rate song comes out as pure as the conversion
// allows at normal tempo; through the stretcher, as pure as the same tone in
// a 44.1 kHz song.
TEST_P(RatePurityTest, AToneComesOutPure) {
    const PurityCase& c = GetParam();
    auto spurious = [&](int rate) {
        const HSTREAM t = OpenSong(ts::MakeSine(1000.0, 0.5, 3.0, rate, 2), rate);
        EXPECT_NE(t, 0u);
        EXPECT_TRUE(BASS_FX_TempoSet(t, c.tempo, 0, c.pitch));
        EXPECT_TRUE(BASS_ChannelPlay(t, 0));
        const std::vector<float> out = PullOut(2.0);
        EXPECT_TRUE(BASS_StreamFree(t));
        return ts::SpuriousDb(ts::FrameSlice(out, 2, kOut / 2, kOut), 2, kOut, 1000.0 * std::pow(2.0, c.pitch / 12.0));
    };
    const double got = spurious(c.rate);
    EXPECT_LT(got, c.belowDb);
    if (c.tempo != 0.0f || c.pitch != 0.0f) {
        EXPECT_LT(got, spurious(44100) + 3.0) << "less pure than at 44.1 kHz";
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, RatePurityTest,
                         ::testing::Values(PurityCase{"At192k", 192000, 0, 0, -140.0},
                                           PurityCase{"At384k", 384000, 0, 0, -140.0},
                                           PurityCase{"At44k1", 44100, 0, 0, -140.0},
                                           PurityCase{"At192kSlowUp3", 192000, -30, 3, -35.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A tone above the output's band, in a song at `rate`.
using FoldCase = ToneCase;

class RateFoldTest : public RateTest, public ::testing::WithParamInterface<FoldCase> {};

// A tone above the output's band is taken away, not folded back into the
// audible band (30 kHz at 48 kHz would come back at 18 kHz).
TEST_P(RateFoldTest, WhatLiesAboveTheOutputsBandIsGone) {
    const FoldCase& c = GetParam();
    const HSTREAM t = OpenSong(ts::MakeSine(c.hz, 0.5, 2.0, c.rate, 2), c.rate);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(BASS_FX_TempoSet(t, c.tempo, 0, c.pitch));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::vector<float> out = PullOut(1.5);
    // 155 dB below the tone's RMS (a converter of lower quality leaves
    // -143 to -149 dB).
    EXPECT_LT(ts::Rms(ts::FrameSlice(out, 2, kOut / 4, kOut)), 0.5 / std::sqrt(2.0) * std::pow(10.0, -155.0 / 20.0));
}

INSTANTIATE_TEST_SUITE_P(Engine, RateFoldTest,
                         ::testing::Values(FoldCase{"At96k30kHz", 96000, 30000.0, 0, 0},
                                           FoldCase{"At96k30kHzSlowUp3", 96000, 30000.0, -30, 3},
                                           FoldCase{"At384k100kHz", 384000, 100000.0, 0, 0},
                                           FoldCase{"At192k40kHz", 192000, 40000.0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the bypass ----

// A song at the output rate at normal tempo and pitch is the file bit for
// bit; one at another rate is only converted (the stretcher left out).
TEST_F(RateTest, AtTheOutputRateTheBypassIsBitExact) {
    std::vector<float> song = ts::MakeToneSteps({220.0, 1234.5, 3001.0}, 0.6, 0.2, kOut, 2);
    for (std::size_t i = 0; i < song.size(); i += 2) song[i + 1] = -0.5f * song[i];  // the channels apart
    const HSTREAM t = OpenSong(song, kOut);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::vector<float> out = Pull(song.size() / 2);
    ASSERT_EQ(out.size(), song.size());
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], song[i]) << "sample " << i;
    EXPECT_EQ(*engine::TempoStretchSetting(t), engine::StretchSetting::Bypass);
    ASSERT_TRUE(BASS_StreamFree(t));

    const HSTREAM other = OpenSong(ts::MakeSine(1000.0, 0.5, 1.0, 44100, 2), 44100);
    ASSERT_NE(other, 0u);
    EXPECT_EQ(*engine::TempoStretchSetting(other), engine::StretchSetting::Bypass);
}

}  // namespace
}  // namespace velnoria::enginetest
