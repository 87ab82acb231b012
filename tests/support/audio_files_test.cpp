/*
 * Tests the audio file helpers against real files in a temporary folder that each test makes for
 * itself. The parameterised tests write a sine and a click track in each format, rate and channel
 * count, and compare what comes back: exactly for lossless formats, within tolerances for lossy
 * ones. Further tests look at 16-bit rounding, the frames and bit rates inside MP3 files, refused
 * arguments, and the shape of damaged inputs. Signal generators supply the expected values, and
 * analysis helpers measure the decoded sound.
 */
#include "tests/support/audio_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

#include "tests/support/analysis.h"
#include "tests/support/temp_dir.h"

namespace velnoria::testsupport {
namespace {

namespace fs = std::filesystem;

// ---- Round trips -------------------------------------------------------

using RoundTrip = std::tuple<AudioFormat, int /*rate*/, int /*channels*/>;

class AudioRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(AudioRoundTrip, DecodesWhatWasWritten) {
    const auto [format, rate, channels] = GetParam();
    TempDir dir;
    const std::string path = dir.File(std::string("sine") + Extension(format));
    const std::vector<float> written = MakeSine(440.0, 0.5, 0.5, rate, channels);
    WriteFrames(path, format, rate, channels, written);

    const DecodedAudio read = ReadAudio(path);
    EXPECT_EQ(read.sampleRate, rate);
    EXPECT_EQ(read.channels, channels);
    // Asserted rather than expected, because the loop below indexes the decoded samples by the
    // written length. For lossy formats it also shows that the coder's delay and padding were
    // removed.
    ASSERT_EQ(read.Frames(), written.size() / channels) << "decoders must give back every frame";
    EXPECT_EQ(ReadFrames(path), read.samples);

