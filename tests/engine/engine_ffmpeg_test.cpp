// Files read through FFmpeg, played as the player plays them: a
// position-coded song in Matroska (each sample is its own frame number)
// looped and sought on the null output, to the frame as a WAV; a section
// saved from an M4A against the same section of the WAV it was made from;
// a video's sound; a file with no sound refused by the file-stream call.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/velnoria.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/encoded_files.h"

namespace velnoria::enginetest {
namespace {

constexpr double kScale = 1.0 / (1 << 20);  // frame n is the sample n * 2^-20, exactly
constexpr std::int64_t kSongFrames = 4 * kRate;

class EngineFfmpeg : public EngineTest {
protected:
    HSTREAM OpenCoded() {
        std::vector<float> s(static_cast<std::size_t>(kSongFrames) * 2);
        for (std::int64_t i = 0; i < kSongFrames; ++i) s[i * 2] = s[i * 2 + 1] = static_cast<float>(i * kScale);
        const std::string path = dir_.File("coded.mka");
        ts::WriteEncoded(path, ts::EncodedFormat::FloatMka, kRate, 2, s);
        return OpenTempo(path);
    }
    static QWORD Bytes(std::int64_t frame) { return static_cast<QWORD>(frame) * 4; }
    static float At(std::int64_t frame) { return static_cast<float>(frame * kScale); }
};

TEST_F(EngineFfmpeg, ALoopPlaysBMinusAFramesEachPassAndNothingAfterB) {
    constexpr std::int64_t kA = kRate + 77, kB = kRate * 5 / 2 + 123;
    const HSTREAM t = OpenCoded();
    ASSERT_NE(t, 0u);
    EXPECT_EQ(BASS_ChannelGetLength(t), Bytes(kSongFrames));
    ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(kA), engine::SongFrame(kB), true));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::vector<float> out = PullSeconds(8.0);
    std::vector<std::size_t> wraps;
    for (std::size_t i = 1; i < out.size() / 2; ++i) {
        ASSERT_LT(out[i * 2], At(kB)) << "a frame at or after B was heard at " << i;
        if (out[i * 2] == 0.0f && out[(i - 1) * 2] > 0.0f) wraps.push_back(i + 1);
    }
    ASSERT_GE(wraps.size(), 4u);
    for (std::size_t k = 1; k < wraps.size(); ++k) EXPECT_EQ(wraps[k] - wraps[k - 1], kB - kA) << "pass " << k;
    // A's frames exact once the fade-in is over, on every pass.
    for (std::size_t w : wraps) EXPECT_EQ(out[(w + 400) * 2], At(kA + 400));
}

// The song frame heard first after a seek to `place` and a play, read off
// the coded samples past the start's short fade-in (-1: not one run of
// frames).
std::int64_t HeardFrom(HSTREAM t, std::int64_t place) {
    if (!BASS_ChannelSetPosition(t, static_cast<QWORD>(place) * 4) || !BASS_ChannelPlay(t, 0)) return -1;
    std::vector<float> out(static_cast<std::size_t>(kRate / 3) * 2);
    et::PullFrames(out.data(), out.size() / 2);
    std::size_t first = 0;
    while (first < out.size() / 2 && out[first * 2] == 0.0f) ++first;
    if (first + 600 >= out.size() / 2) return -1;
    const std::int64_t start = std::llround(out[(first + 400) * 2] / kScale) - 400;
    for (std::size_t i = 400; i < 600; ++i)
        if (out[(first + i) * 2] != static_cast<float>((start + static_cast<std::int64_t>(i)) * kScale)) return -1;
    return start;
}

TEST_F(EngineFfmpeg, ASeekPlaysFromTheFrameAskedForAsAWavDoes) {
    std::vector<float> s(static_cast<std::size_t>(kSongFrames) * 2);
    for (std::int64_t i = 0; i < kSongFrames; ++i) s[i * 2] = s[i * 2 + 1] = static_cast<float>(i * kScale);
    const std::string wav = dir_.File("coded.wav");
    ts::WriteFrames(wav, ts::AudioFormat::WavFloat, kRate, 2, s);
    for (std::int64_t place : {std::int64_t{123457}, std::int64_t{5}, kSongFrames - kRate, std::int64_t{44100}}) {
        const HSTREAM t = OpenCoded();
        const HSTREAM w = OpenTempo(wav);
        ASSERT_NE(t, 0u);
        ASSERT_NE(w, 0u);
        const std::int64_t fromWav = HeardFrom(w, place);
        EXPECT_TRUE(BASS_StreamFree(w));
        EXPECT_GE(fromWav, place - 1) << place;
        EXPECT_LE(fromWav, place) << place;
        EXPECT_EQ(HeardFrom(t, place), fromWav) << place;
        EXPECT_TRUE(BASS_StreamFree(t));
    }
}

