// "聞こえる音を保存…" on the window: the context menu's entry, the save dialog
// it asks (answered by the test's presenter), the file saved on the worker
// thread at the window's tempo, pitch and section, and playback going on.
#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <filesystem>

#include "tests/audio/player_fixture.h"
#include "tests/support/analysis.h"

namespace velnoria::testing {
namespace {

// Checks that the playing song is saved with the window's changes applied, and that refusals and a
// cancel leave files alone. The saving tests load a stepped song, queue a dialog answer and
// trigger the menu action. Saved WAV files are decoded again: length shows tempo and section, the
// first tone shows pitch and starting point. Dialogs and boxes pile up in the presenter, so their
// counts depend on earlier steps of the same test.
class SaveHeardTest : public PlayerTest {
protected:
    // A 4-second stepped song, playing at tempo -30, pitch +3.
    void LoadSlowerSteps() {
        ChooseAndPlay(WriteSteps("steps.wav", 4));
        // Slider 0 is the tempo in percent: -30 leaves 0.7 of the speed. The value must be in
        // place before the scroll handler is called by hand.
        F().sldTempo(0).SetValue(-30);
        F().sldTempo_Scroll(0);
        F().sldTempo(2).SetValue(3);
        F().sldTempo_Scroll(2);
    }
    // The user picks the entry and confirms `path` as `filter`; the test waits
    // (with the window's events running) for the save to end.
    void SaveAs(const std::string& path, int filter = 0) {
        // Queued before the trigger, because the dialog is asked while the trigger runs and
        // finding no answer counts as Cancel.
        presenter.saveAnswers.push_back(ui::SaveDialogAnswer{path, filter});
        FormAccess::SaveHeardAction(F())->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !FormAccess::SavingHeard(F()); }, 120000));
    }
};

TEST_F(SaveHeardTest, TheMenuOfTheFreeAreaAndTheOpenButtonHoldsTheEntry) {
    QAction* action = FormAccess::SaveHeardAction(F());
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text().toStdString(), "聞こえる音を保存…");
    EXPECT_EQ(action->toolTip().toStdString(), "聞こえる音を保存…");
    EXPECT_EQ(action->statusTip().toStdString(), "聞こえる音を保存…");
    EXPECT_EQ(F().form.Widget()->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(F().cmdOpenFP.Widget()->contextMenuPolicy(), Qt::CustomContextMenu);

    // Nothing loaded: no dialog.
    action->trigger();
    EXPECT_TRUE(presenter.saveDialogs.empty());
}

TEST_F(SaveHeardTest, SavesTheWholeSongAsHeardWhilePlaybackGoesOn) {
    LoadSlowerSteps();
    const std::string out = PathOf("take.wav");
    SaveAs(out);
    ASSERT_EQ(presenter.saveDialogs.size(), 1u);
    const ui::SaveDialogRequest& asked = presenter.saveDialogs[0];
    EXPECT_EQ(asked.fileName, PathOf("steps (70 %, +3).wav"));
    ASSERT_EQ(asked.filters.size(), 3u);
    EXPECT_EQ(asked.filters[2].second, "*.flac");
    // The streamed text is evaluated only when the check fails, so boxes[0] is not touched while
    // the list is empty.
    EXPECT_TRUE(presenter.boxes.empty()) << presenter.boxes[0].text;

    const ts::DecodedAudio saved = ts::ReadAudio(out);
    EXPECT_EQ(saved.sampleRate, kOutputRate);
    // At 0.7 of the speed, 4 * 44100 = 176400 frames stretch to 252000.
    EXPECT_EQ(static_cast<long long>(saved.Frames()), std::llround(4 * kOutputRate / 0.7));
    // The first tone fills 44100 / 0.7 = 63000 frames, so the slice stays inside it and holds a
    // single pitch.
    const double hz = ts::DominantFrequency(ts::FrameSlice(saved.samples, 2, 2000, 8000), 2, kOutputRate, 100, 2000);
    EXPECT_NEAR(ts::Cents(hz, StepHz(0) * std::pow(2.0, 3.0 / 12)), 0.0, 20.0) << hz;

    // The song plays on.
    EXPECT_EQ(State().isPlaying, kTrue);
    EXPECT_GT(Loudness(Listen(0.2)), 0.05);
}