    if (format == AudioFormat::WavFloat) {
        EXPECT_EQ(read.samples, written) << "float WAV is bit-exact";
    } else if (!IsLossy(format)) {
        for (std::size_t i = 0; i < written.size(); ++i) {
            // Compares with the rounded value, not the original sample. An assertion stops at the
            // first difference instead of reporting thousands.
            ASSERT_EQ(read.samples[i], Quantize16(written[i])) << "sample " << i;
        }
    } else {
        // Lossy coders keep the pitch and the level.
        EXPECT_NEAR(Cents(DominantFrequency(read.samples, channels, rate), 440.0), 0.0, 1.0);
        // Allows the level to differ by 10 percent: a sine of amplitude 0.5 has an RMS of about
        // 0.354, so about 0.035 either way.
        EXPECT_NEAR(Rms(read.samples), Rms(written), 0.1 * Rms(written));
    }
}

// Checks timing, which pitch and level cannot show: a sine that comes back shifted still has the
// same frequency and RMS.
TEST_P(AudioRoundTrip, KeepsClicksInPlace) {
    const auto [format, rate, channels] = GetParam();
    TempDir dir;
    ClickTrack track;
    track.firstClick = 0.1;
    track.interval = 0.3;
    track.seconds = 1.5;
    track.sampleRate = rate;
    track.channels = channels;
    const std::string path = dir.File(std::string("clicks") + Extension(format));
    WriteClickTrack(path, format, track);
    const DecodedAudio read = ReadAudio(path);
    // Computed from the same track settings that were written, so expected and found positions are
    // both in frames at this rate.
    const std::vector<std::size_t> expected = ClickFrames(track);
    // Lossy coders smear a click's edge by a few frames; a delay added by
    // the coder would move every click by hundreds.
    const std::size_t slack = IsLossy(format) ? 3 : 0;
    const std::vector<std::size_t> found = ClickOnsets(read.samples, channels, 0.4f);
    // The loop below reads both lists with one index, so their lengths must match first.
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        // Subtracts the smaller from the larger, as these are unsigned: 4409 - 4410 would wrap to
        // a huge number instead of giving a distance of 1.
        EXPECT_LE(found[i] > expected[i] ? found[i] - expected[i] : expected[i] - found[i], slack)
            << "click " << i << " at " << found[i] << " instead of " << expected[i];
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and needs each to be
// unique. All three parameters therefore go in, as in "Wav16_44100Hz_mono".
std::string RoundTripName(const ::testing::TestParamInfo<RoundTrip>& info) {
    const auto [format, rate, channels] = info.param;
    return std::string(FormatName(format)) + "_" + std::to_string(rate) + "Hz_" + (channels == 1 ? "mono" : "stereo");
}

// Combines 6 formats, 3 rates and 2 channel counts into 36 cases, each run through both tests
// above. The three rates are all ones that MP3 can hold, which WriteFrames insists on.
INSTANTIATE_TEST_SUITE_P(AllFormats, AudioRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kAllAudioFormats),
                                            ::testing::Values(44100, 48000, 22050), ::testing::Values(1, 2)),
                         RoundTripName);

TEST(AudioFiles, SixteenBitFilesHoldTheQuantisedValuesExactly) {
    TempDir dir;
    // Covers both full-scale ends, values beyond them that must clip, and the ties: 1/65536 is
    // half a step and rounds to 0, 3/65536 is one and a half and rounds to 2.
    const std::vector<float> edges = {0.0f, 1.0f,         -1.0f,        2.0f,          -2.0f,
                                      0.5f, 1.0f / 65536, 3.0f / 65536, -1.0f / 32768, 0.123456f};
    for (AudioFormat format : {AudioFormat::Wav16, AudioFormat::Aiff16}) {
        const std::string path = dir.File(std::string("edges") + Extension(format));
        WriteFrames(path, format, 44100, 1, edges);
        const std::vector<float> read = ReadFrames(path);
        ASSERT_EQ(read.size(), edges.size());
        for (std::size_t i = 0; i < edges.size(); ++i) {
            EXPECT_EQ(read[i], Quantize16(edges[i])) << FormatName(format) << " sample " << i;
        }
    }
}

TEST(AudioFiles, Quantize16RoundsToTheNearestStepAndClips) {
    EXPECT_EQ(Quantize16(0.0f), 0.0f);
    EXPECT_EQ(Quantize16(0.5f), 0.5f);
    EXPECT_EQ(Quantize16(-1.0f), -1.0f);
    // Positive full scale has no 16-bit value of its own: the range ends at 32767, while -1.0 is
    // exactly -32768.
    EXPECT_EQ(Quantize16(1.0f), 32767.0f / 32768);
    EXPECT_EQ(Quantize16(5.0f), 32767.0f / 32768);
    EXPECT_EQ(Quantize16(-5.0f), -1.0f);
    // The inputs from here on are fractions of a step: 0.7 rounds up to 1, 0.3 down to 0, and -2.6
    // away from zero to -3.
    EXPECT_EQ(Quantize16(0.7f / 32768), 1.0f / 32768);
    EXPECT_EQ(Quantize16(0.3f / 32768), 0.0f);
    EXPECT_EQ(Quantize16(-2.6f / 32768), -3.0f / 32768);
}

TEST(AudioFiles, ClickTrackSurvivesAWavFile) {
    TempDir dir;
    ClickTrack track;
    track.firstClick = 0.05;
    track.interval = 0.25;
    track.sampleRate = 48000;
    const std::string path = dir.File("clicks.wav");
    WriteClickTrack(path, AudioFormat::Wav16, track);
    const DecodedAudio read = ReadAudio(path);
    // Compares the positions without any slack, as 16-bit WAV moves nothing.
    EXPECT_EQ(ClickOnsets(read.samples, read.channels, 0.1f), ClickFrames(track));
}

// ---- MP3 bit rate modes ------------------------------------------------

// Bit rate indices of the MPEG audio frames of a file, skipping the first
// frame, which carries the encoder's Xing/Info tag.
std::vector<int> Mp3BitrateIndices(const std::vector<std::uint8_t>& bytes) {
    std::vector<int> indices;
    for (const Mp3Frame& frame : Mp3Frames(bytes)) indices.push_back(frame.bitrateIndex);
    // The tag frame may use a bit rate of its own, which would add a second value to a constant
    // rate file. The check for an empty list is needed because erasing from one is undefined.
    if (!indices.empty()) indices.erase(indices.begin());
    return indices;
}

TEST(AudioFiles, Mp3ConstantAndVariableBitRates) {
    // Silence, then a dense mixture: a variable rate encoder spends
    // different numbers of bits on the two halves.
    const int rate = 44100;
    // Two seconds of stereo: 88200 frames, or 176400 floats, all silent until the loop fills the
    // second half.
    std::vector<float> samples(static_cast<std::size_t>(rate) * 2 * 2, 0.0f);
    // A fixed seed gives the encoder the same input on each run.
    std::mt19937 noise(7);
    for (std::size_t n = rate; n < samples.size() / 2; ++n) {
        const double t = static_cast<double>(n) / rate;
        // The two sines reach 0.2 each and the noise 0.05 either way, so the sum stays within 0.45
        // and never clips.
        const double value = 0.2 * std::sin(2 * 3.14159265 * 440 * t) + 0.2 * std::sin(2 * 3.14159265 * 3130 * t) +
                             0.1 * (static_cast<double>(noise()) / noise.max() - 0.5);
        samples[2 * n] = samples[2 * n + 1] = static_cast<float>(value);
    }
    TempDir dir;
    WriteFrames(dir.File("cbr.mp3"), AudioFormat::Mp3Cbr, rate, 2, samples);
    WriteFrames(dir.File("vbr.mp3"), AudioFormat::Mp3Vbr, rate, 2, samples);

    const std::vector<int> cbr = Mp3BitrateIndices(ReadBytes(dir.File("cbr.mp3")));
    const std::vector<int> vbr = Mp3BitrateIndices(ReadBytes(dir.File("vbr.mp3")));
    // Two seconds hold about 76 frames of 1152 samples.
    ASSERT_GT(cbr.size(), 70u);
    ASSERT_GT(vbr.size(), 70u);
    // A set keeps one entry for each distinct index, so its size tells whether the bit rate ever
    // changes.
    EXPECT_EQ(std::set<int>(cbr.begin(), cbr.end()).size(), 1u);
    EXPECT_GT(std::set<int>(vbr.begin(), vbr.end()).size(), 1u);
    EXPECT_EQ(ReadAudio(dir.File("vbr.mp3")).Frames(), samples.size() / 2);
}

TEST(AudioFiles, Mp3FramesAndTheirXingCountCanBeTakenApart) {
    TempDir dir;
    // One rate is MPEG-1 and the other MPEG-2, so both bit rate tables and both frame length
    // factors in Mp3Frames are used.
    for (const int rate : {44100, 22050}) {
        const std::string path = dir.File("song" + std::to_string(rate) + ".mp3");
        WriteSine(path, AudioFormat::Mp3Vbr, 440.0, 0.5, 2.0, rate, 2);
        std::vector<std::uint8_t> bytes = ReadBytes(path);
        const std::vector<Mp3Frame> frames = Mp3Frames(bytes);
        // Guards the use of frames[2] further down.
        ASSERT_GT(frames.size(), 2u);
        // Frames follow each other to the end of the file, and the header
        // counts all of them but itself.
        EXPECT_EQ(frames.back().offset + frames.back().bytes, bytes.size()) << rate;
        EXPECT_EQ(frames[1].offset, frames[0].offset + frames[0].bytes);
        EXPECT_EQ(XingFrameCount(bytes), frames.size() - 1) << rate;
        // Uses four different bytes, so that a disagreement about their order between writing and
        // reading would show.
        SetXingFrameCount(bytes, 0x01020304u);
        EXPECT_EQ(XingFrameCount(bytes), 0x01020304u);
        EXPECT_EQ(Mp3Frames(bytes).size(), frames.size()) << "only the count changed";
        // A cut inside a frame leaves the frames before it.
        bytes.resize(frames[2].offset + 10);
        // The third frame keeps 10 bytes: its header can still be read, but its length runs past
        // the end, so the walk stops at two.
        EXPECT_EQ(Mp3Frames(bytes).size(), 2u);
    }
    // Zero bytes hold no sync pattern, so the frame list is empty and the search for the tag
    // throws.
    EXPECT_THROW(XingFrameCount(std::vector<std::uint8_t>(100, 0)), std::runtime_error);
}

TEST(AudioFiles, Mp3TakesEveryMpegRateAndNoOther) {
    TempDir dir;
    // The list spans MPEG-2.5 (8000 to 12000), MPEG-2 (16000 to 24000) and MPEG-1 (32000 to
    // 48000).
    for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
        const std::string path = dir.File("rate" + std::to_string(rate) + ".mp3");
        WriteSine(path, AudioFormat::Mp3Vbr, 440.0, 0.5, 0.3, rate, 1);
        const DecodedAudio read = ReadAudio(path);
        EXPECT_EQ(read.sampleRate, rate);
        EXPECT_EQ(read.Frames(), FramesIn(0.3, rate)) << rate << " Hz";
    }
    // Two of these lie close to valid rates, which shows that WriteFrames refuses them rather than
    // moving to the nearest.
    for (int rate : {96000, 44000, 22000}) {
        EXPECT_THROW(WriteSine(dir.File("bad.mp3"), AudioFormat::Mp3Cbr, 440.0, 0.5, 0.3, rate, 1), std::runtime_error)
            << rate << " Hz";
    }
}

