// The practice wing against a fake window: its keys, the trainer driven by the
// loop's passes, the loop switched off and on, the loop a program starts
// with, seeks held within A to B, the settings it reads and writes, and the
// host's hooks and keys reaching tools of the test's own. No window and no
// sound: the port records what the wing asks of the window.
#include "practice/PracticeController.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "practice/FineTuning.h"
#include "practice/LoopsRow.h"
#include "practice/MusicNames.h"
#include "practice/MusicRow.h"
#include "practice/MusicTool.h"
#include "practice/NoteTool.h"
#include "practice/NoteView.h"
#include "practice/PartTool.h"
#include "practice/PracticeKeys.h"
#include "practice/PracticePanel.h"
#include "practice/StereoMap.h"
#include "settings/SettingsTable.h"
#include "tests/support/audio_files.h"
#include "tests/support/music.h"
#include "tests/support/temp_dir.h"

namespace velnoria::practice {
namespace {

constexpr std::uint32_t kRate = 1000;
constexpr FramePos kLength = 20 * kRate;  // a 20-second song

class FakeWindow : public WindowPort {
public:
    ABLoop theLoop;
    std::optional<std::string> path;
    Play state = Play::Stopped;
    int tempo = 0;
    int pitch = 0;
    std::int64_t heardAt = -1;
    bool markedA = false;
    bool markedB = false;
    std::map<std::string, std::string> settings;
    QWidget host;

    // What the wing asked of the window.
    std::vector<std::int64_t> seeks;
    std::vector<std::int64_t> stoppedAt;
    std::vector<LoopPoint> pressed;
    int loopMoves = 0;
    std::vector<double> centsHeard;
    std::vector<std::string> partsHeard;  // as text ("voice-away", "off")
    std::vector<double> clickSeconds;
    std::vector<bool> clickAccents;
    std::vector<float> clickVolumes;
    std::vector<std::pair<double, float>> tones;
    std::vector<std::string> told;
    std::optional<std::string> chordSheetFile;  // what the chord sheet's save dialog answers
    std::vector<std::string> written;           // the settings' keys, in the order written
    int panelHeight = -1;
    int panelGrown = 0;  // times the window was asked to keep a grown panel on the screen

    void load(FramePos length) {
        path = "/songs/song.wav";
        theLoop.load(length, kRate, static_cast<std::int32_t>(length / kRate));
    }

