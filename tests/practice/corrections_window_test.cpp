// The musician's corrections of the song's music in the window, with the
// practice panel open and the engine on its null output: the click heard on
// the corrected beats at once, no beat and no bar count-in for free music;
// the corrections kept with the song and laid on the finders' music found
// anew by a newer finder; the views' context menu and the keys.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "practice/LibraryKeeper.h"
#include "practice/MusicTool.h"
#include "practice/PracticePanel.h"
#include "practice/SongLibrary.h"
#include "practice/WaveView.h"
#include "tests/audio/player_fixture.h"
#include "tests/support/analysis.h"
#include "tests/support/audio_files.h"

namespace velnoria::testing {
namespace {

constexpr std::int16_t kPKey = 80;

// Beats every half second from `first` for `seconds`, in four from the first.
analysis::BeatGrid HalfSeconds(double first, double seconds) {
    analysis::BeatGrid grid;
    for (double t = first; t < seconds; t += 0.5) {
        grid.beatInBar.push_back(static_cast<int>(grid.times.size() % 4) + 1);
        grid.times.push_back(t);
    }
    grid.beatsPerBar = 4;
    grid.bpm = 120;
    return grid;
}

class CorrectionsWindowTest : public PlayerTest {
protected:
    practice::PracticePanel* Panel() { return FormAccess::PracticePanel(F()); }
    practice::PracticeSession& Session() { return FormAccess::Practice(F()); }
    practice::MusicTool& Music() { return FormAccess::Controller(F()).musicTool(); }

    void Press(char key, std::int16_t shift = 0) {
        std::int16_t code = key;
        F().form.OnKeyDown.Raise(code, shift);
    }
    void OpenPanel() {
        Press(static_cast<char>(kPKey));
        ASSERT_NE(Panel(), nullptr);
    }
    void Settle() {
        practice::LibraryKeeper* keeper = FormAccess::Library(F());
        ASSERT_NE(keeper, nullptr);
        bool idle = false;
        keeper->whenIdle([&] { idle = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return idle; }, 10000)) << "the library never answered";
    }
    // A silent song of `seconds`, so that only the click is heard.
    std::string WriteSilence(const std::string& name, double seconds) {
        const std::string path = PathOf(name);
        ts::WriteFrames(path, ts::AudioFormat::Wav16, kOutputRate, 2,
                        std::vector<float>(static_cast<std::size_t>(seconds * kOutputRate) * 2, 0.0f));
        return path;
    }
    // The gaps between the clicks heard over `intervals` from now, seconds.
    std::vector<double> ClickGaps(int intervals) {
        heard.clear();
        Intervals(intervals);
        const std::vector<std::size_t> onsets = ts::ClickOnsets(heard, 2, 0.05f, 1000);
        std::vector<double> gaps;
        for (std::size_t i = 1; i < onsets.size(); ++i)
            gaps.push_back(static_cast<double>(onsets[i] - onsets[i - 1]) / kOutputRate);
        return gaps;
    }
    // The action of `menu` (or its submenus) with `text`.
    static QAction* ActionOf(QMenu& menu, const QString& text) {
        for (QAction* a : menu.actions()) {
            if (a->text() == text) return a;
            if (a->menu() != nullptr)
                if (QAction* in = ActionOf(*a->menu(), text)) return in;
        }
        return nullptr;
    }
};

// The click goes with the beats as corrected, at once: halved, at half the
// rate; free music, silent, with the count-in of the four seconds; undone,
// back on the beats before.
TEST_F(CorrectionsWindowTest, TheClickFollowsTheCorrectedBeatsAtOnce) {
    OpenPanel();
    ChooseAndPlay(WriteSilence("quiet.wav", 50.0));
    Settle();
    Music().musicFound(practice::SongMusic{HalfSeconds(0.0, 50.0), {}, std::nullopt});
    Press('K');
    ASSERT_TRUE(Music().clickOn());
    Music().setCountIn(1);
    struct Step {
        const char* what;
        std::function<bool()> correct;
        double gap;  // 0: no click
        bool countsBars;
    };
    const Step steps[] = {
        {"as found", [] { return true; }, 0.5, true},
        {"half tempo", [&] { return Music().halfTempo(); }, 1.0, true},
        {"no beat", [&] { return Music().setNoBeat(true); }, 0, false},
        {"undone: half tempo again", [&] { return Music().undoCorrection(); }, 1.0, true},
        {"double tempo", [&] { return Music().doubleTempo(); }, 0.5, true},
        {"the finders' beats", [&] { return Music().useFindersMusic(); }, 0.5, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(s.correct());
        Intervals(3);  // the new beats reach the stream
        const std::vector<double> gaps = ClickGaps(50);
        if (s.gap == 0) {
            EXPECT_TRUE(gaps.empty()) << gaps.size() << " clicks";
        } else {
            ASSERT_GE(gaps.size(), 4u);
            for (const double g : gaps) EXPECT_NEAR(g, s.gap, 0.01);
        }
        EXPECT_EQ(Music().countIn().has_value(), s.countsBars);
        EXPECT_EQ(Session().bars().empty(), s.gap == 0);
        // The row says the music shown was corrected, and at what tempo.
        const QString text = Panel()->musicText();
        EXPECT_EQ(text.contains(QStringLiteral("(修正あり)")), !Music().corrections().empty()) << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("拍なし")), s.gap == 0) << text.toStdString();
        if (s.gap > 0)
            EXPECT_TRUE(text.contains(QStringLiteral("%1 BPM").arg(std::lround(60 / s.gap)))) << text.toStdString();
    }
}

