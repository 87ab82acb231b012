// The melody of the part heard in the practice wing, against a fake window
// of the test's own: found on request (O, or the control on the part row)
// for the part heard, its notes looped (A and B at a note's start and end,
// the note heard or at the selected point), saved as a MIDI file and a label
// file through the window's dialog, asked afresh for another part or song;
// and the melody drawn over a view.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "practice/MelodyControl.h"
#include "practice/MelodyLayer.h"
#include "practice/MelodyTool.h"
#include "practice/NoteView.h"
#include "practice/PartRow.h"
#include "practice/PartTool.h"
#include "practice/PracticeController.h"
#include "practice/PracticePanel.h"
#include "tests/support/audio_files.h"
#include "tests/support/midi_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tunes.h"

namespace velnoria::practice {
namespace {

namespace ts = velnoria::testsupport;

constexpr int kRate = 16000;
constexpr double kSeconds = 4.0;
const std::vector<ts::TuneNote> kTune = {{0.3, 0.9, 64}, {0.9, 1.5, 67}, {1.8, 2.6, 72}, {2.9, 3.6, 60}};
// The same line an octave up on the right, and the left's line alone.
const std::vector<ts::TuneNote> kRightTune = {{0.5, 3.5, 79}};

std::int64_t FrameOf(double seconds) { return std::llround(seconds * kRate); }

// The window as the wing sees it: a song, the place heard, what it was told
// and the file its save dialog answers.
class MelodyWindow : public WindowPort {
public:
    ABLoop theLoop;
    std::optional<std::string> path;
    std::int64_t heardAt = -1;
    std::vector<std::int64_t> wentTo;  // seeks and waits, as asked
    std::vector<std::string> told;
    std::optional<std::string> notesFile;             // what the dialog answers
    std::vector<std::pair<bool, std::string>> asked;  // (midi, suggested)
    QWidget host;

    void load(const std::string& song) {
        path = song;
        const auto length = FrameOf(kSeconds);
        theLoop.load(length, kRate, static_cast<std::int32_t>(kSeconds));
    }

