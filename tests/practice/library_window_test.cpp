// The song library in the window, with the practice panel open: each song's
// loops listed, added, picked (A and B to the frame, the song at A), renamed,
// deleted, imported and exported as label files; "この曲の速さを覚える"
// (remember this song's speed) bringing a song back at its own tempo, pitch, fine tuning and place,
// and a load as ever without it; a damaged library told.
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

#include "practice/LibraryKeeper.h"
#include "practice/LoopsRow.h"
#include "practice/MusicTool.h"
#include "practice/PracticePanel.h"
#include "tests/audio/player_fixture.h"
#include "tests/support/audio_files.h"

namespace velnoria::testing {
namespace {

using practice::Point;

constexpr std::int16_t kPKey = 80;
constexpr std::int64_t kRate = kOutputRate;

class LibraryWindowTest : public PlayerTest {
protected:
    practice::PracticePanel* Panel() { return FormAccess::PracticePanel(F()); }
    practice::LoopsRow* Row() { return Panel()->loopsRow(); }
    practice::PracticeSession& Session() { return FormAccess::Practice(F()); }

    void OpenPanel() {
        std::int16_t key = kPKey;
        F().form.OnKeyDown.Raise(key, 0);
        ASSERT_NE(Panel(), nullptr);
    }
    // Waits until the library has done all it was asked and its answers have
    // reached the window.
    void Settle() {
        practice::LibraryKeeper* keeper = FormAccess::Library(F());
        ASSERT_NE(keeper, nullptr);
        bool idle = false;
        keeper->whenIdle([&] { idle = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return idle; }, 10000)) << "the library never answered";
    }
    void Load(const std::string& path) {
        Choose(path);
        Settle();
    }
    void SetSliders(int tempo, int pitch) {
        F().sldTempo(0).SetValue(tempo);
        F().sldTempo_Scroll(0);
        F().sldTempo(2).SetValue(pitch);
        F().sldTempo_Scroll(1);
    }
    // The loop A..B added with the panel's button, as the user would set it.
    void AddLoop(std::int64_t a, std::int64_t b) {
        Session().set(Point::B, b);
        Session().set(Point::A, a);
        Panel()->onPointsMoved();
        Row()->addButton()->click();
        Settle();
    }
    // The user picks the loop at `index` in the list.
    void Pick(int index) { Row()->clickRow(index); }
    std::int64_t Heard() { return static_cast<std::int64_t>(BASS_ChannelGetPosition(F().chan) / 4); }
};

TEST_F(LibraryWindowTest, LoopsAreAddedPickedRenamedAndDeletedAndKeptForTheSong) {
    OpenPanel();
    const std::string song = WriteSteps("steps.wav", 8);
    Load(song);
    EXPECT_EQ(Row()->count(), 0);
    EXPECT_TRUE(Row()->addButton()->isEnabled());

    Session().set(Point::B, 5 * kRate + 441);
    Session().set(Point::A, kRate + 22050);
    Panel()->onPointsMoved();
    Row()->addButton()->click();
    Session().set(Point::A, 0);
    Session().set(Point::B, 7 * kRate);
    Panel()->onPointsMoved();
    Row()->addButton()->click();
    Settle();
    ASSERT_EQ(Row()->count(), 2);
    EXPECT_EQ(Row()->nameAt(0).toStdString(), "00:00.0 - 00:07.0");
    EXPECT_EQ(Row()->nameAt(1).toStdString(), "00:01.5 - 00:05.0");

    // Picking the second: A and B to the frame, and the song waits at A.
    Pick(1);
    EXPECT_EQ(Session().a(), kRate + 22050);
    EXPECT_EQ(Session().b(), 5 * kRate + 441);
    EXPECT_EQ(Heard(), kRate + 22050);
    EXPECT_EQ(F().Command2(1).BackColor(), ui::kRed) << "the window's B is marked";

    // Renamed, then the other deleted.
    Row()->askName = [](const std::string& current) {
        EXPECT_EQ(current, "00:01.5 - 00:05.0");
        return std::optional<std::string>("bridge");
    };
    Row()->renameButton()->click();
    Settle();
    Row()->list()->setCurrentItem(Row()->list()->topLevelItem(0));
    Row()->deleteButton()->click();
    Settle();
    ASSERT_EQ(Row()->count(), 1);
    EXPECT_EQ(Row()->nameAt(0).toStdString(), "bridge");

    // Another song has none; the first has its own again.
    Load(WriteSteps("other.wav", 4));  // another song: songs are known by their content
    EXPECT_EQ(Row()->count(), 0);
    Load(song);
    ASSERT_EQ(Row()->count(), 1);
    EXPECT_EQ(Row()->nameAt(0).toStdString(), "bridge");
    // As ever without the box: a load puts A at the start and B at the end.
    EXPECT_EQ(Session().a(), 0);
    EXPECT_EQ(Session().b(), Session().length());
}

TEST_F(LibraryWindowTest, ALoopJustAddedIsPickedCanBeOverwrittenAndADeleteUndone) {
    OpenPanel();
    Load(WriteSteps("steps.wav", 8));
    Session().set(Point::B, 3 * kRate);
    Session().set(Point::A, kRate);
    Panel()->onPointsMoved();
    Row()->addButton()->click();
    Settle();
    ASSERT_EQ(Row()->count(), 1);
    EXPECT_EQ(Row()->currentRow(), 0) << "the loop just added is the one picked";
    EXPECT_TRUE(Row()->renameButton()->isEnabled());
    EXPECT_TRUE(Row()->deleteButton()->isEnabled());
    EXPECT_TRUE(Row()->overwriteButton()->isEnabled());

    // Moved a little, and written over the loop in place: named by its new times.
    Session().set(Point::B, 3 * kRate + kRate / 2);
    Panel()->onPointsMoved();
    Row()->overwriteButton()->click();
    Settle();
    ASSERT_EQ(Row()->count(), 1);
    EXPECT_EQ(Row()->nameAt(0).toStdString(), "00:01.0 - 00:03.5");
    EXPECT_EQ(Row()->currentRow(), 0);

    // Deleted, then brought back with its points and name.
    Row()->askName = [](const std::string&) { return std::optional<std::string>("riff"); };
    Row()->renameButton()->click();
    Settle();
    EXPECT_FALSE(Row()->undoButton()->isVisibleTo(Panel()));
    Row()->deleteButton()->click();
    Settle();
    EXPECT_EQ(Row()->count(), 0);
    ASSERT_TRUE(Row()->undoButton()->isVisibleTo(Panel()));
    Row()->undoButton()->click();
    Settle();
    ASSERT_EQ(Row()->count(), 1);
    EXPECT_EQ(Row()->nameAt(0).toStdString(), "riff");
    EXPECT_EQ(Row()->currentRow(), 0);
    EXPECT_FALSE(Row()->undoButton()->isVisibleTo(Panel()));
    Session().set(Point::A, 0);
    Session().set(Point::B, Session().length());
    Pick(0);
    EXPECT_EQ(Session().a(), kRate);
    EXPECT_EQ(Session().b(), 3 * kRate + kRate / 2);
}

TEST_F(LibraryWindowTest, APickedLoopBringsTheTrainerBackAsItWasLastLeftOnIt) {
    OpenPanel();
    Load(WriteSteps("steps.wav", 8));
    Panel()->trainerButton()->click();
    ASSERT_TRUE(Session().trainer().on());
    AddLoop(kRate, 2 * kRate);  // added with the trainer on
    Panel()->trainerButton()->click();
    Session().trainer().setPlan(practice::TrainerPlan{7, 3, 95});
    ASSERT_FALSE(Session().trainer().on());
    AddLoop(4 * kRate, 6 * kRate);  // the other loop: this one is left with the trainer off
    Settle();
    ASSERT_EQ(Row()->count(), 2);
    Panel()->trainerButton()->click();  // on, for the second loop
    Pick(0);
    EXPECT_FALSE(Session().trainer().on()) << "as it was left, not as it was added";
    EXPECT_EQ(Session().trainer().plan(), (practice::TrainerPlan{7, 3, 95}));
    Settle();
    Pick(1);
    EXPECT_TRUE(Session().trainer().on());
}

// The part of the song heard is kept with each loop as it was last left, and
// comes back with it; a loop that never kept one leaves the part as it is.
TEST_F(LibraryWindowTest, APickedLoopBringsBackThePartHeardOnIt) {
    OpenPanel();
    Load(WriteSteps("parts.wav", 10));
    const auto part = [&] { return engine::PartSettingText(Session().part()); };
    AddLoop(kRate, 2 * kRate);        // added with the whole song
    Panel()->partButton(1)->click();  // the voice away, on the first loop
    AddLoop(4 * kRate, 6 * kRate);    // the first loop left with the voice away
    Panel()->partButton(2)->click();  // the second left on the centre
    presenter.dialogAnswers.push_back(PathOf("labels.txt"));
    std::ofstream(PathOf("labels.txt")) << "7\t8\tfrom a teacher\n";
    Row()->importButton()->click();
    Settle();
    ASSERT_EQ(Row()->count(), 3);
    Pick(0);
    EXPECT_EQ(part(), "voice-away") << "as it was left, not as it was added";
    Panel()->partButton(0)->click();  // the whole song, on the first loop
    Settle();
    Pick(1);
    EXPECT_EQ(part(), "centre");
    Settle();
    Pick(2);
    EXPECT_EQ(part(), "centre") << "an imported loop keeps the part heard";
    Panel()->partButton(3)->click();  // the left side, on the imported loop
    Settle();
    Pick(0);
    EXPECT_EQ(part(), "off");
    Settle();
    Pick(2);
    EXPECT_EQ(part(), "pan=-1..-0.3") << "the imported loop kept the part it was left with";
}

// A song's beats, chords and key are found once: opened again, it has them
// from the library at once; a file that changed is a new song. Each time they
// are found, and only then, VELNORIA_LOG_ANALYSIS=1 has it told on stderr.
TEST_F(LibraryWindowTest, ASongsMusicIsFoundOnceAndKept) {
    setenv("VELNORIA_LOG_ANALYSIS", "1", 1);
    struct Unset {
        ~Unset() { unsetenv("VELNORIA_LOG_ANALYSIS"); }
    } unset;
    ::testing::internal::CaptureStderr();
    OpenPanel();
    practice::PracticeController& wing = FormAccess::Controller(F());
    const auto found = [&] {
        return QTest::qWaitFor(
            [&] {
                wing.poll();
                return Session().music().has_value();
            },
            60000);
    };
    const std::string first = WriteSteps("first.wav", 8);
    const std::string second = WriteSteps("second.wav", 5);
    Load(first);
    ASSERT_TRUE(found());
    Settle();
    Load(second);
    ASSERT_TRUE(found());
    Settle();
    EXPECT_EQ(wing.musicTool().musicAnalysed(), 2);
    Load(first);
    ASSERT_TRUE(found()) << "kept in the library";
    EXPECT_EQ(wing.musicTool().musicAnalysed(), 2) << "found again instead of taken from the library";
    Settle();
    WriteSteps("first.wav", 9);  // the same name, other sound
    Load(first);
    ASSERT_TRUE(found());
    EXPECT_EQ(wing.musicTool().musicAnalysed(), 3);
    const std::string said = ::testing::internal::GetCapturedStderr();
    const auto count = [&](const std::string& line) {
        int n = 0;
        for (std::size_t at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("velnoria: analysis started\n"), 3) << said;
    EXPECT_EQ(count("velnoria: analysis done in "), 3) << said;
}

TEST_F(LibraryWindowTest, AnImportSaysWhatItDidAndAddsNothingTwice) {
    OpenPanel();
    Load(WriteSteps("song.wav", 8));
    const std::string in = PathOf("teacher.txt");
    std::ofstream(in) << "0.5\t2\tintro\n7\t9\toutro\n12\t13\tgone\n";
    for (int time = 0; time < 2; ++time) {
        presenter.dialogAnswers.push_back(in);
        Row()->importButton()->click();
        Settle();
    }
    EXPECT_EQ(Row()->count(), 2);
    EXPECT_EQ(Row()->note().toStdString(), "0 個のループを追加 (2 個は登録済み、1 個は曲の端で切った、1 個は曲の外)");
}

TEST_F(LibraryWindowTest, RememberThisSongsSpeedBringsASongBackAsItWasLeft) {
    OpenPanel();
    const std::string first = WriteSteps("first.wav", 8);
    const std::string second = WriteSteps("second.wav", 7);  // another song: songs are known by their content
    Load(first);
    SetSliders(-30, 2);
    Panel()->centsBox()->setValue(12.5);
    ChooseAndPlay(first);
    Settle();
    Intervals(20);  // two seconds in at 70 %: about 1.4 s of the song
    const std::int64_t left = Heard();

    // Without the box, the second song keeps the window's speed.
    Load(second);
    EXPECT_EQ(F().sldTempo(0).Value(), -30);
    SetSliders(-10, -1);
    Panel()->centsBox()->setValue(0);

    Row()->rememberBox()->click();
    ASSERT_TRUE(Row()->remember());
    Load(first);
    EXPECT_EQ(F().sldTempo(0).Value(), -30);
    EXPECT_EQ(F().sldTempo(2).Value(), 2);
    EXPECT_DOUBLE_EQ(Session().cents(), 12.5);
    EXPECT_NEAR(static_cast<double>(Heard()), static_cast<double>(left), kRate * 0.15) << "back where it was";
    Load(second);
    EXPECT_EQ(F().sldTempo(0).Value(), -10);
    EXPECT_EQ(F().sldTempo(2).Value(), -1);
    EXPECT_DOUBLE_EQ(Session().cents(), 0);

    // The box is kept in the settings file.
    frm->Unload();
    std::ifstream settings(folder / "velnoria.ini");
    const std::string text((std::istreambuf_iterator<char>(settings)), {});
    EXPECT_NE(text.find("rememberSpeed=1"), std::string::npos) << text;
}

// The trainer's settings are kept with the loop, and the speed it reached
// when the song was left comes back with the loop.
TEST_F(LibraryWindowTest, APickedLoopBringsBackTheTrainerAtTheSpeedItReached) {
    OpenPanel();
    const std::string song = WriteSteps("song.wav", 8);
    Load(song);
    Session().set(Point::B, 4 * kRate);
    Session().set(Point::A, 2 * kRate);
    Panel()->onPointsMoved();
    Session().trainer().setPlan(practice::TrainerPlan{3, 2, 90});
    Panel()->trainerButton()->click();
    ASSERT_TRUE(Session().trainer().on());
    Row()->addButton()->click();
    Settle();
    ASSERT_EQ(Row()->count(), 1);
    Pick(0);
    SetSliders(-25, 0);  // as far as the trainer got
    Load(WriteSteps("other.wav", 5));
    Panel()->trainerButton()->click();  // off, and another plan
    Session().trainer().setPlan(practice::TrainerPlan{});
    SetSliders(-50, 0);
    ASSERT_FALSE(Session().trainer().on());

    Load(song);
    Pick(0);
    EXPECT_TRUE(Session().trainer().on());
    EXPECT_EQ(Session().trainer().plan(), (practice::TrainerPlan{3, 2, 90}));
    EXPECT_EQ(F().sldTempo(0).Value(), -25);
    EXPECT_EQ(Session().a(), 2 * kRate);
    EXPECT_EQ(Session().b(), 4 * kRate);
}

TEST_F(LibraryWindowTest, LabelFilesComeInAndGoOutThroughTheDialogs) {
    OpenPanel();
    Load(WriteSteps("song.wav", 8));
    const std::string in = PathOf("teacher.txt");
    ts::WriteBytes(in, {'0', '.', '5', '\t', '2', '\t', 'i', 'n', 't', 'r', 'o', '\r', '\n'});
    presenter.dialogAnswers.push_back(in);
    Row()->importButton()->click();
    Settle();
    ASSERT_EQ(Row()->count(), 1);
    EXPECT_EQ(Row()->nameAt(0).toStdString(), "intro");

    const std::string out = PathOf("mine.txt");
    presenter.saveAnswers.push_back(ui::SaveDialogAnswer{out, 0});
    Row()->exportButton()->click();
    Settle();
    ASSERT_FALSE(presenter.saveDialogs.empty());
    EXPECT_EQ(presenter.saveDialogs.back().fileName, PathOf("song loops.txt")) << "beside the song, named after it";
    const std::vector<std::uint8_t> bytes = ts::ReadBytes(out);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0.500000\t2.000000\tintro\n");

    // A file that is not a label file adds nothing and is told.
    ts::WriteBytes(PathOf("bad.txt"), {'h', 'i', '\n'});
    presenter.dialogAnswers.push_back(PathOf("bad.txt"));
    const std::size_t boxes = presenter.boxes.size();
    Row()->importButton()->click();
    Settle();
    EXPECT_EQ(Row()->count(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return presenter.boxes.size() > boxes; }, 10000));
    EXPECT_NE(presenter.boxes.back().text.find("bad.txt"), std::string::npos);
}

TEST_F(LibraryWindowTest, ADamagedLibraryIsMovedAsideAndTold) {
    const std::filesystem::path library = practice::SongLibrary::DefaultPath();
    std::filesystem::create_directories(library.parent_path());
    ts::WriteRandomBytes(library.string(), 3000, 4);
    OpenPanel();
    Load(WriteSteps("song.wav", 4));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !presenter.boxes.empty(); }, 10000));
    EXPECT_NE(presenter.boxes.back().text.find(library.string() + ".damaged-"), std::string::npos)
        << presenter.boxes.back().text;
    EXPECT_TRUE(Row()->addButton()->isEnabled()) << "a new library serves the song";
}

}  // namespace
}  // namespace velnoria::testing