TEST_F(EngineFfmpeg, AVideosSoundPlays) {
    if (!ts::CanEncode(ts::EncodedFormat::AacMp4Video)) GTEST_SKIP();
    const std::string path = dir_.File("clip.mp4");
    ts::WriteEncoded(path, ts::EncodedFormat::AacMp4Video, kRate, 2, ts::MakeSine(1000.0, 0.5, 2.0, kRate, 2));
    const HSTREAM t = OpenTempo(path);
    ASSERT_NE(t, 0u);
    EXPECT_EQ(BASS_ChannelGetLength(t), Bytes(2 * kRate));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::vector<float> out = PullSeconds(1.0);
    double energy = 0;
    for (std::size_t i = kRate / 2; i < out.size(); ++i) energy += static_cast<double>(out[i]) * out[i];
    // A sine of 0.5 has a mean square of 0.125.
    EXPECT_NEAR(energy / static_cast<double>(out.size() - kRate / 2), 0.125, 0.02);
}

TEST_F(EngineFfmpeg, AFileWithNoSoundIsRefusedAsNoSong) {
    const std::string path = dir_.File("pictures.mp4");
    ts::WriteVideoOnly(path, 1.0);
    EXPECT_EQ(BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
    EXPECT_EQ(audio::OpenSource(path), 0u);
}

// ---- A section saved from an M4A ----

TEST(SavedFromM4a, IsTheWavsSectionWithNoShiftWithinTheCodecsError) {
    if (!ts::CanEncode(ts::EncodedFormat::AacM4a)) GTEST_SKIP();
    ts::TempDir dir;
    // Tones that glide and short bursts, different on each side.
    const std::int64_t frames = 4 * kRate;
    std::vector<float> song(static_cast<std::size_t>(frames) * 2);
    for (std::int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        for (int ch = 0; ch < 2; ++ch) {
            double x = 0.3 * std::sin(2 * M_PI * (250.0 * (ch + 1) + 150.0 * t) * t);
            if (std::fmod(t * (1.3 + 0.4 * ch), 0.29) < 0.01) x += 0.3 * std::sin(2 * M_PI * 2200.0 * t);
            song[static_cast<std::size_t>(i * 2 + ch)] = static_cast<float>(x);
        }
    }
    const std::string wav = dir.File("song.wav"), m4a = dir.File("song.m4a");
    ts::WriteFrames(wav, ts::AudioFormat::WavFloat, kRate, 2, song);
    ts::WriteEncoded(m4a, ts::EncodedFormat::AacM4a, kRate, 2, song);

    auto save = [&](const std::string& input, const std::string& output) {
        engine::ExportRequest q;
        q.input = input;
        q.output = output;
        q.format = engine::ExportFormat::WavFloat;
        q.fromSeconds = 1.25;
        q.toSeconds = 2.75;
        const engine::Result<engine::ExportedFile> saved = engine::OfflineRender(q).run();
        EXPECT_TRUE(saved) << (saved ? "" : saved.error().message);
        return ts::ReadAudio(output);
    };
    const ts::DecodedAudio fromWav = save(wav, dir.File("wav-section.wav"));
    const ts::DecodedAudio fromM4a = save(m4a, dir.File("m4a-section.wav"));
    ASSERT_EQ(fromM4a.Frames(), fromWav.Frames());
    ASSERT_EQ(fromM4a.Frames(), static_cast<std::size_t>(1.5 * kRate));
    const std::size_t n = fromWav.Frames();
    const std::size_t fade = static_cast<std::size_t>(engine::kExportFadeSeconds * kRate) + 1;
    for (int ch = 0; ch < 2; ++ch) {
        // The shift where the two agree best, within 20 ms each way.
        double best = -1e300;
        int bestLag = 0;
        for (int lag = -882; lag <= 882; ++lag) {
            double sum = 0;
            for (std::size_t i = 1000; i + 1000 < n; ++i)
                sum += static_cast<double>(fromWav.samples[i * 2 + ch]) * fromM4a.samples[(i + lag) * 2 + ch];
            if (sum > best) best = sum, bestLag = lag;
        }
        EXPECT_EQ(bestLag, 0) << "side " << ch;
        double e = 0, s = 0;
        for (std::size_t i = fade; i + fade < n; ++i) {
            const double d = static_cast<double>(fromM4a.samples[i * 2 + ch]) - fromWav.samples[i * 2 + ch];
            e += d * d;
            s += static_cast<double>(fromWav.samples[i * 2 + ch]) * fromWav.samples[i * 2 + ch];
        }
        // AAC at 128 kbit/s on these tones: some -19 dB.
        EXPECT_LT(10 * std::log10(e / s), -15.0) << "side " << ch;
    }
}

}  // namespace
}  // namespace velnoria::enginetest
