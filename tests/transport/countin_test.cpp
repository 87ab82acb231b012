// The count-in: 40 ticks of Timer1 with the bar filling a step a second, then
// the song; unticking the box ends it at the next tick; a cancel keeps the bar.
// In the song's own tempo (the practice wing's choice, its beats known): the
// stream counts the bar before the song, the song comes in on the beat after
// it, and Timer1's bar follows.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/velnoria.h"
#include "practice/PracticeController.h"
#include "tests/audio/player_fixture.h"
#include "tests/support/analysis.h"

namespace velnoria::testing {
namespace {

class CountIn : public PlayerTest {
protected:
    // Loads a song with the box ticked: the count-in begins.
    void LoadCounting() {
        F().Check1.SetValue(1);
        Choose(WriteSteps("steps.wav", 4));
        ASSERT_EQ(F().fileLoaded, kTrue);
        ASSERT_TRUE(F().Timer1.Enabled());
        ASSERT_EQ(F().countTicks, 0);
    }
    void ExpectCounting() {
        EXPECT_TRUE(F().Timer1.Enabled());
        EXPECT_EQ(F().Play.Caption(), "カウント中");
        EXPECT_EQ(BASS_ChannelIsActive(F().chan), 0u);
    }
    void ExpectPlaying() {
        EXPECT_FALSE(F().Timer1.Enabled());
        EXPECT_EQ(F().Play.Caption(), "再生中");
        EXPECT_EQ(BASS_ChannelIsActive(F().chan), BASS_ACTIVE_PLAYING);
    }
};

// ---- The timeline ---------------------------------------------------------------------

struct TimelineRow {
    int firstTick, lastTick;
    float bar;
};
// Ticks 1-9 show 0, 10-19 show 1, 20-29 show 2, 30-39 the full bar; tick 40 plays.
constexpr TimelineRow kTimeline[] = {{1, 9, 0.0f}, {10, 19, 1.0f}, {20, 29, 2.0f}, {30, 39, 3.0f}};

TEST_F(CountIn, FillsTheBarAStepASecondAndPlaysAtTickForty) {
    LoadCounting();
    for (const TimelineRow& row : kTimeline) {
        for (int tick = row.firstTick; tick <= row.lastTick; ++tick) {
            Interval();
            SCOPED_TRACE("tick " + std::to_string(tick));
            EXPECT_EQ(F().countTicks, tick);
            EXPECT_EQ(F().ProgressBar1.Value(), row.bar);
            ExpectCounting();
        }
    }
    EXPECT_EQ(Loudness(heard), 0.0) << "3.9 s of silence so far";

    Interval();  // tick 40, at 4.0 s
    ExpectPlaying();
    EXPECT_EQ(F().ProgressBar1.Value(), 3.0f) << "the full bar stays while the song plays";
    EXPECT_EQ(F().countTicks, 40);
    EXPECT_EQ(Loudness(heard), 0.0);
    const std::vector<float> song = Listen(0.5);
    // Its first sample is the sine's 0.
    EXPECT_LE(ts::FirstNonSilentFrame(song, 2, 0.0f), 1u) << "the song begins right at the last tick";
    EXPECT_NEAR(Pitch(song), StepHz(0), 1.0) << "from its start";

    Intervals(20);
    EXPECT_EQ(F().ProgressBar1.Value(), 3.0f);
    ExpectPlaying();
}

TEST_F(CountIn, ANewCountInShowsTheOldBarUntilItsFirstTick) {
    LoadCounting();
    Intervals(40);
    ExpectPlaying();
    F().Play_Click();  // stop
    F().Play_Click();  // count in again
    ExpectCounting();
    EXPECT_EQ(F().countTicks, 0);
    EXPECT_EQ(F().ProgressBar1.Value(), 3.0f);
    Interval();
    EXPECT_EQ(F().ProgressBar1.Value(), 0.0f);
    Intervals(38);
    ExpectCounting();
    Interval();
    ExpectPlaying();
}

// ---- Unticking during a count-in ------------------------------------------------------------

struct UntickCase {
    const char* name;
    int ticksBefore;
    float bar;  // shown when the box is unticked, and kept
};
void PrintTo(const UntickCase& c, std::ostream* os) { *os << c.name; }

class Untick : public CountIn, public ::testing::WithParamInterface<UntickCase> {};

TEST_P(Untick, HidesTheBarAtOnceAndPlaysAtTheNextTick) {
    LoadCounting();
    Intervals(GetParam().ticksBefore);
    F().Check1.SetValue(0);  // the user unticks: Check1's Click

    EXPECT_FALSE(F().ProgressBar1.Visible());
    ExpectCounting();
    EXPECT_EQ(Loudness(Listen(0.05)), 0.0);

    Interval();
    ExpectPlaying();
    EXPECT_EQ(F().countTicks, GetParam().ticksBefore) << "an unticked box does not count";
    EXPECT_EQ(F().ProgressBar1.Value(), GetParam().bar);
    EXPECT_NEAR(Pitch(Listen(0.5)), StepHz(0), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Ticks, Untick,
                         ::testing::Values(UntickCase{"AtTick0", 0, 0.0f}, UntickCase{"AtTick5", 5, 0.0f},
                                           UntickCase{"AtTick15", 15, 1.0f}, UntickCase{"AtTick39", 39, 3.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// A bar whose maximum leaves no whole step beyond it (no number, endless, or
// past 32 bits) still ends the count-in when the box is unticked.
TEST_F(CountIn, UntickingEndsItWhateverTheBarsMaximum) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    for (const float max : {3e9f, kInf, -kInf, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(max);
        F().ProgressBar1.SetMax(3.0f);
        LoadCounting();
        Intervals(5);
        F().ProgressBar1.SetMax(max);
        F().Check1.SetValue(0);
        Interval();
        ExpectPlaying();
    }
}

TEST_F(CountIn, TheBoxShowsAndHidesTheBarWithoutTouchingPlayback) {
    F().Check1.SetValue(0);
    Choose(WriteSteps("steps.wav", 4));
    EXPECT_FALSE(F().ProgressBar1.Visible());
    ExpectPlaying();

    F().Check1.SetValue(1);  // ticked while playing
    EXPECT_TRUE(F().ProgressBar1.Visible());
    ExpectPlaying();
    EXPECT_GT(Loudness(Listen(0.3)), 0.1);

    F().Play_Click();
    F().Play_Click();  // the next start from stopped counts in
    ExpectCounting();
}

// ---- Cancelling ----------------------------------------------------------------------

TEST_F(CountIn, CancelKeepsTheBarAndTheNextCountInStartsFromZero) {
    LoadCounting();
    Intervals(25);
    F().Play_Click();

    EXPECT_FALSE(F().Timer1.Enabled());
    EXPECT_EQ(F().Play.Caption(), "停止中");
    EXPECT_EQ(F().ProgressBar1.Value(), 2.0f);
    EXPECT_EQ(F().countTicks, 25);
    Intervals(30);
    EXPECT_EQ(F().ProgressBar1.Value(), 2.0f) << "no tick while stopped";
    EXPECT_EQ(Loudness(heard), 0.0);

    EXPECT_EQ(PressSpace(), 0);
    ExpectCounting();
    EXPECT_EQ(F().countTicks, 0);
    Intervals(39);
    ExpectCounting();
    Interval();
    ExpectPlaying();
}

// ---- In the song's own tempo ---------------------------------------------------------------

// 120 BPM in 4/4 from the song's start: a bar every two seconds.
practice::SongMusic Beats120() {
    practice::SongMusic music;
    for (int i = 0; i < 16; ++i) {
        music.beats.times.push_back(0.5 * i);
        music.beats.beatInBar.push_back(i % 4 + 1);
    }
    music.beats.beatsPerBar = 4;
    music.beats.bpm = 120;
    return music;
}

class SongCountIn : public CountIn {
protected:
    // A song played and stopped at its start, its beats known, a bar's count
    // in its tempo chosen, the box ticked.
    void Ready() {
        F().Check1.SetValue(0);
        ChooseAndPlay(WriteSteps("steps.wav", 8));
        F().Play_Click();
        practice::PracticeController& wing = FormAccess::Controller(F());
        // The count in the song's tempo is the panel's: heard while it is open.
        wing.setPanelOpen(true);
        wing.musicFound(Beats120());
        wing.setCountIn(1);
        F().Check1.SetValue(1);
        heard.clear();
    }
    void ExpectSongCounting() {
        EXPECT_TRUE(F().Timer1.Enabled());
        EXPECT_EQ(F().Play.Caption(), "カウント中");
    }
};

struct SongCountCase {
    const char* name;
    int tempo;  // the slider
};
void PrintTo(const SongCountCase& c, std::ostream* os) { *os << c.name; }

class SongCountSpeed : public SongCountIn, public ::testing::WithParamInterface<SongCountCase> {};

TEST_P(SongCountSpeed, CountsABarAtTheSpeedHeardAndTheSongComesInOnTheBeat) {
    Ready();
    F().sldTempo(0).SetValue(GetParam().tempo);
    const double beat = 0.5 / (1.0 + GetParam().tempo / 100.0);
    const double lead = engine::CountIn::kLeadSeconds;
    F().Play_Click();
    ExpectSongCounting();
    // The bar fills in four steps across the count; then the song plays.
    const double count = lead + 4 * beat;
    const int intervals = static_cast<int>(std::ceil(count * 10 - 1e-9));
    for (int i = 1; i < intervals; ++i) {
        Interval();
        SCOPED_TRACE("interval " + std::to_string(i));
        ExpectSongCounting();
        EXPECT_EQ(F().ProgressBar1.Value(), std::floor(i * 0.1 / count * 4));
    }
    ASSERT_TRUE(IntervalsUntil([&] { return !F().Timer1.Enabled(); }, 2));
    ExpectPlaying();
    Interval();
    const auto songAt = static_cast<std::size_t>(std::llround(count * kOutputRate));
    ASSERT_GE(heard.size(), 2 * songAt + 2 * kOutputRate / 10);
    // Four ticks on the beats, the bar's first higher, then silence to the
    // song, which begins on the beat after them.
    const std::vector<std::size_t> ticks =
        ts::ClickOnsets(ts::FrameSlice(heard, 2, 0, songAt), 2, 0.02f, kOutputRate / 50);
    ASSERT_EQ(ticks.size(), 4u);
    for (std::size_t t = 0; t < ticks.size(); ++t)
        EXPECT_NEAR(static_cast<double>(ticks[t]), (lead + t * beat) * kOutputRate, kOutputRate / 1000.0)
            << "tick " << t;
    const std::vector<float> song(heard.begin() + static_cast<std::ptrdiff_t>(2 * songAt), heard.end());
    EXPECT_LE(ts::FirstNonSilentFrame(song, 2, 0.0f), 1u) << "the song begins on the beat";
    EXPECT_EQ(Loudness(std::vector<float>(heard.begin() + static_cast<std::ptrdiff_t>(2 * (songAt - 200)),
                                          heard.begin() + static_cast<std::ptrdiff_t>(2 * songAt))),
              0.0);
    EXPECT_NEAR(Pitch(song), StepHz(0), 1.0) << "from its start";
}

INSTANTIATE_TEST_SUITE_P(Speeds, SongCountSpeed,
                         ::testing::Values(SongCountCase{"AsRecorded", 0}, SongCountCase{"At70Percent", -30}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop ends the count with nothing more heard; an unticked box brings the
// song at the next tick; without the song's beats the four seconds count.
TEST_F(SongCountIn, AStopEndsItAnUntickedBoxBringsTheSongAndWithoutBeatsFourSecondsCount) {
    Ready();
    F().Play_Click();
    Intervals(5);
    F().Play_Click();
    EXPECT_EQ(F().Play.Caption(), "停止中");
    EXPECT_FALSE(F().Timer1.Enabled());
    EXPECT_EQ(BASS_ChannelIsActive(F().chan), 0u);
    heard.clear();
    Intervals(30);
    EXPECT_EQ(Loudness(heard), 0.0) << "nothing after the stop";

    F().Play_Click();
    Intervals(3);
    F().Check1.SetValue(0);
    Interval();
    ExpectPlaying();
    EXPECT_NEAR(Pitch(Listen(0.5)), StepHz(0), 1.0) << "the song from its start";

    F().Play_Click();
    FormAccess::Controller(F()).setCountIn(0);
    F().Check1.SetValue(1);
    F().Play_Click();
    ExpectCounting();  // the window's own: the stream waits
    Intervals(39);
    ExpectCounting();
    Interval();
    ExpectPlaying();
}

// The song's beats known only a moment after a load began the four seconds
// (the library answers after the load): the count goes over to the song's
// tempo within its first half second, and no later.
TEST_F(SongCountIn, BeatsComingJustAfterTheCountBeganTakeItOver) {
    practice::PracticeController& wing = FormAccess::Controller(F());
    wing.setPanelOpen(true);
    for (const int before : {2, 6}) {
        SCOPED_TRACE("beats after " + std::to_string(before) + " ticks");
        F().Check1.SetValue(1);
        Choose(WriteSteps("steps" + std::to_string(before) + ".wav", 8));
        ExpectCounting();
        Intervals(before);
        wing.musicFound(Beats120());
        wing.setCountIn(1);
        Interval();
        if (before < 5) {
            ExpectSongCounting();
            EXPECT_EQ(BASS_ChannelIsActive(F().chan), static_cast<DWORD>(BASS_ACTIVE_PLAYING)) << "the stream counts";
            ASSERT_TRUE(IntervalsUntil([&] { return !F().Timer1.Enabled(); }, 25));
        } else {
            ExpectCounting();
            ASSERT_TRUE(IntervalsUntil([&] { return !F().Timer1.Enabled(); }, 40));
            EXPECT_EQ(F().countTicks, 40) << "the four seconds to their end";
        }
        ExpectPlaying();
        F().Play_Click();
        wing.setCountIn(0);
    }
}

}  // namespace
}  // namespace velnoria::testing
