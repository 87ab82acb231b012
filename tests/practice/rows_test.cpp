// The practice panel's tool rows on their own (no window, no sound): what a
// row is given to show is shown and not sent back as the user's, and what the
// user does goes out once, with its value.
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QWidget>

#include <algorithm>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "practice/MusicRow.h"
#include "practice/PartRow.h"
#include "practice/PracticeSession.h"
#include "practice/StereoMap.h"
#include "practice/TrainerRow.h"
#include "practice/TuningRow.h"

namespace velnoria::practice {
namespace {

using engine::PartSetting;

// Drives the four practice rows both ways: a test first has a row show something, then works its
// widgets as the user would. The callbacks are hooked up before the first show call and record
// into local vectors or a counter, so a value echoed back by showing would be caught as an extra
// entry. The rows get their state from session_: the tuning and part rows are built on it, the
// trainer row on its trainer, and the music row is handed it with each showMusic.
class RowsTest : public ::testing::Test {
protected:
    PracticeSession session_;
    QWidget parent_;
};

TEST_F(RowsTest, TheMusicRowShowsTheClickAndCountInAndSendsOnlyTheUsersChanges) {
    // The row is a local with a Qt parent: it is destroyed when the test body ends, before
    // parent_, and so leaves the parent's children in time not to be deleted twice.
    MusicRow row(&parent_);
    std::vector<bool> clicks;
    std::vector<float> levels;
    std::vector<int> counts;
    row.onClick = [&](bool on) { clicks.push_back(on); };
    row.onClickLevel = [&](float level) { levels.push_back(level); };
    row.onCountIn = [&](int bars) { counts.push_back(bars); };

    // The level is a share and its box is in percent, so 0.4 shows as 40 and, further down, 70
    // goes out as 0.7.
    row.showClick(true, 0.4f);
    row.showCountIn(2);
    EXPECT_TRUE(row.clickButton()->isChecked());
    EXPECT_EQ(row.clickLevelBox()->value(), 40);
    EXPECT_EQ(row.countInBox()->currentIndex(), 2);
    EXPECT_TRUE(clicks.empty() && levels.empty() && counts.empty()) << "shown, not sent back";

    // The button was shown pressed, so one click turns it off and false is what goes out.
    row.clickButton()->click();
    row.clickLevelBox()->setValue(70);
    row.countInBox()->setCurrentIndex(1);
    EXPECT_EQ(clicks, std::vector<bool>{false});
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_FLOAT_EQ(levels[0], 0.7f);
    EXPECT_EQ(counts, std::vector<int>{1});

    // The song's music as found, at the speed and pitch heard.
    EXPECT_EQ(row.text(), QString());
    SongMusic music;
    // Seven semitones above C is G major; shown two semitones up, it reads as A.
    music.key = analysis::Key{7, false};
    // Eight beats half a second apart make 120 BPM and two bars numbered 1 to 4.
    for (int i = 0; i < 8; ++i) {
        music.beats.times.push_back(0.5 * i);
        music.beats.beatInBar.push_back(i % 4 + 1);
    }
    music.beats.beatsPerBar = 4;
    music.beats.bpm = 120;
    session_.load(10 * 44100, 44100);
    session_.setMusic(music);
    row.showMusic(session_, 100, 2);
    EXPECT_EQ(row.text().toStdString(), "キー A  120 BPM  4 拍子");
    EXPECT_TRUE(row.clickButton()->isEnabled());

    // Music found with no beat: said so, and no click or count-in in bars
    // offered; beats found again, they are.
    const auto barsOffered = [&] {
        // Single entries of a combo box are switched off through its model's items, so their state
        // is read there; the entry's index is its number of bars.
        const auto* items = qobject_cast<const QStandardItemModel*>(row.countInBox()->model());
        return items->item(0)->isEnabled() && items->item(1)->isEnabled() && items->item(2)->isEnabled();
    };
    EXPECT_TRUE(barsOffered());
    SongMusic beatless;
    beatless.key = analysis::Key{2, true};
    session_.setMusic(beatless);
    row.showMusic(session_, 100, 0);
    EXPECT_EQ(row.text().toStdString(), "キー Dm  拍なし");
    EXPECT_FALSE(row.clickButton()->isEnabled());
    EXPECT_FALSE(barsOffered());
    // barsOffered is false as soon as one entry is off. Entry 0, no count-in, must stay on, so it
    // is the entries with bars that were withdrawn.
    EXPECT_TRUE(qobject_cast<const QStandardItemModel*>(row.countInBox()->model())->item(0)->isEnabled());
    session_.setMusic(music);
    row.showMusic(session_, 100, 2);
    EXPECT_TRUE(row.clickButton()->isEnabled());
    EXPECT_TRUE(barsOffered());
}

// A song in C that moves to D: the key said is the one heard at the place
// given, with the bar of the change, or its time where no bars are known.
TEST_F(RowsTest, TheMusicRowSaysTheKeyHeardWhereTheKeyChanges) {
    MusicRow row(&parent_);
    SongMusic music;
    music.key = analysis::Key{0, false};
    // The same four-chord pattern a whole tone apart: C F G C, then D G A D.
    const int inC[] = {0, 5, 7, 0}, inD[] = {2, 7, 9, 2};
    // Each chord lasts a two-second bar, so the first in D, at index 12, starts at 24 s, the 0:24
    // in the texts.
    for (int bar = 0; bar < 24; ++bar)
        music.chords.push_back({2.0 * bar, 2.0 * bar + 2.0, {bar < 12 ? inC[bar % 4] : inD[bar % 4], false}});
    session_.load(50 * 44100, 44100);
    session_.setMusic(music);  // no beats: the change at its time
    struct Case {
        std::int64_t heard;
        const char* text;
    };
    row.showMusic(session_, 100, 0);
    // A place of -1 reads like the song's start. Frame 24 * 44100 is the first in D and the frame
    // before it is still in C; that case comes last, so the text must also go back from D to C.
    for (const Case& c :
         {Case{-1, "キー C (0:24〜 D)  拍なし"}, Case{10 * 44100, "キー C (0:24〜 D)  拍なし"},
          Case{24 * 44100, "キー D (0:24〜)  拍なし"}, Case{24 * 44100 - 1, "キー C (0:24〜 D)  拍なし"}}) {
        row.showHeard(c.heard);
        EXPECT_EQ(row.text().toStdString(), c.text) << c.heard;
    }
    // The beats known: the bar's number; shown again, the place heard is kept.
    for (int i = 0; i < 96; ++i) {
        // The change at 24 s falls on beat index 48, after twelve full bars, so it is named as bar
        // 13.
        music.beats.times.push_back(0.5 * i);
        music.beats.beatInBar.push_back(i % 4 + 1);
    }
    music.beats.beatsPerBar = 4;
    music.beats.bpm = 120;
    session_.setMusic(music);
    // The last place heard was one frame before the change, so the text still starts from C.
    row.showMusic(session_, 100, 0);
    EXPECT_EQ(row.text().toStdString(), "キー C (13〜 D)  120 BPM  4 拍子");
    row.showHeard(30 * 44100);
    EXPECT_EQ(row.text().toStdString(), "キー D (13 小節〜)  120 BPM  4 拍子");
    row.showMusic(session_, 100, 0);
    EXPECT_EQ(row.text().toStdString(), "キー D (13 小節〜)  120 BPM  4 拍子");
    // Every change, and the key it starts in, in the tooltip; none in one key.
    const auto labels = row.findChildren<QLabel*>();
    // The label is found by the text it carries now, and the pointer is used again after the text
    // changes.
    const auto shown = std::find_if(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == row.text(); });
    ASSERT_NE(shown, labels.end());
    EXPECT_TRUE((*shown)->toolTip().endsWith(QStringLiteral("\nキー: 始まりは C、13 小節から D")))
        << (*shown)->toolTip().toStdString();
    // Two semitones up, both keys move, C to D and D to E, while the bar of the change stays.
    row.showMusic(session_, 100, 2);
    EXPECT_TRUE((*shown)->toolTip().endsWith(QStringLiteral("\nキー: 始まりは D、13 小節から E")));
    // The first twelve chords are all in C, so no change is left to name.
    music.chords.resize(12);
    session_.setMusic(music);
    row.showMusic(session_, 100, 0);
    EXPECT_EQ(row.text().toStdString(), "キー C  120 BPM  4 拍子");
    EXPECT_FALSE((*shown)->toolTip().contains(QStringLiteral("キー:")));
}

TEST_F(RowsTest, TheTrainerRowEditsThePlanAndShowsTheSpeedReached) {
    TrainerRow row(session_.trainer(), &parent_);
    std::vector<bool> asked;
    row.onTrainer = [&](bool on) { asked.push_back(on); };
    session_.trainer().setPlan(TrainerPlan{5, 2, 90});
    session_.trainer().start();
    // The speed is given as its distance from 100 percent: -20 shows as 80 with none of the 2
    // passes done, and -10 reaches the ceiling of 90.
    row.showTrainer(-20);
    EXPECT_TRUE(row.button()->isChecked());
    EXPECT_EQ(row.step()->value(), 5);
    EXPECT_EQ(row.passes()->value(), 2);
    EXPECT_EQ(row.ceiling()->value(), 90);
    EXPECT_EQ(row.text().toStdString(), "80 % 0/2");
    row.showTrainer(-10);
    EXPECT_EQ(row.text().toStdString(), "90 % (上限)");
    EXPECT_TRUE(asked.empty());

    row.step()->setValue(7);
    // Only the step was edited; the passes and the ceiling must go along unchanged.
    EXPECT_EQ(session_.trainer().plan(), (TrainerPlan{7, 2, 90})) << "the plan edited goes to the trainer";
    row.button()->click();
    EXPECT_EQ(asked, std::vector<bool>{false}) << "on or off is asked for, not done";
    EXPECT_TRUE(session_.trainer().on());
}

TEST_F(RowsTest, TheTuningRowSetsTheSessionsCentsAndOffersTheMeasure) {
    TuningRow row(session_, &parent_);
    int edits = 0;
    std::vector<std::optional<double>> songTunings;
    // This callback carries no value: the row has already written the cents to the session.
    row.onCents = [&] { ++edits; };
    row.onSongTuning = [&](std::optional<double> cents) { songTunings.push_back(cents); };

    session_.setCents(12.5);
    row.showCents();
    EXPECT_DOUBLE_EQ(row.centsBox()->value(), 12.5);
    EXPECT_EQ(edits, 0);
    EXPECT_EQ(row.centsLabelText().toStdString(), "微調整");
    row.centsBox()->setValue(-3.0);
    EXPECT_DOUBLE_EQ(session_.cents(), -3.0);
    EXPECT_EQ(edits, 1);

    row.showTuningRunning();
    EXPECT_FALSE(row.measureButton()->isEnabled());
    EXPECT_FALSE(row.matchButton()->isEnabled());
    row.showTuningResult(-19.8);
    EXPECT_EQ(row.tuningText().toStdString(), "-19.8 c");
    // A click on a disabled button does nothing, so this has to hold before the click below can
    // count.
    ASSERT_TRUE(row.matchButton()->isEnabled());
    row.matchButton()->click();
    ASSERT_EQ(songTunings.size(), 1u);
    // The correction is the measured offset with its sign turned: -19.8 measured asks for +19.8.
    EXPECT_DOUBLE_EQ(songTunings[0].value_or(0.0), 19.8) << "the song tuned to A440";

    // The test sets the song's cents itself, then has the row show them.
    session_.setSongCents(19.8);
    row.showCents();
    EXPECT_EQ(row.centsLabelText().toStdString(), "曲の補正");
    // The parent is never shown, so isVisible would be false here whatever the row did.
    ASSERT_TRUE(row.dropSongTuningButton()->isVisibleTo(&parent_));
    row.dropSongTuningButton()->click();
    ASSERT_EQ(songTunings.size(), 2u);
    // An empty value asks for the song's tuning to be dropped, which differs from asking for 0
    // cents.
    EXPECT_FALSE(songTunings[1].has_value());
    // Still the one edit from the cents box: matching and dropping go through onSongTuning alone.
    EXPECT_EQ(edits, 1);
    row.clearTuning();
    EXPECT_EQ(row.tuningText(), QString());
    EXPECT_FALSE(row.matchButton()->isEnabled());
}

TEST_F(RowsTest, ThePartRowShowsThePartHeardAndAsksForAnother) {
    PartRow row(session_, &parent_);
    std::vector<PartSetting> asked;
    row.onPart = [&](const PartSetting& part) { asked.push_back(part); };

    session_.setPart(*engine::ParsePartSetting("voice-away,rest=-20"));
    row.showPart();
    EXPECT_TRUE(row.button(1)->isChecked());
    EXPECT_FALSE(row.button(0)->isChecked());
    EXPECT_EQ(row.restBox()->value(), -20);
    EXPECT_TRUE(row.restBox()->isEnabled());
    EXPECT_EQ(row.text(), QString()) << "a preset is not named";
    EXPECT_TRUE(row.map()->keptBox().has_value() || row.map()->awayBox().has_value()) << "drawn on the map";
    EXPECT_TRUE(asked.empty()) << "shown, not sent back";

    // Another rest level: the same part, as loud as asked.
    row.restBox()->setValue(-30);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], *engine::ParsePartSetting("voice-away,rest=-30"));
    // A preset, at the row's rest level.
    row.button(2)->click();
    ASSERT_EQ(asked.size(), 2u);
    // The test puts no answer back into session_, which it last set to -20; the -30 is what the
    // box was left at.
    EXPECT_EQ(asked[1], *engine::ParsePartSetting("centre,rest=-30"));

    // A part no preset is: named, and no preset pressed.
    session_.setPart(*engine::ParsePartSetting("pan=-0.5..0.2"));
    row.showPart();
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(row.button(i)->isChecked()) << i;
    EXPECT_FALSE(row.text().isEmpty());
    // Releasing the preset buttons to show this part must not ask for anything either.
    EXPECT_EQ(asked.size(), 2u);
}

}  // namespace
}  // namespace velnoria::practice
