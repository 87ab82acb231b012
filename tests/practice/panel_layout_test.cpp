// The practice panel's layout on its own (no window, no sound), as wide as
// the window: every text read whole, or cut short with the whole in its
// tooltip; the views, the stereo map and the list of loops sharing the height
// of a taller window; a click on the overview outside the loop answered; the
// zoomed view zoomed in, following the position heard.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "practice/LoopsRow.h"
#include "practice/MusicRow.h"
#include "practice/PracticePanel.h"
#include "practice/PracticeSession.h"
#include "practice/StereoMap.h"
#include "practice/WaveView.h"

namespace velnoria::practice {
namespace {

constexpr std::int64_t kRate = 44100;
constexpr int kWindowWidth = 381;
constexpr int kWindowHeight = 166;  // the window's own part, above the panel

class PanelLayoutTest : public ::testing::Test {
protected:
    PanelLayoutTest() {
        session_.load(60 * kRate, kRate);
        session_.set(Point::B, 40 * kRate);
        session_.set(Point::A, 20 * kRate);
        window_.resize(kWindowWidth, kWindowHeight + PracticePanel::kHeight);
        panel_ = new PracticePanel(session_, &window_);
        panel_->dockBelow(kWindowHeight);
        window_.show();
        QApplication::processEvents();
    }
    // Makes the window `height` pixels tall, the panel below its own part.
    void Resize(int height) {
        window_.resize(kWindowWidth, height);
        QApplication::processEvents();
    }
    // The longest texts each row shows: a part no preset is, an import that
    // did a bit of everything, the tuning measured, the song's music.
    void ShowLongTexts() {
        session_.setPart(*engine::ParsePartSetting("pan=-1..-0.35,band=150..16000"));
        panel_->showPart();
        panel_->loopsRow()->showNote(ImportNote(ImportReport{12, 0, 3, 1, 0}));
        SongMusic music;
        music.key = analysis::Key{10, true};
        for (int i = 0; i < 120; ++i) {
            music.beats.times.push_back(0.5 * i);
            music.beats.beatInBar.push_back(i % 3 + 1);
        }
        music.beats.beatsPerBar = 3;
        music.beats.bpm = 120;
        // B-flat minor, then E-flat minor from bar 21 (30 s), heard before the
        // change (the longer of its texts), corrected.
        const int inBb[] = {10, 3, 5, 10}, inEb[] = {3, 8, 10, 3};
        for (int bar = 0; bar < 40; ++bar)
            music.chords.push_back(
                {1.5 * bar, 1.5 * bar + 1.5, {bar < 20 ? inBb[bar % 4] : inEb[bar % 4], bar % 4 != 2}});
        session_.setMusic(music);
        panel_->setPositionSource([] { return std::int64_t{10} * kRate; });
        panel_->musicRow()->setCorrected(true, false);
        panel_->showMusic(55, -5);
        panel_->poll();
        panel_->showTrainer(100);
        session_.setSongCents(-12.5);
        panel_->showCents();
        panel_->showTuningResult(-12.5);
        panel_->showStereoPicture(std::nullopt);
        QApplication::processEvents();
    }

