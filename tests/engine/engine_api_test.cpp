// Output life cycle, error codes, handles, lengths and conversions.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "tests/engine/engine_fixture.h"
#include "tests/support/analysis.h"
#include "tests/support/temp_dir.h"

namespace velnoria::enginetest {
namespace {

// The paths do not exist, yet the expected code is the init one, so the check for a started output
// has to come before the file is touched. This is a plain test without the fixture, so it relies
// on no output being live in the process when it runs.
TEST(EngineLifecycle, CallsBeforeInitFailWithInitCode) {
    EXPECT_EQ(BASS_StreamCreateFile(0, "/nonexistent.wav", 0, 0, BASS_STREAM_DECODE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    EXPECT_EQ(BASS_MusicLoad(0, "/nonexistent.xm", 0, 0, audio::kMusicFlags, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    EXPECT_EQ(BASS_Free(), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
}

TEST(EngineLifecycle, SecondInitFailsUntilFreed) {
    ASSERT_TRUE(et::InitNullOutput());
    // A refused init must leave the running output as it was. The first free below succeeds only
    // because that output is still there.
    EXPECT_EQ(et::InitNullOutput(), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    // Asking for another device makes no difference: what counts is that an output exists, not
    // which one.
    EXPECT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    EXPECT_TRUE(BASS_Free());
    // Starting again after the free shows that the "already" state is cleared along with the
    // output.
    EXPECT_TRUE(et::InitNullOutput());
    EXPECT_TRUE(BASS_Free());
}

// A sound server that is not there, or that takes the connection and never
// answers, is given up: the output reports no device instead of waiting on it.
TEST(EngineLifecycle, ASoundServerThatIsMissingOrSilentIsNoDevice) {
    testsupport::TempDir dir;
    const std::string silent = dir.File("silent");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address is zeroed above and the copy stops one byte short, so the path stays terminated.
    // A path longer than the field would be cut, and the socket would then be bound under another
    // name than the one given to the engine.
    std::strncpy(addr.sun_path, silent.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing here accepts. The kernel still completes connections into the backlog, so a client
    // connects and then waits for a reply that does not come, which is the silent case.
    ASSERT_EQ(::listen(listener, 4), 0);
    ::setenv("VELNORIA_OUTPUT", "pulse", 1);
    // The first address has no socket behind it, so connecting fails outright. The second connects
    // and stays quiet, so only a limit on the wait can end it.
    for (const std::string& server : {"unix:" + dir.File("none"), "unix:" + silent}) {
        ::setenv("PULSE_SERVER", server.c_str(), 1);
        EXPECT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), 0) << server;
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE) << server;
    }
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("VELNORIA_OUTPUT");
    ::close(listener);
    // Success here, rather than the "already" code, shows that neither failed init was counted as
    // a started output. The environment is cleared first so that it cannot steer this start or
    // later tests.
    EXPECT_TRUE(et::InitNullOutput()) << "a failed start leaves nothing behind";
    EXPECT_TRUE(BASS_Free());
}

TEST(EngineLifecycle, VersionIsTheImplementedOneUnlessOverridden) {
    EXPECT_EQ(BASS_GetVersion(), 0x02030003u);
    et::SetReportedVersion(0x02040000);
    EXPECT_EQ(BASS_GetVersion(), 0x02040000u);
    // Zero means no override, so the built-in number is reported again. Without this reset a later
    // test in the same process could read the overridden one.
    et::SetReportedVersion(0);
    EXPECT_EQ(BASS_GetVersion(), 0x02030003u);
    EXPECT_TRUE(BASS_SetConfig(0x10500, 1));
}

TEST(EngineLifecycle, ErrorCodeBelongsToTheCallingThread) {
    ASSERT_TRUE(et::InitNullOutput());
    EXPECT_EQ(BASS_ChannelPlay(12345, 0), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    // A start value that is no expected result, so the 0 checked below must have been written by
    // the thread.
    int other = -7;
    // The join comes before the read of the shared variable, so there is no race on it. A new
    // thread starts with no error, whatever the calling thread has stored.
    std::thread([&] { other = BASS_ErrorGetCode(); }).join();
    EXPECT_EQ(other, 0);
    // The code was already read once above and is still there: reading does not clear it, and
    // neither does a read on another thread.
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    BASS_Free();
}

// One kind of unusable input and the error code both open calls must give for it.
struct BadInput {
    // Becomes the test's name suffix, so it has to be unique and made of letters, digits and
    // underscores.
    const char* name;
    // Puts the bad input at the path; null leaves the path absent. As a plain function pointer it
    // takes only lambdas that capture nothing.
    void (*make)(const std::string& path);
    int code;
};

class BadInputTest : public EngineTest, public ::testing::WithParamInterface<BadInput> {};

// The same path goes through the stream call and then the music call, and the code is read after
// each because the next call may replace it.
TEST_P(BadInputTest, BothOpenCallsFailWithTheCodeAndLeaveNothingBehind) {
    const std::string path = dir_.File("input.wav");
    if (GetParam().make) GetParam().make(path);
    EXPECT_EQ(BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), GetParam().code);
    EXPECT_EQ(BASS_MusicLoad(0, path.c_str(), 0, 0, audio::kMusicFlags, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), GetParam().code);
    EXPECT_EQ(et::LiveChannelCount(), 0);
}

// The codes split by how far opening gets. A missing path or a folder cannot be opened as a file,
// while the other three open but hold no format that can be read.
INSTANTIATE_TEST_SUITE_P(
    Engine, BadInputTest,
    ::testing::Values(
        BadInput{"missing", nullptr, BASS_ERROR_FILEOPEN},
        BadInput{"folder", [](const std::string& p) { ts::MakeFolder(p); }, BASS_ERROR_FILEOPEN},
        BadInput{"empty", [](const std::string& p) { ts::WriteEmptyFile(p); }, BASS_ERROR_FILEFORM},
        BadInput{"random", [](const std::string& p) { ts::WriteRandomBytes(p, 65536, 7); }, BASS_ERROR_FILEFORM},
        BadInput{"truncated_header", [](const std::string& p) { ts::WriteTruncatedWav(p, 30); }, BASS_ERROR_FILEFORM}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, NullPathAndDecodingChannelMisuseReportCodes) {
    // A null path gets the same code as a missing file.
    EXPECT_EQ(BASS_StreamCreateFile(0, nullptr, 0, 0, BASS_STREAM_DECODE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);

    const std::string path = dir_.File("a.wav");
    ts::WriteSine(path, ts::AudioFormat::Wav16, 440, 0.5, 0.5, kRate, 2);
    const HSTREAM src = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(src, 0u);
    // A successful create resets the code, otherwise the file error from the null path would still
    // show.
    EXPECT_EQ(BASS_ErrorGetCode(), 0);
    // A decoding channel is there to be read from by another stream, so playing it directly is
    // refused with its own code.
    EXPECT_EQ(BASS_ChannelPlay(src, 0), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DECODE);
    // The handle is live but belongs to no tempo stream, and for this call that counts as a wrong
    // handle.
    EXPECT_EQ(BASS_FX_TempoSet(src, -30, 0, -100), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    // Failure is the all-ones value because 0 is a real position, the start of the track.
    EXPECT_EQ(BASS_ChannelGetPosition(0xdeadbeef), static_cast<QWORD>(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST_F(EngineTest, FreeCallsReleaseOnlyTheirOwnKindAndStaleHandlesStayDead) {
    const std::string path = dir_.File("a.wav");
    ts::WriteSine(path, ts::AudioFormat::Wav16, 440, 0.5, 0.5, kRate, 2);
    const HSTREAM stream = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(stream, 0u);
    EXPECT_FALSE(BASS_MusicFree(stream));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    // The length can still be read, so the refused free of the wrong kind did not touch the
    // stream.
    EXPECT_NE(BASS_ChannelGetLength(stream), static_cast<QWORD>(-1));
    EXPECT_TRUE(BASS_StreamFree(stream));
    EXPECT_FALSE(BASS_StreamFree(stream));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);

    // A new channel in the same slot does not answer to the old handle.
    const HSTREAM again = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(again, 0u);
    EXPECT_NE(again, stream);
    EXPECT_EQ(BASS_ChannelGetLength(stream), static_cast<QWORD>(-1));

    // A tempo stream owns its source: freeing the stream frees both, and the
    // source alone cannot be freed under it.
    const HSTREAM tempo = BASS_FX_TempoCreate(again, audio::kTempoFlags);
    ASSERT_NE(tempo, 0u);
    EXPECT_FALSE(BASS_StreamFree(again));
    // A source can feed one tempo stream at a time, so a second create on it is refused while the
    // first holds it.
    EXPECT_EQ(BASS_FX_TempoCreate(again, audio::kTempoFlags), 0u);
    // The source and its tempo stream count as one channel each, and the two refused calls above
    // changed neither.
    EXPECT_EQ(et::LiveChannelCount(), 2);
    EXPECT_TRUE(BASS_StreamFree(tempo));
    EXPECT_EQ(et::LiveChannelCount(), 0);
    EXPECT_EQ(BASS_ChannelGetLength(again), static_cast<QWORD>(-1));
}

// Frees streams that are in the middle of playing, 200 times over, so that a slot or source left
// behind by any round shows in the final count.
TEST_F(EngineTest, ManyLoadsAndFreesWhilePlayingLeaveNoChannelBehind) {
    const std::string path = dir_.File("a.ogg");
    ts::WriteSine(path, ts::AudioFormat::OggVorbis, 440, 0.5, 1.0, kRate, 2);
    for (int i = 0; i < 200; ++i) {
        const HSTREAM t = OpenTempo(path);
        ASSERT_NE(t, 0u);
        BASS_ChannelPlay(t, 0);
        // Lets the output run with the new stream before it is freed; without it, the free would
        // hit a stream that had not yet been mixed.
        Pull(64);
        ASSERT_TRUE(BASS_StreamFree(t));
    }
    Pull(64);
    EXPECT_EQ(et::LiveChannelCount(), 0);
}

struct LengthCase {
    ts::AudioFormat format;
    int rate;
    int channels;
    double seconds;
    // Otherwise the allowed error: 0.05 s at 44100 Hz is 2205 frames.
    double toleranceSeconds;  // 0: exact to the frame
};

class LengthTest : public EngineTest, public ::testing::WithParamInterface<LengthCase> {};

// Four bytes per frame holds for mono and float files too, so the unit does not depend on the
// file's own format. For example, 1.25 s of mono float at 48000 Hz is 60000 frames, or 240000
// bytes.
TEST_P(LengthTest, LengthIsFourBytesPerFrameAtTheSourceRate) {
    const LengthCase& c = GetParam();
    const std::string path = dir_.File(std::string("tone") + ts::Extension(c.format));
    ts::WriteSine(path, c.format, 440, 0.5, c.seconds, c.rate, c.channels);
    const HSTREAM src = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(src, 0u) << BASS_ErrorGetCode();
    const QWORD bytes = BASS_ChannelGetLength(src);
    ASSERT_EQ(bytes % 4, 0u);
    const double seconds = BASS_ChannelBytes2Seconds(src, bytes);
    // Zero selects the exact comparison in bytes. The MP3 cases are compared in seconds within
    // their tolerance.
    if (c.toleranceSeconds == 0) {
        EXPECT_EQ(bytes, ts::FramesIn(c.seconds, c.rate) * 4);
    } else {
        EXPECT_NEAR(seconds, c.seconds, c.toleranceSeconds);
    }
    EXPECT_NEAR(seconds, static_cast<double>(bytes / 4) / c.rate, 1e-4);
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(src, 1.0f), static_cast<QWORD>(c.rate) * 4);
    DWORD freq = 0;
    ASSERT_TRUE(BASS_ChannelGetAttributes(src, &freq, nullptr, nullptr));
    EXPECT_EQ(freq, static_cast<DWORD>(c.rate));

    // The tempo stream reports its source's byte positions.
    const HSTREAM tempo = BASS_FX_TempoCreate(src, audio::kTempoFlags);
    ASSERT_NE(tempo, 0u);
    EXPECT_EQ(BASS_ChannelGetLength(tempo), bytes);
    // Cleared so that the rate read from the source cannot satisfy the check on the tempo stream.
    freq = 0;
    ASSERT_TRUE(BASS_ChannelGetAttributes(tempo, &freq, nullptr, nullptr));
    EXPECT_EQ(freq, static_cast<DWORD>(c.rate));
}

INSTANTIATE_TEST_SUITE_P(Engine, LengthTest,
                         ::testing::Values(LengthCase{ts::AudioFormat::Wav16, 44100, 2, 2.5, 0},
                                           LengthCase{ts::AudioFormat::WavFloat, 48000, 1, 1.25, 0},
                                           LengthCase{ts::AudioFormat::Aiff16, 22050, 2, 3.5, 0},
                                           LengthCase{ts::AudioFormat::OggVorbis, 44100, 2, 2.0, 0},
                                           LengthCase{ts::AudioFormat::OggVorbis, 48000, 1, 0.4, 0},
                                           LengthCase{ts::AudioFormat::Mp3Cbr, 44100, 2, 3.0, 0.05},
                                           LengthCase{ts::AudioFormat::Mp3Vbr, 44100, 2, 3.0, 0.05},
                                           LengthCase{ts::AudioFormat::Mp3Vbr, 48000, 1, 2.0, 0.05}),
                         [](const auto& info) {
                             // Format, rate and channel count together keep the names unique; the
                             // two variable-rate MP3 cases differ only by the last two.
                             return std::string(ts::FormatName(info.param.format)) + "_" +
                                    std::to_string(info.param.rate) + "_" + std::to_string(info.param.channels) + "ch";
                         });

// A track's length in bytes fits in 32 bits: the longest track opens, one
// frame more is refused (both ways of opening, as the window tries both).
// Every stretcher setting is built with the stream. When one cannot be, the
// create call fails with its code, no slot is left without a stream, and the
// decoding channel is still whole for another try.
TEST_F(EngineTest, AStretcherThatCannotBeBuiltFailsTheCreateCall) {
    const std::string path = dir_.File("tone.wav");
    ts::WriteSine(path, ts::AudioFormat::Wav16, 440.0, 0.5, 2.0, kRate, 2);
    const DWORD src = audio::OpenSource(path);
    ASSERT_NE(src, 0u);
    // Counted with the source already open, so the comparison after the failed create covers just
    // what that create took.
    const int before = et::SlotsInUse();
    et::FailStretcherBuilds(true);
    EXPECT_EQ(audio::CreateTempoStream(src), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_MEM);
    // The switch outlives the call it was set for, so it has to be off before the second try.
    et::FailStretcherBuilds(false);
    EXPECT_EQ(et::SlotsInUse(), before);
    const HSTREAM t = audio::CreateTempoStream(src);
    ASSERT_NE(t, 0u) << "the source is still there";
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    // A sine of amplitude 0.5 has an RMS of about 0.35, so 0.2 tells sound from silence with room
    // for the start.
    EXPECT_GT(ts::Rms(PullSeconds(0.5)), 0.2);
}

TEST_F(EngineTest, TracksBeyondThirtyTwoBitBytePositionsAreRefused) {
    const std::string path = dir_.File("long.wav");
    // At four bytes per frame this gives 2^32 - 4 bytes, or 0xFFFFFFFC. One more frame makes 2^32,
    // which needs a 33rd bit.
    constexpr std::uint32_t kLongest = (1u << 30) - 1;  // 93 minutes at 192 kHz
    ts::WriteSparseWav8(path, 192000, kLongest);
    const HSTREAM src = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(src, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_ChannelGetLength(src), 0xFFFFFFFCu);
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(src, 0xFFFFFFFCu), kLongest / 192000.0, 1e-3);
    // The end itself is a valid place to seek to, and the largest position must come back without
    // being cut.
    EXPECT_TRUE(BASS_ChannelSetPosition(src, 0xFFFFFFFCu));
    EXPECT_EQ(BASS_ChannelGetPosition(src), 0xFFFFFFFCu);
    // Freed before the file is rewritten under the same path, and so that the count at the end can
    // be 0.
    ASSERT_TRUE(BASS_StreamFree(src));

    ts::WriteSparseWav8(path, 192000, kLongest + 1);
    EXPECT_EQ(BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
    EXPECT_EQ(BASS_MusicLoad(0, path.c_str(), 0, 0, audio::kMusicFlags, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
    EXPECT_EQ(et::LiveChannelCount(), 0);
}

// Seconds to bytes: a time that is no number, negative, or beyond any byte
// count fails with the parameter code and the error value, never a wrapped or
// undefined number.
struct ConversionCase {
    const char* name;
    float seconds;
    bool valid;
};

TEST_F(EngineTest, SecondsToBytesChecksTheRangeBeforeConverting) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // 2^61 frames (2^63 bytes) at 44.1 kHz lie between these two.
    constexpr float kLastFitting = 5.2e13f, kFirstBeyond = 5.3e13f;
    // Minus zero equals zero and passes. The smallest negative would truncate to frame 0, so the
    // sign has to be checked on the seconds themselves. Not-a-number fails every ordered
    // comparison, so a check that only looks for too small or too large would let it through.
    const ConversionCase cases[] = {
        {"zero", 0.0f, true},
        {"negative zero", -0.0f, true},
        {"a second and a half", 1.5f, true},
        {"largest that fits", kLastFitting, true},
        {"first beyond", kFirstBeyond, false},
        {"1e30", 1e30f, false},
        {"largest float", std::numeric_limits<float>::max(), false},
        {"infinity", kInf, false},
        {"minus infinity", -kInf, false},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), false},
        {"minus one", -1.0f, false},
        {"smallest negative", -std::numeric_limits<float>::denorm_min(), false},
    };
    const std::string path = dir_.File("a.wav");
    ts::WriteSine(path, ts::AudioFormat::Wav16, 440, 0.5, 0.5, kRate, 2);
    const HSTREAM src = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(src, 0u);
    const HSTREAM tempo = BASS_FX_TempoCreate(src, audio::kTempoFlags);
    ASSERT_NE(tempo, 0u);
    for (const DWORD handle : {src, tempo}) {
        for (const ConversionCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (handle == src ? " (decoding channel)" : " (tempo stream)"));
            const QWORD bytes = BASS_ChannelSeconds2Bytes(handle, c.seconds);
            if (c.valid) {
                // Whole frames: seconds times the rate, exact in double for these values.
                const QWORD frames = static_cast<QWORD>(std::floor(static_cast<double>(c.seconds) * kRate));
                // The time is rounded down to a whole frame before the factor of four, so a result
                // does not point inside a frame.
                EXPECT_EQ(bytes, frames * 4);
                // The decoding channel's round ends on a failure, so the tempo stream's first
                // valid case also shows that success clears the code.
                EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
            } else {
                // All ones is not a multiple of four, so it cannot be mistaken for a real
                // position.
                EXPECT_EQ(bytes, static_cast<QWORD>(-1));
                EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
            }
        }
    }
    // A fixed number beside the computed ones: 1.5 s at 44100 Hz is 66150 frames, or 264600 bytes.
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(tempo, 1.5f), 66150u * 4);
}

}  // namespace
}  // namespace velnoria::enginetest
