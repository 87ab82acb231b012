// The click on the song's beats, on the null output: a tick lands on each
// beat as it is heard, at normal speed and slowed, higher on the accented
// beats; on every pass of a loop, a beat at A included; off, the stream is
// the song bit for bit. The count-in played by the stream: its ticks where
// they were asked for, the song in on the frame after it; a stop ends it, a
// cut brings the song at once, and a count that cannot be is refused. A
// note's tone: heard at its pitch whether the song plays or not, over the
// song, fading away, replaced by the next; one that cannot be is refused.
#include <algorithm>
#include <cmath>
#include <numbers>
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
        // Within a millisecond of where the beat is heard (the tick's first
        // frame may be below the threshold): slowed, the stretcher sounds an
        // attack some 6 ms for each unit of stretch before its frame's place
        // (TheTickLandsOnTheStretchedAttackHeard), and so does the tick; the beat
        // at the start ticks on the first frame.
        const double early = 0.006 * (1.0 / speed - 1.0) * kRate;
        const double want = std::max(0.0, 0.5 * static_cast<double>(i) / speed * kRate - early);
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

// Nothing ticks where the song is not heard: a beat in the loop's fade
// before B, at B or after it is not heard, whether the loop goes back to A
// (where A's own beat ticks) or falls silent at B with the position running
// on.
TEST_F(ClickTest, NoTickSoundsAtOrAfterTheLoopsEnd) {
    const std::int64_t a = kRate / 2, b = kRate * 5 / 4;  // 0.5 .. 1.25 s
    // At A, within the loop, in the 5 ms fade before B, at B (the next
    // bar's first, accented), after B.
    const std::vector<double> beats = {0.5, 0.9, 1.246, 1.25, 1.4};
    const std::vector<bool> accents = {true, false, false, true, false};
    struct Case {
        const char* name;
        bool wrap;
        std::vector<double> want;  // seconds of output from A's start where ticks are heard
    };
    const double pass = static_cast<double>(b - a) / kRate;
    const std::vector<Case> cases = {
        {"back to A", true, {0.0, 0.4, pass, pass + 0.4, 2 * pass, 2 * pass + 0.4}},
        {"silent at B", false, {0.0, 0.4}},
    };
    for (const Case& c : cases) {
        const HSTREAM t = OpenSilence(3.0);
        ASSERT_NE(t, 0u);
        ASSERT_TRUE(engine::SetClickBeats(t, beats, accents));
        ASSERT_TRUE(engine::SetClickVolume(t, 0.5f));
        ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(a), engine::SongFrame(b), c.wrap));
        ASSERT_TRUE(BASS_ChannelSetPosition(t, static_cast<QWORD>(a) * 4));
        ASSERT_TRUE(BASS_ChannelPlay(t, 0));
        const std::vector<float> out = PullSeconds(3 * pass - 0.01);
        ASSERT_TRUE(BASS_ChannelStop(t));
        PullSeconds(0.1);
        const std::vector<std::size_t> onsets = Onsets(out, 0.01f);
        ASSERT_EQ(onsets.size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < onsets.size(); ++i)
            EXPECT_NEAR(static_cast<double>(onsets[i]), c.want[i] * kRate, kRate / 1000.0) << c.name << ", tick " << i;
    }
}