    ABLoop& loop() override { return theLoop; }
    std::optional<std::string> song() const override { return path; }
    Play play() const override { return state; }
    int slider(Slider which) const override { return which == Slider::Tempo ? tempo : pitch; }
    std::pair<int, int> sliderRange(Slider which) const override {
        return which == Slider::Tempo ? std::pair{-60, 0} : std::pair{-7, 7};
    }
    std::int64_t heard() const override { return heardAt; }
    bool marked(LoopPoint p) const override { return p == LoopPoint::A ? markedA : markedB; }
    void setSlider(Slider which, int value) override { (which == Slider::Tempo ? tempo : pitch) = value; }
    void centsChanged(double cents) override { centsHeard.push_back(cents); }
    void partChanged(const engine::PartSetting& part) override { partsHeard.push_back(engine::PartSettingText(part)); }
    void clickBeats(const std::vector<double>& seconds, const std::vector<bool>& accents) override {
        clickSeconds = seconds;
        clickAccents = accents;
    }
    void clickVolume(float volume) override { clickVolumes.push_back(volume); }
    void playTone(double hz, float volume) override { tones.push_back({hz, volume}); }
    void seek(std::int64_t frame) override { seeks.push_back(frame); }
    void placeStoppedAt(std::int64_t frame) override { stoppedAt.push_back(frame); }
    void pressPoint(LoopPoint p) override { pressed.push_back(p); }
    void loopMoved() override {
        ++loopMoves;
        markedA = theLoop.a() > 0;
        markedB = theLoop.b() < theLoop.length();
    }
    QWidget* panelHost() override { return &host; }
    void panelShown(QWidget* /*panel*/, int height) override { panelHeight = height; }
    void panelGrew() override { ++panelGrown; }
    std::optional<std::string> readSetting(const char* key) override {
        const auto it = settings.find(key);
        if (it == settings.end()) return std::nullopt;
        return it->second;
    }
    void writeSetting(const char* key, const std::string& value) override {
        settings[key] = value;
        written.push_back(key);
    }
    void tell(const std::string& message) override { told.push_back(message); }
    std::optional<std::string> askLabelFile(bool, const std::string&) override { return std::nullopt; }
    std::optional<std::string> askChordSheetFile(const std::string&) override { return chordSheetFile; }
};

class ControllerTest : public ::testing::Test {
protected:
    ControllerTest() {
        // The song library, opened with the panel, lives in a folder of the test's own.
        if (const char* data = std::getenv("XDG_DATA_HOME")) previousData_ = data;
        setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
    }
    ~ControllerTest() override {
        wing.reset();
        if (previousData_) {
            setenv("XDG_DATA_HOME", previousData_->c_str(), 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
    }

    PracticeController& Wing() {
        if (!wing) wing = std::make_unique<PracticeController>(window, kRate);
        return *wing;
    }
    void LoadSong(FramePos length = kLength) {
        Wing();
        window.load(length);
        wing->songLoaded();
    }
    bool Press(std::int16_t key, std::int16_t shift = 0) { return Wing().keyDown(key, shift); }

    ::velnoria::testsupport::TempDir data_;
    std::optional<std::string> previousData_;
    FakeWindow window;
    std::unique_ptr<PracticeController> wing;
};

TEST_F(ControllerTest, KeysAreTakenOnlyWhileThePanelIsOpenAndPTogglesIt) {
    LoadSong();
    // Closed: only P, and never with Ctrl or Alt.
    for (int key :
         std::initializer_list<int>{'A', 'B', 'L', 'S', 'F', 'D', 'U', 'T', 'V', 'C', 'Z', 'X', 'K', 'M', 188, 190})
        EXPECT_FALSE(Press(static_cast<std::int16_t>(key))) << key;
    EXPECT_FALSE(Press('P', 2));
    EXPECT_FALSE(Press('P', 4));
    EXPECT_FALSE(wing->panelOpen());
    EXPECT_TRUE(Press('P'));
    ASSERT_TRUE(wing->panelOpen());
    EXPECT_EQ(window.panelHeight, PracticePanel::kHeight);

    struct KeyCase {
        char key;
        int tempo, pitch;
    };
    // From tempo -30 and pitch 0: S and F by five, D and U by a semitone,
    // held within the sliders' ranges.
    window.tempo = -30;
    for (const KeyCase& c : {KeyCase{'S', -35, 0}, KeyCase{'F', -30, 0}, KeyCase{'F', -25, 0}, KeyCase{'D', -25, -1},
                             KeyCase{'U', -25, 0}}) {
        EXPECT_TRUE(Press(c.key)) << c.key;
        EXPECT_EQ(window.tempo, c.tempo) << c.key;
        EXPECT_EQ(window.pitch, c.pitch) << c.key;
    }
    window.tempo = -2;
    Press('F');
    EXPECT_EQ(window.tempo, 0) << "held at the slider's end";
    // A and B press the window's own buttons.
    Press('A');
    Press('B');
    EXPECT_EQ(window.pressed, (std::vector<LoopPoint>{LoopPoint::A, LoopPoint::B}));
    EXPECT_FALSE(wing->session().trainer().on());
    Press('T');
    EXPECT_TRUE(wing->session().trainer().on());

    EXPECT_TRUE(Press('P'));
    EXPECT_FALSE(wing->panelOpen());
    EXPECT_EQ(window.panelHeight, 0);
}

TEST_F(ControllerTest, TheTrainerRaisesTheTempoOnTheLoopsPassesWhoeverCountsThem) {
    LoadSong();
    window.tempo = -30;
    wing->session().trainer().setPlan({5, 2, 80});
    Press('P');
    window.heardAt = 0;  // waiting at A: the next pass is a whole one
    Press('T');
    ABLoop& loop = window.theLoop;
    // The window's return to A, then the engine's own loop: both are passes.
    loop.passDone();
    EXPECT_EQ(window.tempo, -30) << "two passes at each speed";
    loop.engineReturns(1);
    EXPECT_EQ(window.tempo, -25);
    loop.engineReturns(1);  // the same count again: no new pass
    EXPECT_EQ(window.tempo, -25);
    loop.engineReturns(3);
    EXPECT_EQ(window.tempo, -20);
    for (int i = 0; i < 6; ++i) loop.passDone();
    EXPECT_EQ(window.tempo, -20) << "held at the ceiling of 80 %";
    EXPECT_EQ(loop.passes(), 10);

    // Off, the passes count but the tempo stays.
    Press('T');
    loop.passDone();
    loop.passDone();
    EXPECT_EQ(window.tempo, -20);
}

TEST_F(ControllerTest, TheTrainerSwitchedOnWithinAPassCountsFromTheNextReturnToA) {
    LoadSong();
    window.tempo = -30;
    wing->session().trainer().setPlan({5, 1, 100});
    Press('P');
    ABLoop& loop = window.theLoop;
    struct Case {
        const char* what;
        WindowPort::Play state;
        std::int64_t heard;
        int tempoAfterFirstReturn;
    };
    for (const Case& c : {Case{"playing in the middle of the loop", WindowPort::Play::Playing, 5000, -30},
                          Case{"stopped in the middle of the loop", WindowPort::Play::Stopped, 5000, -30},
                          Case{"paused in the middle of the loop", WindowPort::Play::Paused, 5000, -30},
                          Case{"playing a moment after A", WindowPort::Play::Playing, 80, -25},
                          Case{"stopped at A", WindowPort::Play::Stopped, 0, -25}}) {
        window.tempo = -30;
        window.state = c.state;
        window.heardAt = c.heard;
        Press('T');
        ASSERT_TRUE(wing->session().trainer().on()) << c.what;
        loop.passDone();
        EXPECT_EQ(window.tempo, c.tempoAfterFirstReturn) << c.what;
        loop.passDone();
        EXPECT_EQ(window.tempo, c.tempoAfterFirstReturn + 5) << c.what << ": the next pass counts";
        Press('T');
    }
}

TEST_F(ControllerTest, LSwitchesTheLoopOffAndBackOnWhereItWas) {
    LoadSong();
    Press('P');
    PracticeSession& s = wing->session();
    s.set(Point::B, 7321);
    s.set(Point::A, 2345);
    window.loopMoved();
    ASSERT_TRUE(window.markedA);

    Press('L');
    EXPECT_EQ(s.a(), 0);
    EXPECT_EQ(s.b(), kLength);
    EXPECT_FALSE(window.markedA || window.markedB) << "the window was told";
    Press('L');
    EXPECT_EQ(s.a(), 2345);
    EXPECT_EQ(s.b(), 7321);
    EXPECT_TRUE(window.markedA && window.markedB);

    // A loop set again by the window's buttons is not switched back to the old one.
    Press('L');
    window.theLoop.setSeconds(LoopPoint::A, 3);
    wing->pointsFromWindow();
    window.markedA = false;
    window.markedB = false;
    const int moves = window.loopMoves;
    Press('L');
    EXPECT_EQ(window.loopMoves, moves) << "nothing aside, nothing marked: L does nothing";
}

TEST_F(ControllerTest, TheLoopAProgramStartsWithIsSetToTheFrameOnceItsSongLoads) {
    PracticeStart start;
    start.from = 2.3456;
    start.to = 5.0;
    Wing().startWith(start);
    // A failed load leaves it for the song that comes.
    window.path.reset();
    wing->songLoaded();
    EXPECT_TRUE(window.stoppedAt.empty());
    LoadSong();
    EXPECT_EQ(window.theLoop.a(), 2346);
    EXPECT_EQ(window.theLoop.b(), 5000);
    EXPECT_EQ(window.theLoop.seconds(LoopPoint::A), 2);
    EXPECT_EQ(window.stoppedAt, std::vector<std::int64_t>{2346}) << "the stream waits at A";
    EXPECT_TRUE(window.markedA && window.markedB);

    // Once done, the next song starts over the whole of it.
    wing->startWith(start);
    wing->startDone();
    LoadSong();
    EXPECT_EQ(window.theLoop.a(), 0);
    EXPECT_EQ(window.stoppedAt.size(), 1u);
}

TEST_F(ControllerTest, ClicksOnTheOverviewSeekWithinAToB) {
    LoadSong();
    Press('P');
    PracticeSession& s = wing->session();
    s.set(Point::B, 9000);
    s.set(Point::A, 3000);
    PracticePanel* panel = wing->panel();
    ASSERT_NE(panel, nullptr);
    for (std::int64_t frame : {100, 5000, 15000}) panel->onSeek(frame);
    EXPECT_EQ(window.seeks, (std::vector<std::int64_t>{3000, 5000, 9000}));
}

TEST_F(ControllerTest, SettingsAreReadAtTheStartAndWrittenOnlyOnceUsed) {
    // Never used: nothing written.
    Wing().open();
    wing->close();
    EXPECT_TRUE(window.settings.empty());
    wing.reset();

    // Read: the panel opens, the fine tuning is heard; written back as they are.
    window.settings = {{"practicePanel", "1"}, {"cents", "-12.5"}, {"rememberSpeed", "0"}};
    Wing().open();
    EXPECT_TRUE(wing->panelOpen());
    EXPECT_FALSE(wing->panel()->loopsRow()->remember());
    EXPECT_DOUBLE_EQ(wing->cents(), -12.5);
    ASSERT_FALSE(window.centsHeard.empty());
    EXPECT_DOUBLE_EQ(window.centsHeard.back(), -12.5);
    EXPECT_EQ(wing->pitchTip(), "微調整 -12.5 セント");
    wing->setPanelOpen(false);
    wing->close();
    EXPECT_EQ(window.settings["practicePanel"], "0");
    EXPECT_EQ(window.settings["cents"], "-12.5");
    EXPECT_EQ(window.settings["rememberSpeed"], "0");
    wing.reset();

    // The panel open from the start shows what is in force from the start.
    window.settings = {{"practicePanel", "1"}, {"rememberSpeed", "1"}, {"click", "1"},
                       {"clickLevel", "70"},   {"countIn", "2"},       {"part", "voice-away"}};
    Wing().open();
    ASSERT_TRUE(wing->panelOpen());
    EXPECT_TRUE(wing->panel()->loopsRow()->remember());
    EXPECT_TRUE(wing->panel()->clickButton()->isChecked());
    EXPECT_EQ(wing->panel()->clickLevelBox()->value(), 70);
    EXPECT_EQ(wing->panel()->countInBox()->currentIndex(), 2);
    EXPECT_TRUE(wing->panel()->partButton(1)->isChecked()) << "the voice away";
    wing->close();
    EXPECT_EQ(window.settings["rememberSpeed"], "1");
    wing.reset();

    // A value that cannot be read is none.
    window.settings = {{"cents", "sharp"}};
    Wing().open();
    EXPECT_DOUBLE_EQ(wing->cents(), 0.0);
    EXPECT_EQ(wing->pitchTip(), "");
}

// The wing's keys go to the file in the table's order; the click's level read
// brings the click with it; what was neither read nor used stays out. The
// table's defaults are the texts the wing writes for them.
TEST_F(ControllerTest, TheWingsKeysAreWrittenInTheTablesOrderOnlyOnceReadOrUsed) {
    EXPECT_STREQ(settings::SettingOf("cents").defaultText, CentsText(0.0).c_str());
    EXPECT_STREQ(settings::SettingOf("part").defaultText, engine::PartSettingText(engine::PartSetting{}).c_str());
    EXPECT_STREQ(settings::SettingOf("clickLevel").defaultText, "50");

    window.settings = {{"clickLevel", "70"}};
    Wing().open();
    EXPECT_FLOAT_EQ(wing->musicTool().clickLevel(), 0.7f);
    PracticeStart start;
    start.cents = 5.0;
    start.part = *engine::ParsePartSetting("centre");
    wing->startWith(start);
    wing->musicTool().setCountIn(1);
    wing->setPanelOpen(true);
    wing->close();
    // The part given at the start is for this run: not written.
    EXPECT_EQ(window.written, (std::vector<std::string>{"practicePanel", "cents", "countIn", "click", "clickLevel"}));
    EXPECT_EQ(window.settings["practicePanel"], "1");
    EXPECT_EQ(window.settings["cents"], "+5.0");
    EXPECT_EQ(window.settings["click"], "0");
    EXPECT_EQ(window.settings["clickLevel"], "70");
    EXPECT_FALSE(window.settings.contains("rememberSpeed"));
}

// The part keys switch their preset on and off, heard at once; another
// preset keeps the rest level; the part stays for the next song; the settings
// file keeps it only once used, and a value that cannot be read is the whole
// song. The part is heard only while the panel shows it.
TEST_F(ControllerTest, ThePartKeysSwitchTheirPresetAndThePartIsKept) {
    window.settings = {{"part", "pan=-1..-0.3,rest=-20"}};
    Wing().open();
    LoadSong();
    EXPECT_TRUE(window.partsHeard.empty()) << "the panel closed: the whole song";
    wing->setPanelOpen(true);
    ASSERT_FALSE(window.partsHeard.empty()) << "the stored part was not heard with the panel";
    EXPECT_EQ(window.partsHeard.back(), "pan=-1..-0.3,rest=-20");
    wing->setPanelOpen(false);
    EXPECT_EQ(window.partsHeard.back(), "off") << "closed again: the whole song";
    wing->setPanelOpen(true);
    EXPECT_EQ(window.partsHeard.back(), "pan=-1..-0.3,rest=-20");
    struct KeyCase {
        char key;
        const char* heard;
    };
    for (const KeyCase& c :
         {KeyCase{'Z', "rest=-20"}, KeyCase{'V', "voice-away,rest=-20"}, KeyCase{'C', "centre,rest=-20"},
          KeyCase{'X', "pan=0.3..1,rest=-20"}, KeyCase{'X', "rest=-20"}}) {
        EXPECT_TRUE(Press(c.key)) << c.key;
        // The whole song with a rest level is the whole song.
        const std::string want = std::string(c.heard).starts_with("rest") ? "off" : c.heard;
        EXPECT_EQ(window.partsHeard.back(), want) << c.key;
        EXPECT_EQ(engine::PartSettingText(wing->part()), want) << c.key;
    }
    ASSERT_TRUE(Press('V'));
    // The next song is heard with it.
    window.partsHeard.clear();
    LoadSong();
    ASSERT_EQ(window.partsHeard.size(), 1u);
    EXPECT_EQ(window.partsHeard[0], "voice-away,rest=-20");
    wing->close();
    EXPECT_EQ(window.settings["part"], "voice-away,rest=-20");
    wing.reset();

    window.settings = {{"part", "drums"}};
    window.partsHeard.clear();
    Wing().open();
    LoadSong();
    EXPECT_FALSE(wing->part().on());
    EXPECT_TRUE(window.partsHeard.empty()) << "the whole song needs nothing of the stream";
    wing.reset();

    // Given at the start: heard and shown (the panel opens), for this run
    // only: the file keeps the part it had.
    window.settings = {{"part", "voice-away"}};
    Wing().open();
    PracticeStart start;
    start.part = *engine::ParsePartSetting("centre");
    wing->startWith(start);
    LoadSong();
    EXPECT_TRUE(wing->panelOpen());
    EXPECT_EQ(window.partsHeard.back(), "centre");
    wing->close();
    EXPECT_EQ(window.settings["part"], "voice-away");
}

// A 4/4 song at 120 BPM with a beat of pickup: beats every half second from
// 0.5 s, bars from 1 s.
analysis::BeatGrid Grid() {
    analysis::BeatGrid grid;
    for (int i = 0; i < 38; ++i) {
        grid.times.push_back(0.5 + 0.5 * i);
        grid.beatInBar.push_back((i + 3) % 4 + 1);
    }
    grid.beatsPerBar = 4;
    grid.bpm = 120;
    return grid;
}

TEST(SongBars, CountBarsFromTheFirstBarStartAndEndTheLastABarLater) {
    const SongBars bars(Grid(), kRate, 19800);
    ASSERT_FALSE(bars.empty());
    EXPECT_EQ(bars.beats().size(), 38u);
    EXPECT_EQ(bars.bars(), 10);  // 1 .. 19 s
    struct Case {
        std::int64_t frame;
        int bar;
    };
    for (const Case& c : {Case{0, 0}, Case{999, 0}, Case{1000, 1}, Case{2999, 1}, Case{3000, 2}, Case{19500, 10}})
        EXPECT_EQ(bars.barAt(c.frame), c.bar) << c.frame;
    EXPECT_EQ(bars.bar(0), (std::pair<std::int64_t, std::int64_t>{0, 1000})) << "the pickup";
    EXPECT_EQ(bars.bar(2), (std::pair<std::int64_t, std::int64_t>{3000, 5000}));
    EXPECT_EQ(bars.bar(10), (std::pair<std::int64_t, std::int64_t>{19000, 19800})) << "the last, within the song";
    EXPECT_FALSE(bars.bar(11));
    EXPECT_FALSE(bars.bar(-1));
    EXPECT_EQ(bars.nearestBeat(2240), 2000);
    EXPECT_EQ(bars.nearestBeat(2260), 2500);
    EXPECT_EQ(bars.nearestBeat(0), 500);
    EXPECT_EQ(bars.nearestBeat(99999), 19000);
    EXPECT_TRUE(SongBars(analysis::BeatGrid{}, kRate, kLength).empty());
    EXPECT_FALSE(SongBars(analysis::BeatGrid{}, kRate, kLength).nearestBeat(10));
}

// The count-in in the song's tempo counts the bar (or bars) before the beat
// the song starts at, at the speed heard, and runs on into the song's beats:
// a start just after a beat counts to it, one further on to the next beat.
TEST(SongBars, CountInRunsOnIntoTheSongsBeatsAtTheSpeedHeard) {
    const SongBars bars(Grid(), kRate, kLength);
    struct Case {
        const char* what;
        std::int64_t start;
        double speed;
        int bars;
        double seconds;             // to the song's start
        double period;              // between ticks
        std::vector<int> accented;  // which ticks
    };
    const std::vector<Case> cases = {
        {"on a bar's first beat", 1000, 1.0, 1, 2.0, 0.5, {0}},
        {"slowed to 70 %", 1000, 0.7, 1, 2.0 / 0.7, 0.5 / 0.7, {0}},
        {"two bars", 3000, 1.0, 2, 4.0, 0.5, {0, 4}},
        {"a little after the beat", 1100, 1.0, 1, 2.1, 0.5, {0}},
        {"between beats: to the next", 1200, 1.0, 1, 1.7, 0.5, {3}},
        {"before the first beat", 0, 1.0, 1, 2.0, 0.5, {2}},
        {"after the last beat", 19900, 1.0, 1, 1.9, 0.5, {2}},
    };
    for (const Case& c : cases) {
        const std::optional<engine::CountIn> count = bars.countIn(c.start, kRate, c.speed, c.bars);
        ASSERT_TRUE(count) << c.what;
        EXPECT_NEAR(count->seconds, c.seconds, 1e-9) << c.what;
        ASSERT_EQ(count->ticks.size(), static_cast<std::size_t>(4 * c.bars)) << c.what;
        std::vector<int> accented;
        for (std::size_t t = 0; t < count->ticks.size(); ++t) {
            EXPECT_NEAR(count->ticks[t], c.period * static_cast<double>(t), 1e-9) << c.what << " tick " << t;
            if (count->accents[t]) accented.push_back(static_cast<int>(t));
        }
        EXPECT_EQ(accented, c.accented) << c.what;
    }
    EXPECT_FALSE(bars.countIn(1000, kRate, 0.03, 2)) << "over two minutes";
    EXPECT_FALSE(SongBars(analysis::BeatGrid{}, kRate, kLength).countIn(1000, kRate, 1.0, 1)) << "no beats";
}

// N shows and hides the roll of the song's notes (and the setting keeps it
// for the next start); its rows follow the pitch slider and the fine tuning
// on top of the song's own tuning, and a note clicked is asked of the window
// as a tone at the pitch heard.
TEST_F(ControllerTest, TheNotesKeyShowsTheRollAndANoteClickedSoundsAtThePitchHeard) {
    Wing().open();
    LoadSong();
    ASSERT_TRUE(Press('P'));
    PracticePanel* panel = wing->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->notesShown()) << "hidden at first";
    const int closedHeight = window.panelHeight;
    EXPECT_EQ(closedHeight, PracticePanel::kHeight);
    ASSERT_TRUE(Press('N'));
    EXPECT_TRUE(panel->notesShown());
    EXPECT_EQ(panel->leastHeight(), PracticePanel::kHeight + NoteView::kMinHeight + 3);

    // The song's A4 sounds all along, 10 cents sharp.
    SongMusic music{Grid(), {}, std::nullopt};
    music.notes.tuningCents = 10.0;
    music.notes.levels.assign(static_cast<std::size_t>(kLength / kRate * 100) * analysis::NoteSalience::kNotes, 0);
    for (std::size_t f = 0; f < music.notes.frames(); ++f)
        music.notes.levels[f * analysis::NoteSalience::kNotes + (69 - analysis::NoteSalience::kLowest)] = 200;
    wing->musicTool().musicFound(music);
    window.pitch = 3;
    wing->session().setCents(-25.0);
    wing->poll();
    NoteView* view = panel->noteView();
    EXPECT_DOUBLE_EQ(view->heardShift(), 3.0 - 0.25);
    EXPECT_DOUBLE_EQ(view->rowHeard(69), 69 + 0.1 + 3.0 - 0.25);
    panel->resize(600, panel->leastHeight());
    panel->show();
    QApplication::processEvents();
    ASSERT_GT(view->height(), 0);
    const auto click = [&](double x, double heard) {
        const QPointF at(x, view->yOfHeard(heard));
        QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(view, &press);
    };
    // The row: A4 as heard; the key under it: C5, at A440.
    click(NoteView::kKeyboardWidth + 20, view->rowHeard(69));
    ASSERT_EQ(window.tones.size(), 1u);
    EXPECT_NEAR(window.tones[0].first, 440.0 * std::pow(2.0, (3.0 + 0.1 - 0.25) / 12), 1e-6);
    EXPECT_EQ(window.tones[0].second, NoteTool::kToneVolume);
    click(5, 72);
    ASSERT_EQ(window.tones.size(), 2u);
    EXPECT_NEAR(window.tones[1].first, 523.2511, 1e-3);

    ASSERT_TRUE(Press('N'));
    EXPECT_FALSE(panel->notesShown());
    ASSERT_TRUE(Press('N'));
    wing->close();
    EXPECT_EQ(window.settings["noteView"], "1");
}

TEST_F(ControllerTest, BarKeysLoopABarShiftPutsAPointOnABeatAndTheClickFollowsTheBeats) {
    Wing().open();
    LoadSong();
    ASSERT_TRUE(Press('P'));
    // Before the beats are known the keys change nothing, and Shift+A is A.
    const int moves = window.loopMoves;
    ASSERT_TRUE(Press('M'));
    EXPECT_EQ(window.loopMoves, moves);
    ASSERT_TRUE(Press('A', 1));
    EXPECT_EQ(window.pressed, std::vector<LoopPoint>{LoopPoint::A});

    wing->musicTool().musicFound(SongMusic{Grid(), {}, std::nullopt});
    ASSERT_EQ(window.clickSeconds.size(), 38u);
    EXPECT_DOUBLE_EQ(window.clickSeconds[1], 1.0);
    EXPECT_EQ(window.clickAccents[1], true);
    EXPECT_EQ(window.clickAccents[2], false);

    struct Step {
        std::int16_t key;
        std::int64_t a, b;
        bool movesTheSong;  // heard outside the new loop: the song goes to A
    };
    window.heardAt = 3600;
    for (const Step& s : {Step{'M', 3000, 5000, false}, Step{190, 5000, 7000, true}, Step{188, 3000, 5000, false},
                          Step{188, 1000, 3000, true}, Step{188, 0, 1000, true}, Step{188, 0, 1000, true}}) {
        window.stoppedAt.clear();
        ASSERT_TRUE(Press(s.key));
        EXPECT_EQ(wing->session().a(), s.a) << s.key;
        EXPECT_EQ(wing->session().b(), s.b) << s.key;
        EXPECT_EQ(window.stoppedAt, s.movesTheSong ? std::vector<std::int64_t>{s.a} : std::vector<std::int64_t>{})
            << s.key;
    }
    window.heardAt = 2260;
    ASSERT_TRUE(Press('B', 1));
    window.heardAt = 1400;
    ASSERT_TRUE(Press('A', 1));
    EXPECT_EQ(wing->session().a(), 1500);
    EXPECT_EQ(wing->session().b(), 2500);
    // B on the beat nearest a place at or before A: the beat after A.
    ASSERT_TRUE(Press('B', 1));
    EXPECT_EQ(wing->session().a(), 1500);
    EXPECT_EQ(wing->session().b(), 2000);
    window.heardAt = 2500;
    ASSERT_TRUE(Press('B', 1));
    EXPECT_EQ(wing->session().b(), 2500);

    // K: the click on at its level, off, and kept.
    ASSERT_TRUE(Press('K'));
    EXPECT_EQ(window.clickVolumes.back(), 0.5f);
    LoadSong();
    EXPECT_EQ(window.clickVolumes.back(), 0.5f) << "the next song has the click too";
    EXPECT_FALSE(wing->session().music()) << "the next song's music is its own";
    wing->close();
    EXPECT_EQ(window.settings["click"], "1");
    EXPECT_EQ(window.settings["clickLevel"], "50");
    wing.reset();
    window.settings["clickLevel"] = "loud";
    Wing().open();
    EXPECT_TRUE(wing->musicTool().clickOn());
    EXPECT_EQ(wing->musicTool().clickLevel(), 0.5f);
    wing->close();
}

// Every key of the table is taken while the panel is open (Space is the
// window's), the Shift keys too; with the panel closed only the one that opens
// it; no key with Ctrl or Alt, and no key the table does not have. The panel
// and its controls list them in their tooltips.
TEST_F(ControllerTest, TheKeysTakenAreTheKeysOfTheTableAndTheTooltipsListThem) {
    Wing().open();
    LoadSong();
    wing->musicTool().musicFound(SongMusic{Grid(), {}, std::nullopt});
    std::set<std::int16_t> codes;
    for (const PracticeKey& k : kKeyTable) {
        codes.insert(k.code);
        const std::int16_t shift = k.shift ? 1 : 0;
        wing->setPanelOpen(true);
        EXPECT_EQ(Press(k.code, shift), k.action != KeyAction::PlayStop) << k.name;
        wing->setPanelOpen(false);
        EXPECT_EQ(Press(k.code, shift), k.panelClosed) << k.name << ", the panel closed";
        for (const std::int16_t held : {2, 4, 3, 5}) EXPECT_FALSE(Press(k.code, held)) << k.name << " held " << held;
    }
    wing->setPanelOpen(true);
    for (int code = 1; code < 256; ++code) {
        if (codes.contains(static_cast<std::int16_t>(code))) continue;
        EXPECT_FALSE(Press(static_cast<std::int16_t>(code))) << code;
        EXPECT_FALSE(Press(static_cast<std::int16_t>(code), 1)) << code << " with Shift";
    }

    const QString keys = QString::fromStdString(KeyListText());
    PracticePanel* panel = wing->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->toolTip(), keys);
    for (QWidget* control :
         std::initializer_list<QWidget*>{panel->trainerButton(), panel->centsBox(), panel->measureButton(),
                                         panel->partButton(1), panel->restBox(), panel->stereoMap()}) {
        EXPECT_TRUE(control->toolTip().endsWith(QStringLiteral("\n\n") + keys)) << control->toolTip().toStdString();
    }
}

// The count-in in the song's tempo: chosen on the panel, counted from where
// the song waits at the speed heard and the click's level, kept once chosen;
// the four seconds while it is off or the beats are not known.
TEST_F(ControllerTest, TheCountInInTheSongsTempoIsChosenKeptAndCountedFromWhereTheSongWaits) {
    Wing().open();
    LoadSong();
    EXPECT_FALSE(wing->countIn()) << "the four seconds by default";
    ASSERT_TRUE(Press('P'));
    PracticePanel* panel = wing->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->countInBox()->currentIndex(), 0);
    panel->countInBox()->setCurrentIndex(2);
    EXPECT_EQ(wing->musicTool().countBars(), 2);
    EXPECT_FALSE(wing->countIn()) << "no beats yet";
    wing->musicTool().musicFound(SongMusic{Grid(), {}, std::nullopt});
    window.heardAt = 5000;  // a bar's first beat
    window.tempo = -50;
    panel->clickLevelBox()->setValue(30);
    const std::optional<engine::CountIn> count = wing->countIn();
    ASSERT_TRUE(count);
    EXPECT_NEAR(count->seconds, 8.0, 1e-9) << "two bars of 4 at half speed";
    EXPECT_EQ(count->ticks.size(), 8u);
    EXPECT_FLOAT_EQ(count->volume, 0.3f);
    wing->close();
    EXPECT_EQ(window.settings["countIn"], "2");