// The corrections are kept with the song: the song opened again has them,
// and laid on the finders' music found anew where the finders' results were
// kept by another version; taken away, the finders' music alone.
TEST_F(CorrectionsWindowTest, CorrectionsAreKeptWithTheSongAndOutliveANewerFinder) {
    OpenPanel();
    const std::string song = WriteSteps("steps.wav", 8);
    const std::string other = WriteSteps("other.wav", 5);
    const auto found = [&] {
        return QTest::qWaitFor(
            [&] {
                FormAccess::Controller(F()).poll();
                return Session().music().has_value();
            },
            60000);
    };
    Choose(song);
    Settle();
    ASSERT_TRUE(found());
    Settle();
    const analysis::BeatGrid grid = HalfSeconds(0.25, 8.0);
    Music().musicFound(practice::SongMusic{grid, {{0, 4, {0, false}}, {4, 8, {7, false}}}, std::nullopt});
    ASSERT_TRUE(Music().halfTempo());
    ASSERT_TRUE(Music().correctChordAt(kOutputRate * 5, "F#m7b5"));
    std::string why;
    EXPECT_FALSE(Music().correctChordAt(kOutputRate * 1, "Hm", &why));
    EXPECT_NE(why.find("根音"), std::string::npos) << why;
    const practice::MusicCorrections made = Music().corrections();
    ASSERT_TRUE(made.beats);
    ASSERT_EQ(made.chords.size(), 1u);
    Settle();

    // The finders' results kept by other versions: found again on the next
    // opening, the corrections laid on them.
    {
        const std::string library =
            (std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "velnoria/library.sqlite").string();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(library.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "UPDATE findings SET versions = versions || ' older'", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    Choose(other);
    Settle();
    EXPECT_TRUE(Music().corrections().empty()) << "another song's are its own";
    const int analysed = Music().musicAnalysed();
    Choose(song);
    Settle();
    ASSERT_TRUE(found());
    EXPECT_EQ(Music().musicAnalysed(), analysed + 1) << "found anew";
    EXPECT_EQ(Music().corrections(), made);
    EXPECT_EQ(Session().music()->beats.times, made.beats->times);
    const auto chordAt = [&](double seconds) {
        for (const analysis::ChordSegment& c : Session().music()->chords)
            if (seconds >= c.start && seconds < c.end) return c.chord;
        return analysis::Chord{-2};
    };
    EXPECT_EQ(chordAt(5.0), (analysis::Chord{6, true, analysis::ChordKind::HalfDiminished}));
    EXPECT_EQ(Session().bars().beats().size(), made.beats->times.size());

    // Taken away: the finders' beats, and nothing kept.
    ASSERT_TRUE(Music().useFindersMusic());
    EXPECT_EQ(Session().music()->beats.times, Music().foundMusic()->beats.times);
    Settle();
    Choose(other);
    Settle();
    Choose(song);
    Settle();
    ASSERT_TRUE(found());
    EXPECT_TRUE(Music().corrections().empty());
}

// The views' context menu offers each correction, and the keys do them; the
// chords' alternatives named as heard, at the capo heard.
TEST_F(CorrectionsWindowTest, TheViewsMenuAndTheKeysCorrectTheMusic) {
    OpenPanel();
    ChooseAndPlay(WriteSilence("quiet.wav", 12.0));
    Settle();
    analysis::SongMusic music{
        HalfSeconds(0.0, 12.0), {{0, 6, {0, false}, {{9, true}, {}}}, {6, 12, {7, false}}}, std::nullopt};
    Music().musicFound(music);
    const std::int64_t rate = kOutputRate;
    {
        QMenu menu;
        Music().fillCorrectionMenu(menu, rate * 1);
        for (const char* text :
             {"ここを小節の 1 拍目に (J)", "テンポ半分 (H)", "テンポ倍 (Shift+H)", "3/4", "6/8",
              "拍なし (自由なリズム) (Shift+J)", "Am", "コードなし (N)", "名前で入力…", "拍をラベルファイルから読む…",
              "コードをラベルファイルから読む…", "修正を一つ戻す (R)", "修正をすべて外す (解析のまま) (Shift+R)"})
            EXPECT_NE(ActionOf(menu, QString::fromUtf8(text)), nullptr) << text;
        EXPECT_TRUE(ActionOf(menu, QStringLiteral("4/4"))->isChecked());
        EXPECT_FALSE(ActionOf(menu, QStringLiteral("修正を一つ戻す (R)"))->isEnabled()) << "nothing to undo";
        ActionOf(menu, QStringLiteral("3/4"))->trigger();
    }
    EXPECT_EQ(Session().bars().beatsPerBar(), 3);
    {
        QMenu menu;
        Music().fillCorrectionMenu(menu, rate * 2);
        EXPECT_TRUE(ActionOf(menu, QStringLiteral("3/4"))->isChecked());
        ActionOf(menu, QStringLiteral("Am"))->trigger();
    }
    EXPECT_EQ(Session().music()->chords.front().chord, (analysis::Chord{9, true}));
    // At capo 2, the alternatives as heard: the finder's C as D.
    F().sldTempo(2).SetValue(2);
    F().sldTempo_Scroll(1);
    EXPECT_EQ(Music().chordAlternativesAt(rate * 1), (std::vector<std::string>{"D", "N"}));
    ASSERT_TRUE(Music().correctChordAt(rate * 1, "E"));
    EXPECT_EQ(Session().music()->chords.front().chord, (analysis::Chord{2, false})) << "E heard at capo 2 is D";

    // The keys: J makes the beat heard a bar's first, H and Shift+H halve and
    // double, Shift+J no beat and back, R undoes, Shift+R takes every correction
    // away.
    struct KeyStep {
        char key;
        std::int16_t shift;
        std::size_t beats;
        bool free;
    };
    const std::size_t all = music.beats.times.size();
    for (const KeyStep& k : {KeyStep{'H', 0, all / 2, false}, KeyStep{'H', 1, all, false}, KeyStep{'J', 1, 0, true},
                             KeyStep{'J', 1, all, false}, KeyStep{'R', 0, 0, true}, KeyStep{'R', 0, all, false},
                             KeyStep{'R', 0, all / 2, false}}) {
        Press(k.key, k.shift);
        EXPECT_EQ(Session().bars().beats().size(), k.beats) << k.key << " " << k.shift;
        EXPECT_EQ(Music().corrections().freeMusic(), k.free) << k.key;
    }
    Press('R', 1);
    EXPECT_TRUE(Music().corrections().empty());
    EXPECT_EQ(Session().bars().beats().size(), all);
    // J: the beat heard (at 2.5 s, not a bar's first) is the bar's first.
    Intervals(25);
    const std::int64_t heard = static_cast<std::int64_t>(BASS_ChannelGetPosition(F().chan) / 4);
    ASSERT_NEAR(static_cast<double>(heard) / rate, 2.5, 0.15);
    const std::vector<std::int64_t> before = Session().bars().beats();
    ASSERT_FALSE(Session().bars().barStart(5));
    Press('J');
    const auto nearest = Session().bars().nearestBeat(heard);
    ASSERT_TRUE(nearest);
    const std::vector<std::int64_t> beats = Session().bars().beats();
    EXPECT_EQ(beats, before);
    const std::size_t at = static_cast<std::size_t>(std::find(beats.begin(), beats.end(), *nearest) - beats.begin());
    EXPECT_TRUE(Session().bars().barStart(at));
    // A beat dragged with Ctrl in the zoomed view: there, where it was let go.
    Panel()->zoomView()->onBeatMoved(beats[4], beats[4] + rate / 20);
    EXPECT_EQ(Session().bars().beats()[4], beats[4] + rate / 20);
    // Tapped along: four taps 0.6 s apart, 100 a minute.
    for (int t = 0; t < 4; ++t) EXPECT_EQ(Music().tap(rate * 2 + t * rate * 6 / 10), t == 3) << t;
    EXPECT_NEAR(Session().bars().bpm(), 100.0, 0.01);
}

// A chord's box on a chord lane offers that chord's choices: the finder's
// next likeliest picked there corrects that chord, and no other.
TEST_F(CorrectionsWindowTest, AChordLanesBoxOffersThatChordsChoices) {
    OpenPanel();
    ChooseAndPlay(WriteSilence("quiet.wav", 12.0));
    Settle();
    const analysis::SongMusic music{
        HalfSeconds(0.0, 12.0), {{0, 6, {0, false}}, {6, 12, {7, false}, {{4, true}, {}}}}, std::nullopt};
    Music().musicFound(music);
    ASSERT_TRUE(Panel()->onChordMenu);
    // The menu is modal: it is answered from within, once it is up.
    QStringList offered;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (popup == nullptr) return;
        answer.stop();
        for (QAction* a : popup->actions()) offered << a->text();
        if (QAction* em = ActionOf(*popup, QStringLiteral("Em"))) em->trigger();
        popup->close();
    });
    answer.start();
    Panel()->onChordMenu(1, QPoint(10, 10));
    EXPECT_TRUE(offered.contains(QStringLiteral("Em"))) << offered.join(',').toStdString();
    ASSERT_EQ(Session().music()->chords.size(), 2u);
    EXPECT_EQ(Session().music()->chords[0].chord, (analysis::Chord{0, false})) << "the other chord stays";
    EXPECT_EQ(Session().music()->chords[1].chord, (analysis::Chord{4, true}));
}