    PracticeSession session_;
    QWidget window_;
    PracticePanel* panel_ = nullptr;
};

// Where `text` does not fit in `w` with `extra` pixels beside it: says so.
std::string Unfit(const QWidget* w, const QString& text, int extra) {
    const int need = w->fontMetrics().horizontalAdvance(text) + extra;
    const int room = w->contentsRect().width();
    if (need <= room) return {};
    return w->metaObject()->className() + std::string(" \"") + text.toStdString() + "\" needs " + std::to_string(need) +
           " px, has " + std::to_string(room);
}

TEST_F(PanelLayoutTest, EveryTextOfThePanelReadsWholeAtTheWindowsWidthOrItsTooltipHoldsTheWhole) {
    panel_->showVideo(true, true);
    ShowLongTexts();
    ASSERT_EQ(panel_->width(), kWindowWidth);
    const QRect inside = panel_->rect();
    int labels = 0, buttons = 0, boxes = 0, elided = 0;
    for (QWidget* w : panel_->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(panel_) || qobject_cast<QLineEdit*>(w) != nullptr) continue;
        const QRect at(w->mapTo(panel_, QPoint(0, 0)), w->size());
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty()) continue;
            ++labels;
            EXPECT_TRUE(inside.contains(at)) << label->text().toStdString() << ": outside the panel";
            EXPECT_EQ(Unfit(label, label->text(), 2 * label->margin()), "");
            // Cut short: as much as fits, the whole in its tooltip.
            if (label->text().endsWith(QChar(0x2026))) {
                ++elided;
                EXPECT_TRUE(label->toolTip().startsWith(label->text().chopped(1))) << label->text().toStdString();
                EXPECT_GT(label->toolTip().size(), label->text().size());
            }
        } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
            ++boxes;
            EXPECT_TRUE(inside.contains(at)) << check->text().toStdString() << ": outside the panel";
            const int box = check->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, check) +
                            check->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, check);
            EXPECT_EQ(Unfit(check, check->text(), box), "");
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            if (button->text().isEmpty()) continue;
            ++buttons;
            EXPECT_TRUE(inside.contains(at)) << button->text().toStdString() << ": outside the panel";
            // Its caption inside the frame a button draws around it.
            EXPECT_EQ(Unfit(button, button->text(), 6), "");
        } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) {
            ++boxes;
            EXPECT_TRUE(inside.contains(at)) << spin->text().toStdString() << ": outside the panel";
            // Its text inside the box it is typed in, beside the arrows.
            const QLineEdit* edit = spin->findChild<QLineEdit*>();
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(Unfit(edit, spin->text(), 4), "");
        }
    }
    EXPECT_GE(labels, 6);
    EXPECT_GE(buttons, 15);
    EXPECT_GE(boxes, 6);
    EXPECT_LE(elided, 1) << "the speed the trainer reached, at most";
    // The part no preset is, and what the import did, shown whole.
    EXPECT_EQ(panel_->partText().toStdString(), "pan=-1..-0.35,band=150..16000");
    EXPECT_TRUE(panel_->loopsRow()->note().startsWith(QStringLiteral("12 個のループを追加 (")));
    for (const QString& whole : {panel_->partText(), panel_->loopsRow()->note()}) {
        const auto shown = panel_->findChildren<QLabel*>();
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const QLabel* l) { return l->text() == whole; }))
            << whole.toStdString();
    }
}

// Whatever views are shown, the panel's controls all fit in its least
// height (nothing is cut off at its foot), and the window with it fits a
// screen 800 pixels high under a title bar of 24.
TEST_F(PanelLayoutTest, WithEveryViewShownNothingIsCutOffAndTheWindowFitsALaptopsScreen) {
    constexpr int kScreen = 800, kTitleBar = 24;
    for (int shown = 0; shown < 4; ++shown) {
        const bool lanes = (shown & 1) != 0, notes = (shown & 2) != 0;
        SCOPED_TRACE(std::string(lanes ? "lanes " : "") + (notes ? "notes" : ""));
        panel_->setChordLanes(lanes);
        panel_->setNotesShown(notes);
        Resize(kWindowHeight + panel_->leastHeight());
        EXPECT_LE(panel_->minimumSizeHint().height(), panel_->leastHeight()) << "its foot cut off";
        EXPECT_EQ(panel_->height(), panel_->leastHeight());
        EXPECT_LE(kWindowHeight + panel_->leastHeight(), kScreen - kTitleBar);
        // The list of loops, last in the panel, is whole inside it.
        const QWidget* loops = panel_->loopsRow();
        EXPECT_LE(loops->mapTo(panel_, QPoint(0, loops->height())).y(), panel_->height());
    }
}

