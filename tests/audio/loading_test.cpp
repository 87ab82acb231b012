// Track loading: the open dialog, LoadFile's success path for every kind of
// file (a module through the fallback), the length in whole seconds, both
// failure paths, and GetFileName.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/OpenTrack.h"
#include "engine/testing.h"
#include "tests/audio/player_fixture.h"
#include "tests/support/analysis.h"

namespace velnoria::testing {
namespace {

// Drives the player window through its open dialog and checks what a load leaves behind: captions,
// slider range, A and B points, message boxes, live channels and the sound itself. Tests that need
// a song write it into the fixture's folder, queue the dialog's answer with Choose or
// ChooseAndPlay, then read the window through F(). ChooseAndPlay unticks the count-in box and
// Choose leaves it as it is, which decides whether a song sounds at once. Listen pulls output
// without timer ticks, while Intervals does both and adds the sound to heard. The parameterized
// tests take their cases from small structs whose names become part of the test names.
constexpr const char* kNoTrack = "click here to open a file && play it...";

// ---- The open dialog ------------------------------------------------------------------

TEST_F(PlayerTest, DialogIsSetUpBeforeEachShowing) {
    // Start from values that differ from the expected ones, so the checks below hold only if the
    // click handler sets all three again.
    F().CMD.SetCancelError(false);
    F().CMD.SetFlags(0);
    F().CMD.SetFilter("x|*.x");
    ChooseCancel();

    EXPECT_TRUE(F().CMD.CancelError());
    EXPECT_EQ(F().CMD.Flags(), 0x81004);
    EXPECT_EQ(F().CMD.Filter(),
              "Playable files|*.mo3;*.xm;*.mod;*.s3m;*.it;*.mtm;*.mp3;*.mp2;*.mp1;*.ogg;*.wav;*.aif|All files|*.*");
    // Stops the test here when no dialog was recorded, since the next line indexes the list.
    ASSERT_EQ(presenter.dialogs.size(), 1u);
    const ui::OpenDialogRequest& shown = presenter.dialogs[0];
    EXPECT_EQ(shown.flags, 0x81004);
    using Choice = std::pair<std::string, std::string>;
    // The one filter string splits at its bars into pairs of label and pattern, so its four parts
    // make two entries.
    EXPECT_EQ(shown.filters,
              (std::vector<Choice>{
                  {"Playable files", "*.mo3;*.xm;*.mod;*.s3m;*.it;*.mtm;*.mp3;*.mp2;*.mp1;*.ogg;*.wav;*.aif"},
                  {"All files", "*.*"}}));
}

TEST_F(PlayerTest, OpeningStopsPlaybackAtOnceAndCancelKeepsTheTrackStoppedAtA) {
    ChooseAndPlay(WriteSteps("steps.wav", 4));
    // The handle is kept because the hook below needs the track that was playing before the click.
    const DWORD track = F().chan;
    Listen(2.5);

    bool stoppedWhileOpen = false;
    // Stores its finding in a local that is checked after the click returns. It captures locals by
    // reference, so it may run only while this test body does.
    presenter.whileDialogOpen = [&](const ui::OpenDialogRequest&) {
        stoppedWhileOpen = BASS_ChannelIsActive(track) == 0 && F().Play.Caption() == "停止中";
    };
    ChooseCancel();
    EXPECT_TRUE(stoppedWhileOpen) << "playback stops before the dialog opens";
    EXPECT_EQ(F().chan, track);
    EXPECT_EQ(F().fileLoaded, kTrue);
    EXPECT_EQ(F().cmdOpenFP.Caption(), "steps.wav");
    EXPECT_EQ(F().sldPosition.Value(), 0);
    EXPECT_TRUE(SilentAfterFade(Listen(0.3))) << "nothing plays after the cancel";

    // The count-in box is still unticked from ChooseAndPlay, so Play sounds at once.
    F().Play_Click();
    // The 2.5 seconds heard before the dialog ended inside second 2, a 550 Hz tone. Hearing 330
    // Hz, the tone of second 0, shows a restart from A and not a continuation.
    EXPECT_NEAR(Pitch(Listen(0.5)), StepHz(0), 1.0) << "Play goes on from A, the start";
}

// ---- Success: every kind of file --------------------------------------------------

struct KindCase {
    const char* name;
    // Selects which of the two formats below is read; the other one is left value-initialized and
    // means nothing.
    bool module;
    ts::AudioFormat format;
    ts::ModuleFormat moduleFormat;
};
// GoogleTest finds this overload by argument lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

// PlayerTest is an ordinary fixture, so the parameter has to come in through a second base class.
class LoadKinds : public PlayerTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(LoadKinds, LoadsIntoALoopingTempoStreamThatCountsInThenPlaysTheSong) {
    const KindCase& c = GetParam();
    std::string path;
    double hz = 0;
    std::int32_t length = 0;
    if (c.module) {
        ts::ModuleSong song;
        song.rows = 32;
        song.semitone = 0;
        song.waveform = ts::Waveform::Sine;
        path = PathOf(std::string("song") + ts::ModuleExtension(c.moduleFormat));
        ts::WriteModule(path, c.moduleFormat, song);
        hz = ts::NoteFrequency(c.moduleFormat, song);
        // nearbyint rounds halves to even in the default rounding mode, the same rule
        // LengthIsRoundedToTheNearestHalfToEven expects of the player.
        length = static_cast<std::int32_t>(std::nearbyint(ts::SongSeconds(song)));
        // Not a stream: this one loads through the module attempt.
        ASSERT_EQ(BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE), 0u);
    } else {
        path = PathOf(std::string("song") + ts::Extension(c.format));
        hz = 440.0;
        length = 3;
        WriteTone(std::string("song") + ts::Extension(c.format), c.format, hz, 3.0);
    }
    // Marks of an earlier track, which the load clears.
    F().Command2(0).SetBackColor(ui::kRed);
    F().Command2(1).SetBackColor(ui::kRed);

