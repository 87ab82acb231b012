// The render thread's side of a tempo stream: what is stretched ahead of the
// output, how a stop after a seek sounds, stepping between stretcher settings
// when the render work falls behind, and a source that fails while playing.
#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "engine/src/tempo_stream.h"
#include "engine/velnoria.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/analysis.h"
#include "tests/support/signals.h"

namespace velnoria::enginetest {
namespace {

using engine::StretchSetting;

StretchSetting SettingOf(HSTREAM t) {
    const engine::Result<StretchSetting> s = engine::TempoStretchSetting(t);
    EXPECT_TRUE(s);
    return s.value_or(StretchSetting::Bypass);
}

struct SeekStopCase {
    const char* name;
    float tempo;
    std::size_t between;  // frames rendered between the seek and the stop
};

class SeekThenStopTest : public EngineTest, public ::testing::WithParamInterface<SeekStopCase> {};

// The window stops at a place by seeking there and then stopping: nothing of
// that place may be heard, however the output's blocks fall between the two.
TEST_P(SeekThenStopTest, NothingOfThePlaceSoughtIsHeard) {
    const SeekStopCase& c = GetParam();
    // A second of silence, then a loud tone: anything heard after the seek
    // into the tone is from the new place.
    std::vector<float> s = ts::MakeSine(0, 0, 1.0, kRate, 2);
    const std::vector<float> tone = ts::MakeSine(440, 0.5, 2.0, kRate, 2);
    s.insert(s.end(), tone.begin(), tone.end());
    const std::string path = dir_.File("quiet_then_tone.wav");
    ts::WriteFrames(path, ts::AudioFormat::WavFloat, kRate, 2, s);
    const HSTREAM t = OpenTempo(path);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(BASS_FX_TempoSet(t, c.tempo, 0, 0));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    Pull(kRate / 2);
    const QWORD place = static_cast<QWORD>(1.5 * kRate) * 4;
    ASSERT_TRUE(BASS_ChannelSetPosition(t, place));
    std::vector<float> after = Pull(c.between);
    ASSERT_TRUE(BASS_ChannelStop(t));
    const std::vector<float> rest = Pull(kRate / 2);
    after.insert(after.end(), rest.begin(), rest.end());
    EXPECT_LT(ts::Peak(after), 1e-4f);
    // The stream stopped at the place sought, and plays it from there.
    EXPECT_EQ(BASS_ChannelGetPosition(t), place);
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    EXPECT_GT(ts::Rms(ts::FrameSlice(Pull(kRate / 4), 2, kRate / 8, kRate / 8)), 0.2);
}

INSTANTIATE_TEST_SUITE_P(Engine, SeekThenStopTest,
                         ::testing::Values(SeekStopCase{"bypass_at_once", 0, 0},
                                           SeekStopCase{"bypass_block_between", 0, 512},
                                           SeekStopCase{"stretched_at_once", -30, 0},
                                           SeekStopCase{"stretched_half_block_between", -30, 256},
                                           SeekStopCase{"stretched_block_between", -30, 512}),
                         [](const auto& info) { return std::string(info.param.name); });

// Clicks every quarter of a second for four seconds.
ts::ClickTrack QuarterSecondClicks() {
    ts::ClickTrack track;
    track.interval = 0.25;
    track.seconds = 4.0;
    track.firstClick = 0.02;
    return track;
}

// The clicks of `out` come every half a second, from the first one on.
void ExpectClicksEveryHalfSecond(const std::vector<float>& out) {
    const std::vector<std::size_t> onsets = ts::ClickOnsets(out, 2, 0.2f, 2000);
    ASSERT_GE(onsets.size(), 3u);
    for (std::size_t i = 1; i < onsets.size(); ++i)
        EXPECT_NEAR(static_cast<double>(onsets[i] - onsets[i - 1]) / kRate, 0.5, 0.005) << "gap " << i;
}

// The window starts a stream and then gives it its tempo and pitch; what was
// made ahead while it was stopped, at the old ones, is not what is heard.
TEST_F(EngineTest, TempoSetJustAfterPlayIsHeardFromTheFirstSound) {
    const HSTREAM t = OpenClicks(QuarterSecondClicks());
    ASSERT_NE(t, 0u);
    Pull(kRate / 2);  // stopped: the stream gets ready at tempo 0
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    ASSERT_TRUE(BASS_FX_TempoSet(t, -50, 0, -100));
    // The callback comes before the render thread has seen the change.
    et::StallRender(true);
    std::vector<float> out = Pull(512);
    et::StallRender(false);
    const std::vector<float> rest = PullSeconds(2.0);
    out.insert(out.end(), rest.begin(), rest.end());
    ExpectClicksEveryHalfSecond(out);
}

// As the window starts a stream: it says that tempo and pitch follow, plays,
// and sets them, here with a callback in between (a window thread held up).
// The start waits for both, so the clicks come at the new tempo from the first.
TEST_F(EngineTest, AStartToldToAwaitTempoAndPitchWaitsForThem) {
    const HSTREAM t = OpenClicks(QuarterSecondClicks());
    ASSERT_NE(t, 0u);
    Pull(kRate / 2);  // stopped: the stream gets ready at tempo 0
    ASSERT_TRUE(engine::AwaitTempoAndPitch(t));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    std::vector<float> out = Pull(512);
    ASSERT_TRUE(BASS_FX_TempoSet(t, -50, 0, -100));
    const std::vector<float> between = Pull(512);
    out.insert(out.end(), between.begin(), between.end());
    ASSERT_TRUE(BASS_FX_TempoSet(t, -100, 0, 0));
    const std::vector<float> rest = PullSeconds(2.0);
    out.insert(out.end(), rest.begin(), rest.end());
    ExpectClicksEveryHalfSecond(out);
    EXPECT_FALSE(engine::AwaitTempoAndPitch(0));
}

// When the window gives a stream its tempo and pitch around a start: while it
// is stopped, or (as the window does) just after the play it said would wait
// for them.
enum class TempoWhen { WhileStopped, AwaitedAfterPlay };

class StartTest : public EngineTest, public ::testing::WithParamInterface<TempoWhen> {
protected:
    // Clicks every quarter of a second, the first 5 ms into the song, opened
    // and left stopped long enough for the stream to get ready.
    HSTREAM OpenReady(float tempo, float pitch) {
        ts::ClickTrack track = QuarterSecondClicks();
        track.firstClick = 0.005;
        const HSTREAM t = OpenClicks(track);
        EXPECT_NE(t, 0u);
        EXPECT_TRUE(BASS_FX_TempoSet(t, tempo, 0, pitch));
        Pull(kRate / 2);
        return t;
    }
};

// A start plays the place from its first frame whenever tempo and pitch came:
// the click 5 ms into the song is heard as from a stream that had them all
// along, not skipped into or faded in.
TEST_P(StartTest, SoundsAsAStreamThatHadItsTempoAllAlong) {
    HSTREAM t = OpenReady(-30, 2);
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::vector<float> reference = PullSeconds(1.0);
    ASSERT_TRUE(BASS_StreamFree(t));

    t = OpenReady(0, 0);  // made ready at tempo 0
    const TempoWhen when = GetParam();
    if (when == TempoWhen::WhileStopped) {
        ASSERT_TRUE(BASS_FX_TempoSet(t, -30, 0, 2));
        Pull(kRate / 4);
    } else {
        ASSERT_TRUE(engine::AwaitTempoAndPitch(t));
    }
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    std::vector<float> out;
    if (when == TempoWhen::AwaitedAfterPlay) {
        // The callback takes what was made ahead before the window goes on.
        out = Pull(256);
        ASSERT_TRUE(BASS_FX_TempoSet(t, -30, 0, 2));
    }
    const std::vector<float> rest = PullSeconds(1.0);
    out.insert(out.end(), rest.begin(), rest.end());

    // Lined up on their first sound (a start may wait out a few blocks).
    const auto refStart = ts::FirstNonSilentFrame(reference, 2, 1e-3f);
    const auto outStart = ts::FirstNonSilentFrame(out, 2, 1e-3f);
    ASSERT_TRUE(refStart && outStart);
    EXPECT_LT(*outStart, 2048u + 256u);
    const std::size_t n = kRate / 2;
    const auto a = ts::FrameSlice(reference, 2, *refStart, n);
    const auto b = ts::FrameSlice(out, 2, *outStart, n);
    ASSERT_EQ(a.size(), b.size());
    float worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::abs(a[i] - b[i]) > worst) {
            worst = std::abs(a[i] - b[i]);
            at = i / 2;
        }
    }
    EXPECT_LT(worst, 1e-3f) << "differs from frame " << at << " of the first sound on";
}

