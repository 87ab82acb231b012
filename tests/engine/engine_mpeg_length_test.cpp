// The length of damaged MPEG files: what the decoder gives, whatever the
// encoder's header says. Each row damages a 12-second song one way.
#include <functional>
#include <string>
#include <vector>

#include "tests/engine/engine_fixture.h"

namespace velnoria::enginetest {
namespace {

constexpr double kSongSeconds = 12.0;

using Bytes = std::vector<std::uint8_t>;

struct DamagedMpeg {
    const char* name;
    ts::AudioFormat format;
    int rate;
    int channels;
    std::function<void(Bytes&)> damage;
    double seconds;    // the length it must report; below 0: refused as no song
    double tolerance;  // 0: exactly, to the frame
};
void PrintTo(const DamagedMpeg& c, std::ostream* os) { *os << c.name; }

// The first `n` frames of the file (the first is the encoder's header).
void KeepFrames(Bytes& b, std::size_t n) {
    const std::vector<ts::Mp3Frame> frames = ts::Mp3Frames(b);
    ASSERT_GT(frames.size(), n);
    b.resize(frames[n].offset);
}

void ScaleXingCount(Bytes& b, double factor) {
    ts::SetXingFrameCount(b, static_cast<std::uint32_t>(ts::XingFrameCount(b) * factor));
}

// Gapless decoding of layer III drops the encoder's delay (576 samples for
// these files) and the synthesis filter's 529 at the start.
constexpr double kDropped = 576 + 529;

const DamagedMpeg kCases[] = {
    {"Whole", ts::AudioFormat::Mp3Vbr, 44100, 2, [](Bytes&) {}, kSongSeconds, 0},
    {"CutInHalf", ts::AudioFormat::Mp3Vbr, 44100, 2, [](Bytes& b) { b.resize(b.size() / 2); }, 6.0, 0.6},
    // Only whole frames are decoded.
    {"CutInsideTheTenthFrame", ts::AudioFormat::Mp3Vbr, 44100, 2,
     [](Bytes& b) {
         const ts::Mp3Frame tenth = ts::Mp3Frames(b).at(10);
         b.resize(tenth.offset + tenth.bytes / 2);
     },
     (9 * 1152 - kDropped) / 44100, 1e-6},
    {"HeaderFrameOnly", ts::AudioFormat::Mp3Vbr, 44100, 2, [](Bytes& b) { KeepFrames(b, 1); }, -1, 0},
    {"HeaderAndOneFrame", ts::AudioFormat::Mp3Vbr, 44100, 2, [](Bytes& b) { KeepFrames(b, 2); }, -1, 0},
    {"HeaderAndTwoFrames", ts::AudioFormat::Mp3Vbr, 44100, 2, [](Bytes& b) { KeepFrames(b, 3); },
     (2 * 1152 - kDropped) / 44100, 1e-6},
    // The end of the header's count is never reached: the encoder's padding
    // after the song (under 40 ms) is decoded too.
    {"XingCountDoubled", ts::AudioFormat::Mp3Vbr, 44100, 2, [](Bytes& b) { ScaleXingCount(b, 2.0); },
     kSongSeconds + 0.02, 0.02},
    // The decoder stops where the header says: that is what plays.
    {"XingCountHalved", ts::AudioFormat::Mp3Vbr, 44100, 2, [](Bytes& b) { ScaleXingCount(b, 0.5); }, 6.0, 0.05},
    {"XingCountOne", ts::AudioFormat::Mp3Vbr, 44100, 2, [](Bytes& b) { ts::SetXingFrameCount(b, 1); }, -1, 0},
    {"ConstantRateCutInHalf", ts::AudioFormat::Mp3Cbr, 44100, 2, [](Bytes& b) { b.resize(b.size() / 2); }, 6.0, 0.6},
    {"Mpeg2MonoCutInHalf", ts::AudioFormat::Mp3Vbr, 22050, 1, [](Bytes& b) { b.resize(b.size() / 2); }, 6.0, 0.6},
    {"TagsBeforeAndAfter", ts::AudioFormat::Mp3Vbr, 44100, 2,
     [](Bytes& b) {
         Bytes id3v2 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
         id3v2.resize(30, 0);
         b.insert(b.begin(), id3v2.begin(), id3v2.end());
         Bytes id3v1(128, 0);
         id3v1[0] = 'T', id3v1[1] = 'A', id3v1[2] = 'G';
         b.insert(b.end(), id3v1.begin(), id3v1.end());
     },
     kSongSeconds, 0},
};

class DamagedMpegTest : public EngineTest, public ::testing::WithParamInterface<DamagedMpeg> {};

TEST_P(DamagedMpegTest, LengthIsWhatPlays) {
    const DamagedMpeg& c = GetParam();
    const std::string path = dir_.File("song.mp3");
    ts::WriteSine(path, c.format, 440, 0.5, kSongSeconds, c.rate, c.channels);
    Bytes bytes = ts::ReadBytes(path);
    c.damage(bytes);
    ts::WriteBytes(path, bytes);

    const HSTREAM src = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    if (c.seconds < 0) {
        EXPECT_EQ(src, 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
        EXPECT_EQ(et::LiveChannelCount(), 0);
        return;
    }
    ASSERT_NE(src, 0u) << BASS_ErrorGetCode();
    const QWORD frames = BASS_ChannelGetLength(src) / 4;
    EXPECT_EQ(frames, ts::ReadAudio(path).Frames()) << "every frame of the length is decoded, and no more";
    const double seconds = static_cast<double>(frames) / c.rate;
    if (c.tolerance == 0) {
        EXPECT_EQ(frames, ts::FramesIn(c.seconds, c.rate));
    } else {
        EXPECT_NEAR(seconds, c.seconds, c.tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, DamagedMpegTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velnoria::enginetest