// ---- Failures ----------------------------------------------------------

TEST(AudioFiles, WritingFailuresNameThePath) {
    TempDir dir;
    const std::vector<float> second = MakeSine(440.0, 0.5, 1.0, 44100, 2);
    const std::string missingFolder = dir.File("no/such/folder.wav");
    try {
        WriteFrames(missingFolder, AudioFormat::Wav16, 44100, 2, second);
        FAIL() << "writing into a missing folder must fail";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(missingFolder), std::string::npos) << error.what();
    }
    // One second of stereo is 88200 samples, which also divides evenly by 3, so the refusal here
    // comes from the channel count alone.
    EXPECT_THROW(WriteFrames(dir.File("a.wav"), AudioFormat::Wav16, 44100, 3, second), std::runtime_error);
    EXPECT_THROW(WriteFrames(dir.File("b.wav"), AudioFormat::Wav16, 44100, 2, {0.0f, 0.1f, 0.2f}), std::runtime_error);
    EXPECT_THROW(WriteFrames(dir.File("c.mp3"), AudioFormat::Mp3Cbr, 96000, 2, second), std::runtime_error);
}

TEST(AudioFiles, DamagedInputsAreRefusedByTheReader) {
    TempDir dir;
    WriteEmptyFile(dir.File("empty.wav"));
    WriteRandomBytes(dir.File("noise.mp3"), 4096, 1234);
    WriteTruncatedWav(dir.File("cut.wav"));
    MakeFolder(dir.File("folder.wav"));
    // The last name is never created, so it covers a file that does not exist.
    for (const char* name : {"empty.wav", "noise.mp3", "cut.wav", "folder.wav", "missing.wav"}) {
        const std::string path = dir.File(name);
        try {
            ReadAudio(path);
            // Records the failure without leaving the test, so the remaining names are still
            // tried.
            ADD_FAILURE() << name << " was decoded";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
        }
    }
}

