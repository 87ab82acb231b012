// The piano roll of the practice panel, on its own (no window, no sound),
// showing what the note finder found in notes and chords of known pitch:
// their rows and keys light where they are heard (at A440, at a measured
// offset, moved by the pitch slider and the fine tuning); the note and its
// frequency under the mouse; a press on a key or a note asks for its tone at
// the pitch heard; the roll follows the position heard with the zoomed view;
// shown and hidden, the panel's least height grows and shrinks by the roll's;
// the overlay hook draws over it where the song's pitches are heard.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/notes.h"
#include "practice/NoteView.h"
#include "practice/PracticePanel.h"
#include "practice/PracticeSession.h"
#include "practice/WaveView.h"

namespace velnoria::practice {
namespace {

using analysis::NoteHz;
using analysis::NoteSalience;

constexpr int kRate = 44100;
constexpr double kSeconds = 4.0;

struct Played {
    double start, end;
    int note;
};

// Tones of five harmonics, tuned `cents` off A440.
std::vector<float> Render(const std::vector<Played>& notes, double cents) {
    std::vector<float> out(static_cast<std::size_t>(kSeconds * kRate), 0.0f);
    for (const Played& n : notes) {
        const double hz = NoteHz(n.note + cents / 100.0);
        const auto from = static_cast<std::size_t>(n.start * kRate), to = static_cast<std::size_t>(n.end * kRate);
        for (std::size_t i = from; i < to; ++i) {
            const double t = static_cast<double>(i - from) / kRate, left = static_cast<double>(to - i) / kRate;
            const double envelope = std::min({1.0, t / 0.01, left / 0.02});
            double x = 0;
            for (int h = 1; h <= 5; ++h) x += std::sin(2 * std::numbers::pi * hz * h * t) / h;
            out[i] += static_cast<float>(0.1 * envelope * x);
        }
    }
    return out;
}

class NoteViewTest : public ::testing::Test {
protected:
    NoteViewTest() {
        session_.load(static_cast<std::int64_t>(kSeconds * kRate), kRate);
        panel_ = std::make_unique<PracticePanel>(session_, nullptr);
        panel_->resize(900, PracticePanel::kHeight + NoteView::kMinHeight + 60);
        panel_->setPositionSource([this] { return heard_; });
        panel_->onNotesShown = [this](bool on) { panel_->setNotesShown(on); };
        View()->onTone = [this](double hz) { tones_.push_back(hz); };
        panel_->setNotesShown(true);
        // The zoomed view (and the roll with it) around the position heard.
        panel_->setFollow(true);
        panel_->show();
        QApplication::processEvents();
    }

    NoteView* View() { return panel_->noteView(); }

    // The song's notes found from `played` at `cents` off A440, as the
    // practice wing hands them over.
    void Find(const std::vector<Played>& played, double cents) {
        analysis::NoteFinder finder(kRate);
        const std::vector<float> sound = Render(played, cents);
        finder.push(sound.data(), sound.size());
        SongMusic music;
        music.notes = finder.finish();
        session_.setMusic(std::move(music));
        panel_->showMusic(100, 0);
    }

    // The position heard at `seconds`, as the panel's timer reads it.
    void HearAt(double seconds) {
        heard_ = static_cast<std::int64_t>(seconds * kRate);
        panel_->poll();
        QApplication::processEvents();
    }

    // The view's pixel at `x` and where heard pitch `midi` is drawn.
    QRgb Pixel(const QImage& shot, double x, double midi) {
        return shot.pixel(static_cast<int>(x), static_cast<int>(std::lround(View()->yOfHeard(midi))));
    }

