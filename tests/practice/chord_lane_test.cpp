// The panel's chord lanes on their own (no window, no sound): a box for each
// chord on its view's axis, zoomed and panned with it, named as heard; the
// chord heard lit and the next one beside it; shown or hidden, the views'
// own names and the panel's least height with them; a click and the context
// menu on a box. And the chord sheet printed to PDF, read back by poppler.
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QTest>

#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "practice/ChordLane.h"
#include "practice/ChordSheetPdf.h"
#include "practice/PracticePanel.h"
#include "practice/PracticeSession.h"
#include "practice/SongBars.h"
#include "practice/WaveView.h"
#include "tests/support/temp_dir.h"

namespace velnoria::practice {
namespace {

namespace ts = velnoria::testsupport;

constexpr std::int64_t kRate = 44100;
constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 166;

analysis::Chord Major(int root) { return analysis::Chord{root, false}; }
analysis::Chord Minor(int root) { return analysis::Chord{root, true}; }

class ChordLaneTest : public ::testing::Test {
protected:
    ChordLaneTest() {
        session_.load(20 * kRate, kRate);
        window_.resize(kWindowWidth, kWindowHeight + PracticePanel::kHeight);
        panel_ = new PracticePanel(session_, &window_);
        panel_->dockBelow(kWindowHeight);
        window_.show();
        // In G: G 1-3 s, Em 3-4, no chord 4-5, C 5-6.5, D 6.5-20.
        SongMusic music;
        for (int i = 0; i < 38; ++i) {
            music.beats.times.push_back(0.5 + 0.5 * i);
            music.beats.beatInBar.push_back((i + 3) % 4 + 1);
        }
        music.beats.beatsPerBar = 4;
        music.beats.bpm = 120;
        music.key = analysis::Key{7, false};
        music.chords = {{0.0, 1.0, {}}, {1.0, 3.0, Major(7)}, {3.0, 4.0, Minor(4)},
                        {4.0, 5.0, {}}, {5.0, 6.5, Major(0)}, {6.5, 20.0, Major(2)}};
        session_.setMusic(music);
        panel_->showMusic(100, 0);
        QApplication::processEvents();
    }
    // The lanes' boxes' names.
    static std::vector<std::string> Names(const std::vector<ChordLane::Box>& boxes) {
        std::vector<std::string> names;
        for (const ChordLane::Box& b : boxes) names.push_back(b.name.toStdString());
        return names;
    }
    void Hear(double seconds) {
        heard_ = std::llround(seconds * kRate);
        panel_->setPositionSource([this] { return heard_; });
        panel_->poll();
    }

    PracticeSession session_;
    QWidget window_;
    PracticePanel* panel_ = nullptr;
    std::int64_t heard_ = -1;
};

TEST_F(ChordLaneTest, EachChordIsABoxOnItsViewsAxisNamedAsHeard) {
    panel_->setChordLanes(true);
    QApplication::processEvents();
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "under the zoomed view" : "under the overview");
        ChordLane* lane = panel_->chordLane(large);
        ASSERT_TRUE(lane->isVisibleTo(panel_));
        const WaveView* view = large ? panel_->zoomView() : panel_->overviewView();
        EXPECT_EQ(lane->width(), view->width()) << "one axis, one width";
        EXPECT_EQ(lane->geometry().left(), view->geometry().left());
        EXPECT_GT(lane->geometry().top(), view->geometry().top()) << "below its view";
        const TimeAxis& axis = view->axis();
        const std::vector<ChordLane::Box> boxes = lane->boxes();
        ASSERT_FALSE(boxes.empty());
        for (const ChordLane::Box& box : boxes) {
            const HeardChord& chord = panel_->heardChords()[box.chord];
            EXPECT_DOUBLE_EQ(box.rect.left(), std::max(axis.toPixel(chord.start), -1.0)) << chord.name;
            EXPECT_DOUBLE_EQ(box.rect.right(), std::min(axis.toPixel(chord.end) - 1.0, lane->width() + 1.0))
                << chord.name;
            if (!box.name.isEmpty()) EXPECT_EQ(box.name.toStdString(), chord.name);
        }
    }
    // The whole song's lane: every chord, no-chord left out.
    const std::vector<ChordLane::Box> whole = panel_->chordLane(false)->boxes();
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_EQ(whole[3].name.toStdString(), "D");
    EXPECT_EQ(panel_->heardChords()[whole[1].chord].segment, 2u) << "Em, the song's third segment";