    for (const auto& [stored, bars] : {std::pair{"1", 1}, std::pair{"7", 0}, std::pair{"one", 0}}) {
        wing.reset();
        window.settings["countIn"] = stored;
        Wing().open();
        EXPECT_EQ(wing->musicTool().countBars(), bars) << stored;
    }
}

TEST(MusicNames, NameWhatIsHeardAsMusiciansWriteIt) {
    using analysis::Chord;
    using analysis::Key;
    struct KeyCase {
        Key key;
        int shift;
        const char* name;
    };
    for (const KeyCase& c : {KeyCase{{7, false}, 0, "G"}, KeyCase{{7, false}, 2, "A"}, KeyCase{{4, true}, 0, "Em"},
                             KeyCase{{10, false}, 0, "B♭"}, KeyCase{{6, true}, 0, "F#m"}, KeyCase{{0, false}, -2, "B♭"},
                             KeyCase{{2, true}, 0, "Dm"}, KeyCase{{11, false}, 1, "C"}})
        EXPECT_EQ(KeySymbol(c.key, c.shift), c.name) << c.name;
    struct ChordCase {
        Chord chord;
        int shift;
        std::optional<Key> key;
        const char* name;
    };
    for (const ChordCase& c :
         {ChordCase{{10, false}, 0, Key{5, false}, "B♭"}, ChordCase{{10, false}, 0, Key{4, false}, "A#"},
          ChordCase{{6, true}, 0, Key{2, false}, "F#m"}, ChordCase{{9, true}, 0, std::nullopt, "Am"},
          ChordCase{{3, false}, 0, std::nullopt, "E♭"}, ChordCase{{1, false}, 0, std::nullopt, "C#"},
          ChordCase{{7, false}, 2, Key{7, false}, "A"}, ChordCase{{-1, false}, 0, std::nullopt, ""},
          ChordCase{{7, false, analysis::ChordKind::Seventh}, 0, Key{0, false}, "G7"},
          ChordCase{{9, true, analysis::ChordKind::Seventh}, 0, Key{0, false}, "Am7"},
          ChordCase{{0, false, analysis::ChordKind::MajorSeventh}, 2, Key{0, false}, "Dmaj7"},
          ChordCase{{11, true, analysis::ChordKind::Diminished}, 0, std::nullopt, "Bdim"},
          ChordCase{{0, false, analysis::ChordKind::Augmented}, 0, std::nullopt, "Caug"},
          ChordCase{{2, false, analysis::ChordKind::SusFour}, 0, std::nullopt, "Dsus4"},
          ChordCase{{0, false, analysis::ChordKind::Triad, 4}, 0, Key{0, false}, "C/E"},
          ChordCase{{5, false, analysis::ChordKind::Triad, 0}, 0, Key{5, false}, "F/C"},
          ChordCase{{3, false, analysis::ChordKind::Seventh, 1}, 0, Key{8, false}, "E♭7/D♭"}})
        EXPECT_EQ(ChordSymbol(c.chord, c.shift, c.key), c.name) << c.name;
    EXPECT_EQ(HeardShift(2, 0), 2);
    EXPECT_EQ(HeardShift(-1, -50), -2) << "half a semitone down more";
    EXPECT_EQ(TempoText(96, 100), "96 BPM");
    EXPECT_EQ(TempoText(96, 70), "96 BPM (70 %: 67)");
    EXPECT_EQ(TempoText(0, 70), "");
}

// The panel shows the song's key and tempo for the speed and pitch heard,
// names its chords so, and works the click.
TEST_F(ControllerTest, ThePanelNamesTheMusicAsHeardAndWorksTheClick) {
    Wing().open();
    LoadSong();
    ASSERT_TRUE(Press('P'));
    PracticePanel* panel = wing->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->musicText(), "") << "nothing before the music is found";
    SongMusic music{Grid(), {}, analysis::Key{7, false}};
    music.chords = {{0.0, 1.0, {}}, {1.0, 3.0, {7, false}}, {3.0, 5.0, {4, true}}};
    wing->musicTool().musicFound(music);
    EXPECT_EQ(panel->musicText().toStdString(), "キー G  120 BPM  4 拍子");
    ASSERT_EQ(panel->chordNames().size(), 2u) << "no name for no chord";
    EXPECT_EQ(panel->chordNames()[0], (std::pair<std::int64_t, QString>{1000, QStringLiteral("G")}));
    window.tempo = -30;
    window.pitch = 2;
    wing->poll();
    EXPECT_EQ(panel->musicText().toStdString(), "キー A  120 BPM (70 %: 84)  4 拍子");
    EXPECT_EQ(panel->chordNames()[1].second, QStringLiteral("F#m"));