// The count-in's silence is the count's own: a beat where the song waits
// ticks when the song comes in, not when the count begins; and the window's
// return from a loop that fell silent at B (back to A, a stop, a count)
// hears the count's ticks and then A's beat, nothing more.
TEST_F(ClickTest, TheCountsSilenceHasOnlyTheCountsTicks) {
    const HSTREAM t = OpenSilence(3.0);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(engine::SetClickBeats(t, {0.0, 0.5, 1.0, 1.5}, {true, false, true, false}));
    ASSERT_TRUE(engine::SetClickVolume(t, 0.5f));
    engine::CountIn count;
    count.seconds = 1.0;
    count.ticks = {0.0, 0.5};
    count.volume = 0.5f;
    const double lead = engine::CountIn::kLeadSeconds;
    const auto heard = [](const std::vector<float>& out) {
        std::vector<double> seconds;
        for (const std::size_t f : Onsets(out, 0.01f)) seconds.push_back(static_cast<double>(f) / kRate);
        return seconds;
    };
    const auto expectTicks = [](const std::vector<double>& got, const std::vector<double>& want, const char* what) {
        ASSERT_EQ(got.size(), want.size()) << what;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 0.001) << what << ", tick " << i;
    };
    // From the song's start, never played before.
    ASSERT_TRUE(engine::PlayAfterCount(t, count));
    expectTicks(heard(PullSeconds(lead + 1.7)), {lead, lead + 0.5, lead + 1.0, lead + 1.5}, "from the start");
    // A loop that falls silent at B (1.25 s); past it, the window goes back
    // to A, stops, and counts in again.
    const std::int64_t a = kRate / 2, b = kRate * 5 / 4;
    ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(a), engine::SongFrame(b), false));
    PullSeconds(0.6);  // to 1.3 s: past B
    ASSERT_TRUE(BASS_ChannelSetPosition(t, static_cast<QWORD>(a) * 4));
    ASSERT_TRUE(BASS_ChannelStop(t));
    ASSERT_TRUE(engine::PlayAfterCount(t, count));
    expectTicks(heard(PullSeconds(lead + 1.3)), {lead, lead + 0.5, lead + 1.0}, "the return from B");
}

// Off (the default, or a volume of 0 with beats given) leaves the song bit
// for bit; a seek into the beats ticks only what comes after it.
// The strongest frequency of the left channel over `frames` from `first`,
// to a tenth of a hertz (by the zero crossings' spacing: a tone with two
// weaker harmonics crosses zero twice a period).
double ToneHz(const std::vector<float>& stereo, std::size_t first, std::size_t frames) {
    std::vector<double> crossings;
    for (std::size_t i = first + 1; i < first + frames && 2 * i < stereo.size(); ++i) {
        const float a = stereo[2 * i - 2], b = stereo[2 * i];
        if (a < 0 && b >= 0) crossings.push_back(static_cast<double>(i - 1) + a / (a - b));
    }
    if (crossings.size() < 2) return 0.0;
    return (crossings.size() - 1) / ((crossings.back() - crossings.front()) / kRate);
}

double Peak(const std::vector<float>& stereo, std::size_t first, std::size_t frames) {
    double peak = 0;
    for (std::size_t i = first; i < first + frames && 2 * i < stereo.size(); ++i)
        peak = std::max(peak, static_cast<double>(std::abs(stereo[2 * i])));
    return peak;
}

// A note's tone on a stream that stands still: heard at once at its pitch
// and level (its peak at -6 dBFS at 1), fading away within 0.6 s; a second
// replaces it from its own attack; over a song that plays, it is added to
// the song's own frames.
TEST_F(ClickTest, ANotesToneSoundsAtItsPitchPlayingOrNot) {
    std::vector<float> song;
    const HSTREAM t = OpenTone(3.0, &song);
    ASSERT_NE(t, 0u);
    struct Case {
        double hz;
        float volume;
    };
    for (const Case& c : {Case{440.0, 1.0f}, Case{261.6256, 0.5f}, Case{98.0, 0.8f}, Case{1661.2, 0.3f}}) {
        SCOPED_TRACE(c.hz);
        ASSERT_TRUE(engine::PlayTone(t, c.hz, c.volume));
        const std::vector<float> out = Pull(kRate);
        EXPECT_NEAR(ToneHz(out, kRate / 100, kRate / 5), c.hz, c.hz * 0.002);
        EXPECT_NEAR(Peak(out, 0, kRate / 10), 0.5 * c.volume, 0.5 * c.volume * 0.25);
        EXPECT_LT(Peak(out, kRate * 6 / 10, kRate * 4 / 10), 1e-6) << "gone after 0.6 s";
        EXPECT_LT(Peak(out, 0, 10), 0.05 * c.volume) << "an attack, not a step";
    }
    // A second tone at once replaces the first.
    ASSERT_TRUE(engine::PlayTone(t, 440.0, 1.0f));
    Pull(kRate / 10);
    ASSERT_TRUE(engine::PlayTone(t, 880.0, 1.0f));
    const std::vector<float> second = Pull(kRate / 2);
    EXPECT_NEAR(ToneHz(second, kRate / 100, kRate / 5), 880.0, 2.0);
    Pull(kRate / 5);  // its end
    // Over the song as it plays: the song's frames with the tone added.
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::vector<float> plain = Pull(kRate / 2);
    ASSERT_EQ(plain.size(), kRate);
    for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(plain[i], song[i]) << "no tone: the song bit for bit";
    ASSERT_TRUE(engine::PlayTone(t, 300.0, 1.0f));
    const std::vector<float> over = Pull(kRate / 2);
    std::vector<float> tone(over.size());
    for (std::size_t i = 0; i < over.size(); ++i) tone[i] = over[i] - song[kRate + i];
    EXPECT_NEAR(ToneHz(tone, kRate / 100, kRate / 5), 300.0, 0.6);
    EXPECT_GT(Peak(tone, 0, kRate / 10), 0.3);
}

