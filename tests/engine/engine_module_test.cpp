// Tracker modules: loaded through the module call, measured on the output.
#include <cmath>

#include "tests/engine/engine_fixture.h"
#include "tests/support/analysis.h"
#include "tests/support/modules.h"

namespace velnoria::enginetest {
namespace {

// Writes small tracker modules, loads them and measures what is heard on the null output. The
// parameterised test runs once for each module format: the file must be refused as a stream, load
// as a module of the right length, and sound its note at the shifted pitch through a tempo stream.
// The other test plays a song that loops forever past its reported length and checks that it
// carries on from the start without a gap.
class ModuleTest : public EngineTest, public ::testing::WithParamInterface<ts::ModuleFormat> {};

TEST_P(ModuleTest, LoadsOnlyAsAModuleWithItsLengthAndPlaysItsNote) {
    ts::ModuleSong song;
    song.rows = 32;
    song.semitone = 12;
    const std::string path = dir_.File(std::string("song") + ts::ModuleExtension(GetParam()));
    ts::WriteModule(path, GetParam(), song);

    // The file-stream call does not take modules; the module call does.
    EXPECT_EQ(BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
    const HMUSIC music = BASS_MusicLoad(0, path.c_str(), 0, 0, audio::kMusicFlags, 0);
    ASSERT_NE(music, 0u) << BASS_ErrorGetCode();
    const double seconds = BASS_ChannelBytes2Seconds(music, BASS_ChannelGetLength(music));
    EXPECT_NEAR(seconds, ts::SongSeconds(song), 0.03);
    DWORD freq = 0;
    ASSERT_TRUE(BASS_ChannelGetAttributes(music, &freq, nullptr, nullptr));
    EXPECT_EQ(freq, 44100u);
    // A module handle is refused by the stream call, and the module must outlive this attempt
    // because the tempo stream below is built on it.
    EXPECT_FALSE(BASS_StreamFree(music));

    const HSTREAM t = BASS_FX_TempoCreate(music, audio::kTempoFlags);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(BASS_FX_TempoSet(t, -100, 0, -5));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::vector<float> out = PullSeconds(0.8);
    // Listens from 0.2 s to 0.6 s of the 0.8 s pulled, away from the note's onset.
    const double hz = ts::DominantFrequency(ts::FrameSlice(out, 2, 8820, 17640), 2, kRate, 50, 2000);
    // Five semitones down multiplies the frequency by about 0.749.
    const double expected = ts::NoteFrequency(GetParam(), song) * std::pow(2.0, -5.0 / 12);
    // The allowance of 10 cents is a tenth of a semitone, so a missing shift, 500 cents off, would
    // fail.
    EXPECT_NEAR(ts::Cents(hz, expected), 0.0, 10.0) << hz;
    EXPECT_TRUE(BASS_StreamFree(t));
    // Only the tempo stream was freed, so a count of zero shows that it took the module with it.
    EXPECT_EQ(et::LiveChannelCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engine, ModuleTest, ::testing::ValuesIn(ts::kAllModuleFormats),
                         [](const auto& info) { return std::string(ts::ModuleTypeName(info.param)); });

TEST_F(EngineTest, ASongThatLoopsForeverHasAFiniteLengthAndWrapsToItsStart) {
    ts::ModuleSong song;
    song.rows = 16;
    song.loopForever = true;
    const std::string path = dir_.File("loop.xm");
    ts::WriteModule(path, ts::ModuleFormat::Xm, song);
    const HSTREAM t = OpenTempo(path);
    ASSERT_NE(t, 0u);
    // A frame is 4 bytes here, two channels of 16 bits, so the byte length divides by 4.
    const std::int64_t length = static_cast<std::int64_t>(BASS_ChannelGetLength(t) / 4);
    EXPECT_NEAR(static_cast<double>(length) / kRate, ts::SongSeconds(song), 0.03);
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    // The 1000 extra frames reach past the wrap: of the 441-frame windows checked below, ten lie
    // before it and two after.
    const std::vector<float> out = Pull(static_cast<std::size_t>(length + 1000));
    // The note sounds through the whole song, so no 10 ms stretch around the
    // wrap may go quiet.
    for (std::int64_t f = length - 4410; f + 441 <= length + 1000; f += 441)
        EXPECT_GT(ts::Rms(ts::FrameSlice(out, 2, static_cast<std::size_t>(f), 441)), 0.01) << "gap at " << f;
    const std::int64_t pos = PositionFrames(t);
    EXPECT_GE(pos, 0);
    // About 1000 frames have played since the wrap, so a position that kept counting up from the
    // length would fail here.
    EXPECT_LT(pos, 3000) << "wrapped to the start";
}

}  // namespace
}  // namespace velnoria::enginetest