    panel->clickLevelBox()->setValue(80);
    panel->clickButton()->click();
    EXPECT_TRUE(wing->musicTool().clickOn());
    EXPECT_FLOAT_EQ(window.clickVolumes.back(), 0.8f);
    ASSERT_TRUE(Press('K'));
    EXPECT_FALSE(panel->clickButton()->isChecked()) << "the key shows on the button";
    EXPECT_EQ(window.clickVolumes.back(), 0.0f);
}

// A song in G that moves to A at bar 17: the music row says the key heard
// where it is heard, and the views mark the bar where it changes, named as
// heard with the pitch.
TEST_F(ControllerTest, ThePanelSaysTheKeyHeardWhereTheKeyChanges) {
    Wing().open();
    LoadSong(80 * kRate);
    ASSERT_TRUE(Press('P'));
    PracticePanel* panel = wing->panel();
    ASSERT_NE(panel, nullptr);
    panel->window()->show();
    analysis::BeatGrid grid;
    for (int i = 0; i < 152; ++i) {
        grid.times.push_back(0.5 * i);
        grid.beatInBar.push_back(i % 4 + 1);
    }
    grid.beatsPerBar = 4;
    grid.bpm = 120;
    SongMusic music{grid, {}, analysis::Key{7, false}};
    const int inG[] = {7, 2, 4, 0}, inA[] = {9, 4, 6, 2};
    for (int bar = 0; bar < 32; ++bar) {
        const int root = bar < 16 ? inG[bar % 4] : inA[bar % 4];
        music.chords.push_back({2.0 * bar, 2.0 * bar + 2.0, {root, bar % 4 == 2}});
    }
    wing->musicTool().musicFound(music);
    struct Case {
        std::int64_t heard;
        int pitch;
        const char* text;
    };
    for (const Case& c : {Case{10 * kRate, 0, "キー G (17〜 A)"}, Case{31 * kRate, 0, "キー G (17〜 A)"},
                          Case{32 * kRate, 0, "キー A (17 小節〜)"}, Case{60 * kRate, 2, "キー B (17 小節〜)"},
                          Case{5 * kRate, 2, "キー A (17〜 B)"}, Case{-1, -3, "キー E (17〜 G♭)"}}) {
        SCOPED_TRACE(c.text);
        window.pitch = c.pitch;
        window.heardAt = c.heard;
        wing->poll();
        panel->poll();
        EXPECT_EQ(panel->musicText().toStdString(), std::string(c.text) + "  120 BPM  4 拍子");
        const QString to = QString::fromStdString(KeySymbol(analysis::Key{9, false}, c.pitch));
        EXPECT_EQ(panel->keyChanges(),
                  (std::vector<std::pair<std::int64_t, QString>>{{32 * kRate, QStringLiteral("→ ") + to}}));
    }
}