TEST_F(ClickTest, AToneThatCannotBeIsRefused) {
    const HSTREAM t = OpenSilence(1.0);
    ASSERT_NE(t, 0u);
    for (const auto& [hz, volume] : {std::pair{10.0, 0.5f}, std::pair{kRate / 2.0 + 1, 0.5f},
                                     std::pair{std::nan(""), 0.5f}, std::pair{440.0, -0.1f}, std::pair{440.0, 1.5f}}) {
        SCOPED_TRACE(hz);
        const engine::Status played = engine::PlayTone(t, hz, volume);
        ASSERT_FALSE(played);
        EXPECT_EQ(played.error().failure, engine::Failure::BadSetting);
    }
    EXPECT_EQ(engine::PlayTone(0xdead, 440.0, 0.5f).error().failure, engine::Failure::NotATempoStream);
    const std::vector<float> out = Pull(kRate / 2);
    EXPECT_EQ(Peak(out, 0, out.size() / 2), 0.0) << "nothing sounded";
}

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

// ---- The count-in before each return of a loop ----

namespace velnoria::enginetest {
namespace {

class ReturnCountTest : public ClickTest, public ::testing::WithParamInterface<SpeedCase> {
protected:
    void CountBeforeReturns(double end);
};

// A loop of one bar of four beats that falls silent at B, with a count of a
// bar before each return: the count's first tick comes one beat after the
// bar's last beat (as B is heard, B on the next bar's first beat; a little
// after it, B before that), at the speed heard, then A's first beat a beat
// after its last tick: one pulse from the first beat on. Meanwhile the
// position stands at A, and the return is counted as its count begins.
TEST_P(ReturnCountTest, TheCountBeforeAReturnKeepsThePulse) {
    for (const double end : {3.0, 2.8}) {
        SCOPED_TRACE("B at " + std::to_string(end) + " s");
        CountBeforeReturns(end);
    }
}

void ReturnCountTest::CountBeforeReturns(double end) {
    const SpeedCase& c = GetParam();
    const double speed = 1.0 + c.tempo / 100.0;
    const double beat = 0.5 / speed;  // seconds heard
    const HSTREAM t = OpenSilence(4.0);
    ASSERT_NE(t, 0u);
    std::vector<double> beats;
    std::vector<bool> accents;
    for (int i = 0; i < 8; ++i) {
        beats.push_back(0.5 * i);
        accents.push_back(i % 4 == 2);  // bars from 1 s
    }
    ASSERT_TRUE(engine::SetClickBeats(t, beats, accents));
    ASSERT_TRUE(engine::SetClickVolume(t, 0.5f));
    const std::int64_t a = kRate, b = std::llround(end * kRate);  // the bar from 1 s
    ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(a), engine::SongFrame(b), false));
    engine::CountIn count;
    count.seconds = 4 * beat;
    count.ticks = {0.0, beat, 2 * beat, 3 * beat};
    count.accents = {true};
    count.volume = 0.5f;
    ASSERT_TRUE(engine::SetReturnCount(t, count));
    ASSERT_TRUE(BASS_ChannelSetPosition(t, static_cast<QWORD>(a) * 4));
    ASSERT_TRUE(BASS_FX_TempoSet(t, c.tempo, 0, 0));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    ASSERT_TRUE(BASS_FX_TempoSet(t, c.tempo, 0, 0));
    // The bar, and into the count.
    std::vector<float> out = PullSeconds(5 * beat);
    EXPECT_EQ(*engine::LoopReturns(t), 1u) << "counted as its count begins";
    EXPECT_EQ(PositionFrames(t), a) << "the song waits at A";
    const std::vector<float> rest = PullSeconds(5.5 * beat);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(*engine::LoopReturns(t), 1u);
    EXPECT_GT(PositionFrames(t), a + kRate) << "the song goes on from A";

