// The window's settings: what the start-up restores (tempo, pitch, the last
// song) and what the shut-down stores, with the settings file beside the
// program (the test's folder) or in the configuration folder.
#include <gtest/gtest.h>
#include <QWidget>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/testing.h"
#include "settings/SettingsValues.h"
#include "tests/app/window_fixture.h"
#include "tests/support/analysis.h"
#include "tests/support/audio_files.h"

namespace velnoria::testing {
namespace {

namespace fs = std::filesystem;
namespace ts = velnoria::testsupport;

// Drives the real window against a settings file in a scratch folder and judges it from outside,
// by slider values, captions, message boxes and the bytes left on disk. A typical test writes the
// file, opens the window and runs its start-up, changes something, closes the window and compares
// the file with the exact text expected. The order matters: start-up reads the file and shut-down
// writes it, so input must be in place before the first and results are read after the second.
// Tables of named cases feed the parameterized suites, and restart tests open a second window on
// what the first one stored.
constexpr int kRate = 44100;
// 44100 / 10 = 4410 frames, which is 100 ms of output; a stereo buffer needs twice as many floats.
constexpr std::size_t kStepFrames = kRate / 10;
// Both captions differ from what the labels show once a song counts in, so finding them unchanged
// proves that restoring the sliders did not refresh the labels.
constexpr const char* kInitialTempoCaption = "速度\u3000= 0%";
constexpr const char* kInitialPitchCaption = "カポ";
// Caption() hands the text back with both ampersands, so the expected text has to double them too.
constexpr const char* kFailedCaption = "click here to open a file && play it...";

// An unopenable file gives nullopt and an empty one gives an empty string, so a comparison with
// expected text fails in either case but shows which it was. Binary mode keeps the \r\n line ends
// visible to the exact comparisons.
std::optional<std::string> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Binary mode writes the \r\n of the test data as it stands, and trunc drops any earlier content.
// A failed ASSERT here leaves only this helper: the calling test is marked as failed but runs on.
void WriteAll(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << p;
}

// Tests work with the reference that Start returns, while Step, Close and ExpectNothingOpened go
// through frm. Both must mean the same window, so a reference from before a restart must not be
// mixed with these helpers afterwards.
class SettingsTest : public WindowTest {
protected:
    fs::path Ini() const { return folder / "velnoria.ini"; }

    // A window whose start-up has run, with the settings file of the folder.
    frmTempo& Start() {
        frmTempo& f = Open();
        // Form_Activate is where the stored settings take effect, so a test has to write its
        // settings file before it calls Start.
        f.Form_Activate();
        // EXPECT is needed here because the ASSERT macros return without a value and do not
        // compile in a function that returns a reference.
        EXPECT_EQ(f.bassReady, kTrue);
        return f;
    }

    // One interval of the timers: 100 ms of output, then both timers tick.
    void Step() {
        // Two floats per frame: 4410 frames take 8820 samples, left and right interleaved.
        // PullFrames counts in frames, not in samples.
        std::vector<float> out(kStepFrames * 2);
        ASSERT_EQ(engine::testing::PullFrames(out.data(), kStepFrames), kStepFrames);
        heard.insert(heard.end(), out.begin(), out.end());
        // The ticks are made by hand, after the audio has been pulled, so the handlers find the
        // output already 100 ms further on and the test does not wait for real time.
        frm->Timer1.Tick();
        frm->Timer2.Tick();
    }

    // Shuts the window down, as its close button does.
    void Close() {
        // The settings are stored during Unload, so the file is worth reading only after this
        // call.
        frm->Unload();
        ASSERT_TRUE(frm->form.Unloaded());
    }

    // Describes a window in which no load was even tried. A load that was tried and failed leaves
    // another caption on the open button, so the test for a broken song checks its state line by
    // line instead.
    void ExpectNothingOpened() {
        EXPECT_EQ(frm->fileLoaded, kFalse);
        EXPECT_EQ(frm->cmdOpenFP.Caption(), "曲選択");
        EXPECT_EQ(frm->CMD.FileName(), "");
        EXPECT_EQ(frm->Play.Caption(), "停止中");
        EXPECT_FALSE(frm->Timer1.Enabled());
    }