TEST(AudioFiles, DamagedInputsHaveTheAdvertisedShape) {
    TempDir dir;
    WriteEmptyFile(dir.File("empty"));
    EXPECT_EQ(fs::file_size(dir.File("empty")), 0u);

    WriteRandomBytes(dir.File("a"), 1000, 99);
    WriteRandomBytes(dir.File("b"), 1000, 99);
    // A different seed, to show that it really changes the bytes.
    WriteRandomBytes(dir.File("c"), 1000, 100);
    EXPECT_EQ(ReadBytes(dir.File("a")).size(), 1000u);
    EXPECT_EQ(ReadBytes(dir.File("a")), ReadBytes(dir.File("b")));
    EXPECT_NE(ReadBytes(dir.File("a")), ReadBytes(dir.File("c")));
    std::set<std::uint8_t> distinct;
    for (std::uint8_t byte : ReadBytes(dir.File("a"))) distinct.insert(byte);
    // 1000 evenly spread bytes should hit about 251 of the 256 values, so 200 leaves a wide
    // margin.
    EXPECT_GT(distinct.size(), 200u);

    WriteTruncatedWav(dir.File("cut.wav"), 20);
    const std::vector<std::uint8_t> cut = ReadBytes(dir.File("cut.wav"));
    ASSERT_EQ(cut.size(), 20u);
    EXPECT_EQ(std::string(cut.begin(), cut.begin() + 4), "RIFF");
    // In a RIFF file the four-byte size sits between the two identifiers, so "WAVE" begins at byte
    // 8 and survives a cut at 20.
    EXPECT_EQ(std::string(cut.begin() + 8, cut.begin() + 12), "WAVE");
    // 44 is the smallest length refused, as it would keep the whole header.
    EXPECT_THROW(WriteTruncatedWav(dir.File("whole.wav"), 44), std::runtime_error);

    MakeFolder(dir.File("song.wav"));
    EXPECT_TRUE(fs::is_directory(dir.File("song.wav")));
    EXPECT_THROW(MakeFolder(dir.File("song.wav")), std::runtime_error);
}

TEST(AudioFiles, SilentMp2DecodesToSilenceOfItsLength) {
    TempDir dir;
    for (int frames : {2, 40}) {
        const std::string path = dir.File("silence" + std::to_string(frames) + ".mp2");
        WriteSilentMp2(path, frames);
        // Frames carry no padding byte, so the size is an exact multiple: 834 bytes for 2 frames,
        // 16680 for 40.
        EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(417 * frames));
        const DecodedAudio audio = ReadAudio(path);
        EXPECT_EQ(audio.sampleRate, 44100) << frames;
        EXPECT_EQ(audio.channels, 2) << frames;
        // A decoder may hold back the last frame's samples or add its delay:
        // the length within one frame.
        EXPECT_NEAR(static_cast<double>(audio.Frames()), 1152.0 * frames, 1152.0) << frames;
        EXPECT_GT(audio.Frames(), 0u) << frames;
        // Compared with exactly 0, since no subband has any bits from which a sample could arise.
        EXPECT_EQ(Peak(audio.samples), 0.0f) << frames;
    }
}

TEST(AudioFiles, BytesRoundTrip) {
    TempDir dir;
    // Line ends and 0x1A are bytes that text mode can change on some platforms, and a zero would
    // end a C string. They come back intact only if both directions are binary and go by length.
    const std::vector<std::uint8_t> bytes = {0, 1, 0xFF, 0x1A, '\n', '\r', 0};
    WriteBytes(dir.File("bytes"), bytes);
    EXPECT_EQ(ReadBytes(dir.File("bytes")), bytes);
    EXPECT_THROW(ReadBytes(dir.File("missing")), std::runtime_error);
}

}  // namespace
}  // namespace velnoria::testsupport