// The panel's choices for play and stop: off by default and not written
// then; ticked in the panel, in force only while the panel is open, shown by
// it when it opens again, and kept. The four seconds' ticks: at 0.1, 1, 2 and
// 3 s from the play (the stream's lead before the first), the first
// accented, at the click's level, the song at 4 s.
TEST_F(ControllerTest, ThePlayChoicesAreOffByDefaultInForceWithThePanelAndKept) {
    Wing().open();
    LoadSong();
    wing->setPanelOpen(true);
    PracticePanel* panel = wing->panel();
    ASSERT_NE(panel, nullptr);
    QCheckBox* keep = panel->musicRow()->keepPlaceBox();
    QCheckBox* ticks = panel->musicRow()->countTicksBox();
    EXPECT_FALSE(keep->isChecked());
    EXPECT_FALSE(ticks->isChecked());
    EXPECT_FALSE(wing->keepsPlace());
    EXPECT_FALSE(wing->fourSecondTicks());
    wing->close();
    EXPECT_FALSE(window.settings.contains("keepPlace"));
    EXPECT_FALSE(window.settings.contains("countTicks"));
    wing.reset();

    Wing().open();
    LoadSong();
    wing->setPanelOpen(true);
    panel = wing->panel();
    panel->musicRow()->keepPlaceBox()->setChecked(true);
    panel->musicRow()->countTicksBox()->setChecked(true);
    panel->clickLevelBox()->setValue(30);
    EXPECT_TRUE(wing->keepsPlace());
    const std::optional<engine::CountIn> count = wing->fourSecondTicks();
    ASSERT_TRUE(count);
    const double lead = engine::CountIn::kLeadSeconds;
    EXPECT_DOUBLE_EQ(lead + count->seconds, 4.0);
    ASSERT_EQ(count->ticks.size(), 4u);
    for (std::size_t t = 0; t < 4; ++t) {
        EXPECT_NEAR(lead + count->ticks[t], t == 0 ? lead : static_cast<double>(t), 1e-12) << t;
        EXPECT_EQ(t < count->accents.size() && count->accents[t], t == 0) << t;
    }
    EXPECT_FLOAT_EQ(count->volume, 0.3f);
    EXPECT_FALSE(wing->countIn()) << "not the count in the song's tempo";
    wing->setPanelOpen(false);
    EXPECT_FALSE(wing->keepsPlace()) << "the window alone stops back at A";
    EXPECT_FALSE(wing->fourSecondTicks()) << "and counts in silence";
    wing->setPanelOpen(true);
    EXPECT_TRUE(wing->panel()->musicRow()->keepPlaceBox()->isChecked()) << "shown again";
    EXPECT_TRUE(wing->panel()->musicRow()->countTicksBox()->isChecked());
    wing->close();
    EXPECT_EQ(window.settings["keepPlace"], "1");
    EXPECT_EQ(window.settings["countTicks"], "1");
    wing.reset();

    // Read back: in force once the panel opens, off with text that is not
    // "1".
    window.settings["practicePanel"] = "0";
    Wing().open();
    LoadSong();
    EXPECT_FALSE(wing->keepsPlace());
    wing->setPanelOpen(true);
    EXPECT_TRUE(wing->keepsPlace());
    EXPECT_TRUE(wing->fourSecondTicks());
    wing.reset();
    window.settings["keepPlace"] = "yes";
    Wing().open();
    wing->setPanelOpen(true);
    EXPECT_FALSE(wing->keepsPlace());
    EXPECT_FALSE(wing->panel()->musicRow()->keepPlaceBox()->isChecked());
    EXPECT_TRUE(wing->panel()->musicRow()->countTicksBox()->isChecked());
}