std::string StartName(const ::testing::TestParamInfo<TempoWhen>& info) {
    static const char* const names[] = {"while_stopped", "awaited_after_play"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Engine, StartTest, ::testing::Values(TempoWhen::WhileStopped, TempoWhen::AwaitedAfterPlay),
                         StartName);

// A start that waited out its time for a tempo that never came is over: the
// next start does not wait again. And a stop and a play that come between
// two blocks are a start too, which waits for the tempo said to follow.
TEST_F(EngineTest, AStartWaitsOnceAndAStopAndPlayInOneBlockWaitsToo) {
    const HSTREAM t = OpenClicks(QuarterSecondClicks());
    ASSERT_NE(t, 0u);
    Pull(kRate / 2);
    ASSERT_TRUE(engine::AwaitTempoAndPitch(t));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::vector<float> waited = PullSeconds(0.5);
    const auto firstSound = ts::FirstNonSilentFrame(waited, 2, 1e-3f);
    ASSERT_TRUE(firstSound) << "the wait has a limit";
    EXPECT_GE(*firstSound, 2048u) << "nothing came, so it waited its time";
    ASSERT_TRUE(BASS_ChannelStop(t));
    ASSERT_TRUE(BASS_ChannelSetPosition(t, 0));
    Pull(kRate / 4);
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::vector<float> again = PullSeconds(0.5);
    const auto secondSound = ts::FirstNonSilentFrame(again, 2, 1e-3f);
    ASSERT_TRUE(secondSound);
    EXPECT_LT(*secondSound, 2048u) << "a later start waits no more (its first click is 20 ms in)";

    // Stop, wait and play at once, a block with the old tempo, then the new.
    ASSERT_TRUE(BASS_ChannelStop(t));
    ASSERT_TRUE(BASS_ChannelSetPosition(t, 0));
    ASSERT_TRUE(engine::AwaitTempoAndPitch(t));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    std::vector<float> out = Pull(512);
    ASSERT_TRUE(BASS_FX_TempoSet(t, -50, 0, 0));
    const std::vector<float> rest = PullSeconds(2.0);
    out.insert(out.end(), rest.begin(), rest.end());
    ExpectClicksEveryHalfSecond(out);
}

// A 20-second 330 Hz tone of 0.5 playing at `tempo` and `pitch`.
HSTREAM PlayTone(const ts::TempDir& dir, float tempo, float pitch) {
    const std::string path = dir.File("tone.wav");
    ts::WriteSine(path, ts::AudioFormat::WavFloat, 330.0, 0.5, 20.0, kRate, 2);
    const HSTREAM t = audio::OpenTrack(path);
    EXPECT_TRUE(BASS_FX_TempoSet(t, tempo, 0, pitch));
    EXPECT_TRUE(BASS_ChannelPlay(t, 0));
    return t;
}

// Renders in 256-frame steps, noting the position after each.
struct Listener {
    HSTREAM t;
    std::vector<float> out;
    std::vector<std::int64_t> positions;
    void Run(double seconds) {
        for (int i = 0; i < static_cast<int>(seconds * kRate / 256); ++i) Step(256);
    }
    void Step(std::size_t frames) {
        std::vector<float> block(frames * 2);
        ASSERT_EQ(et::PullFrames(block.data(), frames), frames);
        out.insert(out.end(), block.begin(), block.end());
        positions.push_back(static_cast<std::int64_t>(BASS_ChannelGetPosition(t) / 4));
    }
};

TEST_F(EngineTest, FallingBehindStepsDownWithoutAGapAndStepsBackUpOnceTheMarginReturns) {
    velnoria::engine::AdaptPolicy policy;
    policy.upWaitSeconds = 2.0;
    et::SetAdaptPolicy(policy);
    const HSTREAM t = PlayTone(dir_, -30, 0);
    ASSERT_NE(t, 0u);
    Listener l{t, {}, {}};
    l.Run(1.0);
    EXPECT_EQ(SettingOf(t), StretchSetting::Finer);
    // The render work stalls: the output lives on its lead, which shrinks
    // below the mark where the stream counts as behind, but not to nothing.
    et::StallRender(true);
    for (int i = 0; i < 32; ++i) l.Step(256);
    et::StallRender(false);
    l.Run(1.0);
    EXPECT_EQ(SettingOf(t), StretchSetting::FinerShort) << "one step down";
    l.Run(2.5);
    EXPECT_EQ(SettingOf(t), StretchSetting::Finer) << "back up after two healthy seconds";
    l.Run(0.5);

    // Never a gap, never a click: the tone goes on at its level throughout.
    for (std::size_t f = 0; f + 441 < l.out.size() / 2; f += 441)
        ASSERT_GT(ts::Rms(ts::FrameSlice(l.out, 2, f, 441)), 0.25) << "drop at frame " << f;
    const ts::Discontinuity worst = ts::WorstDiscontinuity(l.out, 2);
    EXPECT_LT(worst.Ratio(), 3.0) << "click at frame " << worst.frame;
    EXPECT_NEAR(ts::DominantFrequency(ts::FrameSlice(l.out, 2, l.out.size() / 2 - kRate / 2, kRate / 2), 2, kRate),
                330.0, 1.0);
    // The position moves on at the tempo, with no jump (a crossfade may skip
    // up to 256 frames of the new rendering, 179 of the source at this tempo,
    // to match the waveforms).
    for (std::size_t i = 1; i < l.positions.size(); ++i) {
        const std::int64_t step = l.positions[i] - l.positions[i - 1];
        ASSERT_GE(step, 179 - 40) << i;
        ASSERT_LE(step, 179 + 40 + 179) << i;
    }
}

class HighRateTest : public EngineTest, public ::testing::WithParamInterface<int> {};

// However high a song's rate, the lead the render thread keeps is the same in
// output time: a 96, 192 or 384 kHz song slowed and transposed starts at once,
// plays without a gap and keeps the finest setting when nothing holds the
// render work back.
TEST_P(HighRateTest, KeepsTheFinestSettingAndNeverRunsDry) {
    const int rate = GetParam();
    const std::string path = dir_.File("high.wav");
    ts::WriteSine(path, ts::AudioFormat::WavFloat, 330.0, 0.5, 6.0, rate, 2);
    const HSTREAM t = audio::OpenTrack(path);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(BASS_FX_TempoSet(t, -30, 0, 3));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    Listener l{t, {}, {}};
    l.Run(2.5);
    EXPECT_EQ(SettingOf(t), StretchSetting::Finer);
    const std::optional<std::size_t> first = ts::FirstNonSilentFrame(l.out, 2, 0.05f);
    ASSERT_TRUE(first) << "nothing was heard";
    EXPECT_LT(*first, 2048u) << "a fresh start waits only for its first frames";
    for (std::size_t f = *first + 512; f + 441 < l.out.size() / 2; f += 441)
        ASSERT_GT(ts::Rms(ts::FrameSlice(l.out, 2, f, 441)), 0.25) << "drop at frame " << f;
    EXPECT_NEAR(
        ts::Cents(ts::DominantFrequency(ts::FrameSlice(l.out, 2, l.out.size() / 2 - kRate / 2, kRate / 2), 2, kRate),
                  330.0 * std::pow(2.0, 3.0 / 12.0)),
        0.0, 10.0);
}

INSTANTIATE_TEST_SUITE_P(Engine, HighRateTest, ::testing::Values(96000, 192000, 384000),
                         [](const auto& info) { return std::to_string(info.param / 1000) + "kHz"; });

// Two renderings of a tone rarely meet in phase; crossfaded as they come they
// can cancel out for a moment. Each crossfade starts where they match.
TEST_F(EngineTest, CrossfadesKeepTheLevelOfATone) {
    const HSTREAM t = PlayTone(dir_, -30, 0);
    ASSERT_NE(t, 0u);
    Listener l{t, {}, {}};
    l.Run(1.0);
    const std::size_t from = l.out.size() / 2;
    // Tempo and pitch changes at places that fall differently on the tone's
    // cycle.
    const float changes[][2] = {{-20, 1}, {-40, 0}, {-40, -1}, {-25, 2}, {-30, 0}, {-35, -2}};
    for (const auto& c : changes) {
        l.Step(37);
        ASSERT_TRUE(BASS_FX_TempoSet(t, c[0], 0, c[1]));
        l.Run(0.3);
    }
    // The peak over each cycle stays near the tone's.
    const std::size_t cycle = kRate / 330 + 1;
    for (std::size_t f = from; f + cycle < l.out.size() / 2; f += cycle / 4)
        ASSERT_GT(ts::Peak(ts::FrameSlice(l.out, 2, f, cycle)), 0.5f * 0.7f) << "dip at frame " << f;
}

TEST_F(EngineTest, ARenderThreadThatStaysTooSlowRunsDryThenStepsDownAndFadesBackIn) {
    const HSTREAM t = PlayTone(dir_, -30, 3);
    ASSERT_NE(t, 0u);
    Listener l{t, {}, {}};
    l.Run(1.0);
    et::StallRender(true);
    l.Run(0.5);  // longer than the lead: the output runs dry
    const std::int64_t heldAt = l.positions.back();
    l.Step(256);
    EXPECT_EQ(l.positions.back(), heldAt) << "the position holds while nothing is heard";
    et::StallRender(false);
    l.Run(1.0);
    EXPECT_EQ(SettingOf(t), StretchSetting::FinerShort);
    EXPECT_GT(l.positions.back(), heldAt);
    // The sound stopped with a short fade rather than a cut, and comes back
    // fading in.
    const ts::Discontinuity worst = ts::WorstDiscontinuity(l.out, 2);
    EXPECT_LT(worst.Ratio(), 3.0) << "click at frame " << worst.frame;
}

class RunningDryTest : public EngineTest, public ::testing::WithParamInterface<std::size_t> {};

// However the output's blocks fall (one frame at a time, so that the segment
// runs out exactly at a block's end, or in larger blocks), a segment that runs
// out before more is made fades out over at least 64 frames, and what comes
// after the gap fades in.
TEST_P(RunningDryTest, FadesOutOverAtLeast64FramesAndBackIn) {
    const std::size_t block = GetParam();
    const HSTREAM t = PlayTone(dir_, -30, 3);
    ASSERT_NE(t, 0u);
    std::vector<float> out;
    const auto pull = [&](double seconds) {
        std::vector<float> b(block * 2);
        for (std::size_t done = 0; done < static_cast<std::size_t>(seconds * kRate); done += block) {
            ASSERT_EQ(et::PullFrames(b.data(), block), block);
            out.insert(out.end(), b.begin(), b.end());
        }
    };
    pull(1.0);
    et::StallRender(true);
    pull(0.5);  // longer than the lead: the output runs dry
    et::StallRender(false);
    pull(0.5);
    const std::size_t frames = out.size() / 2;
    const auto silent = [&](std::size_t f) { return out[f * 2] == 0.0f && out[f * 2 + 1] == 0.0f; };
    // The gap: the first run of 256 silent frames after the first second.
    std::size_t gap = kRate;
    while (gap + 256 < frames &&
           !std::all_of(out.begin() + gap * 2, out.begin() + (gap + 256) * 2, [](float x) { return x == 0.0f; }))
        ++gap;
    ASSERT_LT(gap + 256, frames) << "the output never ran dry";
    std::size_t back = gap;
    while (back < frames && silent(back)) ++back;
    ASSERT_LT(back + 64, frames) << "the sound never came back";
    // The tone is at 0.5: a fade of 64 frames or more leaves its last 16 frames
    // at a quarter of that at most, and so its first 16 frames back.
    EXPECT_LT(ts::Peak(ts::FrameSlice(out, 2, gap - 16, 16)), 0.5f * 0.26f) << "cut off at frame " << gap;
    EXPECT_LT(ts::Peak(ts::FrameSlice(out, 2, back, 16)), 0.5f * 0.26f) << "back at once at frame " << back;
    EXPECT_GT(ts::Peak(ts::FrameSlice(out, 2, gap - 200, 64)), 0.4f) << "the fade starts long before the end";
    const ts::Discontinuity worst = ts::WorstDiscontinuity(out, 2);
    EXPECT_LT(worst.Ratio(), 3.0) << "click at frame " << worst.frame;
}

INSTANTIATE_TEST_SUITE_P(Engine, RunningDryTest, ::testing::Values(1, 100, 512),
                         [](const auto& info) { return "blocks_of_" + std::to_string(info.param); });

// A source whose decoder throws after a while, as a damaged module can.
class FailingSource final : public engine::Source {
public:
    std::uint32_t rate() const override { return kRate; }
    std::int64_t length() const override { return 10 * kRate; }
    std::size_t read(float* out, std::size_t frames) override {
        if (at_ > 2 * kRate) throw std::runtime_error("damaged");
        for (std::size_t i = 0; i < frames * 2; ++i) out[i] = 0.25f;
        at_ += static_cast<std::int64_t>(frames);
        return frames;
    }
    bool seek(std::int64_t frame) override {
        at_ = frame;
        return true;
    }

private:
    std::int64_t at_ = 0;
};

TEST(TempoStreamTest, ASourceThatFailsWhilePlayingGoesSilentAndKeepsItsPosition) {
    std::unique_ptr<engine::Source> source = std::make_unique<FailingSource>();
    engine::TempoStream s(source, kRate);
    s.play();
    std::vector<float> mix(engine::TempoStream::kBlock * 2);
    std::uint64_t frame = 0;
    float lastPeak = 1;
    std::int64_t lastPosition = -1;
    for (int block = 0; block < 400; ++block) {
        while (s.feeder().feed() || s.renderer().renderAhead()) {
        }
        std::fill(mix.begin(), mix.end(), 0.0f);
        s.player().render(mix.data(), engine::TempoStream::kBlock, frame);
        frame += engine::TempoStream::kBlock;
        lastPeak = ts::Peak(mix);
        const std::int64_t p = s.position(static_cast<std::int64_t>(frame));
        if (block > 300) {
            if (lastPosition >= 0) {
                EXPECT_EQ(p, lastPosition);
            }
            lastPosition = p;
        }
    }
    EXPECT_EQ(lastPeak, 0.0f);
    // Everything decoded before the failure was heard.
    EXPECT_GT(lastPosition, 2 * kRate);
    EXPECT_LT(lastPosition, 3 * kRate);
}

}  // namespace
}  // namespace velnoria::enginetest