TEST_F(PanelLayoutTest, TheRestLevelSaysItIsTheMostTheRestIsTurnedDownTo) {
    session_.setPart(*engine::ParsePartSetting("voice-away,rest=-60"));
    panel_->showPart();
    QSpinBox* rest = panel_->restBox();
    EXPECT_EQ(rest->value(), -60);
    EXPECT_EQ(rest->text().toStdString(), "残り -60 dB まで");
    EXPECT_NE(rest->toolTip().indexOf(QStringLiteral("最大で")), -1) << "at most, not a level reached";
}

TEST_F(PanelLayoutTest, ATallerWindowGrowsTheViewsAndTheMapNotOnlyTheListOfLoops) {
    const int overview = panel_->overviewView()->height(), zoom = panel_->zoomView()->height();
    const int map = panel_->stereoMap()->height(), loops = panel_->loopsRow()->height();
    EXPECT_GE(overview, PracticePanel::kOverviewHeight);
    EXPECT_GE(zoom, PracticePanel::kZoomHeight);
    EXPECT_GE(loops, LoopsRow::kMinHeight);

    Resize(900);
    ASSERT_EQ(panel_->height(), 900 - kWindowHeight);
    const int grown = 900 - kWindowHeight - PracticePanel::kHeight;
    const int overviewGrew = panel_->overviewView()->height() - overview;
    const int zoomGrew = panel_->zoomView()->height() - zoom;
    const int mapGrew = panel_->stereoMap()->height() - map;
    const int loopsGrew = panel_->loopsRow()->height() - loops;
    // Each takes a good share; the views the most, neither less than the list.
    EXPECT_GT(overviewGrew, grown / 6) << overviewGrew << " of " << grown;
    EXPECT_GT(zoomGrew, grown / 6) << zoomGrew << " of " << grown;
    EXPECT_GT(mapGrew, grown / 10) << mapGrew << " of " << grown;
    EXPECT_GE(overviewGrew, loopsGrew);
    EXPECT_GE(zoomGrew, loopsGrew);
    EXPECT_LE(panel_->loopsRow()->geometry().bottom(), panel_->height()) << "all inside the panel";
    // Taller still, the list of loops grows too.
    Resize(1400);
    EXPECT_GT(panel_->loopsRow()->height(), loops + 50);
    EXPECT_GT(panel_->zoomView()->height(), zoom + zoomGrew);

    // Back to the least: as they were.
    Resize(kWindowHeight + PracticePanel::kHeight);
    EXPECT_EQ(panel_->overviewView()->height(), overview);
    EXPECT_EQ(panel_->zoomView()->height(), zoom);
    EXPECT_EQ(panel_->stereoMap()->height(), map);
}

TEST_F(PanelLayoutTest, AClickOnTheOverviewOutsideTheLoopIsHeldToItAndSaysSo) {
    std::vector<std::int64_t> sought;
    panel_->onSeek = [&](std::int64_t frame) { sought.push_back(frame); };
    WaveView* overview = panel_->overviewView();
    const auto x = [&](double seconds) {
        return QPoint(static_cast<int>(overview->axis().toPixel(static_cast<std::int64_t>(seconds * kRate))), 20);
    };
    EXPECT_FALSE(panel_->outsideNoteShown());
    // Inside the loop: sought, nothing said.
    QTest::mouseClick(overview, Qt::LeftButton, {}, x(30));
    EXPECT_EQ(sought.size(), 1u);
    EXPECT_FALSE(panel_->outsideNoteShown());
    // Before A, and after B: still asked for (the window holds it to the
    // loop), and said over the overview, whole.
    for (double seconds : {5.0, 50.0}) {
        QTest::mouseClick(overview, Qt::LeftButton, {}, x(seconds));
        EXPECT_TRUE(panel_->outsideNoteShown()) << seconds;
        EXPECT_EQ(panel_->outsideNoteText().toStdString(), "ループの外です — L でループを外す");
        auto* note = overview->findChild<QLabel*>();
        ASSERT_NE(note, nullptr);
        EXPECT_TRUE(overview->rect().contains(note->geometry())) << "on the overview";
        EXPECT_EQ(Unfit(note, note->text(), 0), "");
    }
    EXPECT_EQ(sought.size(), 3u);
    // A click inside again, or a point moved: the note goes.
    QTest::mouseClick(overview, Qt::LeftButton, {}, x(25));
    EXPECT_FALSE(panel_->outsideNoteShown());
    QTest::mouseClick(overview, Qt::LeftButton, {}, x(55));
    ASSERT_TRUE(panel_->outsideNoteShown());
    overview->setFocus();
    QTest::keyClick(overview, Qt::Key_Right);
    EXPECT_FALSE(panel_->outsideNoteShown()) << "a point nudged";
    // The whole song a loop: nothing is outside it.
    session_.set(Point::A, 0);
    session_.set(Point::B, 60 * kRate);
    QTest::mouseClick(overview, Qt::LeftButton, {}, x(59));
    EXPECT_FALSE(panel_->outsideNoteShown());
}