// The click and the count-in in the song's tempo, as the part: heard only
// while the panel shows them, back when it opens, kept as set throughout.
TEST_F(ControllerTest, TheClickAndTheCountInAreHeardOnlyWhileThePanelShowsThem) {
    window.settings = {{"click", "1"}, {"clickLevel", "60"}, {"countIn", "1"}};
    Wing().open();
    LoadSong();
    wing->musicTool().musicFound(SongMusic{Grid(), {}, std::nullopt});
    ASSERT_FALSE(window.clickVolumes.empty());
    EXPECT_EQ(window.clickVolumes.back(), 0.0f) << "closed: no click";
    EXPECT_FALSE(wing->countIn()) << "closed: the window's four seconds";
    wing->setPanelOpen(true);
    EXPECT_FLOAT_EQ(window.clickVolumes.back(), 0.6f);
    EXPECT_TRUE(wing->countIn());
    wing->setPanelOpen(false);
    EXPECT_EQ(window.clickVolumes.back(), 0.0f);
    EXPECT_FALSE(wing->countIn());
    EXPECT_TRUE(wing->musicTool().clickOn()) << "the setting stays as set";
    EXPECT_EQ(wing->musicTool().countBars(), 1);
    LoadSong();
    EXPECT_EQ(window.clickVolumes.back(), 0.0f) << "nor with the next song";
}

// The panel shows each song's own music, never the song's before it: a song
// found at once (from the library) after another found song, and the first
// song again.
TEST_F(ControllerTest, ThePanelShowsTheMusicOfTheSongLoadedNotOfTheOneBefore) {
    Wing().open();
    LoadSong();
    ASSERT_TRUE(Press('P'));
    PracticePanel* panel = wing->panel();
    ASSERT_NE(panel, nullptr);
    SongMusic first{Grid(), {}, analysis::Key{7, false}};
    first.chords = {{1.0, 3.0, {7, false}}};
    SongMusic second{analysis::BeatGrid{}, {}, analysis::Key{4, true}};
    second.chords = {{0.5, 2.0, {9, true}}};
    struct Step {
        const SongMusic* music;
        const char* text;
        const char* chord;
    };
    for (const Step& step : {Step{&first, "キー G  120 BPM  4 拍子", "G"}, Step{&second, "キー Em  拍なし", "Am"},
                             Step{&first, "キー G  120 BPM  4 拍子", "G"}}) {
        LoadSong();
        EXPECT_EQ(panel->musicText(), "") << "nothing of the song before while its own is found";
        EXPECT_TRUE(panel->chordNames().empty());
        wing->musicTool().musicFound(*step.music);
        EXPECT_EQ(panel->musicText().toStdString(), step.text);
        ASSERT_EQ(panel->chordNames().size(), 1u);
        EXPECT_EQ(panel->chordNames()[0].second.toStdString(), step.chord);
        EXPECT_EQ(window.clickSeconds.size(), step.music->beats.times.size()) << "the click on its beats";
    }
}

