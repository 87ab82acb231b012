// The loop kept by the engine: on a position-coded song (each sample is its
// own frame number) nothing after B is ever heard, the song fades out just
// before B, and every pass from A to B lasts (B - A) / speed, at tempo 0 to
// the frame and at tempo -30 within a few milliseconds; without wrapping it
// falls silent after B.
#include <cmath>
#include <vector>

#include "engine/window_hints.h"
#include "tests/engine/engine_fixture.h"

namespace velnoria::enginetest {
namespace {

constexpr double kScale = 1.0 / (1 << 20);  // frame n is the sample n * 2^-20, exactly
constexpr std::int64_t kSongFrames = 4 * kRate;
constexpr std::int64_t kA = kRate;                // 1.0 s
constexpr std::int64_t kB = kRate * 5 / 2 + 123;  // 2.5 s and a bit

class EngineLoop : public EngineTest {
protected:
    HSTREAM OpenCoded() {
        std::vector<float> s(static_cast<std::size_t>(kSongFrames) * 2);
        for (std::int64_t i = 0; i < kSongFrames; ++i) s[i * 2] = s[i * 2 + 1] = static_cast<float>(i * kScale);
        const std::string path = dir_.File("coded.wav");
        ts::WriteFrames(path, ts::AudioFormat::WavFloat, kRate, 2, s);
        return OpenTempo(path);
    }
    static QWORD Bytes(std::int64_t frame) { return static_cast<QWORD>(frame) * 4; }

    // Output frames between the starts of successive passes, read off the
    // reported position in steps of `step` frames.
    static std::vector<std::int64_t> PassLengths(HSTREAM t, double seconds, std::size_t step) {
        std::vector<std::int64_t> starts;
        std::int64_t last = PositionFrames(t);
        std::vector<float> out(step * 2);
        const auto steps = static_cast<std::size_t>(seconds * kRate / step);
        for (std::size_t i = 0; i < steps; ++i) {
            et::PullFrames(out.data(), step);
            const std::int64_t now = PositionFrames(t);
            if (now < last) starts.push_back(static_cast<std::int64_t>(i * step));
            last = now;
        }
        std::vector<std::int64_t> lengths;
        for (std::size_t i = 1; i < starts.size(); ++i) lengths.push_back(starts[i] - starts[i - 1]);
        return lengths;
    }
};

TEST_F(EngineLoop, NothingAfterBIsHeardAndEachPassIsBMinusAFramesAtTempo0) {
    const HSTREAM t = OpenCoded();
    ASSERT_TRUE(engine::SetLoop(t, Bytes(kA), Bytes(kB), true));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::vector<float> out = PullSeconds(8.0);
    std::vector<std::size_t> wraps;
    float highest = 0;
    for (std::size_t i = 1; i < out.size() / 2; ++i) {
        highest = std::max(highest, out[i * 2]);
        // A pass ends on the one silent frame of its fade out; the next begins after it.
        if (out[i * 2] == 0.0f && out[(i - 1) * 2] > 0.0f) wraps.push_back(i + 1);
    }
    EXPECT_LT(highest, static_cast<float>(kB * kScale)) << "a frame at or after B was heard";
    ASSERT_GE(wraps.size(), 4u);
    for (std::size_t k = 1; k < wraps.size(); ++k) EXPECT_EQ(wraps[k] - wraps[k - 1], kB - kA) << "pass " << k;
    for (std::size_t w : wraps) {
        // Faded out to nothing at B, and the 5 ms before it below the song.
        const std::size_t end = w - 1;
        EXPECT_EQ(out[end * 2], 0.0f);
        const float full = static_cast<float>((kB - 1 - 110) * kScale);  // 2.5 ms before B, at full level
        EXPECT_LT(out[(end - 110) * 2], full * 0.6f);
        EXPECT_EQ(out[(end - 300) * 2], static_cast<float>((kB - 301) * kScale)) << "untouched 7 ms before B";
        // Fading in from A, and A's frames exact once it is over.
        EXPECT_LT(out[w * 2], static_cast<float>(kA * kScale) * 0.01f);
        EXPECT_EQ(out[(w + 400) * 2], static_cast<float>((kA + 400) * kScale));
    }
}

TEST_F(EngineLoop, EachPassLastsBMinusAOverTheSpeedAtTempoMinus30) {
    const HSTREAM t = OpenCoded();
    ASSERT_TRUE(BASS_FX_TempoSet(t, -30, 0, 0));
    ASSERT_TRUE(engine::SetLoop(t, Bytes(kA), Bytes(kB), true));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    ASSERT_TRUE(BASS_FX_TempoSet(t, -30, 0, 0));
    const std::vector<std::int64_t> lengths = PassLengths(t, 12.0, 64);
    ASSERT_GE(lengths.size(), 3u);
    const double want = static_cast<double>(kB - kA) / 0.7;
    for (std::size_t k = 0; k < lengths.size(); ++k) {
        EXPECT_NEAR(static_cast<double>(lengths[k]), want, kRate / 100.0) << "pass " << k;
    }
}

TEST_F(EngineLoop, WithoutWrappingItFallsSilentAfterBAndThePositionRunsOn) {
    const HSTREAM t = OpenCoded();
    ASSERT_TRUE(engine::SetLoop(t, Bytes(kA), Bytes(kB), false));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::vector<float> out = PullSeconds(3.5);
    for (std::size_t i = static_cast<std::size_t>(kB); i < out.size() / 2; ++i) {
        ASSERT_EQ(out[i * 2], 0.0f) << "heard after B at frame " << i;
    }
    EXPECT_GT(PositionFrames(t), kB);
}

TEST_F(EngineLoop, BMovedBeforeWhatIsDecodedIsStillNeverPassed) {
    const HSTREAM t = OpenCoded();
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    PullSeconds(0.5);
    // Decoded well ahead by now; B comes to 1.2 s, A to 0.4 s.
    const std::int64_t a = kRate * 2 / 5, b = kRate * 6 / 5;
    ASSERT_TRUE(engine::SetLoop(t, Bytes(a), Bytes(b), true));
    const std::vector<float> out = PullSeconds(4.0);
    for (std::size_t i = 0; i < out.size() / 2; ++i) {
        ASSERT_LT(out[i * 2], static_cast<float>(b * kScale)) << "heard past the new B at output frame " << i;
    }
    // A loop that ends at the song's end, or no loop: the song plays on past the old B.
    ASSERT_TRUE(engine::SetLoop(t, 0, Bytes(kSongFrames), true));
    float highest = 0;
    for (float x : PullSeconds(4.5)) highest = std::max(highest, x);
    EXPECT_GT(highest, static_cast<float>(3 * kRate * kScale));
    EXPECT_FALSE(engine::SetLoop(12345, 0, Bytes(kB), true));
}

}  // namespace
}  // namespace velnoria::enginetest