    // Interleaved stereo output that grows by 8820 samples with each Step. A test that wants to
    // measure one passage clears it first.
    std::vector<float> heard;
};

// ---- Restoring ----------------------------------------------------------------------------

TEST_F(SettingsTest, FirstStartWithoutAFileKeepsTheDefaultsAndWritesNothing) {
    frmTempo& f = Start();
    // Slider 0 holds the tempo change in percent and slider 2 the pitch in semitones; the tests
    // here touch no other index.
    EXPECT_EQ(f.sldTempo(0).Value(), 0);
    EXPECT_EQ(f.sldTempo(2).Value(), 0);
    ExpectNothingOpened();
    EXPECT_TRUE(presenter.boxes.empty());
    EXPECT_FALSE(fs::exists(Ini())) << "reading creates no file";
}

// The two texts go into the file as they are, and the two numbers are the slider values expected
// after reading, rounding and limiting. The name becomes part of the test's name, so it must be
// unique in its suite and made of letters and digits.
struct SliderCase {
    const char* name;
    const char* tempoText;
    const char* tuneText;
    std::int32_t tempo;
    std::int32_t tune;
};
// GoogleTest finds this overload through the type's namespace and prints the case's name in
// failure messages; without it the raw bytes of the struct would appear.
void PrintTo(const SliderCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds just the parameter. TestWithParam would bring in a second Test base
// beside the one that SettingsTest already has.
class RestoreSliders : public SettingsTest, public ::testing::WithParamInterface<SliderCase> {};

TEST_P(RestoreSliders, ReadsTheNumberRoundsHalfToEvenAndKeepsItInRange) {
    const SliderCase& c = GetParam();
    WriteAll(Ini(), std::string("[Save]\r\ntempo=") + c.tempoText + "\r\ntune=" + c.tuneText + "\r\n");
    frmTempo& f = Start();
    EXPECT_EQ(f.sldTempo(0).Value(), c.tempo);
    EXPECT_EQ(f.sldTempo(2).Value(), c.tune);
    // No file is loaded, so neither label nor tip text changes yet.
    EXPECT_EQ(f.lblTempo.Caption(), kInitialTempoCaption);
    EXPECT_EQ(f.lblPitch.Caption(), kInitialPitchCaption);
    EXPECT_EQ(f.sldTempo(0).Text(), "");
    EXPECT_TRUE(presenter.boxes.empty());
    ExpectNothingOpened();
}

// Halves go to the even neighbour: -12.5 becomes -12, while -13.5 becomes -14. Reading stops at
// the first character that does not fit, so "-7abc" gives -7 and "1e999" gives 1, not a huge
// number; text without a leading number gives 0. The result is then held within -60 to 0 for the
// tempo and -7 to 7 for the pitch, so -200 ends at -60, and digits beyond 32 bits must end at the
// nearer limit instead of wrapping round.
INSTANTIATE_TEST_SUITE_P(
    Values, RestoreSliders,
    ::testing::Values(SliderCase{"Plain", "-20", "3", -20, 3}, SliderCase{"HalfToEvenUp", "-12.5", "2.5", -12, 2},
                      SliderCase{"HalfToEvenDown", "-13.5", "-3.5", -14, -4},
                      SliderCase{"Fractions", "-20.49", "1.51", -20, 2}, SliderCase{"Letters", "abc", "x1", 0, 0},
                      SliderCase{"LeadingBlanksAndTrailingJunk", " \t-7abc", "+2 semitones", -7, 2},
                      SliderCase{"Empty", "", "", 0, 0}, SliderCase{"BelowTheRange", "-200", "-9", -60, -7},
                      SliderCase{"AboveTheRange", "40", "8", 0, 7},
                      SliderCase{"Beyond32Bits", "-99999999999999999999", "99999999999999999999", -60, 7},
                      SliderCase{"HugeExponentIsNotRead", "-1e999", "1e999", -1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The song is given as a function because its path depends on the test's folder, which is not
// known when the table of cases is built. Lambdas without captures convert to this pointer type.
struct MissingSongCase {
    const char* name;
    std::string (*music)(const fs::path& folder);
};
void PrintTo(const MissingSongCase& c, std::ostream* os) { *os << c.name; }

class RestoreMissingSong : public SettingsTest, public ::testing::WithParamInterface<MissingSongCase> {};

TEST_P(RestoreMissingSong, OpensNothingSaysNothingAndStillRestoresTheSliders) {
    WriteAll(Ini(), "[Save]\r\nMusic=" + GetParam().music(folder) + "\r\ntempo=-20\r\ntune=3\r\n");
    frmTempo& f = Start();
    EXPECT_EQ(f.sldTempo(0).Value(), -20);
    EXPECT_EQ(f.sldTempo(2).Value(), 3);
    // A song that is simply not there is passed over in silence; one that exists but fails to load
    // does raise a box, as a later test checks.
    EXPECT_TRUE(presenter.boxes.empty());
    ExpectNothingOpened();
}

// The folder case has a path that exists and ends in .wav, so a check for mere existence would not
// be enough to pass it. The empty value and "xxx" must both count as no song.
INSTANTIATE_TEST_SUITE_P(
    Songs, RestoreMissingSong,
    ::testing::Values(MissingSongCase{"Deleted", [](const fs::path& d) { return (d / "gone.wav").string(); }},
                      MissingSongCase{"AFolder",
                                      [](const fs::path& d) {
                                          fs::create_directory(d / "song.wav");
                                          return (d / "song.wav").string();
                                      }},
                      MissingSongCase{"OnAMissingDrive",
                                      [](const fs::path&) { return std::string("/nonexistent-mount/song.mp3"); }},
                      MissingSongCase{"Empty", [](const fs::path&) { return std::string(); }},
                      MissingSongCase{"Sentinel", [](const fs::path&) { return std::string("xxx"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, ASongThatExistsButCannotBeLoadedIsReportedAndTheProgramGoesOn) {
    const fs::path bad = folder / "broken.mp3";
    ts::WriteRandomBytes(bad.string(), 4096, 7);
    WriteAll(Ini(), "[Save]\r\nMusic=" + bad.string() + "\r\ntempo=-10\r\ntune=-2\r\n");
    frmTempo& f = Start();
    // Fatal on purpose: the next line indexes the first box and would read past the end of an
    // empty list.
    ASSERT_EQ(presenter.boxes.size(), 1u);
    // rfind with position 0 can match at the very start only, so this tests the prefix and leaves
    // the rest of the message free.
    EXPECT_EQ(presenter.boxes[0].text.rfind("Selected file couldn't be loaded!", 0), 0u) << presenter.boxes[0].text;
    EXPECT_EQ(f.fileLoaded, kFalse);
    EXPECT_EQ(f.cmdOpenFP.Caption(), kFailedCaption);
    EXPECT_EQ(f.sldTempo(0).Value(), -10);
    EXPECT_EQ(f.sldTempo(2).Value(), -2);
    EXPECT_FALSE(f.Timer1.Enabled());
    EXPECT_FALSE(f.form.Unloaded());
}

TEST_F(SettingsTest, TheLastSongReopensAndCountsInThenPlaysAtTheStoredTempoAndPitch) {
    const fs::path song = folder / "practice.wav";
    ts::WriteSine(song.string(), ts::AudioFormat::Wav16, 440.0, 0.3, 10.0, kRate, 2);
    WriteAll(Ini(), "[Save]\r\nMusic=" + song.string() + "\r\ntempo=-20\r\ntune=3\r\n");
    frmTempo& f = Start();

    // The streamed part is evaluated only when the check fails, and then there is a box, so
    // front() is not called on an empty list. ASSERT also ends the test there, before the checks
    // that need a loaded song.
    ASSERT_TRUE(presenter.boxes.empty()) << presenter.boxes.front().text;
    EXPECT_EQ(f.fileLoaded, kTrue);
    EXPECT_EQ(f.CMD.FileName(), song.string());
    EXPECT_EQ(f.cmdOpenFP.Caption(), "practice.wav");
    EXPECT_EQ(f.sldTempo(0).Value(), -20);
    EXPECT_EQ(f.sldTempo(2).Value(), 3);
    EXPECT_EQ(f.Play.Caption(), "カウント中");
    EXPECT_TRUE(f.Timer1.Enabled());

    // From the count-in's first tick the labels show the speed and capo it
    // will play at.
    Step();
    EXPECT_EQ(f.lblTempo.Caption(), "速度 =  80%");
    EXPECT_EQ(f.lblPitch.Caption(), "カポ = 3");
    // Starts at 1 because one step has already run: 1 + 38 = 39 silent steps, or 3.9 seconds,
    // before the tick that starts the stream.
    for (int i = 1; i < 39; ++i) Step();
    EXPECT_LT(ts::Peak(heard), 1e-4f) << "the count-in is silent";

    Step();  // the 40th tick starts the stream
    EXPECT_EQ(f.Play.Caption(), "再生中");
    EXPECT_EQ(f.lblTempo.Caption(), "速度 =  80%");
    EXPECT_EQ(f.lblPitch.Caption(), "カポ = 3");

    // Heard: a third above, at 80 % of the speed.
    heard.clear();
    // Ten steps are one second of output. The slice below skips the first three and measures the
    // other seven, 30870 frames, so the beginning of playback does not weigh on the measured
    // pitch.
    for (int i = 0; i < 10; ++i) Step();
    const double hz = ts::DominantFrequency(ts::FrameSlice(heard, 2, 3 * kStepFrames, 7 * kStepFrames), 2, kRate);
    // Three semitones up is 440 * 2^(3/12), about 523.25 Hz, and the measured tone may be off by
    // 10 cents.
    EXPECT_NEAR(ts::Cents(hz, 440.0 * std::pow(2.0, 3.0 / 12)), 0, 10) << hz;
    // The position counts in the song's own time: one second of output at 80 % speed uses up 0.8
    // seconds of the song. The stream started at the end of the 40th step, so none of that step's
    // audio counts.
    const double seconds = BASS_ChannelBytes2Seconds(f.chan, BASS_ChannelGetPosition(f.chan));
    EXPECT_NEAR(seconds, 0.8, 0.05);
}

struct PathCase {
    const char* name;
    fs::path (*relative)();  // under the test's folder
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class RestoreAnyPath : public SettingsTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(RestoreAnyPath, ReopensTheSongWhateverItsPath) {
    const fs::path song = folder / GetParam().relative();
    // Writing a file does not create its folders, so they have to exist before the song is
    // written.
    fs::create_directories(song.parent_path());
    ts::WriteSine(song.string(), ts::AudioFormat::Wav16, 440.0, 0.3, 2.0, kRate, 2);
    WriteAll(Ini(), "[Save]\r\nMusic=" + song.string() + "\r\n");
    frmTempo& f = Start();
    ASSERT_TRUE(presenter.boxes.empty()) << presenter.boxes.front().text;
    EXPECT_EQ(f.fileLoaded, kTrue);
    EXPECT_EQ(f.CMD.FileName(), song.string());
    EXPECT_GT(song.string().size(), 0u);

    // And it is stored back unchanged.
    Close();
    // The file held just the Music line, so shut-down must add the two missing keys after it, with
    // the untouched sliders' value of 0.
    EXPECT_EQ(ReadAll(Ini()), "[Save]\r\nMusic=" + song.string() + "\r\ntempo=0\r\ntune=0\r\n");
}

INSTANTIATE_TEST_SUITE_P(Paths, RestoreAnyPath,
                         ::testing::Values(PathCase{"JapaneseSpacesAndAmpersand",
                                                    [] { return fs::path("練習 曲/A & B ☆ 曲.wav"); }},
                                           PathCase{"LongerThan300Bytes",
                                                    [] {
                                                        fs::path p;
                                                        // Six nested folders of 60 letters, then song.wav,
                                                        // make 6 * 60 + 6 separators + 8 = 374 bytes below
                                                        // the test's folder. The length is spread over
                                                        // several names because file systems commonly limit
                                                        // a single name to 255 bytes.
                                                        for (int i = 0; i < 6; ++i)
                                                            p /= std::string(60, static_cast<char>('a' + i));
                                                        return p / "song.wav";
                                                    }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Storing ---------------------------------------------------------------------------------

TEST_F(SettingsTest, FirstShutDownWithoutASongWritesTempoAndTuneOnly) {
    frmTempo& f = Start();
    f.sldTempo(0).SetValue(-35);
    f.sldTempo(2).SetValue(-2);
    Close();
    // With no song loaded and no earlier Music line, the key is left out altogether, not written
    // with an empty value.
    EXPECT_EQ(ReadAll(Ini()), "[Save]\r\ntempo=-35\r\ntune=-2\r\n");
}

// The window's keys and the practice wing's go to a new file in the order of
// the settings' table; the wing's only once used, and the sliders take the
// table's ranges.
TEST_F(SettingsTest, TheWindowsKeysAndTheWingsAreWrittenInTheTablesOrder) {
    frmTempo& f = Start();
    EXPECT_EQ(f.sldTempo(0).Min(), settings::kTempoMin);
    EXPECT_EQ(f.sldTempo(0).Max(), settings::kTempoMax);
    EXPECT_EQ(f.sldTempo(2).Min(), settings::kTuneMin);
    EXPECT_EQ(f.sldTempo(2).Max(), settings::kTuneMax);
    f.sldTempo(0).SetValue(-35);
    f.mnuPractice_Click();
    ASSERT_TRUE(f.PracticeOpen());
    // Taken while the wing is open and before the window closes, since this is the size that the
    // stored text must match.
    const QSize open = f.form.Widget()->size();
    Close();
    EXPECT_EQ(ReadAll(Ini()), "[Save]\r\ntempo=-35\r\ntune=0\r\npracticePanel=1\r\npracticePanelSize=" +
                                  std::to_string(open.width()) + "x" + std::to_string(open.height()) + "\r\n");
}

TEST_F(SettingsTest, ShutDownWithoutASongKeepsTheEarlierMusicLine) {
    WriteAll(Ini(), "[Save]\r\nMusic=/music/gone.mp3\r\ntempo=-20\r\ntune=2\r\n");
    frmTempo& f = Start();
    f.sldTempo(0).SetValue(-60);
    f.sldTempo(2).SetValue(7);
    Close();
    // The song could not be opened, yet its line survives: a shut-down without a song must not
    // erase the remembered path. The new values are the far ends of the two ranges and must be
    // stored unaltered.
    EXPECT_EQ(ReadAll(Ini()), "[Save]\r\nMusic=/music/gone.mp3\r\ntempo=-60\r\ntune=7\r\n");
}

TEST_F(SettingsTest, ShutDownWhileASongCountsInWritesItsPathFirst) {
    const std::string song = WriteWav("practice.wav", 3.0);
    frmTempo& f = Start();
    f.sldTempo(0).SetValue(-20);
    f.sldTempo(2).SetValue(2);
    // Setting the name and then calling LoadFile does what choosing a file would, without showing
    // a dialog. The name has to come first, because LoadFile takes no path.
    f.CMD.SetFileName(song);
    FormAccess::LoadFile(f);
    ASSERT_EQ(f.Play.Caption(), "カウント中");
    Close();
    EXPECT_EQ(ReadAll(Ini()), "[Save]\r\nMusic=" + song + "\r\ntempo=-20\r\ntune=2\r\n");
}

TEST_F(SettingsTest, ShutDownWhilePlayingWritesThePathAndBothValues) {
    const std::string first = WriteWav("first.wav", 3.0);
    const std::string second = WriteWav("second.wav", 3.0);
    WriteAll(Ini(), "[Save]\r\nMusic=" + first + "\r\ntempo=-5\r\ntune=1\r\n");
    frmTempo& f = Start();
    ASSERT_EQ(f.fileLoaded, kTrue);
    // With this box cleared the next load goes straight to playing; with it left alone, as in the
    // test above, the song counts in first.
    f.Check1.SetValue(0);
    f.CMD.SetFileName(second);
    FormAccess::LoadFile(f);
    ASSERT_EQ(f.Play.Caption(), "再生中");
    for (int i = 0; i < 5; ++i) Step();
    f.sldTempo(2).SetValue(-1);
    Close();
    // The tempo of -5 came from the file and was not touched, so it has to survive the change of
    // song, while the pitch is the one set during playback.
    EXPECT_EQ(ReadAll(Ini()), "[Save]\r\nMusic=" + second + "\r\ntempo=-5\r\ntune=-1\r\n");
}

TEST_F(SettingsTest, ShutDownAfterAFailedLoadKeepsTheEarlierMusicLine) {
    const std::string good = WriteWav("good.wav", 3.0);
    WriteAll(Ini(), "[Save]\r\nMusic=" + good + "\r\ntempo=0\r\ntune=0\r\n");
    frmTempo& f = Start();
    // The first song must really have loaded, or the failed load below would have no remembered
    // path to spoil.
    ASSERT_EQ(f.fileLoaded, kTrue);
    const fs::path bad = folder / "bad.wav";
    ts::WriteTruncatedWav(bad.string());
    f.CMD.SetFileName(bad.string());
    FormAccess::LoadFile(f);
    ASSERT_EQ(f.fileLoaded, kFalse);
    Close();
    // CMD still had the bad file's name set before the load, but the stored path must be that of
    // the last song that loaded. Storing the bad one would bring the load error back at the next
    // start.
    EXPECT_EQ(ReadAll(Ini()), "[Save]\r\nMusic=" + good + "\r\ntempo=0\r\ntune=0\r\n");
}

// ---- Across a restart ---------------------------------------------------------------------------

TEST_F(SettingsTest, TempoPitchAndTheSongSurviveARestart) {
    const std::string song = WriteWav("practice.wav", 3.0);
    {
        frmTempo& f = Start();
        f.sldTempo(0).SetValue(-45);
        f.sldTempo(2).SetValue(5);
        f.CMD.SetFileName(song);
        FormAccess::LoadFile(f);
        ASSERT_EQ(f.fileLoaded, kTrue);
        Close();
    }
    // A second window stands for the restart. The reference to the first one ended with the block
    // above, so it cannot be used by mistake here.
    frmTempo& g = Start();
    EXPECT_EQ(g.sldTempo(0).Value(), -45);
    EXPECT_EQ(g.sldTempo(2).Value(), 5);
    EXPECT_EQ(g.fileLoaded, kTrue);
    EXPECT_EQ(g.CMD.FileName(), song);
    EXPECT_EQ(g.Play.Caption(), "カウント中");
}

// A song whose name is no UTF-8 (Shift-JIS bytes from an old archive) is
// kept as a file URL of its bytes, and reopens at the next start.
TEST_F(SettingsTest, ASongWhoseNameIsNotUtf8SurvivesARestart) {
    // The byte 0x83 can only continue a UTF-8 sequence, not begin one, so this name is invalid
    // from its first byte.
    const std::string song = WriteWav("\x83\x65\x83\x58\x83\x67.wav", 3.0);
    {
        frmTempo& f = Start();
        f.CMD.SetFileName(song);
        FormAccess::LoadFile(f);
        ASSERT_EQ(f.fileLoaded, kTrue);
        Close();
    }
    const std::string folderPath = fs::path(song).parent_path().string();
    // A missing file turns into an empty text here, so the search below fails with a plain message
    // instead of reading an empty optional.
    const std::string written = ReadAll(Ini()).value_or("");
    // Bytes outside ASCII are escaped and the others stay readable: 83 65 83 58 83 67 becomes %83
    // e %83 X %83 g.
    EXPECT_NE(written.find("Music=file://" + folderPath + "/%83e%83X%83g.wav\r\n"), std::string::npos) << written;
    frmTempo& g = Start();
    EXPECT_TRUE(presenter.boxes.empty());
    EXPECT_EQ(g.fileLoaded, kTrue);
    EXPECT_EQ(g.CMD.FileName(), song);
}

TEST_F(SettingsTest, WithTheProgramsFolderNotWritableTheConfigurationFolderIsUsed) {
    const fs::path config = folder / "config";
    WindowServices services = TestServices(presenter, folder.string());
    // A folder that does not exist cannot be written, whoever runs the test.
    services.settingsFolders = settings::SettingsFolders{(folder / "installed").string(), config.string()};
    {
        // Start would open the window with the fixture's usual services, so this test opens it
        // with its own and runs the start-up by hand.
        frmTempo& f = Open(services);
        f.Form_Activate();
        f.sldTempo(0).SetValue(-30);
        f.sldTempo(2).SetValue(-4);
        Close();
    }
    // The test creates neither the configuration folder nor the one inside it, so the program has
    // to make both when it stores.
    EXPECT_EQ(ReadAll(config / "velnoria" / "velnoria.ini"), "[Save]\r\ntempo=-30\r\ntune=-4\r\n");
    EXPECT_FALSE(fs::exists(Ini()));

    // The same services again: the second start must look in the folder to which the first one
    // fell back.
    frmTempo& g = Open(services);
    g.Form_Activate();
    EXPECT_EQ(g.sldTempo(0).Value(), -30);
    EXPECT_EQ(g.sldTempo(2).Value(), -4);
}

// ---- Damaged files ----------------------------------------------------------------------------------

struct DamagedCase {
    const char* name;
    std::string (*content)();
};
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedSettings : public SettingsTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedSettings, StartWithDefaultsAndAreReplacedByAReadableFileAtShutDown) {
    WriteAll(Ini(), GetParam().content());
    {
        frmTempo& f = Start();
        EXPECT_EQ(f.sldTempo(0).Value(), 0);
        EXPECT_EQ(f.sldTempo(2).Value(), 0);
        EXPECT_TRUE(presenter.boxes.empty());
        ExpectNothingOpened();
        f.sldTempo(0).SetValue(-15);
        f.sldTempo(2).SetValue(6);
        Close();
    }
    // The second start shows that the shut-down left a file that can be read again, without fixing
    // what becomes of the damaged content.
    frmTempo& g = Start();
    EXPECT_EQ(g.sldTempo(0).Value(), -15);
    EXPECT_EQ(g.sldTempo(2).Value(), 6);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedSettings,
                         ::testing::Values(DamagedCase{"BinaryJunk",
                                                       [] {
                                                           std::string s;
                                                           // The fixed starting value gives the same junk in
                                                           // each run, so a failure can be repeated. The
                                                           // unsigned arithmetic wraps at 32 bits by
                                                           // definition.
                                                           std::uint32_t x = 12345;
                                                           for (int i = 0; i < 65536; ++i) {
                                                               x = x * 1664525u + 1013904223u;
                                                               // Takes the top eight bits, because the low bits of
                                                               // a generator of this kind repeat after short
                                                               // periods.
                                                               s += static_cast<char>(x >> 24);
                                                           }
                                                           return s;
                                                       }},
                                           DamagedCase{"TenMegabyteLine", [] { return std::string(10 << 20, 'q'); }},
                                           DamagedCase{
                                               "TenMegabyteValue",
                                               [] { return "[Save]\r\nMusic=" + std::string(10 << 20, '/') + "\r\n"; }},
                                           DamagedCase{"NulBytes",
                                                       [] {
                                                           // The array keeps the text behind the NUL bytes,
                                                           // where a string built from a plain pointer would
                                                           // end at the first one. No octal digit may follow \0
                                                           // directly, or it would become part of the escape.
                                                           static const char kText[] =
                                                               "[Save]\r\ntempo=\0-20\r\ntune\0=3\r\n";
                                                           // sizeof counts the terminator that the compiler
                                                           // adds, so one is taken off to keep it out of the
                                                           // file.
                                                           return std::string(kText, sizeof kText - 1);
                                                       }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velnoria::testing