    const std::vector<std::size_t> onsets = Onsets(out, 0.01f);
    ASSERT_EQ(onsets.size(), 11u);
    // The song's beats come where their attacks would be heard (a little
    // early, slowed: TheTickLandsOnTheStretchedAttackHeard); the count's
    // ticks, and A's beat after it (where the song comes in), on the pulse.
    const double early = 0.006 * (1.0 / speed - 1.0);
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        const bool song = (i >= 1 && i <= 3) || i >= 9;
        const double want = static_cast<double>(i) * beat - (song ? early : 0.0);
        EXPECT_NEAR(static_cast<double>(onsets[i]) / kRate, want, 0.001) << "tick " << i;
        const bool accented = i % 4 == 0;
        EXPECT_NEAR(PitchAt(out, onsets[i]), accented ? 1600 : 1000, 150) << "tick " << i;
    }

    // A stop during the count ends it: nothing more is heard, and a play
    // goes on from A without it.
    PullSeconds(beat);  // to half a beat before the bar's end
    const std::vector<float> counting = PullSeconds(2 * beat);
    ASSERT_EQ(Onsets(counting, 0.01f).size(), 2u) << "the count's first two ticks";
    ASSERT_TRUE(BASS_ChannelStop(t));
    const std::vector<float> stopped = PullSeconds(4 * beat);
    for (std::size_t i = 0; i < stopped.size(); ++i) ASSERT_EQ(stopped[i], 0.0f) << "sample " << i;
    EXPECT_EQ(*engine::LoopReturns(t), 2u);
    // None: the loop falls silent at B as before.
    ASSERT_TRUE(engine::SetReturnCount(t, std::nullopt));
    ASSERT_TRUE(BASS_ChannelSetPosition(t, static_cast<QWORD>(b - kRate / 10) * 4));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    PullSeconds(0.5 / speed);
    EXPECT_GT(PositionFrames(t), b) << "silent past B, the position running on";
    EXPECT_EQ(*engine::LoopReturns(t), 2u);
    engine::CountIn bad;
    bad.seconds = 1.0;
    bad.ticks = {1.0};
    EXPECT_EQ(engine::SetReturnCount(t, bad).error().failure, engine::Failure::BadSetting);
    ASSERT_TRUE(BASS_StreamFree(t));
}