// With VELNORIA_LOG_ANALYSIS=1 stderr tells that the song's music is being
// found, and once the wing learns of the end, how long it took and how many
// beats it found; set to anything else, or unset, it tells nothing. The click
// on (the panel closed: no library) has the song analysed.
TEST_F(ControllerTest, TheAnalysisOfTheMusicIsToldOnStderrOnlyWhenAsked) {
    testsupport::TempDir songs;
    const std::string song = songs.File("dense.wav");
    testsupport::WriteFrames(song, testsupport::AudioFormat::Wav16, 44100, 2, testsupport::MakeDenseMusic(8.0, 44100));
    struct Unset {
        ~Unset() { unsetenv("VELNORIA_LOG_ANALYSIS"); }
    } unset;
    struct Case {
        const char* value;  // nullptr: unset
        bool told;
    };
    for (const Case c : {Case{"1", true}, Case{nullptr, false}, Case{"0", false}, Case{"yes please", false}}) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) {
            setenv("VELNORIA_LOG_ANALYSIS", c.value, 1);
        } else {
            unsetenv("VELNORIA_LOG_ANALYSIS");
        }
        wing.reset();
        window.settings = {{"click", "1"}};
        Wing().open();
        ::testing::internal::CaptureStderr();
        window.load(kLength);
        window.path = song;
        const auto loaded = std::chrono::steady_clock::now();
        wing->songLoaded();
        const auto deadline = loaded + std::chrono::minutes(1);
        while (!wing->session().music() && std::chrono::steady_clock::now() < deadline) {
            wing->poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - loaded).count();
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(wing->session().music()) << "the music was never found";
        const std::size_t beats = wing->session().music()->beats.times.size();
        ASSERT_GT(beats, 0u);
        std::smatch done;
        const bool doneTold = std::regex_search(
            said, done, std::regex(R"(velnoria: analysis done in ([0-9]+\.[0-9]) s \(([0-9]+) beats\)\n)"));
        const std::size_t started = said.find("velnoria: analysis started\n");
        EXPECT_EQ(started != std::string::npos, c.told) << said;
        EXPECT_EQ(doneTold, c.told) << said;
        if (!c.told || !doneTold) continue;
        EXPECT_LT(started, static_cast<std::size_t>(done.position(0))) << said;
        EXPECT_EQ(said.find("velnoria: analysis started", started + 1), std::string::npos) << "told twice: " << said;
        EXPECT_EQ(std::stoul(done[2].str()), beats);
        // The analysis ran within the wait (the figure rounded to a tenth).
        EXPECT_LE(std::stod(done[1].str()), waited + 0.05);
    }
}

// A 20-second song at the test's rate: a 100 Hz tone placed by `place` (-1
// hard left .. +1 hard right) at each second, or silence (nothing).
std::string PlacedSong(const testsupport::TempDir& dir, const char* name,
                       const std::function<std::optional<double>(int)>& place) {
    std::vector<float> frames;
    for (FramePos i = 0; i < kLength; ++i) {
        const std::optional<double> at = place(static_cast<int>(i / kRate));
        const double angle = (at.value_or(0.0) + 1) * std::numbers::pi / 4;
        const double x = at ? 0.3 * std::sin(2 * std::numbers::pi * 100.0 * static_cast<double>(i) / kRate) : 0.0;
        frames.push_back(static_cast<float>(x * std::cos(angle)));
        frames.push_back(static_cast<float>(x * std::sin(angle)));
    }
    const std::string path = dir.File(name);
    testsupport::WriteFrames(path, testsupport::AudioFormat::WavFloat, kRate, 2, frames);
    return path;
}

// The energy of the stereo map's picture in its left column, its centre one
// and its right one.
struct Sides {
    float left = 0, centre = 0, right = 0;
};
Sides SidesOf(const engine::StereoPicture& p) {
    Sides s;
    for (int r = 0; r < p.rows; ++r) {
        s.left += p.at(r, 0);
        s.centre += p.at(r, p.columns / 2);
        s.right += p.at(r, p.columns - 1);
    }
    return s;
}

// The stereo map is read off the window thread for the whole song, then for
// the loop when it changes, and for another song when one is loaded; the
// picture of a song before never stays on the map of another.
TEST_F(ControllerTest, TheStereoMapIsReadAgainForAnotherLoopAndAnotherSong) {
    testsupport::TempDir songs;
    // Hard left for nine seconds, a second of silence, then hard right (no
    // spectrum holds both); and a song in the centre.
    const std::string sides = PlacedSong(songs, "sides.wav", [](int second) -> std::optional<double> {
        if (second == 9) return std::nullopt;
        return second < 9 ? -1.0 : 1.0;
    });
    const std::string centre = PlacedSong(songs, "centre.wav", [](int) { return 0.0; });
    using Section = PartTool::PictureSection;

    LoadSong();
    window.path = sides;
    wing->songLoaded();
    EXPECT_FALSE(wing->partTool().pictureSection().has_value()) << "nothing read while the panel is closed";
    ASSERT_TRUE(Press('P'));
    EXPECT_EQ(wing->partTool().pictureSection(), (Section{sides, 0.0, -1.0}));
    StereoMap* map = wing->panel()->stereoMap();
    // Polled as the window polls, until what is wanted shows (a minute at most).
    const auto await = [&](const std::function<bool(const Sides&)>& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!map->picture() || !wanted(SidesOf(*map->picture()))) {
            if (std::chrono::steady_clock::now() > deadline) {
                const Sides s = map->picture() ? SidesOf(*map->picture()) : Sides{};
                ADD_FAILURE() << "shown: " << (map->picture() ? "a picture" : "none") << ", left " << s.left
                              << ", centre " << s.centre << ", right " << s.right;
                return false;
            }
            wing->poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    };
    ASSERT_TRUE(await([](const Sides& s) { return s.left > 0 && s.right > 0 && s.centre == 0; }));

    // The loop over the second half: only the right side.
    wing->session().set(Point::A, 12 * kRate);
    wing->panel()->onPointsMoved();
    EXPECT_EQ(wing->partTool().pictureSection(), (Section{sides, 12.0, 20.0}));
    ASSERT_TRUE(await([](const Sides& s) { return s.left == 0 && s.right > 0; }));
    // Back over the first half, moved by the window's own buttons.
    wing->session().set(Point::A, 0);
    wing->session().set(Point::B, 8 * kRate);
    wing->pointsFromWindow();
    EXPECT_EQ(wing->partTool().pictureSection(), (Section{sides, 0.0, 8.0}));
    ASSERT_TRUE(await([](const Sides& s) { return s.left > 0 && s.right == 0; }));

    // Another song: the map empties at once and shows it once read.
    window.theLoop.load(kLength, kRate, static_cast<std::int32_t>(kLength / kRate));
    window.path = centre;
    wing->songLoaded();
    EXPECT_FALSE(map->picture().has_value());
    EXPECT_EQ(wing->partTool().pictureSection(), (Section{centre, 0.0, -1.0}));
    ASSERT_TRUE(await([](const Sides& s) { return s.left == 0 && s.centre > 0 && s.right == 0; }));

    // No song: nothing to read; closed: nothing either.
    window.path.reset();
    wing->songLoaded();
    EXPECT_FALSE(wing->partTool().pictureSection().has_value());
    EXPECT_FALSE(map->picture().has_value());
    window.path = centre;
    window.theLoop.load(kLength, kRate, static_cast<std::int32_t>(kLength / kRate));
    wing->songLoaded();
    ASSERT_TRUE(Press('P'));
    EXPECT_FALSE(wing->partTool().pictureSection().has_value());
}

// A tool of the test's own, added after the wing's: it writes each hook it
// gets into a log shared with another such tool, with what the host shows it
// then, and takes the one key it is given.
class LoggingTool : public PracticeTool {
public:
    LoggingTool(PracticeHost& host, std::vector<std::string>& log, std::string name,
                std::optional<KeyAction> takes = std::nullopt)
        : host_(host), log_(log), name_(std::move(name)), takes_(takes) {}

    void readSettings() override { note("readSettings"); }
    void startWith(const PracticeStart& start) override { note(start.cents ? "startWith cents" : "startWith"); }
    void writeSettings(std::vector<settings::SettingsStore::Now>& now) override {
        note("writeSettings " + std::to_string(now.size()));
    }
    void songLoaded() override { note(host_.loaded() ? "songLoaded" : "songLoaded none"); }
    void songLeaving() override { note("songLeaving"); }
    void loopChanged() override { note("loopChanged"); }
    void sliderSet(WindowHolds::Slider which) override {
        note(which == WindowHolds::Slider::Tempo ? "sliderSet tempo" : "sliderSet pitch");
    }
    void stopped() override { note("stopped"); }
    void poll() override { note("poll"); }
    bool key(KeyAction action) override {
        note("key");
        return takes_ == action;
    }
    void panelOpened(PracticePanel& panel) override {
        note(&panel == host_.panel() ? "panelOpened" : "panelOpened elsewhere");
    }
    void panelClosed() override { note(host_.panel() == nullptr ? "panelClosed" : "panelClosed still open"); }

private:
    void note(const std::string& hook) { log_.push_back(name_ + ": " + hook); }