    PracticeSession session_;
    std::unique_ptr<PracticePanel> panel_;
    std::int64_t heard_ = -1;
    std::vector<double> tones_;
};

struct LitCase {
    const char* name;
    std::vector<int> notes;  // played at once, 1 s to 3 s
    double cents;            // the song's tuning
    double heardShift;       // the pitch slider and the fine tuning, in semitones
};

void PrintTo(const LitCase& c, std::ostream* os) { *os << c.name; }

class NoteViewLights : public NoteViewTest, public ::testing::WithParamInterface<LitCase> {};

// The notes sounding at the position heard light their keys where they are
// heard, and their rows are bright there (and not a tone away); before they
// start, nothing is lit.
TEST_P(NoteViewLights, TheRowsAndKeysOfTheNotesHeard) {
    const LitCase& c = GetParam();
    std::vector<Played> played;
    for (const int n : c.notes) played.push_back({1.0, 3.0, n});
    Find(played, c.cents);
    panel_->showNotesShift(c.heardShift);
    ASSERT_TRUE(session_.music());
    EXPECT_NEAR(session_.music()->notes.tuningCents, c.cents, 8.0);

    HearAt(0.5);
    EXPECT_TRUE(View()->litKeys().empty());
    HearAt(2.0);
    std::vector<int> keys;
    for (const int n : c.notes) keys.push_back(static_cast<int>(std::lround(n + c.cents / 100.0 + c.heardShift)));
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(View()->litKeys(), keys);

    const QImage shot = View()->grab().toImage();
    // Just right of the playhead, in the middle of the notes.
    const double x = panel_->zoomView()->axis().toPixel(heard_) + 3;
    ASSERT_GT(x, NoteView::kKeyboardWidth + 3);
    const std::set<int> notes(c.notes.begin(), c.notes.end());
    for (const int n : c.notes) {
        SCOPED_TRACE(n);
        const double heard = n + c.cents / 100.0 + c.heardShift;
        EXPECT_DOUBLE_EQ(View()->rowHeard(n), n + session_.music()->notes.tuningCents / 100.0 + c.heardShift);
        EXPECT_GT(qGray(Pixel(shot, x, heard)), 90) << "its row is bright (as a note that sounds)";
        if (!notes.contains(n + 2) && !notes.contains(n + 1))
            EXPECT_LT(qGray(Pixel(shot, x, heard + 2)), 60) << "not a tone up";
        // Its key is lit: neither white nor black.
        const QRgb key = Pixel(shot, 4, std::lround(heard));
        EXPECT_GT(qRed(key), qBlue(key) + 80) << "lit";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Notes, NoteViewLights,
    ::testing::Values(LitCase{"a4_at_a440", {69}, 0.0, 0.0}, LitCase{"c_major_at_a440", {60, 64, 67}, 0.0, 0.0},
                      LitCase{"c_major_up_two_on_the_slider", {60, 64, 67}, 0.0, 2.0},
                      LitCase{"a_minor_tuned_down_30_cents", {57, 60, 64}, -30.0, 0.0},
                      LitCase{"g_over_a_tuned_up_25_cents_down_three_less_40_cents", {45, 55, 59, 62}, 25.0, -3.4}),
    [](const auto& info) { return std::string(info.param.name); });

// The note heard under the mouse and its frequency, on a key and on a row of
// the roll (there the row's note as heard, its cents off the nearest note
// at A440); a press sounds it at that pitch.
TEST_F(NoteViewTest, TheNoteUnderTheMouseIsShownAndSoundedAsHeard) {
    Find({{1.0, 3.0, 69}}, -20.0);
    const double tuning = session_.music()->notes.tuningCents / 100.0;
    ASSERT_NEAR(tuning, -0.2, 0.08);
    panel_->showNotesShift(2.0);
    HearAt(2.0);
    const auto at = [&](double x, double midi) {
        return QPoint(static_cast<int>(x), static_cast<int>(std::lround(View()->yOfHeard(midi))));
    };
    // On the keyboard: the key's own note, at A440.
    QTest::mouseMove(View(), at(5, 71));
    EXPECT_EQ(View()->readout().toStdString(), "B4 493.9 Hz +0 c");
    QTest::mouseClick(View(), Qt::LeftButton, {}, at(5, 71));
    ASSERT_EQ(tones_.size(), 1u);
    EXPECT_NEAR(tones_.back(), 493.883, 0.01);
    // On the roll: the row of the song's A4, heard two semitones up and 20
    // cents down: B4 a little flat.
    const double row = View()->rowHeard(69);
    QTest::mouseMove(View(), at(400, row));
    const int cents = static_cast<int>(std::lround((row - 71) * 100));
    EXPECT_LT(cents, 0);
    EXPECT_EQ(View()->readout(), NoteView::ReadoutText(row));
    EXPECT_EQ(View()->readout().toStdString(),
              "B4 " + QString::number(NoteHz(row), 'f', 1).toStdString() + " Hz -" + std::to_string(-cents) + " c");
    QTest::mouseClick(View(), Qt::LeftButton, {}, at(400, row));
    ASSERT_EQ(tones_.size(), 2u);
    EXPECT_NEAR(tones_.back(), 440.0 * std::pow(2.0, (row - 69) / 12.0), 1e-6);
    // A row a semitone up is that note's.
    QTest::mouseMove(View(), at(400, row + 1));
    EXPECT_EQ(View()->readout(), NoteView::ReadoutText(View()->rowHeard(70)));
}

// The overlay hook draws over the roll on the view's axis, and is told where
// a pitch of the song's sound is drawn: where the rows put it, heard with
// the pitch slider and the fine tuning.
TEST_F(NoteViewTest, TheOverlayDrawsWherePitchesOfTheSongAreHeard) {
    Find({{1.0, 3.0, 64}}, 0.0);
    panel_->showNotesShift(-1.5);
    HearAt(2.0);
    int painted = 0;
    double at64 = 0, at70 = 0;
    std::int64_t from = -1;
    View()->setOverlay([&](QPainter& painter, const TimeAxis& axis, std::function<double(double)> yOf) {
        ++painted;
        at64 = yOf(64.0);
        at70 = yOf(70.25);
        from = axis.from();
        painter.fillRect(QRectF(200, yOf(70.25) - 2, 20, 4), Qt::red);
    });
    const QImage shot = View()->grab().toImage();
    ASSERT_GT(painted, 0);
    EXPECT_DOUBLE_EQ(at64, View()->yOfHeard(64 - 1.5));
    EXPECT_DOUBLE_EQ(at70, View()->yOfHeard(70.25 - 1.5));
    EXPECT_EQ(from, panel_->zoomView()->axis().from());
    const QRgb drawn = shot.pixel(210, static_cast<int>(std::lround(at70)));
    EXPECT_EQ(qRed(drawn), 255);
    EXPECT_EQ(qGreen(drawn), 0);
}

TEST(NoteViewText, Readouts) {
    struct Case {
        double midi;
        const char* text;
    };
    for (const Case& c :
         {Case{69, "A4 440.0 Hz +0 c"}, Case{69.03, "A4 440.8 Hz +3 c"}, Case{59.6, "C4 255.7 Hz -40 c"},
          Case{21, "A0 27.5 Hz +0 c"}, Case{108, "C8 4186.0 Hz +0 c"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NoteView::ReadoutText(c.midi).toStdString(), c.text);
    }
}

// With the zoomed view following the position heard, the roll spans what
// it spans, and the keys follow the notes as they are heard one after
// another.
TEST_F(NoteViewTest, TheRollFollowsThePositionHeard) {
    Find({{0.5, 1.5, 60}, {1.5, 2.5, 64}, {2.5, 3.5, 67}}, 0.0);
    ASSERT_TRUE(panel_->following());
    struct Step {
        double seconds;
        std::vector<int> lit;
    };
    for (const Step& s : {Step{1.0, {60}}, Step{2.0, {64}}, Step{3.0, {67}}}) {
        SCOPED_TRACE(s.seconds);
        HearAt(s.seconds);
        EXPECT_EQ(View()->litKeys(), s.lit);
        const TimeAxis& axis = panel_->zoomView()->axis();
        EXPECT_LE(axis.from(), heard_);
        EXPECT_GE(axis.to(), heard_);
        // The note heard is bright under the playhead, on the roll's axis.
        const QImage shot = View()->grab().toImage();
        EXPECT_GT(qGray(Pixel(shot, axis.toPixel(heard_) + 3, s.lit.front())), 90);
    }
}

// Hidden, the panel is as it was; shown, its least height grows by the
// roll's, and the button says which.
TEST_F(NoteViewTest, ShownAndHiddenByItsButton) {
    EXPECT_TRUE(View()->isVisible());
    EXPECT_TRUE(panel_->notesButton()->isChecked());
    EXPECT_EQ(panel_->leastHeight(), PracticePanel::kHeight + NoteView::kMinHeight + 3);
    panel_->notesButton()->click();
    EXPECT_FALSE(panel_->notesShown());
    EXPECT_FALSE(View()->isVisible());
    EXPECT_EQ(panel_->leastHeight(), PracticePanel::kHeight);
    panel_->notesButton()->click();
    EXPECT_TRUE(View()->isVisible());
}

}  // namespace
}  // namespace velnoria::practice
