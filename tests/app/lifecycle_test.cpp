// Start-up and shut-down: the version check, opening the sound output, the
// sequence running once, and the shut-down in its order.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QTest>

#include "audio/OpenTrack.h"
#include "engine/testing.h"
#include "tests/app/window_fixture.h"

namespace velnoria::testing {
namespace {

namespace fs = std::filesystem;

// Drives Form_Activate and Unload and reads the outcome from the recorded message boxes, the
// window's flags and timers, and whether the engine's output is open. Start-up tests arrange a
// condition first, such as a reported version or an output already taken, and then activate the
// window. Shut-down tests need a start that succeeded, so they insist on bassReady before going
// on. The last tests send keys and clicks to single controls and check what a listener connected
// to them receives, and with which index.
constexpr const char* kWrongVersion = "An incorrect version of BASS.DLL was loaded (2.3.0.3 is required)";

// Reads the bytes as they are, line ends included. A file that cannot be opened gives an empty
// string, which the comparison with the expected text then turns into a failure.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the engine's output is open: opening it again is refused as "already".
bool OutputIsOpen() {
    // Success here means the output was closed until now, so it is freed at once and the question
    // leaves the engine as it found it.
    if (engine::testing::InitNullOutput() != 0) {
        BASS_Free();
        return false;
    }
    // The code must be read before another library call replaces it. A failure for some other
    // reason counts as not open.
    return BASS_ErrorGetCode() == BASS_ERROR_ALREADY;
}

// ---- Version check ---------------------------------------------------------------

struct VersionCase {
    // One byte for each part of the version, so 0x02030003 is 2.3.0.3.
    DWORD version;
    const char* name;
    bool accepted;
};
// GoogleTest finds this by its name and prints the case's name instead of its raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class VersionCheck : public WindowTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionCheck, AcceptsOnly2_3_0_3AndLater2_3Releases) {
    // A settings file of an earlier run, which a refused start must leave alone.
    const fs::path ini = folder / "velnoria.ini";
    const std::string before = "[Save]\r\nMusic=/music/a.mp3\r\ntempo=-20\r\ntune=2\r\n";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the window starts.
    std::ofstream(ini, std::ios::binary) << before;

    engine::testing::SetReportedVersion(GetParam().version);
    frmTempo& f = Open();
    f.Form_Activate();