    // The zoomed lane: three seconds around A (at the start), G and Em;
    // named in a bold type read at arm's length.
    EXPECT_EQ(Names(panel_->chordLane(true)->boxes()), (std::vector<std::string>{"G"}));
    EXPECT_GE(panel_->chordLane(true)->nameFont().pixelSize(), 20);
    EXPECT_TRUE(panel_->chordLane(true)->nameFont().bold());
    // A moved to 4.5 s: the window moves and the lane with it.
    session_.set(Point::B, 15 * kRate);
    session_.set(Point::A, std::llround(4.5 * kRate));
    panel_->showPoints();
    EXPECT_EQ(Names(panel_->chordLane(true)->boxes()), (std::vector<std::string>{"Em", "C"}));
    // A at 5.75 s and zoomed in around it: C alone, across the whole lane.
    session_.set(Point::A, std::llround(5.75 * kRate));
    panel_->showPoints();
    panel_->zoomView()->setFocus();
    for (int i = 0; i < 4; ++i) QTest::keyClick(panel_->zoomView(), Qt::Key_Plus);
    const std::vector<ChordLane::Box> zoomed = panel_->chordLane(true)->boxes();
    ASSERT_EQ(zoomed.size(), 1u);
    EXPECT_EQ(panel_->heardChords()[zoomed[0].chord].name, "C");
    EXPECT_DOUBLE_EQ(zoomed[0].rect.left(), -1.0);
    EXPECT_DOUBLE_EQ(zoomed[0].rect.right(), panel_->chordLane(true)->width() + 1.0) << "to beyond its right";

    // Heard two semitones up: named in A.
    panel_->showMusic(100, 2);
    std::vector<std::string> heard;
    for (const HeardChord& c : panel_->heardChords()) heard.push_back(c.name);
    EXPECT_EQ(heard, (std::vector<std::string>{"A", "F#m", "D", "E"}));
    EXPECT_EQ(panel_->chordLane(true)->boxes()[0].name.toStdString(), "D");
}

TEST_F(ChordLaneTest, TheChordHeardIsLitAndTheNextIsBesideIt) {
    panel_->setChordLanes(true);
    panel_->setFollow(true);
    struct Case {
        double seconds;
        const char* heard;  // nullptr: none
        const char* next;
    };
    for (const Case& c : {Case{0.5, nullptr, "G"}, Case{2.0, "G", "Em"}, Case{3.5, "Em", "C"}, Case{4.5, nullptr, "C"},
                          Case{5.0, "C", "D"}, Case{12.0, "D", nullptr}}) {
        SCOPED_TRACE(c.seconds);
        Hear(c.seconds);
        for (const bool large : {false, true}) {
            std::string lit, framed;
            int litCount = 0, framedCount = 0;
            for (const ChordLane::Box& b : panel_->chordLane(large)->boxes()) {
                const std::string& name = panel_->heardChords()[b.chord].name;
                if (b.heard) ++litCount, lit = name;
                if (b.next) ++framedCount, framed = name;
            }
            if (c.heard != nullptr) {
                EXPECT_EQ(litCount, 1);
                EXPECT_EQ(lit, c.heard);
            } else {
                EXPECT_EQ(litCount, 0);
            }
            // The next chord framed, where the lane shows it (the overview always).
            if (!large && c.next != nullptr) EXPECT_EQ(framed, c.next);
            EXPECT_LE(framedCount, 1);
        }
        // The large lane's box at its right: the next chord, wherever the view is.
        const auto next = panel_->chordLane(true)->nextBox();
        if (c.next == nullptr) {
            EXPECT_FALSE(next);
        } else {
            ASSERT_TRUE(next);
            EXPECT_EQ(next->second.toStdString(), c.next);
            EXPECT_DOUBLE_EQ(next->first.right(), panel_->chordLane(true)->width());
            EXPECT_FALSE(panel_->chordLane(false)->nextBox()) << "only the large lane";
        }
    }
}