TEST_F(SaveHeardTest, SavesTheABSectionAsFloatWhenChosen) {
    LoadSlowerSteps();
    frmTempo& f = F();
    // A at 1 s and B at 3 s leave 2 s of song: 88200 / 0.7 = 126000 frames, starting with the tone
    // of second 1.
    f.ABPos[0] = 1;
    f.ABPos[1] = 3;
    f.Command2(0).SetBackColor(ui::kRed);
    const std::string out = PathOf("section");  // no extension: the chosen type's
    SaveAs(out, 1);
    const ts::DecodedAudio saved = ts::ReadAudio(out + ".wav");
    EXPECT_EQ(static_cast<long long>(saved.Frames()), std::llround(2 * kOutputRate / 0.7));
    const double hz = ts::DominantFrequency(ts::FrameSlice(saved.samples, 2, 2000, 8000), 2, kOutputRate, 100, 2000);
    EXPECT_NEAR(ts::Cents(hz, StepHz(1) * std::pow(2.0, 3.0 / 12)), 0.0, 20.0) << hz;
}

TEST_F(SaveHeardTest, AFileThatCannotBeWrittenIsToldAndTheWindowGoesOn) {
    LoadSlowerSteps();
    const std::string out = PathOf("no-such-folder/take.wav");
    SaveAs(out);
    ASSERT_EQ(presenter.boxes.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this text must be a
    // prefix; more detail may follow.
    EXPECT_EQ(presenter.boxes[0].text.rfind("ファイルを保存できませんでした。\r\nファイルを書き込めません", 0), 0u)
        << presenter.boxes[0].text;
    EXPECT_NE(presenter.boxes[0].text.find("33:"), std::string::npos) << presenter.boxes[0].text;
    EXPECT_EQ(presenter.boxes[0].title, "velnoria");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(State().isPlaying, kTrue);

    // And saves the next time.
    SaveAs(PathOf("take.flac"));
    EXPECT_TRUE(std::filesystem::exists(PathOf("take.flac")));
    EXPECT_EQ(presenter.boxes.size(), 1u);
}

TEST_F(SaveHeardTest, TheSongItselfIsNeverWrittenOver) {
    LoadSlowerSteps();
    const std::string song = PathOf("steps.wav");
    // A hard link is the same file under an unrelated name, which resolving paths would not
    // reveal; the symbolic link and the ./ spelling do resolve to the song.
    std::filesystem::create_hard_link(song, PathOf("hard.wav"));
    std::filesystem::create_symlink(song, PathOf("link.wav"));
    const auto size = std::filesystem::file_size(song);
    const auto written = std::filesystem::last_write_time(song);
    const std::string named[] = {song, PathOf("./steps.wav"), PathOf("hard.wav"), PathOf("link.wav")};
    for (const std::string& path : named) {
        SCOPED_TRACE(path);
        presenter.boxes.clear();
        SaveAs(path);
        ASSERT_EQ(presenter.boxes.size(), 1u);
        EXPECT_NE(presenter.boxes[0].text.find("曲そのもの"), std::string::npos) << presenter.boxes[0].text;
        EXPECT_EQ(std::filesystem::file_size(song), size);
        EXPECT_EQ(std::filesystem::last_write_time(song), written);
    }
    // Putting a new file in the link's place would leave the song's size and time unchanged, so
    // the link is checked separately.
    EXPECT_TRUE(std::filesystem::is_symlink(PathOf("link.wav")));
    EXPECT_EQ(State().isPlaying, kTrue);
}

TEST_F(SaveHeardTest, ACancelledDialogSavesNothing) {
    LoadSlowerSteps();
    FormAccess::SaveHeardAction(F())->trigger();  // no answer: Cancel
    EXPECT_EQ(presenter.saveDialogs.size(), 1u);
    EXPECT_FALSE(FormAccess::SavingHeard(F()));
    // This is the name the dialog proposes at this tempo and pitch, where a save despite the
    // cancel would most likely land.
    EXPECT_FALSE(std::filesystem::exists(PathOf("steps (70 %, +3).wav")));
}

}  // namespace
}  // namespace velnoria::testing