    if (GetParam().accepted) {
        EXPECT_TRUE(presenter.boxes.empty());
        EXPECT_EQ(f.bassReady, kTrue);
        EXPECT_FALSE(f.form.Unloaded());
        EXPECT_TRUE(OutputIsOpen());
    } else {
        ASSERT_EQ(presenter.boxes.size(), 1u);
        EXPECT_EQ(presenter.boxes[0].text, kWrongVersion);
        EXPECT_EQ(presenter.boxes[0].style, 16);
        EXPECT_EQ(presenter.boxes[0].title, "velnoria");
        EXPECT_TRUE(f.form.Unloaded());
        EXPECT_EQ(f.bassReady, kFalse);
        EXPECT_FALSE(f.Timer1.Enabled());
        EXPECT_FALSE(f.Timer2.Enabled());
        EXPECT_FALSE(OutputIsOpen()) << "no output is opened after a refused version";
        EXPECT_EQ(ReadAll(ini), before) << "the settings file is not touched";
        // The one entry left is the settings file written above.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1)
            << "nothing is written beside it";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionCheck,
    ::testing::Values(VersionCase{0x02030003, "v2_3_0_3", true}, VersionCase{0x02030100, "v2_3_1_0", true},
                      VersionCase{0x0203FFFF, "v2_3_255_255", true}, VersionCase{0x02030002, "v2_3_0_2", false},
                      VersionCase{0x02040000, "v2_4_0_0", false}, VersionCase{0x02020003, "v2_2_0_3", false},
                      VersionCase{0x03030003, "v3_3_0_3", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Opening the output ------------------------------------------------------------

TEST_F(WindowTest, FailedInitShowsTheLibrarysMessageAndEnds) {
    // The output is already open, so the window's own opening fails, with the
    // library's "already initialised".
    ASSERT_NE(engine::testing::InitNullOutput(), 0);
    frmTempo& f = Open();
    f.Form_Activate();

    ASSERT_EQ(presenter.boxes.size(), 1u);
    // The 14 is the library's BASS_ERROR_ALREADY, the same code that OutputIsOpen looks for.
    EXPECT_EQ(presenter.boxes[0].text, "Can't initialize device\r\n\r\nエラー: 14:すでに初期化されています");
    EXPECT_EQ(presenter.boxes[0].style, 48);
    EXPECT_EQ(presenter.boxes[0].title, "Error");
    EXPECT_TRUE(f.form.Unloaded());
    EXPECT_EQ(f.bassReady, kFalse);
    EXPECT_FALSE(f.Timer1.Enabled());
    EXPECT_FALSE(f.Timer2.Enabled());
    // The output was opened by the test and not by the window, so the window must not free it on
    // its way out.
    EXPECT_TRUE(OutputIsOpen()) << "a failed start releases nothing";
}

TEST_F(WindowTest, StartUpMakesTheProgramsFolderCurrent) {
    frmTempo& f = Open();
    f.Form_Activate();
    // The current path comes back with links resolved, so the expected folder is resolved too; a
    // temporary folder reached through a link would otherwise differ.
    EXPECT_EQ(fs::current_path(), fs::canonical(folder));
}

TEST_F(WindowTest, StartUpWithoutAFolderUsesTheExecutables) {
    // These services name no folder, which makes the start-up fall back to the one that holds the
    // running program. On Linux /proc/self/exe is a link to that program.
    WindowServices services = TestServices(presenter);
    frmTempo& f = Open(services);
    f.Form_Activate();
    EXPECT_EQ(fs::current_path(), fs::canonical("/proc/self/exe").parent_path());
}

// ---- Running once -------------------------------------------------------------------

TEST_F(WindowTest, LaterActivationsChangeNothing) {
    frmTempo& f = Open();
    f.Form_Activate();
    ASSERT_EQ(f.bassReady, kTrue);
    // Moves away from the program's folder, so that a second run of the start-up would show by
    // moving back.
    fs::current_path("/");
    f.Form_Activate();
    f.Form_Activate();
    EXPECT_TRUE(presenter.boxes.empty()) << "a second opening would have failed with a box";
    EXPECT_EQ(f.bassReady, kTrue);
    EXPECT_FALSE(f.form.Unloaded());
    EXPECT_EQ(fs::current_path(), fs::path("/")) << "the folder is not changed again";
}

TEST_F(WindowTest, ActivationWhileTheVersionBoxIsOpenDoesNotStartAgain) {
    engine::testing::SetReportedVersion(0x02030002);
    frmTempo& f = Open();
    int ticks = 0;
    f.Timer2.OnTimer.Connect([&] { ++ticks; });
    // Runs while the first Form_Activate is still waiting inside its box. The mark that the start
    // has begun must therefore be set before the box is shown, or the nested call would bring up a
    // second one.
    presenter.whileBoxOpen = [&](const RecordingPresenter::Box&) {
        f.Form_Activate();  // the box closing gives the window the focus back
        f.Timer2.Tick();    // and the poll goes on meanwhile
    };
    f.Form_Activate();
    EXPECT_EQ(presenter.boxes.size(), 1u);
    // A timer stopped by the shut-down delivers no ticks, so this one shows that the window is not
    // unloaded until the box has closed.
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(f.form.Unloaded());
}

TEST_F(WindowTest, ActivationWhileTheInitBoxIsOpenDoesNotStartAgain) {
    ASSERT_NE(engine::testing::InitNullOutput(), 0);
    frmTempo& f = Open();
    presenter.whileBoxOpen = [&](const RecordingPresenter::Box&) { f.Form_Activate(); };
    f.Form_Activate();
    EXPECT_EQ(presenter.boxes.size(), 1u);
    EXPECT_TRUE(f.form.Unloaded());
}

TEST_F(WindowTest, ShowingTheWindowActivatesItAndRunsTheStartUp) {
    frmTempo& f = Open();
    f.Show();
    // The activation arrives through the event loop, so this keeps events running until the flag
    // changes, for five seconds at most.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.bassReady != kFalse; }, 5000));
    EXPECT_TRUE(presenter.boxes.empty());
    EXPECT_TRUE(OutputIsOpen());
}

// ---- Shut-down -------------------------------------------------------------------------

TEST_F(WindowTest, ShutDownStopsTimersThenReleasesTheOutput) {
    frmTempo& f = Open();
    f.Form_Activate();
    ASSERT_EQ(f.bassReady, kTrue);

    // A playing tempo stream, as a load leaves it, with a count-in timer running.
    const std::string song = WriteWav("song.wav", 1.0);
    f.chan = audio::OpenTrack(song);
    ASSERT_NE(f.chan, 0u);
    ASSERT_NE(BASS_ChannelPlay(f.chan, 0), 0);
    f.fileLoaded = kTrue;
    // Timer1 is off at creation; unless it is switched on here, finding it off after the shut-down
    // would prove nothing.
    f.Timer1.SetEnabled(true);

    int ticks = 0;
    f.Timer1.OnTimer.Connect([&] { ++ticks; });
    f.Timer2.OnTimer.Connect([&] { ++ticks; });
    f.Unload();

    EXPECT_TRUE(f.form.Unloaded());
    EXPECT_FALSE(f.Timer1.Enabled());
    EXPECT_FALSE(f.Timer2.Enabled());
    // Ticks sent by hand stand for ones that were already under way when the window closed.
    f.Timer1.Tick();
    f.Timer2.Tick();
    EXPECT_EQ(ticks, 0) << "no tick after the shut-down";
    EXPECT_EQ(f.bassReady, kFalse);
    EXPECT_EQ(f.fileLoaded, kFalse);
    EXPECT_FALSE(OutputIsOpen());
}

TEST_F(WindowTest, ShutDownWithNothingLoadedReleasesTheOutput) {
    frmTempo& f = Open();
    f.Form_Activate();
    ASSERT_EQ(f.bassReady, kTrue);
    f.Unload();
    EXPECT_EQ(f.bassReady, kFalse);
    EXPECT_FALSE(OutputIsOpen());
}

TEST_F(WindowTest, ShutDownRunsOnceWhateverClosesTheWindow) {
    frmTempo& f = Open();
    f.Show();
    f.Form_Activate();
    ASSERT_EQ(f.bassReady, kTrue);
    // Takes the route of Qt's close event, where the tests above call Unload directly.
    f.form.Widget()->close();  // the title bar's close button
    EXPECT_TRUE(f.form.Unloaded());
    EXPECT_FALSE(OutputIsOpen());

    // A second close, or a click that arrives late, finds nothing to do: the
    // output that a test opens now stays open.
    ASSERT_NE(engine::testing::InitNullOutput(), 0);
    f.Unload();
    f.Command1_Click();
    EXPECT_TRUE(OutputIsOpen());
}

TEST_F(WindowTest, EndButtonClosesTheWindow) {
    frmTempo& f = Open();
    f.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.form.Widget()));
    f.Form_Activate();
    ASSERT_EQ(f.bassReady, kTrue);
    QTest::mouseClick(f.Command1.Widget(), Qt::LeftButton);
    EXPECT_TRUE(f.form.Unloaded());
    // The widget outlives the unloading: it is hidden, not destroyed, and can still be asked.
    EXPECT_FALSE(f.form.Widget()->isVisible());
    EXPECT_EQ(f.bassReady, kFalse);
    EXPECT_FALSE(OutputIsOpen());
}

// ---- Keys and control arrays as the later handlers see them ------------------------------

TEST_F(WindowTest, SpaceKeyReachesTheWindowWhileTheOpenButtonHasTheFocus) {
    frmTempo& f = Open();
    f.Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.form.Widget()));
    ASSERT_EQ(QApplication::focusWidget(), f.cmdOpenFP.Widget());
    std::vector<std::int16_t> keys;
    int openClicks = 0;
    // The key is passed by reference, so a listener can change it for those that follow, and 0
    // marks it as consumed.
    f.form.OnKeyDown.Connect([&](std::int16_t& key, std::int16_t) {
        keys.push_back(key);
        EXPECT_EQ(openClicks, 0) << "the window sees the key before the button";
        key = 0;
    });
    f.cmdOpenFP.OnClick.Connect([&] { ++openClicks; });
    QTest::keyClick(f.cmdOpenFP.Widget(), Qt::Key_Space);
    // The window's own KeyDown handler runs first and consumes the space key,
    // so a later listener sees it as 0; the button never gets it.
    EXPECT_EQ(keys, (std::vector<std::int16_t>{0}));
    EXPECT_EQ(openClicks, 0);
}

TEST_F(WindowTest, PitchSliderScrollsWithIndexTwo) {
    frmTempo& f = Open();
    std::vector<std::int16_t> indices;
    f.sldTempo.Connect(&ui::Slider::OnScroll, [&](std::int16_t index) { indices.push_back(index); });
    QTest::keyClick(f.sldTempo(2).Widget(), Qt::Key_Right);
    // Left, because this slider starts at 0, its maximum, and a press of Right could not move it.
    // One press moves a slider by one.
    QTest::keyClick(f.sldTempo(0).Widget(), Qt::Key_Left);
    EXPECT_EQ(indices, (std::vector<std::int16_t>{2, 0}));
    EXPECT_EQ(f.sldTempo(2).Value(), 1);
    EXPECT_EQ(f.sldTempo(0).Value(), -1);
}

TEST_F(WindowTest, MarkerButtonsClickWithTheirIndex) {
    frmTempo& f = Open();
    std::vector<std::int16_t> indices;
    f.Command2.Connect(&ui::CommandButton::OnClick, [&](std::int16_t index) { indices.push_back(index); });
    // Clicked in reverse order, so that indices counted from the order of the clicks would not
    // pass.
    QTest::mouseClick(f.Command2(1).Widget(), Qt::LeftButton);
    QTest::mouseClick(f.Command2(0).Widget(), Qt::LeftButton);
    EXPECT_EQ(indices, (std::vector<std::int16_t>{1, 0}));
}

}  // namespace
}  // namespace velnoria::testing
