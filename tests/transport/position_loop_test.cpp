// The A-B loop: playback returns to A at the first poll whose rounded position
// is past B, at any tempo and pitch and in every format including modules;
// with the count-in, with B below A, and never with B at the end.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/testing.h"
#include "audio/modBass.h"
#include "practice/PracticeController.h"
#include "tests/support/analysis.h"
#include "tests/transport/position_fixture.h"

namespace velnoria::testing {
namespace {

constexpr int kSongSeconds = 6;

// The value the poll gives for the stream's position now: its seconds rounded
// to the nearest whole number, a half to the even neighbour.
std::int32_t PolledValue(DWORD chan) {
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(BASS_ChannelGetPosition(chan)));
    return static_cast<std::int32_t>(std::nearbyint(modBass::Bytes2Seconds32(chan, low)));
}

double PitchFactor(int semitones) { return std::pow(2.0, semitones / 12.0); }

struct LoopCase {
    const char* name;
    std::variant<ts::AudioFormat, ts::ModuleFormat> format;
    std::int32_t tempo;  // the tempo slider: percent change
    std::int32_t pitch;  // the pitch slider: semitones
    std::int32_t a;      // 0: A left unmarked
    std::int32_t b;
};
void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class LoopTest : public PositionTest, public ::testing::WithParamInterface<LoopCase> {
protected:
    std::string WriteSong(const LoopCase& c) {
        if (const auto* audio = std::get_if<ts::AudioFormat>(&c.format)) {
            return WriteSteps(std::string("song") + ts::Extension(*audio), kSongSeconds, *audio);
        }
        return WriteModuleSong("song", std::get<ts::ModuleFormat>(c.format), kSongSeconds);
    }
};

TEST_P(LoopTest, ReturnsToAAtTheFirstPollPastB) {
    const LoopCase& c = GetParam();
    frmTempo& f = F();
    f.sldTempo(0).SetValue(c.tempo);
    f.sldTempo(2).SetValue(c.pitch);
    LoadAndPlay(WriteSong(c));
    ASSERT_FLOAT_EQ(BASS_FX_TempoGetRateRatio(f.chan), (100.0f + c.tempo) / 100.0f);
    const double ratio = (100.0 + c.tempo) / 100.0;

    // Mark A and then B as the thumb reaches them.
    if (c.a != 0) {
        ASSERT_TRUE(IntervalsUntil([&] { return f.sldPosition.Value() == c.a; }));
        f.Command2_Click(0);
    }
    ASSERT_TRUE(IntervalsUntil([&] { return f.sldPosition.Value() == c.b; }));
    f.Command2_Click(1);
    ASSERT_EQ(f.ABPos[0], c.a);
    ASSERT_EQ(f.ABPos[1], c.b);

    // Marking B where the thumb stands does not loop at once: every poll up to
    // B follows the stream, and the first one past B returns to A.
    std::optional<double> loopedAt;
    for (int i = 0; i < 100 && !loopedAt; ++i) {
        Pull();
        const double seconds = StreamSeconds();
        const std::int32_t polled = PolledValue(f.chan);
        Tick();
        if (polled > c.b) {
            loopedAt = seconds;
        } else {
            ASSERT_EQ(f.sldPosition.Value(), polled) << "at " << seconds << " s";
            ASSERT_EQ(PlayCaption(), "再生中");
        }
    }
    ASSERT_TRUE(loopedAt.has_value()) << "never looped";
    // About half a second past B: the rounded value first exceeds B from
    // B + 0.5 on (exactly there when B + 1 is even), and the poll comes within
    // one step of that.
    EXPECT_GE(*loopedAt, c.b + 0.5);
    EXPECT_LT(*loopedAt, c.b + 0.5 + 0.1 * ratio + 0.02);

    // Back at A, playing at once (no count-in), with tempo and pitch as set.
    EXPECT_EQ(f.sldPosition.Value(), c.a);
    EXPECT_EQ(PlayCaption(), "再生中");
    EXPECT_FALSE(f.Timer1.Enabled());
    EXPECT_NEAR(StreamSeconds(), c.a, 1e-3);

    heard.clear();
    for (int i = 0; i < 6; ++i) Interval();
    EXPECT_NEAR(StreamSeconds(), c.a + 0.6 * ratio, 0.05) << "plays on from A at the tempo";
    EXPECT_EQ(f.sldPosition.Value(), static_cast<int>(std::nearbyint(StreamSeconds())));
    const ts::Samples tail = ts::FrameSlice(heard, 2, 2 * kIntervalFrames, 4 * kIntervalFrames);
    if (std::holds_alternative<ts::AudioFormat>(c.format)) {
        // What is heard comes from A's second of the song, transposed.
        const double hz = ts::DominantFrequency(tail, 2, kOutputRate, 100, 3000);
        EXPECT_NEAR(ts::Cents(hz, StepHz(c.a) * PitchFactor(c.pitch)), 0, 25) << hz << " Hz";
    } else {
        EXPECT_GT(ts::Rms(tail), 0.01) << "the module sounds after the loop";
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, LoopTest,
                         ::testing::Values(LoopCase{"Wav", ts::AudioFormat::Wav16, 0, 0, 0, 2},
                                           LoopCase{"AiffWithA", ts::AudioFormat::Aiff16, 0, 0, 1, 3},
                                           LoopCase{"FloatWavTransposed", ts::AudioFormat::WavFloat, 0, 5, 0, 1},
                                           LoopCase{"OggSlowerAndTransposed", ts::AudioFormat::OggVorbis, -30, 3, 1, 3},
                                           LoopCase{"Mp3SlowestAndLowest", ts::AudioFormat::Mp3Cbr, -60, -7, 2, 3},
                                           LoopCase{"Mp3VbrSlower", ts::AudioFormat::Mp3Vbr, -20, 0, 1, 2},
                                           LoopCase{"Xm", ts::ModuleFormat::Xm, 0, 0, 1, 2},
                                           LoopCase{"ModSlowerAndTransposed", ts::ModuleFormat::Mod, -40, 2, 0, 3},
                                           LoopCase{"S3mSlower", ts::ModuleFormat::S3m, -25, 0, 2, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PositionTest, LoopCountsInAgainWhenTheBoxIsTicked) {
    const std::string song = WriteSteps("song.wav", kSongSeconds);
    frmTempo& f = F();
    Load(song);
    ASSERT_TRUE(IntervalsUntil([&] { return PlayCaption() == "再生中"; }, 40));
    ASSERT_TRUE(IntervalsUntil([&] { return f.sldPosition.Value() == 1; }));
    f.Command2_Click(0);
    ASSERT_TRUE(IntervalsUntil([&] { return f.sldPosition.Value() == 2; }));
    f.Command2_Click(1);

    ASSERT_TRUE(IntervalsUntil([&] { return PlayCaption() == "カウント中"; }, 20));
    EXPECT_TRUE(f.Timer1.Enabled());
    EXPECT_FALSE(StreamActive());
    EXPECT_EQ(f.sldPosition.Value(), 1);
    EXPECT_NEAR(StreamSeconds(), 1.0, 1e-6);

    // The count-in is silent (once the stop has faded the sound out, within
    // milliseconds) and leaves thumb and stream at A; then the song plays
    // from A.
    heard.clear();
    for (int i = 0; i < 39; ++i) Interval();
    EXPECT_EQ(PlayCaption(), "カウント中");
    EXPECT_LT(ts::Peak(ts::FrameSlice(heard, 2, kOutputRate / 50, heard.size())), 1e-4f);
    EXPECT_EQ(f.sldPosition.Value(), 1);
    EXPECT_NEAR(StreamSeconds(), 1.0, 1e-6);
    Interval();
    EXPECT_EQ(PlayCaption(), "再生中");
    heard.clear();
    for (int i = 0; i < 3; ++i) Interval();
    EXPECT_NEAR(ts::Cents(ts::DominantFrequency(heard, 2, kOutputRate, 100, 3000), StepHz(1)), 0, 20);
}

TEST_F(PositionTest, WithBBelowAEveryPollPastBRestartsAtA) {
    LoadAndPlay(WriteSteps("song.wav", kSongSeconds));
    frmTempo& f = F();
    f.Play_Click();  // stopped, at 0
    f.sldPosition.SetValue(3);
    f.Command2_Click(0);
    f.sldPosition.SetValue(1);
    f.Command2_Click(1);
    ASSERT_EQ(f.ABPos[0], 3);
    ASSERT_EQ(f.ABPos[1], 1);
    f.Play_Click();

    // Up to 1.5 s the thumb follows (1.5 rounds to 2, past B): back to A, 3.
    ASSERT_TRUE(IntervalsUntil([&] { return f.sldPosition.Value() == 3; }, 30));
    EXPECT_NEAR(StreamSeconds(), 3.0, 1e-6);
    // From there every poll finds 3 past B and starts again at A.
    heard.clear();
    for (int i = 0; i < 10; ++i) {
        Interval();
        ASSERT_NEAR(StreamSeconds(), 3.0, 1e-6) << "step " << i;
        ASSERT_EQ(f.sldPosition.Value(), 3);
        ASSERT_EQ(PlayCaption(), "再生中");
    }
    EXPECT_NEAR(ts::Cents(ts::DominantFrequency(heard, 2, kOutputRate, 100, 3000), StepHz(3)), 0, 20);
}

TEST_F(PositionTest, WithBAtTheEndTheSongWrapsToItsStartNotToA) {
    LoadAndPlay(WriteSteps("song.wav", 3));
    frmTempo& f = F();
    ASSERT_EQ(f.ABPos[1], 3);
    ASSERT_TRUE(IntervalsUntil([&] { return f.sldPosition.Value() == 1; }));
    f.Command2_Click(0);  // A marked, B left at the end

    std::vector<std::int32_t> values;
    for (int i = 0; i < 40; ++i) {
        Interval();
        values.push_back(f.sldPosition.Value());
        ASSERT_EQ(PlayCaption(), "再生中") << "no stop, no count-in";
        ASSERT_FALSE(f.Timer1.Enabled());
    }
    // The thumb reached the end and came back to 0, below A.
    const auto end = std::find(values.begin(), values.end(), 3);
    ASSERT_NE(end, values.end());
    EXPECT_NE(std::find(end, values.end(), 0), values.end());
    EXPECT_EQ(f.ABPos[0], 1);
}

// Once the practice wing is in use (a practice option given at the start, or
// the panel opened), every loop ends at B to the frame, whole seconds too: the
// engine returns by itself, and nothing after B is ever heard.
struct WholeSecondCase {
    const char* name;
    std::int32_t tempo;
    bool byPanel;  // the panel opened, else --from and --to given
};
void PrintTo(const WholeSecondCase& c, std::ostream* os) { *os << c.name; }

class WholeSecondLoopTest : public PositionTest, public ::testing::WithParamInterface<WholeSecondCase> {};

TEST_P(WholeSecondLoopTest, EndsExactlyAtBOnEveryPass) {
    const WholeSecondCase& c = GetParam();
    frmTempo& f = F();
    constexpr std::int32_t kA = 1, kB = 3;
    practice::PracticeController& wing = FormAccess::Controller(f);
    if (!c.byPanel) {
        practice::PracticeStart start;
        start.from = kA;
        start.to = kB;
        wing.startWith(start);
    }
    f.sldTempo(0).SetValue(c.tempo);
    LoadAndPlay(WriteSteps("song.wav", kSongSeconds));
    if (c.byPanel) {
        // A and B marked with the buttons in whole seconds, as the thumb
        // reaches them, and then the panel opened.
        ASSERT_TRUE(IntervalsUntil([&] { return f.sldPosition.Value() == kA; }));
        f.Command2_Click(0);
        ASSERT_TRUE(IntervalsUntil([&] { return f.sldPosition.Value() == kB; }));
        f.Command2_Click(1);
        wing.setPanelOpen(true);
    } else {
        wing.startDone();
    }
    ASSERT_EQ(f.ABPos[0], kA);
    ASSERT_EQ(f.ABPos[1], kB);

    // Three passes or more: the position heard never goes past B, and no
    // stretch of B's own second is heard.
    const double ratio = (100.0 + c.tempo) / 100.0;
    const int intervals = static_cast<int>(std::ceil(3 * (kB - kA) / ratio * 10)) + 20;
    double latest = 0.0;
    int backToA = 0;
    double before = StreamSeconds();
    for (int i = 0; i < intervals; ++i) {
        heard.clear();
        Interval();
        const double now = StreamSeconds();
        latest = std::max(latest, now);
        if (now < before) ++backToA;
        before = now;
        const double hz = ts::DominantFrequency(heard, 2, kOutputRate, 100, 3000);
        ASSERT_GT(std::abs(ts::Cents(hz, StepHz(kB))), 50) << "B's second heard at " << now << " s";
        ASSERT_EQ(PlayCaption(), "再生中");
    }
    EXPECT_LT(latest, kB + 0.001) << "heard past B";
    EXPECT_GE(backToA, 2) << "the loop went back to A on every pass";
    EXPECT_EQ(f.ABPos[1], kB) << "the window's whole seconds stay";
}

INSTANTIATE_TEST_SUITE_P(Wing, WholeSecondLoopTest,
                         ::testing::Values(WholeSecondCase{"FromAndToAtNormalSpeed", 0, false},
                                           WholeSecondCase{"FromAndToSlower", -30, false},
                                           WholeSecondCase{"PanelAtNormalSpeed", 0, true},
                                           WholeSecondCase{"PanelSlowest", -60, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PositionTest, OnceThePanelHasBeenOpenedTheButtonsMarkThePlaceHeard) {
    frmTempo& f = F();
    FormAccess::Controller(f).setPanelOpen(true);
    FormAccess::Controller(f).setPanelOpen(false);
    LoadAndPlay(WriteSteps("song.wav", kSongSeconds));
    Intervals(13);
    const std::int64_t heardA = static_cast<std::int64_t>(BASS_ChannelGetPosition(f.chan) / 4);
    f.Command2_Click(0);
    Intervals(9);
    const std::int64_t heardB = static_cast<std::int64_t>(BASS_ChannelGetPosition(f.chan) / 4);
    f.Command2_Click(1);
    EXPECT_EQ(f.loop.a(), heardA);
    EXPECT_EQ(f.loop.b(), heardB);
    EXPECT_NE(heardA % kOutputRate, 0) << "a place between whole seconds";
    EXPECT_EQ(f.Command2(0).BackColor(), ui::kRed);
    EXPECT_EQ(f.Command2(1).BackColor(), ui::kRed);
    // The window's read-out stays in whole seconds.
    EXPECT_EQ(f.ABPos[0], static_cast<std::int32_t>(std::nearbyint(heardA / double(kOutputRate))));
}

}  // namespace
}  // namespace velnoria::testing