INSTANTIATE_TEST_SUITE_P(Engine, ReturnCountTest,
                         ::testing::Values(SpeedCase{"normal", 0.0f}, SpeedCase{"sixty_percent", -40.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velnoria::enginetest

// ---- The tick on the attack heard ----

namespace velnoria::enginetest {
namespace {

// Where the sound near each of `expected` (output frames) starts: the first
// frame within 100 ms of it whose level reaches a fifth of the peak there.
std::vector<std::size_t> AttackOnsets(const std::vector<float>& stereo, const std::vector<double>& expected) {
    std::vector<std::size_t> onsets;
    const auto frames = static_cast<std::ptrdiff_t>(stereo.size() / 2);
    const std::ptrdiff_t reach = kRate / 10;
    for (const double e : expected) {
        const auto at = static_cast<std::ptrdiff_t>(std::llround(e));
        const std::ptrdiff_t from = std::max<std::ptrdiff_t>(at - reach, 0), to = std::min(at + reach, frames);
        float peak = 0.0f;
        for (std::ptrdiff_t k = from; k < to; ++k) peak = std::max(peak, std::abs(stereo[2 * k]));
        std::ptrdiff_t onset = from;
        while (onset < to && std::abs(stereo[2 * onset]) < 0.2f * peak) ++onset;
        onsets.push_back(static_cast<std::size_t>(onset));
    }
    return onsets;
}

// A drum: a low thump and a bright rattle, struck at each of `frames` and
// dying away over some 60 ms.
std::vector<float> Drums(const std::vector<std::size_t>& frames, std::size_t length) {
    std::vector<float> out(2 * length, 0.0f);
    for (const std::size_t f : frames) {
        for (std::size_t k = 0; k < kRate / 10 && f + k < length; ++k) {
            const double t = static_cast<double>(k) / kRate;
            const double rattle =
                std::sin(2 * std::numbers::pi * 2900 * t + 0.3 * std::sin(2 * std::numbers::pi * 53 * t));
            const double v =
                0.8 * std::exp(-t / 0.02) * (0.6 * std::sin(2 * std::numbers::pi * 150 * t) + 0.4 * rattle);
            out[2 * (f + k)] = out[2 * (f + k) + 1] = static_cast<float>(v);
        }
    }
    return out;
}

class ClickAttackTest : public ClickTest, public ::testing::WithParamInterface<SpeedCase> {};

// Songs of sharp attacks at known frames (short bursts, and drums), and the
// click on those frames: at every speed the tick starts within 10 ms of the
// stretched attack as it is heard. (Slowed, the stretcher sounds an attack
// before the output frame its own frame is put at: by about 10 ms at 40 %.)
TEST_P(ClickAttackTest, TheTickLandsOnTheStretchedAttackHeard) {
    const SpeedCase& c = GetParam();
    const double speed = 1.0 + c.tempo / 100.0;
    ts::ClickTrack track;
    track.interval = 0.5;
    track.firstClick = 0.25;
    track.seconds = 3.0;
    track.sampleRate = kRate;
    const std::vector<std::size_t> frames = ts::ClickFrames(track);
    std::vector<double> beats, expected;
    for (const std::size_t f : frames) {
        beats.push_back(static_cast<double>(f) / kRate);
        if (beats.size() <= 5) expected.push_back(static_cast<double>(f) / speed);
    }
    const std::string drums = dir_.File("drums.wav");
    ts::WriteFrames(drums, ts::AudioFormat::WavFloat, kRate, 2,
                    Drums(frames, static_cast<std::size_t>(track.seconds * kRate)));
    const auto play = [&](HSTREAM t) {
        EXPECT_TRUE(BASS_FX_TempoSet(t, c.tempo, 0, 0));
        EXPECT_TRUE(BASS_ChannelPlay(t, 0));
        std::vector<float> out = PullSeconds(2.6 / speed);
        EXPECT_TRUE(BASS_ChannelStop(t));
        PullSeconds(0.1);
        return out;
    };
    // The click alone, on a silent song of the same length.
    const HSTREAM silent = OpenSilence(track.seconds);
    ASSERT_NE(silent, 0u);
    ASSERT_TRUE(engine::SetClickBeats(silent, beats, {}));
    ASSERT_TRUE(engine::SetClickVolume(silent, 1.0f));
    const std::vector<std::size_t> ticked = AttackOnsets(play(silent), expected);
    const std::pair<const char*, HSTREAM> songs[] = {{"bursts", OpenClicks(track)}, {"drums", OpenTempo(drums)}};
    for (const auto& [name, song] : songs) {
        ASSERT_NE(song, 0u) << name;
        const std::vector<std::size_t> heard = AttackOnsets(play(song), expected);
        for (std::size_t i = 0; i < heard.size(); ++i) {
            const double apart = (static_cast<double>(ticked[i]) - static_cast<double>(heard[i])) / kRate;
            EXPECT_NEAR(apart, 0.0, 0.010) << name << ", beat " << i << ": seconds from the attack heard to the tick";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, ClickAttackTest,
                         ::testing::Values(SpeedCase{"forty_percent", -60.0f}, SpeedCase{"sixty_percent", -40.0f},
                                           SpeedCase{"eighty_percent", -20.0f}, SpeedCase{"normal", 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velnoria::enginetest