TEST_F(ChordLaneTest, ShownTheLanesNameTheChordsInPlaceOfTheViewsAndThePanelMakesRoom) {
    // Hidden at first: the panel as it was, the views name the chords.
    EXPECT_FALSE(panel_->chordLanesShown());
    EXPECT_FALSE(panel_->chordLane(false)->isVisibleTo(panel_));
    EXPECT_FALSE(panel_->chordLane(true)->isVisibleTo(panel_));
    EXPECT_EQ(panel_->leastHeight(), PracticePanel::kHeight);
    EXPECT_EQ(panel_->height(), PracticePanel::kHeight);
    // The names the zoomed view draws under its bar numbers.
    const auto viewNames = [&] {
        const WaveView* view = panel_->zoomView();
        for (const auto& layer : view->layers()) {
            if (const auto* chords = dynamic_cast<const ChordsLayer*>(layer.get()))
                return chords->names(QFontMetricsF(view->font()), view->axis(), view->rect()).size();
        }
        return std::size_t{0};
    };
    EXPECT_GT(viewNames(), 0u);
    const int overviewHeight = panel_->overviewView()->height();

    panel_->setChordLanes(true);
    QApplication::processEvents();
    EXPECT_EQ(viewNames(), 0u) << "the lanes name them";
    EXPECT_EQ(panel_->leastHeight(), PracticePanel::kHeight + PracticePanel::kLanesHeight);
    EXPECT_EQ(window_.height(), kWindowHeight + panel_->leastHeight()) << "the window grown to hold it";
    EXPECT_EQ(window_.minimumHeight(), kWindowHeight + panel_->leastHeight());
    EXPECT_EQ(panel_->height(), panel_->leastHeight());
    EXPECT_EQ(panel_->overviewView()->height(), overviewHeight) << "the views keep their height";
    EXPECT_EQ(panel_->chordLane(false)->height(), ChordLane::kSmallHeight);
    EXPECT_EQ(panel_->chordLane(true)->height(), ChordLane::kLargeHeight);
    // Everything inside the panel still.
    for (QWidget* w : panel_->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(panel_) || w->parentWidget() != panel_) continue;
        EXPECT_TRUE(panel_->rect().contains(w->geometry())) << w->metaObject()->className();
    }

    panel_->setChordLanes(false);
    QApplication::processEvents();
    EXPECT_EQ(panel_->leastHeight(), PracticePanel::kHeight);
    EXPECT_EQ(window_.minimumHeight(), kWindowHeight + PracticePanel::kHeight);
    EXPECT_FALSE(panel_->chordLane(true)->isVisibleTo(panel_));
    EXPECT_GT(viewNames(), 0u);
}

TEST_F(ChordLaneTest, AClickOnABoxGoesToItsChordAndTheContextMenuAsksForItsMenu) {
    panel_->setChordLanes(true);
    QApplication::processEvents();
    std::vector<std::int64_t> sought;
    panel_->onSeek = [&](std::int64_t frame) { sought.push_back(frame); };
    std::vector<std::pair<std::size_t, QPoint>> menus;
    panel_->onChordMenu = [&](std::size_t chord, QPoint at) { menus.emplace_back(chord, at); };
    ChordLane* lane = panel_->chordLane(false);
    const std::vector<ChordLane::Box> boxes = lane->boxes();
    ASSERT_EQ(boxes.size(), 4u);
    const QPoint inC(static_cast<int>(boxes[2].rect.center().x()), lane->height() / 2);
    QTest::mouseClick(lane, Qt::LeftButton, {}, inC);
    EXPECT_EQ(sought, std::vector<std::int64_t>{5 * kRate}) << "C's start";

    QContextMenuEvent menu(QContextMenuEvent::Mouse, inC, lane->mapToGlobal(inC));
    QApplication::sendEvent(lane, &menu);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].first, 4u) << "C, the song's fifth segment";
    EXPECT_EQ(menus[0].second, lane->mapToGlobal(inC));
    // Away from the boxes (no chord from 4 to 5 s): nothing.
    const int gap = static_cast<int>(panel_->overviewView()->axis().toPixel(std::llround(4.5 * kRate)));
    QContextMenuEvent none(QContextMenuEvent::Mouse, QPoint(gap, 5), lane->mapToGlobal(QPoint(gap, 5)));
    QApplication::sendEvent(lane, &none);
    EXPECT_EQ(menus.size(), 1u);
}

// ---- The chord sheet printed to PDF.

// Runs `command` (a shell line) and gives what it printed; its exit status in `status`.
std::string Output(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return out;
    }
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    const int raw = ::pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

int PdfPages(const std::string& path) {
    int status = 0;
    const std::string info = Output("pdfinfo '" + path + "'", status);
    EXPECT_EQ(status, 0) << "pdfinfo (poppler-utils, tools/setup.sh --test) reads " << path;
    std::smatch m;
    if (!std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)"))) return -1;
    return std::stoi(m[1]);
}