TEST_F(PanelLayoutTest, TheZoomedViewZoomedInStillFollowsThePositionHeardAndComesBackOnTheOtherPoint) {
    WaveView* zoom = panel_->zoomView();
    std::int64_t heard = 25 * kRate;
    panel_->setPositionSource([&] { return heard; });
    zoom->setFocus();
    for (int i = 0; i < 5; ++i) QTest::keyClick(zoom, Qt::Key_Plus);
    const double seconds = panel_->zoomAxis().windowSeconds();
    EXPECT_LT(seconds, 1.0) << "zoomed in from three seconds";
    const std::int64_t span = static_cast<std::int64_t>(seconds * kRate);

    panel_->setFollow(true);
    for (const std::int64_t at : {25 * kRate, 31 * kRate + 123}) {
        heard = at;
        panel_->poll();
        EXPECT_EQ(zoom->axis().from(), at - span / 2) << at;
        EXPECT_EQ(zoom->axis().to() - zoom->axis().from(), span) << "still zoomed in";
    }
    // Not following, panned off B (selected), then A picked: on A, as zoomed in.
    panel_->setFollow(false);
    session_.select(Point::B);
    QTest::mousePress(zoom, Qt::LeftButton, {}, QPoint(40, 20));
    QTest::mouseMove(zoom, QPoint(200, 20));
    QTest::mouseRelease(zoom, Qt::LeftButton, {}, QPoint(200, 20));
    EXPECT_LT(zoom->axis().from(), session_.b() - span / 2) << "panned";
    panel_->pointButton(0)->click();
    EXPECT_EQ(zoom->axis().from(), session_.a() - span / 2);
    EXPECT_EQ(zoom->axis().to() - zoom->axis().from(), span);
}

// Every control of the panel that a musician can work is reached with Tab
// from the overview, in one round of the focus chain.
TEST_F(PanelLayoutTest, EveryControlOfThePanelIsReachedByTab) {
    ShowLongTexts();
    QWidget* first = panel_->overviewView();
    ASSERT_NE(first, nullptr);
    std::vector<QWidget*> reached;
    QWidget* w = first;
    for (int i = 0; i < 500; ++i) {
        reached.push_back(w);
        w = w->nextInFocusChain();
        if (w == first) break;
    }
    const auto tabbable = [](QWidget* c) {
        return c->isEnabled() && c->isVisibleTo(c->window()) && (c->focusPolicy() & Qt::TabFocus) != 0;
    };
    int controls = 0;
    for (QWidget* c : panel_->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(c) != nullptr ||
                             qobject_cast<QAbstractSpinBox*>(c) != nullptr || qobject_cast<QComboBox*>(c) != nullptr;
        if (!control || !tabbable(c)) continue;
        ++controls;
        EXPECT_NE(std::find(reached.begin(), reached.end(), c), reached.end())
            << c->metaObject()->className() << " '" << c->objectName().toStdString() << "' "
            << (qobject_cast<QAbstractButton*>(c) ? qobject_cast<QAbstractButton*>(c)->text().toStdString() : "");
    }
    EXPECT_GT(controls, 10) << "the panel's controls were found";
}

}  // namespace
}  // namespace velnoria::practice