    ABLoop& loop() override { return theLoop; }
    std::optional<std::string> song() const override { return path; }
    Play play() const override { return Play::Stopped; }
    int slider(Slider) const override { return 0; }
    std::pair<int, int> sliderRange(Slider which) const override {
        return which == Slider::Tempo ? std::pair{-60, 0} : std::pair{-7, 7};
    }
    std::int64_t heard() const override { return heardAt; }
    bool marked(LoopPoint p) const override {
        return p == LoopPoint::A ? theLoop.a() > 0 : theLoop.b() < theLoop.length();
    }
    void setSlider(Slider, int) override {}
    void centsChanged(double) override {}
    void partChanged(const engine::PartSetting&) override {}
    void clickBeats(const std::vector<double>&, const std::vector<bool>&) override {}
    void clickVolume(float) override {}
    void seek(std::int64_t frame) override { wentTo.push_back(frame); }
    void placeStoppedAt(std::int64_t frame) override { wentTo.push_back(frame); }
    void pressPoint(LoopPoint) override {}
    void loopMoved() override {}
    QWidget* panelHost() override { return &host; }
    void panelShown(QWidget*, int) override {}
    std::optional<std::string> readSetting(const char*) override { return std::nullopt; }
    void writeSetting(const char*, const std::string&) override {}
    void tell(const std::string& message) override { told.push_back(message); }
    std::optional<std::string> askLabelFile(bool, const std::string&) override { return std::nullopt; }
    std::optional<std::string> askChordSheetFile(const std::string&) override { return std::nullopt; }
    std::optional<std::string> askNotesFile(bool midi, const std::string& suggested) override {
        asked.emplace_back(midi, suggested);
        return notesFile;
    }
};

class MelodyToolTest : public ::testing::Test {
protected:
    MelodyToolTest() {
        if (const char* data = std::getenv("XDG_DATA_HOME")) previousData_ = data;
        setenv("XDG_DATA_HOME", dir_.Path().c_str(), 1);
        const std::vector<float> left = ts::MakeTune(kTune, kSeconds, kRate, 0.2);
        const std::vector<float> right = ts::MakeTune(kRightTune, kSeconds, kRate, 0.4);
        ts::WriteFrames(dir_.File("duet.wav"), ts::AudioFormat::WavFloat, kRate, 2, ts::Stereo(left, right));
        ts::WriteFrames(dir_.File("solo.wav"), ts::AudioFormat::WavFloat, kRate, 1, left);
        wing = std::make_unique<PracticeController>(window, kRate);
        wing->setPanelOpen(true);
    }
    ~MelodyToolTest() override {
        wing.reset();
        if (previousData_) {
            setenv("XDG_DATA_HOME", previousData_->c_str(), 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
    }

    void Load(const std::string& name) {
        window.load(dir_.File(name));
        wing->songLoaded();
    }
    MelodyTool& Tool() { return wing->melodyTool(); }
    MelodyControl* Control() { return wing->panel()->partRow()->findChild<MelodyControl*>(); }
    bool PressO() { return wing->keyDown('O', 0); }
    // The window's poll until `done` (the worker runs at the lowest priority:
    // up to a minute of real time).
    bool PollUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            wing->poll();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    bool Found() {
        return PollUntil([&] { return Tool().state() == MelodyTool::State::Found; });
    }
    std::pair<double, double> Loop() const {
        return {static_cast<double>(window.theLoop.a()) / kRate, static_cast<double>(window.theLoop.b()) / kRate};
    }

    ts::TempDir dir_;
    std::optional<std::string> previousData_;
    MelodyWindow window;
    std::unique_ptr<PracticeController> wing;
};

TEST_F(MelodyToolTest, OFindsTheMelodyThenLoopsTheNoteHeard) {
    Load("solo.wav");
    ASSERT_NE(Control(), nullptr) << "the control on the part row";
    EXPECT_EQ(Control()->text().toStdString(), "旋律");
    EXPECT_FALSE(Control()->loopHeardAction()->isEnabled());
    EXPECT_EQ(Tool().state(), MelodyTool::State::None);
    EXPECT_TRUE(PressO());
    EXPECT_EQ(Tool().state(), MelodyTool::State::Finding);
    EXPECT_EQ(Control()->text().toStdString(), "旋律 (探し中)");
    EXPECT_EQ(window.theLoop.a(), 0) << "nothing looped before the melody is known";
    ASSERT_TRUE(Found());
    ASSERT_NE(Tool().melody(), nullptr);
    ASSERT_EQ(Tool().melody()->notes.size(), kTune.size());
    EXPECT_EQ(Control()->text().toStdString(), "旋律 4 音");
    EXPECT_TRUE(Control()->loopHeardAction()->isEnabled());
    EXPECT_TRUE(wing->panel()->noteView()->overlaid()) << "the melody drawn over the notes";

    // The note heard; in a gap, the next; after the last, the last.
    struct Case {
        double heard;
        std::size_t note;
    };
    for (const Case& c : {Case{1.2, 1}, Case{0.35, 0}, Case{1.65, 2}, Case{3.9, 3}, Case{3.0, 3}}) {
        SCOPED_TRACE(c.heard);
        window.heardAt = FrameOf(c.heard);
        window.wentTo.clear();
        EXPECT_TRUE(PressO());
        const auto [a, b] = Loop();
        EXPECT_NEAR(a, kTune[c.note].start, 0.04);
        EXPECT_NEAR(b, kTune[c.note].end, 0.04);
        // Heard outside the note: the song goes to A.
        const bool inside = c.heard >= a && c.heard < b;
        EXPECT_EQ(window.wentTo.empty(), inside);
        if (!inside) EXPECT_EQ(window.wentTo.back(), window.theLoop.a());
    }
    // Nothing heard: the note at the selected point; and from the menu.
    window.heardAt = -1;
    wing->session().select(Point::A);
    Control()->loopPointAction()->trigger();
    EXPECT_NEAR(Loop().first, kTune[3].start, 0.04) << "A was on the last note";
    wing->session().set(Point::A, 0);
    wing->session().set(Point::B, FrameOf(2.0));
    wing->session().select(Point::B);
    Control()->loopPointAction()->trigger();
    EXPECT_NEAR(Loop().first, kTune[2].start, 0.04);
    EXPECT_NEAR(Loop().second, kTune[2].end, 0.04);
}

TEST_F(MelodyToolTest, TheMelodyIsOfThePartHeardAndAskedAfreshForAnotherPartOrSong) {
    Load("duet.wav");
    wing->partTool().setPart(*engine::ParsePartSetting("pan=-1..-0.5"));
    Control()->findAction()->trigger();
    ASSERT_TRUE(Found());
    ASSERT_EQ(Tool().melody()->notes.size(), kTune.size());
    for (std::size_t k = 0; k < kTune.size(); ++k) EXPECT_EQ(Tool().melody()->notes[k].midi, kTune[k].midi) << k;
    EXPECT_FALSE(Control()->findAction()->isEnabled()) << "known for the part heard";

    wing->partTool().setPart(*engine::ParsePartSetting("pan=0.5..1"));
    wing->poll();
    EXPECT_EQ(Control()->text().toStdString(), "旋律 4 音 (別のパート)");
    EXPECT_TRUE(Control()->findAction()->isEnabled());
    EXPECT_TRUE(PressO());
    EXPECT_EQ(Tool().state(), MelodyTool::State::Finding) << "O finds the melody of the part heard now";
    ASSERT_TRUE(Found());
    ASSERT_EQ(Tool().melody()->notes.size(), 1u);
    EXPECT_EQ(Tool().melody()->notes[0].midi, 79);
    EXPECT_EQ(Tool().melodyPart(), *engine::ParsePartSetting("pan=0.5..1"));

    // Another song: the melody of the one before is gone, and a job under
    // way for it is dropped without a word.
    PressO();
    wing->partTool().setPart(engine::PartSetting{});
    PressO();
    ASSERT_EQ(Tool().state(), MelodyTool::State::Finding);
    Load("solo.wav");
    EXPECT_EQ(Tool().state(), MelodyTool::State::None);
    EXPECT_EQ(Tool().melody(), nullptr);
    EXPECT_FALSE(wing->panel()->noteView()->overlaid()) << "no melody of another song over its notes";
    EXPECT_EQ(Control()->text().toStdString(), "旋律");
    for (int i = 0; i < 20; ++i) wing->poll();
    EXPECT_EQ(Tool().state(), MelodyTool::State::None);
    EXPECT_TRUE(window.told.empty());
}

TEST_F(MelodyToolTest, TheNotesAreSavedAsAMidiFileOrALabelFileThroughTheDialog) {
    Load("solo.wav");
    EXPECT_TRUE(PressO());
    ASSERT_TRUE(Found());
    const std::vector<analysis::MelodyNote> notes = Tool().melody()->notes;

    window.notesFile = dir_.File("tune.mid");
    Control()->saveMidiAction()->trigger();
    ASSERT_EQ(window.asked.size(), 1u);
    EXPECT_TRUE(window.asked[0].first);
    EXPECT_EQ(window.asked[0].second, dir_.File("solo melody.mid"));
    ASSERT_TRUE(PollUntil([&] { return !Tool().saving(); }));
    std::ifstream midiIn(dir_.File("tune.mid"), std::ios::binary);
    std::stringstream midiBytes;
    midiBytes << midiIn.rdbuf();
    const ts::MidiRead midi = ts::ReadMidi(midiBytes.str());
    EXPECT_TRUE(midi.whole);
    ASSERT_EQ(midi.notes.size(), notes.size());
    for (std::size_t k = 0; k < notes.size(); ++k) {
        EXPECT_EQ(midi.notes[k].key, notes[k].midi);
        EXPECT_NEAR(midi.notes[k].start, notes[k].start, 1.0 / 960);
    }

    window.notesFile = dir_.File("tune.txt");
    Control()->saveLabelsAction()->trigger();
    EXPECT_FALSE(window.asked.back().first);
    EXPECT_EQ(window.asked.back().second, dir_.File("solo melody.txt"));
    ASSERT_TRUE(PollUntil([&] { return !Tool().saving(); }));
    std::ifstream labels(dir_.File("tune.txt"));
    std::stringstream text;
    text << labels.rdbuf();
    EXPECT_EQ(text.str(), analysis::MelodyNoteLabels(notes));

    // Cancelled: nothing written; a file that cannot be written: told.
    window.notesFile.reset();
    Control()->saveMidiAction()->trigger();
    EXPECT_FALSE(Tool().saving());
    window.notesFile = dir_.File("no folder/tune.mid");
    Control()->saveMidiAction()->trigger();
    ASSERT_TRUE(PollUntil([&] { return !Tool().saving(); }));
    ASSERT_EQ(window.told.size(), 1u);
    EXPECT_NE(window.told[0].find("no folder/tune.mid"), std::string::npos) << window.told[0];
}

// The melody over a view: its notes as bars at their semitones, its line
// through them, nothing outside the axis's span or where nothing is sung.
TEST(MelodyLayer, DrawsTheNotesAndTheLineAtTheirTimesAndPitches) {
    constexpr std::uint32_t rate = 100;
    analysis::Melody melody;
    melody.hz.assign(400, 0.0f);
    for (std::size_t i = 100; i < 200; ++i) melody.hz[i] = 440.0f;  // 1 s to 2 s, A4
    melody.notes = {{1.0, 2.0, 69, 440.0}};
    TimeAxis axis = TimeAxis::Whole();
    axis.setSong(400, rate);
    axis.setWidth(400);
    QImage image(400, 100, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    const MelodyOverlay overlay = MelodyOverlayOf(std::make_shared<const analysis::Melody>(melody), rate);
    overlay(painter, axis, [](double midi) { return 100.0 - (midi - 40.0) * 2.0; });  // A4 at y 42
    painter.end();
    auto lit = [&](int x, int y) { return image.pixelColor(x, y) != QColor(Qt::black); };
    EXPECT_TRUE(lit(150, 42)) << "the line in the note";
    EXPECT_TRUE(lit(150, 41)) << "the note's bar";
    EXPECT_FALSE(lit(150, 20)) << "above the note";
    EXPECT_FALSE(lit(50, 42)) << "before the note";
    EXPECT_FALSE(lit(300, 42)) << "after it";
}

}  // namespace
}  // namespace velnoria::practice
