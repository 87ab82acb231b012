// The loop kept by the engine: on a position-coded song (each sample is its
// own frame number) nothing after B is ever heard, the song fades out just
// before B, and every pass from A to B lasts (B - A) / speed, at tempo 0 to
// the frame and at tempo -30 within a few milliseconds; without wrapping it
// falls silent after B.
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "engine/velnoria.h"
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
    ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(kA), engine::SongFrame(kB), true));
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
    ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(kA), engine::SongFrame(kB), true));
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
    ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(kA), engine::SongFrame(kB), false));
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
    ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(a), engine::SongFrame(b), true));
    const std::vector<float> out = PullSeconds(4.0);
    for (std::size_t i = 0; i < out.size() / 2; ++i) {
        ASSERT_LT(out[i * 2], static_cast<float>(b * kScale)) << "heard past the new B at output frame " << i;
    }
    // A loop that ends at the song's end, or no loop: the song plays on past the old B.
    ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(0), engine::SongFrame(kSongFrames), true));
    float highest = 0;
    for (float x : PullSeconds(4.5)) highest = std::max(highest, x);
    EXPECT_GT(highest, static_cast<float>(3 * kRate * kScale));
    EXPECT_FALSE(engine::SetLoop(12345, engine::SongFrame(0), engine::SongFrame(kB), true));
}

}  // namespace
}  // namespace velnoria::enginetest

// ---- The loop's returns, as the engine counts them (engine::LoopReturns) ----

namespace velnoria::enginetest {
namespace {

// Each return is counted once the first frame after it has been played (on
// the null output: pulled), never before, and nothing else counts.
TEST_F(EngineLoop, EachReturnIsCountedWhenItsFirstFrameIsHeard) {
    const HSTREAM t = OpenCoded();
    ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(kA), engine::SongFrame(kB), true));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    EXPECT_EQ(*engine::LoopReturns(t), 0u);
    // Frame by frame, from the start to B and four passes more.
    const std::size_t frames = static_cast<std::size_t>(kB + 3 * (kB - kA) + kRate / 10);
    std::vector<float> out(frames);
    std::vector<std::uint64_t> count(frames);
    float frame[2];
    for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(et::PullFrames(frame, 1), 1u);
        out[i] = frame[0];
        count[i] = *engine::LoopReturns(t);
    }
    std::uint64_t returns = 0;
    for (std::size_t i = 1; i < frames; ++i) {
        // The first frame after a return follows the one silent frame at B.
        const bool first = i >= 2 && out[i - 1] == 0.0f && out[i - 2] > 0.0f;
        returns += first ? 1 : 0;
        ASSERT_EQ(count[i], returns) << "output frame " << i;
    }
    EXPECT_EQ(returns, 4u);
}

// Slowed down, through the stretcher: a count for every pass, in step with
// the position going back from B to A.
TEST_F(EngineLoop, ReturnsAtTempoMinus30AreCountedWithThePositionGoingBack) {
    const HSTREAM t = OpenCoded();
    ASSERT_TRUE(BASS_FX_TempoSet(t, -30, 0, 0));
    ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(kA), engine::SongFrame(kB), true));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    ASSERT_TRUE(BASS_FX_TempoSet(t, -30, 0, 0));
    std::int64_t last = PositionFrames(t);
    std::uint64_t wentBack = 0;
    std::vector<float> out(64 * 2);
    for (int i = 0; i < 12 * kRate / 64; ++i) {
        et::PullFrames(out.data(), 64);
        const std::int64_t now = PositionFrames(t);
        if (now < last) ++wentBack;
        last = now;
        ASSERT_EQ(*engine::LoopReturns(t), wentBack) << "after " << (i + 1) * 64 << " frames";
    }
    EXPECT_GE(wentBack, 4u);
}