// In the zoomed view a press with Ctrl on a beat takes hold of it and the
// beat goes where it is let go; without Ctrl, or away from a beat, the beats
// stay. Both views ask for their context menu at the frame under the mouse.
TEST_F(CorrectionsWindowTest, ABeatDraggedWithCtrlInTheZoomGoesWhereItIsLetGo) {
    OpenPanel();
    Choose(WriteSilence("quiet.wav", 12.0));
    Settle();
    Music().musicFound(practice::SongMusic{HalfSeconds(0.0, 12.0), {}, std::nullopt});
    practice::WaveView* zoom = Panel()->zoomView();
    Panel()->show();
    zoom->resize(800, 80);
    ASSERT_FALSE(zoom->axis().whole());
    const std::vector<std::int64_t> before = Session().bars().beats();
    // A beat in the view's window away from the markers (the window is
    // centred on A, at the song's start).
    std::size_t beat = 0;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (zoom->axis().shows(before[i], 0) &&
            std::abs(zoom->axis().toPixel(before[i]) - 600) < std::abs(zoom->axis().toPixel(before[beat]) - 600))
            beat = i;
    ASSERT_GT(beat, 0u);
    ASSERT_TRUE(zoom->axis().shows(before[beat], 0));
    const auto pixel = [&](std::int64_t frame) {
        return QPoint(static_cast<int>(std::lround(zoom->axis().toPixel(frame))), 40);
    };
    struct Case {
        const char* what;
        Qt::KeyboardModifiers with;
        int off;  // pixels from the beat pressed
        bool moves;
    };
    for (const Case& c :
         {Case{"without Ctrl: a seek or a pan", Qt::NoModifier, 0, false},
          Case{"away from a beat", Qt::ControlModifier, 3 * static_cast<int>(practice::WaveView::kGrip), false},
          Case{"with Ctrl on the beat", Qt::ControlModifier, 0, true}}) {
        SCOPED_TRACE(c.what);
        // Where the beat is now (a pan moves the window).
        const QPoint from = pixel(before[beat]) + QPoint(c.off, 0);
        const QPoint to = from + QPoint(30, 0);
        const std::int64_t toFrame = zoom->axis().toFrame(to.x());
        QTest::mousePress(zoom, Qt::LeftButton, c.with, from);
        QTest::mouseMove(zoom, to);
        QTest::mouseRelease(zoom, Qt::LeftButton, c.with, to);
        const std::vector<std::int64_t>& now = Session().bars().beats();
        ASSERT_EQ(now.size(), before.size());
        if (c.moves) {
            EXPECT_NEAR(static_cast<double>(now[beat]), static_cast<double>(toFrame), 2.0);
            EXPECT_EQ(now.back(), before.back()) << "far beats stay";
            EXPECT_GT(now[beat + 1], before[beat + 1]) << "its neighbour follows";
        } else {
            EXPECT_EQ(now, before);
        }
    }
    // The context menu, asked for at a place of each view: its frame.
    for (practice::WaveView* view : {Panel()->overviewView(), zoom}) {
        ASSERT_TRUE(view->onContextMenu) << "the music tool offers its corrections there";
        std::int64_t asked = -1;
        view->onContextMenu = [&](std::int64_t frame, QPoint) { asked = frame; };
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(700, 20), view->mapToGlobal(QPoint(700, 20)));
        QCoreApplication::sendEvent(view, &event);
        EXPECT_EQ(asked, std::clamp<std::int64_t>(view->axis().toFrame(700), 0, Session().length()));
        EXPECT_GT(asked, 0);
    }
}