    // Choose and not ChooseAndPlay: the latter would untick the count-in box, and the counting
    // caption and silence checked below would not occur.
    Choose(path);

    // The streamed text is evaluated only when the assertion fails, so front() is not called on an
    // empty list.
    ASSERT_TRUE(presenter.boxes.empty()) << presenter.boxes.front().text;
    EXPECT_EQ(F().fileLoaded, kTrue);
    EXPECT_EQ(F().CMD.FileName(), path);
    EXPECT_EQ(F().cmdOpenFP.Caption(),
              std::string("song") + (c.module ? ts::ModuleExtension(c.moduleFormat) : ts::Extension(c.format)));
    EXPECT_EQ(F().sldPosition.Max(), length);
    EXPECT_EQ(F().sldPosition.Value(), 0);
    EXPECT_EQ(F().ABPos[0], 0);
    EXPECT_EQ(F().ABPos[1], length);
    EXPECT_EQ(F().Command2(0).BackColor(), ui::kButtonFace);
    EXPECT_EQ(F().Command2(1).BackColor(), ui::kButtonFace);
    // The literal zero before the length makes this fit songs under ten seconds only; a length of
    // 3 gives "00:00 / 00:03".
    EXPECT_EQ(F().sldPosition.Text(), "00:00 / 00:0" + std::to_string(length));
    EXPECT_EQ(BASS_FX_TempoGetRateRatio(F().chan), 1.0f) << "chan holds the tempo stream";

    // It counts in (silence), then plays the song.
    EXPECT_EQ(F().Play.Caption(), "カウント中");
    // Forty intervals are 4 seconds. Each one pulls sound before it ticks, so the tick that ends
    // the count-in comes after the last pull and heard must still be wholly silent. A song
    // starting one interval early would be caught.
    Intervals(40);
    EXPECT_EQ(Loudness(heard), 0.0);
    EXPECT_EQ(F().Play.Caption(), "再生中");
    const std::vector<float> song = Listen(1.0);
    // Ten cents is a ratio of about 1.006, or roughly 2.5 Hz either side of 440 Hz.
    EXPECT_NEAR(ts::Cents(Pitch(song), hz), 0.0, 10.0);