    PracticeHost& host_;
    std::vector<std::string>& log_;
    std::string name_;
    std::optional<KeyAction> takes_;
};

TEST_F(ControllerTest, EveryHookReachesTheToolsInTheOrderTheyWereAdded) {
    std::vector<std::string> log;
    Wing().addTool(std::make_unique<LoggingTool>(*wing, log, "first"));
    wing->addTool(std::make_unique<LoggingTool>(*wing, log, "second"));
    const auto took = [&log](std::vector<std::string> hooks) {
        std::vector<std::string> expected;
        for (const std::string& hook : hooks) {
            expected.push_back("first: " + hook);
            expected.push_back("second: " + hook);
        }
        const std::vector<std::string> got = std::exchange(log, {});
        if (got == expected) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "got " << ::testing::PrintToString(got);
    };

    wing->open();
    EXPECT_TRUE(took({"readSettings"}));
    PracticeStart start;
    start.cents = 5;
    wing->startWith(start);
    EXPECT_TRUE(took({"startWith cents"}));
    window.load(kLength);
    wing->songLoaded();
    EXPECT_TRUE(took({"songLoaded"}));
    wing->pointsFromWindow();
    EXPECT_TRUE(took({"loopChanged"}));
    wing->stopped();
    EXPECT_TRUE(took({"stopped"}));
    wing->poll();
    EXPECT_TRUE(took({"poll"}));
    wing->setPanelOpen(true);
    EXPECT_TRUE(took({"panelOpened"}));
    // A key the trainer takes moves the tempo slider: every tool is told.
    window.tempo = -30;
    ASSERT_TRUE(Press('S'));
    EXPECT_EQ(window.tempo, -35);
    EXPECT_TRUE(took({"sliderSet tempo"}));
    // A bar of the song looped by its music's key moves the loop.
    wing->musicTool().musicFound(SongMusic{Grid(), {}, std::nullopt});
    window.heardAt = 2500;
    ASSERT_TRUE(Press('M'));
    EXPECT_TRUE(took({"loopChanged"}));
    wing->setPanelOpen(false);
    EXPECT_TRUE(took({"panelClosed"}));
    wing->songLeaving();
    EXPECT_TRUE(took({"songLeaving"}));
    window.path.reset();
    wing->songLoaded();
    EXPECT_TRUE(took({"songLoaded none"}));
    // Each is handed the settings of the wing's own tools to add to: the
    // panel's and the eight tools' thirteen keys (the video's window, never
    // shown, has no size or place to add), then what each added (none).
    wing->close();
    EXPECT_TRUE(took({"writeSettings 13", "songLeaving"}));
}

TEST_F(ControllerTest, AKeyGoesToTheToolsInTurnUntilOneTakesIt) {
    std::vector<std::string> log;
    Wing().addTool(std::make_unique<LoggingTool>(*wing, log, "first", KeyAction::PlayStop));
    wing->addTool(std::make_unique<LoggingTool>(*wing, log, "second", KeyAction::PlayStop));
    LoadSong();
    log.clear();
    // Closed, Space is the window's: no tool is asked.
    EXPECT_FALSE(Press(kSpaceKeyCode));
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(Press('P'));
    log.clear();
    // Open, the first tool that takes it has it; the one after never sees it.
    EXPECT_TRUE(Press(kSpaceKeyCode));
    EXPECT_EQ(log, (std::vector<std::string>{"first: key"}));
    log.clear();
    // A key one of the wing's tools takes (the click) goes no further.
    ASSERT_TRUE(Press('K'));
    EXPECT_TRUE(wing->musicTool().clickOn());
    EXPECT_TRUE(log.empty());
}

// The chord lanes: hidden by default; H and the panel's button show them,
// the panel then taller by their height, and they are kept once used. The
// chord sheet: saved from the music row's button, as heard, to the file the
// save dialog names (ChordPro, or PDF by its name), or a word why not.
TEST_F(ControllerTest, TheChordLanesAreShownByGOrTheButtonAndTheSheetIsSavedAsHeard) {
    Wing().open();
    LoadSong();
    ASSERT_TRUE(Press('P'));
    PracticePanel* panel = wing->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->chordLanesShown());
    EXPECT_EQ(window.panelHeight, PracticePanel::kHeight);
    ASSERT_TRUE(Press('G'));
    EXPECT_TRUE(panel->chordLanesShown());
    EXPECT_EQ(window.panelGrown, 1) << "kept on the screen";
    EXPECT_TRUE(panel->chordLanesButton()->isChecked()) << "the key shows on the button";
    EXPECT_EQ(panel->leastHeight(), PracticePanel::kHeight + PracticePanel::kLanesHeight);
    panel->chordLanesButton()->click();
    EXPECT_FALSE(panel->chordLanesShown());
    EXPECT_EQ(panel->leastHeight(), PracticePanel::kHeight);
    panel->chordLanesButton()->click();
    // Closed and opened again: shown, with the room asked of the window.
    ASSERT_TRUE(Press('P'));
    ASSERT_TRUE(Press('P'));
    panel = wing->panel();
    EXPECT_TRUE(panel->chordLanesShown());
    EXPECT_TRUE(panel->chordLanesButton()->isChecked());
    EXPECT_EQ(window.panelHeight, PracticePanel::kHeight + PracticePanel::kLanesHeight);

    ::velnoria::testsupport::TempDir dir;
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // Before the music is found: nothing saved, and a word why.
    window.chordSheetFile = dir.File("song.cho");
    panel->musicRow()->chordSheetButton()->click();
    EXPECT_FALSE(std::filesystem::exists(dir.File("song.cho")));
    EXPECT_TRUE(panel->outsideNoteShown());
    EXPECT_TRUE(panel->outsideNoteText().startsWith(QStringLiteral("コードがまだ")))
        << panel->outsideNoteText().toStdString();

    // G, C then D in bar 3, D to the end; heard at capo 2.
    SongMusic music{Grid(), {}, analysis::Key{7, false}};
    music.chords = {{0.0, 1.0, {}}, {1.0, 5.0, {7, false}}, {5.0, 6.0, {0, false}}, {6.0, 19.8, {2, false}}};
    wing->musicTool().musicFound(music);
    window.pitch = 2;
    wing->poll();
    panel->musicRow()->chordSheetButton()->click();
    EXPECT_EQ(read(dir.File("song.cho")),
              "{title: song}\n{key: A}\n{tempo: 120}\n\n"
              "| [A] | [A] | [D] [E] | [E] |\n| [E] | [E] | [E] | [E] |\n| [E] | [E] |\n");
    EXPECT_EQ(panel->outsideNoteText().toStdString(), "コード譜を保存しました: song.cho");
    // A name ending in .pdf: a PDF.
    window.chordSheetFile = dir.File("song.PDF");
    panel->musicRow()->chordSheetButton()->click();
    EXPECT_TRUE(read(dir.File("song.PDF")).starts_with("%PDF-"));
    // Cancelled: nothing; a file that cannot be written: the window says so.
    window.chordSheetFile.reset();
    panel->musicRow()->chordSheetButton()->click();
    EXPECT_TRUE(window.told.empty());
    window.chordSheetFile = dir.File("none/song.cho");
    panel->musicRow()->chordSheetButton()->click();
    ASSERT_EQ(window.told.size(), 1u);
    EXPECT_NE(window.told[0].find("コード譜を保存できませんでした"), std::string::npos) << window.told[0];
    EXPECT_NE(window.told[0].find("none/song.cho"), std::string::npos) << window.told[0];

    wing->close();
    EXPECT_EQ(window.settings["chordLanes"], "1");
}

}  // namespace
}  // namespace velnoria::practice