std::string PdfText(const std::string& path, int page) {
    int status = 0;
    const std::string p = std::to_string(page);
    std::string text = Output("pdftotext -layout -f " + p + " -l " + p + " '" + path + "' -", status);
    EXPECT_EQ(status, 0);
    return text;
}

// A sheet of `rows` rows of four bars each, in parts of `perPart` rows.
ChordSheet Sheet(int rows, int perPart) {
    ChordSheet sheet;
    sheet.title = "Étude";
    sheet.key = "B♭m";
    sheet.bpm = 96;
    int bar = 1;
    for (int r = 0; r < rows; ++r) {
        if (r % perPart == 0) sheet.parts.push_back(SheetPart{std::string("Part ") + char('A' + r / perPart), {}});
        sheet.parts.back().rows.emplace_back();
        for (int i = 0; i < ChordSheet::kBarsPerRow; ++i, ++bar)
            sheet.parts.back().rows.back().push_back(
                SheetBar{bar, bar % 3 == 0 ? std::vector<std::string>{"Am", "F"} : std::vector<std::string>{"C"}});
    }
    // The key changes where the second row begins.
    int row = 0;
    for (SheetPart& part : sheet.parts)
        for (std::vector<SheetBar>& bars : part.rows)
            if (row++ == 1) bars.front().key = "C#m";
    return sheet;
}

// The whole numbers standing alone on the page's text: the bar numbers.
std::vector<int> Numbers(const std::string& text) {
    std::vector<int> numbers;
    const std::regex word("(^|\\s)(\\d+)(?=\\s|$)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it)
        numbers.push_back(std::stoi((*it)[2]));
    return numbers;
}

TEST(ChordSheetPdf, IsWrittenWithEveryBarOnceInOrderOnAsManyPagesAsItTakes) {
    ts::TempDir dir;
    struct Case {
        int rows, perPart;
        bool morePages;
    };
    for (const Case& c : {Case{3, 2, false}, Case{40, 6, true}}) {
        SCOPED_TRACE(c.rows);
        const std::string path = dir.File("sheet" + std::to_string(c.rows) + ".pdf");
        const engine::Result<int> pages = WriteChordSheetPdf(Sheet(c.rows, c.perPart), path);
        ASSERT_TRUE(pages) << pages.error().message;
        EXPECT_EQ(PdfPages(path), *pages);
        EXPECT_EQ(*pages > 1, c.morePages);
        // The title, key and tempo on the first page; every bar once, in
        // order, across the pages; each part's name before its first bar
        // and never alone at a page's foot.
        const std::string first = PdfText(path, 1);
        EXPECT_NE(first.find("Étude"), std::string::npos) << first;
        EXPECT_NE(first.find("キー B♭m"), std::string::npos) << first;
        EXPECT_NE(first.find("96 BPM"), std::string::npos) << first;
        EXPECT_NE(first.find("キー C#m"), std::string::npos) << "the change of key at its bar: " << first;
        std::vector<int> bars;
        for (int p = 1; p <= *pages; ++p) {
            std::string text = PdfText(path, p);
            // Page numbers and the title's repeat on later pages are not bars.
            if (p > 1) {
                EXPECT_TRUE(std::regex_search(
                    text, std::regex(std::to_string(p) + "\\s*/\\s*" + std::to_string(*pages) + "\\s*\n")))
                    << text;
                text = text.substr(text.find('\n') + 1);
            } else {
                text = text.substr(text.find("BPM") + 3);
            }
            const std::vector<int> onPage = Numbers(text);
            EXPECT_FALSE(onPage.empty()) << "page " << p;
            bars.insert(bars.end(), onPage.begin(), onPage.end());
            const std::size_t lastPart = text.rfind("Part ");
            if (lastPart != std::string::npos)
                EXPECT_FALSE(Numbers(text.substr(lastPart + 6)).empty()) << "page " << p << " ends on a part's name";
        }
        std::vector<int> all;
        for (int b = 1; b <= c.rows * ChordSheet::kBarsPerRow; ++b) all.push_back(b);
        EXPECT_EQ(bars, all);
    }
    // A folder that is not there: the error names the file, nothing is left.
    const engine::Result<int> failed = WriteChordSheetPdf(Sheet(1, 1), dir.File("none/sheet.pdf"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().failure, engine::Failure::CannotWrite);
    EXPECT_NE(failed.error().message.find("none/sheet.pdf"), std::string::npos);
}

}  // namespace
}  // namespace velnoria::practice