// Beats and chords read from label files through the tool: in place of the
// song's at once, undone as one correction; a file that is no label file
// changes nothing and says so on the panel.
TEST_F(CorrectionsWindowTest, BeatsAndChordsComeFromLabelFiles) {
    OpenPanel();
    Choose(WriteSilence("quiet.wav", 12.0));
    Settle();
    Music().musicFound(practice::SongMusic{HalfSeconds(0.0, 12.0), {{0, 12, {0, false}}}, std::nullopt});
    const std::string beats = PathOf("beats.txt"), chords = PathOf("chords.lab"), bad = PathOf("bad.txt");
    std::ofstream(beats) << "1.0\t1.0\t1.1\n1.8\t1.8\t1.2\n2.6\t2.6\t1.3\n3.4\t3.4\t2.1\n";
    std::ofstream(chords) << "0.5\tG7\n6.0\tC/E\n";
    std::ofstream(bad) << "this is not a label file\n";
    ASSERT_TRUE(Music().importBeats(beats));
    EXPECT_EQ(Session().bars().beats(), (std::vector<std::int64_t>{kOutputRate * 10 / 10, kOutputRate * 18 / 10,
                                                                   kOutputRate * 26 / 10, kOutputRate * 34 / 10}));
    EXPECT_EQ(Session().bars().beatsPerBar(), 3);
    EXPECT_TRUE(Session().bars().barStart(3));
    ASSERT_TRUE(Music().importChords(chords));
    ASSERT_EQ(Session().music()->chords.size(), 3u);
    EXPECT_EQ(Session().music()->chords[1].chord, (analysis::Chord{7, false, analysis::ChordKind::Seventh}));
    EXPECT_EQ(Session().music()->chords[2].chord, (analysis::Chord{0, false, analysis::ChordKind::Triad, 4}));
    EXPECT_EQ(Session().music()->chords[2].end, 12.0);
    for (const std::string& file : {bad, PathOf("missing.txt")}) {
        const practice::MusicCorrections was = Music().corrections();
        EXPECT_FALSE(Music().importBeats(file)) << file;
        EXPECT_FALSE(Music().importChords(file)) << file;
        EXPECT_EQ(Music().corrections(), was) << file;
        EXPECT_NE(Panel()->outsideNoteText().toStdString().find("ラベルファイルが読めません"), std::string::npos)
            << file;
    }
    ASSERT_TRUE(Music().undoCorrection());
    EXPECT_EQ(Session().music()->chords.size(), 1u) << "the chords imported undone";
    ASSERT_TRUE(Music().undoCorrection());
    EXPECT_EQ(Session().bars().beats().size(), 24u) << "the beats imported undone";
}

}  // namespace
}  // namespace velnoria::testing