    // It loops: well past the end, the song is still heard.
    Listen(length + 1.0);
    // For the 3-second files, 1 + 4 = 5 seconds of song have been pulled by now, so a stream that
    // did not loop would have ended.
    EXPECT_EQ(BASS_ChannelIsActive(F().chan), BASS_ACTIVE_PLAYING);
    // A sine of 0.3 peak has a root mean square of about 0.21, well above this floor.
    EXPECT_GT(Loudness(Listen(0.5)), 0.05);
}

// The last argument turns each case's name into the test's suffix, so names must be unique and use
// only characters GoogleTest allows there.
INSTANTIATE_TEST_SUITE_P(Kinds, LoadKinds,
                         ::testing::Values(KindCase{"Wav16", false, ts::AudioFormat::Wav16, {}},
                                           KindCase{"WavFloat", false, ts::AudioFormat::WavFloat, {}},
                                           KindCase{"Aiff", false, ts::AudioFormat::Aiff16, {}},
                                           KindCase{"OggVorbis", false, ts::AudioFormat::OggVorbis, {}},
                                           KindCase{"Mp3", false, ts::AudioFormat::Mp3Cbr, {}},
                                           KindCase{"ModuleXm", true, {}, ts::ModuleFormat::Xm},
                                           KindCase{"ModuleMod", true, {}, ts::ModuleFormat::Mod},
                                           KindCase{"ModuleS3m", true, {}, ts::ModuleFormat::S3m},
                                           KindCase{"ModuleIt", true, {}, ts::ModuleFormat::It},
                                           KindCase{"ModuleMtm", true, {}, ts::ModuleFormat::Mtm}),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the sound as well as the caption, so the path has to survive both the cut to a file name
// and the opening of the file.
TEST_F(PlayerTest, LoadsAPathWithJapaneseAndSpaces) {
    ChooseAndPlay(WriteTone("練習 曲.ogg", ts::AudioFormat::OggVorbis, 440.0, 2.0));
    EXPECT_EQ(F().cmdOpenFP.Caption(), "練習 曲.ogg");
    EXPECT_NEAR(ts::Cents(Pitch(Listen(0.5)), 440.0), 0.0, 10.0);
}

// ---- The length in whole seconds --------------------------------------------------------

struct LengthCase {
    const char* name;
    double seconds;
    // The slider's expected maximum, which is also where B is expected.
    std::int32_t whole;
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class LoadLengths : public PlayerTest, public ::testing::WithParamInterface<LengthCase> {};

// The pair 2.5 to 2 and 3.5 to 4 separates half-to-even from the alternatives: rounding halves up
// would give 3 for the first, and truncating would give 3 for the second. A song of 0.4 seconds
// gets length 0, so A and B coincide, yet ChooseAndPlay still requires it to play.
TEST_P(LoadLengths, LengthIsRoundedToTheNearestHalfToEven) {
    ChooseAndPlay(WriteTone("len.wav", ts::AudioFormat::Wav16, 440.0, GetParam().seconds));
    EXPECT_EQ(F().sldPosition.Max(), GetParam().whole);
    EXPECT_EQ(F().ABPos[1], GetParam().whole);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LoadLengths,
                         ::testing::Values(LengthCase{"s0_4", 0.4, 0}, LengthCase{"s2_5", 2.5, 2},
                                           LengthCase{"s3_5", 3.5, 4}, LengthCase{"s2_6", 2.6, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Reloading ----------------------------------------------------------------------------

TEST_F(PlayerTest, ReloadingTheSameFileStartsItAfreshWithTheSlidersKept) {
    const std::string path = WriteTone("tone.wav", ts::AudioFormat::Wav16, 440.0, 5.0);
    ChooseAndPlay(path);
    // Moves A and B off the defaults of 0 and 5, so the checks after the reload can tell that they
    // were reset.
    F().ABPos[0] = 1;
    F().ABPos[1] = 3;
    F().Command2(0).SetBackColor(ui::kRed);
    F().sldTempo(2).SetValue(7);
    // The scroll handler is called explicitly after the value is set, so the move takes effect as
    // a user's would.
    F().sldTempo_Scroll(2);
    Listen(1.0);

    // The count-in box is still unticked from the first load, so the reloaded song plays without
    // counting.
    Choose(path);
    EXPECT_EQ(F().ABPos[0], 0);
    EXPECT_EQ(F().ABPos[1], 5);
    EXPECT_EQ(F().Command2(0).BackColor(), ui::kButtonFace);
    EXPECT_EQ(F().sldTempo(2).Value(), 7);
    EXPECT_EQ(F().lblPitch.Caption(), "カポ = 7");
    Listen(0.3);
    // Seven semitones are 700 cents, which turns 440 Hz into about 659 Hz. The slider's value
    // alone would not prove this, because the new stream must be given the setting again.
    EXPECT_NEAR(ts::Cents(Pitch(Listen(0.5)), 440.0), 700.0, 10.0) << "the new stream is transposed too";
    // One loaded track accounts for two channels, its source and the tempo stream on it; keeping
    // the old pair would make four.
    EXPECT_EQ(engine::testing::LiveChannelCount(), 2) << "the old stream and its source are gone";
}

// ---- Failures ---------------------------------------------------------------------------

struct BadFileCase {
    const char* name;
    // Puts the unusable thing at the given path, or nothing at all for a missing file. It is a
    // plain function pointer, so the lambdas given for it cannot capture.
    void (*make)(const std::string& path);
    // The error number and text that follow the fixed beginning of the box.
    const char* message;
};
void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

class LoadBadFile : public PlayerTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(LoadBadFile, OldTrackIsGoneTheLibrarysWordsAreShownAndPlayDoesNothing) {
    // Seven seconds gives the slider a maximum that is recognizable after the failed load.
    const std::string good = WriteTone("good.wav", ts::AudioFormat::Wav16, 440.0, 7.0);
    ChooseAndPlay(good);
    const DWORD old = F().chan;
    F().ABPos[0] = 2;
    F().Command2(1).SetBackColor(ui::kRed);
    Listen(0.5);

    // Every case uses the same name, so only what lies at the path differs between them.
    const std::string bad = PathOf("bad.mp3");
    GetParam().make(bad);
    Choose(bad);

    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text,
              std::string("Selected file couldn't be loaded!\r\n\r\nエラー: ") + GetParam().message);
    EXPECT_EQ(presenter.boxes[0].style, 48);
    EXPECT_EQ(presenter.boxes[0].title, "Error");
    EXPECT_EQ(F().cmdOpenFP.Caption(), kNoTrack);
    EXPECT_EQ(F().fileLoaded, kFalse);
    EXPECT_EQ(F().chan, 0u);
    // BASS returns this value, all bits set, for a handle it does not know.
    EXPECT_EQ(BASS_ChannelGetLength(old), static_cast<QWORD>(-1)) << "the old track was freed";
    EXPECT_EQ(engine::testing::LiveChannelCount(), 0);
    // The old track's slider, points and marks stay.
    EXPECT_EQ(F().sldPosition.Max(), 7);
    EXPECT_EQ(F().ABPos[0], 2);
    EXPECT_EQ(F().ABPos[1], 7);
    EXPECT_EQ(F().Command2(1).BackColor(), ui::kRed);

    // Play and the space key do nothing now.
    F().Check1.SetValue(1);
    F().Play_Click();
    // The key code comes back as 0, so the window takes the space key even with no track loaded.
    EXPECT_EQ(PressSpace(), 0);
    EXPECT_EQ(F().isPlaying, kFalse);
    EXPECT_FALSE(F().Timer1.Enabled());
    EXPECT_EQ(F().Play.Caption(), "停止中");
    EXPECT_EQ(Loudness(Listen(0.5)), 0.0);
}

// What cannot be opened as a file gives error 2, and what opens but cannot be used gives 41. In
// the last case 2^30 frames of four bytes make 2^32 bytes, one more than an unsigned 32-bit number
// can hold.
INSTANTIATE_TEST_SUITE_P(
    Bad, LoadBadFile,
    ::testing::Values(BadFileCase{"Missing", [](const std::string&) {}, "2:ファイルが開けません"},
                      BadFileCase{"Folder", [](const std::string& p) { ts::MakeFolder(p); }, "2:ファイルが開けません"},
                      BadFileCase{"Empty", [](const std::string& p) { ts::WriteEmptyFile(p); },
                                  "41:未対応のファイル形式です"},
                      BadFileCase{"Noise", [](const std::string& p) { ts::WriteRandomBytes(p, 4096, 7); },
                                  "41:未対応のファイル形式です"},
                      // 2^30 frames: four bytes each would not fit the window's 32-bit positions.
                      BadFileCase{"TooLongForThirtyTwoBitPositions",
                                  [](const std::string& p) { ts::WriteSparseWav8(p, 192000, 1u << 30); },
                                  "41:未対応のファイル形式です"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, NoTempoStreamFreesTheSourceAndReportsIt) {
    // Every channel slot but one in use: the new source takes the last one,
    // and no tempo stream can be made for it.
    const std::string filler = PathOf("filler.mod");
    ts::WriteModule(filler, ts::ModuleFormat::Mod, ts::ModuleSong{.rows = 1});
    std::vector<DWORD> fillers;
    // Loads the same one-row module until BASS returns 0, which is how the test finds the channel
    // limit without knowing it.
    for (DWORD h; (h = BASS_MusicLoad(0, filler.c_str(), 0, 0, audio::kMusicFlags, 0)) != 0;) fillers.push_back(h);
    ASSERT_FALSE(fillers.empty());
    // Frees exactly one slot. The handle is then dropped from the list so that the clean-up loop
    // does not free it a second time.
    BASS_MusicFree(fillers.back());
    fillers.pop_back();
    // Counted after the slot is freed, so the same number later shows that the new source did not
    // stay behind.
    const int inUse = engine::testing::LiveChannelCount();

    // With the count-in off, the successful load at the end shows the playing caption straight
    // away.
    F().Check1.SetValue(0);
    Choose(WriteTone("new.wav", ts::AudioFormat::Wav16, 440.0, 3.0));

    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, "Couldn't create a resampled stream!\r\n\r\nエラー: 1:メモリエラー");
    EXPECT_EQ(presenter.boxes[0].style, 48);
    EXPECT_EQ(presenter.boxes[0].title, "Error");
    EXPECT_EQ(F().cmdOpenFP.Caption(), kNoTrack);
    EXPECT_EQ(F().fileLoaded, kFalse);
    EXPECT_EQ(F().chan, 0u);
    // The length is set before the tempo stream is tried, so this failure leaves the new 3 in the
    // slider, unlike a file that cannot be opened, which leaves the old maximum.
    EXPECT_EQ(F().sldPosition.Max(), 3) << "the new track's length is already in place";
    EXPECT_EQ(F().sldPosition.Value(), 0);
    EXPECT_EQ(engine::testing::LiveChannelCount(), inUse) << "the new source is freed";
    F().Play_Click();
    EXPECT_EQ(F().Play.Caption(), "停止中");
    EXPECT_EQ(F().isPlaying, kFalse);
    // Gives back the slots before the retry, which needs two: one for the source and one for the
    // tempo stream.
    for (DWORD h : fillers) BASS_MusicFree(h);

    // With room again, the same file loads.
    Choose(PathOf("new.wav"));
    EXPECT_EQ(F().fileLoaded, kTrue);
    EXPECT_EQ(F().Play.Caption(), "再生中");
}

// A song cut short on the disk while it plays (a stick pulled out, a share
// gone): the player says it cannot read it and stops, as for a file that
// cannot be opened, instead of playing silence.
TEST_F(PlayerTest, ASongThatCannotBeReadWhilePlayingEndsWithTheMessage) {
    const std::string song = WriteTone("going.wav", ts::AudioFormat::Wav16, 440.0, 5.0);
    ChooseAndPlay(song);
    Intervals(3);
    ASSERT_TRUE(presenter.boxes.empty());
    std::filesystem::resize_file(song, 44);  // the header alone
    // Three intervals have passed and up to fifty more may, 5.3 seconds in all, which reaches past
    // the end of the 5-second song.
    ASSERT_TRUE(IntervalsUntil([&] { return !presenter.boxes.empty(); }, 50)) << "the failure was never told";
    ASSERT_EQ(presenter.boxes.size(), 1u);
    // rfind with position 0 tests for a prefix: the error number must be 41, while the wording
    // after it is left open.
    EXPECT_EQ(presenter.boxes[0].text.rfind("Selected file couldn't be loaded!\r\n\r\nエラー: 41:", 0), 0u)
        << presenter.boxes[0].text;
    EXPECT_EQ(presenter.boxes[0].title, "Error");
    EXPECT_EQ(F().cmdOpenFP.Caption(), kNoTrack);
    EXPECT_EQ(F().fileLoaded, kFalse);
    EXPECT_EQ(F().chan, 0u);
    EXPECT_EQ(F().isPlaying, kFalse);
    // Drops the sound from before the failure, so the peak below covers only what is played
    // afterwards.
    heard.clear();
    Intervals(5);
    EXPECT_EQ(presenter.boxes.size(), 1u) << "told once";
    EXPECT_LT(ts::Peak(heard), 1e-6f) << "nothing plays on";
}

// ---- GetFileName ----------------------------------------------------------------------

struct NameCase {
    const char* path;
    // What is left after the last separator; a path that ends in one leaves nothing.
    const char* name;
};

// Slash and backslash both count as separators, and whichever comes last decides:
// "/home/me/a/b\c.ogg" is cut at the backslash and "/home/me/a\b/c.ogg" at the slash.
TEST_F(PlayerTest, GetFileNameCutsAfterTheLastSeparator) {
    const NameCase cases[] = {
        {"C:\\music\\song.mp3", "song.mp3"},     {"song.mp3", "song.mp3"},         {"C:\\music\\", ""},
        {"/home/me/music/song.mp3", "song.mp3"}, {"/home/me/music/", ""},          {"/home/me/a\\b/c.ogg", "c.ogg"},
        {"/home/me/a/b\\c.ogg", "c.ogg"},        {"/home/me/曲/歌.mp3", "歌.mp3"}, {"", ""},
    };
    for (const NameCase& c : cases) EXPECT_EQ(F().GetFileName(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace velnoria::testing