// A seek, a stop and a play, a new loop, a seek past B (heard from A), the
// song's own end going on from its start, and a loop that falls silent at B
// are no returns of the loop.
TEST_F(EngineLoop, SeeksNewLoopsAndTheSongsOwnEndAreNotReturns) {
    const HSTREAM t = OpenCoded();
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    // No loop: the song goes on from its start at its end.
    PullSeconds(1.125 * kSongFrames / kRate);
    EXPECT_LT(PositionFrames(t), kA) << "the song did not go round";
    PullSeconds(2.5);
    EXPECT_GT(PositionFrames(t), kB);
    EXPECT_EQ(*engine::LoopReturns(t), 0u);
    // A loop, set while beyond its end: heard from A, not a return.
    ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(kA), engine::SongFrame(kB), true));
    PullSeconds(0.2);
    EXPECT_EQ(*engine::LoopReturns(t), 0u);
    // One pass to B and back.
    PullSeconds(static_cast<double>(kB - kA) / kRate);
    EXPECT_EQ(*engine::LoopReturns(t), 1u);
    // Seeks, back and past B, and a stop and a play.
    ASSERT_TRUE(BASS_ChannelSetPosition(t, Bytes(kA + kRate / 10)));
    PullSeconds(0.2);
    ASSERT_TRUE(BASS_ChannelSetPosition(t, Bytes(kB + kRate / 10)));
    PullSeconds(0.2);
    ASSERT_TRUE(BASS_ChannelStop(t));
    PullSeconds(0.1);
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    PullSeconds(0.2);
    EXPECT_EQ(*engine::LoopReturns(t), 1u);
    // A new loop around where it plays (ending beyond what is decoded ahead),
    // and back to the old one.
    const std::int64_t heard = PositionFrames(t);
    ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(heard - kRate / 10), engine::SongFrame(heard + 2 * kRate), true));
    PullSeconds(0.2);
    ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(kA), engine::SongFrame(kB), true));
    PullSeconds(0.1);
    EXPECT_EQ(*engine::LoopReturns(t), 1u);
    // Falling silent at B instead: the position runs on, nothing goes back.
    ASSERT_TRUE(BASS_ChannelSetPosition(t, Bytes(kA)));
    ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(kA), engine::SongFrame(kB), false));
    PullSeconds(2.0 * static_cast<double>(kB - kA) / kRate);
    EXPECT_GT(PositionFrames(t), kB);
    EXPECT_EQ(*engine::LoopReturns(t), 1u);
    // And wrapping again: counting goes on.
    ASSERT_TRUE(BASS_ChannelSetPosition(t, Bytes(kA)));
    ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(kA), engine::SongFrame(kB), true));
    PullSeconds(2.0 * static_cast<double>(kB - kA) / kRate + 0.1);
    EXPECT_EQ(*engine::LoopReturns(t), 3u);
}

// More returns between two reads than the engine keeps the frames of (a loop
// of two frames, for four seconds): the count read once at the end is the
// one read all along of a twin stream that plays the same.
TEST_F(EngineLoop, ACountReadAfterMoreReturnsThanAreKeptIsTheOneReadAllAlong) {
    const HSTREAM often = OpenCoded();
    const HSTREAM rarely = OpenTempo(dir_.File("coded.wav"));
    for (const HSTREAM t : {often, rarely}) {
        ASSERT_TRUE(BASS_ChannelSetPosition(t, Bytes(kA)));
        ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(kA), engine::SongFrame(kA + 2), true));
        ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    }
    std::vector<float> out(64 * 2);
    std::uint64_t count = 0;
    for (int i = 0; i < 4 * kRate / 64; ++i) {
        ASSERT_EQ(et::PullFrames(out.data(), 64), 64u);
        const std::uint64_t now = *engine::LoopReturns(often);
        ASSERT_GE(now, count);
        count = now;
    }
    ASSERT_GT(count, 65536u) << "fewer returns than the engine keeps";
    EXPECT_EQ(*engine::LoopReturns(rarely), count);
}

TEST_F(EngineLoop, ReturnsOfAHandleThatIsNoTempoStreamAreAnError) {
    const std::string path = dir_.File("tone.wav");
    ts::WriteSine(path, ts::AudioFormat::Wav16, 440, 0.5, 1.0, kRate, 2);
    const DWORD decoding = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(decoding, 0u);
    for (const DWORD handle : {decoding, DWORD{12345}}) {
        const engine::Result<std::uint64_t> returns = engine::LoopReturns(handle);
        ASSERT_FALSE(returns);
        EXPECT_EQ(returns.error().failure, engine::Failure::NotATempoStream);
        EXPECT_NE(returns.error().message.find(std::to_string(handle)), std::string::npos) << returns.error().message;
    }
}

// With the output on a thread of its own: the window thread reads the count
// while the audio thread records it (for TSan), and it only grows.
TEST(EngineLoopThreads, ReturnsAreReadWhileTheOutputPlays) {
    BASS_Free();
    ts::TempDir dir;
    const std::string wav = dir.File("a.wav");
    ts::WriteSine(wav, ts::AudioFormat::Wav16, 440, 0.5, 3.0, kRate, 2);
    ASSERT_TRUE(et::InitNullOutput(kRate, et::NullMode::Threaded));
    const HSTREAM t = audio::OpenTrack(wav);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(kRate / 2), engine::SongFrame(kRate / 2 + kRate / 5), true));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    std::uint64_t last = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1600);
    while (std::chrono::steady_clock::now() < until) {
        const std::uint64_t now = engine::LoopReturns(t).value();
        ASSERT_GE(now, last);
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // 0.5 s to A, then a pass every 0.2 s.
    EXPECT_GE(last, 3u);
    EXPECT_LE(last, 6u);
    EXPECT_TRUE(BASS_Free());
}

}  // namespace
}  // namespace velnoria::enginetest
