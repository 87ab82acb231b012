// The music tool's corrections of the song's music by the musician: each
// made on the model (MusicCorrections), heard and shown at once, kept with
// the song in the library; and the views' context menu that offers them.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include <QAction>
#include <QActionGroup>
#include <QInputDialog>
#include <QMenu>

#include "practice/LibraryKeeper.h"
#include "practice/MusicNames.h"
#include "practice/MusicTool.h"
#include "practice/PracticePanel.h"
#include "practice/WaveView.h"

namespace velnoria::practice {

namespace {

using Slider = WindowHolds::Slider;

// Taps further apart than this (seconds of the song) start a tapping anew.
constexpr double kTapPause = 2.0;
// A label file larger than this is not one of beats or chords.
constexpr std::streamsize kMostLabelBytes = 4 << 20;

// The text of a small file; nothing when it cannot be read.
std::optional<std::string> ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than the limit is asked for, so that a file of exactly 4194304 bytes passes
    // while a longer one shows itself by filling the extra byte. A shorter file ends the read with
    // the end and fail flags set, which is normal here; for that reason only bad() and the count
    // are looked at.
    std::string text(static_cast<std::size_t>(kMostLabelBytes) + 1, '\0');
    in.read(text.data(), kMostLabelBytes + 1);
    if (in.bad() || in.gcount() > kMostLabelBytes) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// Moves a chord by semitones, keeping root and bass within 0 to 11. The second + 12 is for
// negative sums, as % keeps the sign in C++: root 1 moved by -3 gives -2, then 10. No chord, and a
// bass below 0, stay as they are.
analysis::Chord Shifted(analysis::Chord chord, int by) {
    if (chord.none()) return chord;
    chord.root = ((chord.root + by) % 12 + 12) % 12;
    if (chord.bass >= 0) chord.bass = ((chord.bass + by) % 12 + 12) % 12;
    return chord;
}

}  // namespace

// A corrected grid wins even when it is empty (free music), and then the beat corrections find
// nothing to work on. The pointer leads into corrections_ or found_, so it must not be used after
// correct() has replaced the corrections.
const analysis::BeatGrid* MusicTool::grid() const {
    if (!found_) return nullptr;
    return corrections_.beats ? &*corrections_.beats : &found_->beats;
}

// The common end of the musician's corrections: callers change a copy and hand it in, so a refused
// one leaves nothing half done. A copy equal to the present corrections is refused too, which
// keeps empty steps out of the undo list.
bool MusicTool::correct(MusicCorrections next, bool undoable) {
    if (!found_ || next == corrections_) return false;
    // The old corrections must be pushed before they are overwritten below. Clearing tapsApplied_
    // makes the next tap that places beats open an undo step of its own, instead of melting into
    // the correction made here.
    if (undoable) undo_.push_back(corrections_);
    if (undoable) tapsApplied_ = false;
    corrections_ = std::move(next);
    applyMusic();
    if (LibraryKeeper* library = host_.library()) library->storeCorrections(corrections_);
    return true;
}

// Two beats are the least that hold an interval to change. Starting from a copy of all the
// corrections keeps the corrected chords while the beats are replaced.
bool MusicTool::halfTempo() {
    const analysis::BeatGrid* g = grid();
    if (g == nullptr || g->times.size() < 2) return false;
    MusicCorrections next = corrections_;
    next.beats = HalfTempo(*g);
    return correct(std::move(next));
}

bool MusicTool::doubleTempo() {
    const analysis::BeatGrid* g = grid();
    if (g == nullptr || g->times.size() < 2) return false;
    MusicCorrections next = corrections_;
    next.beats = DoubleTempo(*g);
    return correct(std::move(next));
}

bool MusicTool::downbeatAt(std::int64_t frame) {
    const analysis::BeatGrid* g = grid();
    if (g == nullptr || g->empty()) return false;
    MusicCorrections next = corrections_;
    // The grid counts in seconds and the views in frames of the song, hence the conversion.
    next.beats = DownbeatAt(*g, host_.session().seconds(frame));
    return correct(std::move(next));
}

bool MusicTool::setMetre(int beatsPerBar, int division) {
    const analysis::BeatGrid* g = grid();
    if (g == nullptr || g->empty()) return false;
    MusicCorrections next = corrections_;
    next.beats = WithMetre(*g, beatsPerBar, division);
    return correct(std::move(next));
}

bool MusicTool::moveBeat(std::int64_t beat, std::int64_t to) {
    const analysis::BeatGrid* g = grid();
    if (g == nullptr || g->empty()) return false;
    const PracticeSession& session = host_.session();
    MusicCorrections next = corrections_;
    // Both places come as frames. The beat is looked up by its place in the present grid, so the
    // caller needs no index that an earlier correction could have made stale.
    next.beats = MoveBeat(*g, NearestBeat(*g, session.seconds(beat)), session.seconds(to));
    return correct(std::move(next));
}

bool MusicTool::tap(std::int64_t frame) {
    if (!found_ || frame < 0) return false;
    const double t = host_.session().seconds(frame);
    // A tap at or before the last one means the song went back, as in a loop, and its times no
    // longer make a rising row. After taps at 10.0, 10.5 and 11.0, one at 13.1 is 2.1 s later, so
    // it becomes the first of a new tapping with its own undo step.
    if (!taps_.empty() && (t <= taps_.back() || t - taps_.back() > kTapPause)) {
        taps_.clear();
        tapsApplied_ = false;
    }
    taps_.push_back(t);
    const analysis::BeatGrid* g = grid();
    // Taps say where beats are but not how they group, so the metre of the present grid is kept.
    // Without a grid, or with one that has no beats per bar, four beats are taken.
    const int perBar = g != nullptr && g->beatsPerBar > 0 ? g->beatsPerBar : 4;
    const int division = g != nullptr ? g->division : 2;
    const double length = static_cast<double>(host_.session().length()) / host_.session().rate();
    // Nothing comes back while the taps are too few for a grid; they stay in taps_ and the next
    // tap adds to them.
    std::optional<analysis::BeatGrid> tapped = TappedGrid(taps_, length, perBar, division);
    if (!tapped) return false;
    MusicCorrections next = corrections_;
    next.beats = std::move(*tapped);
    // One tapping is one correction, undone at once.
    const bool first = !tapsApplied_;
    // Only the first grid of a tapping saves the state before it. When taps four, five and six
    // each place the beats anew, undo_ grows by one, at the fourth. The flag is set after the call
    // because correct() clears it on an undoable change.
    const bool done = correct(std::move(next), first);
    tapsApplied_ = true;
    return done;
}

bool MusicTool::setNoBeat(bool none) {
    if (!found_) return false;
    MusicCorrections next = corrections_;
    if (none) {
        // An empty grid is not the same as no grid: without one, grid() would fall back to the
        // finder's beats.
        next.beats = analysis::BeatGrid{};
    } else if (next.freeMusic()) {
        // The beats as they were before: the last corrected, else the finder's.
        next.beats.reset();
        // Searched from the newest step back, and only the beats are taken, so chords corrected
        // since stay. If that step had no corrected beats, or no step is found, next.beats is left
        // unset and the finder's beats return.
        for (auto before = undo_.rbegin(); before != undo_.rend(); ++before)
            if (!before->freeMusic()) {
                next.beats = before->beats;
                break;
            }
    }
    return correct(std::move(next));
}

bool MusicTool::correctChordAt(std::int64_t frame, const std::string& name, std::string* why) {
    // The name is read before the music is looked at, so a wrong name is explained even when no
    // music has been found.
    const ChordName parsed = ParseChordName(name);
    if (!parsed.chord) {
        if (why != nullptr) *why = parsed.why;
        if (PracticePanel* panel = host_.panel()) panel->showNote(QString::fromStdString(parsed.why));
        return false;
    }
    const std::optional<SongMusic>& music = host_.session().music();
    if (!found_ || !music) return false;
    const WindowPort& port = host_.port();
    // The name typed is the one heard, while the chords are kept at the song's own pitch, so the
    // shift is taken off. With the song heard 2 semitones up, a typed root of 9 is kept as 7.
    const int shift = HeardShift(port.slider(Slider::Pitch), host_.session().cents());
    return correct(WithChordAt(corrections_, *music, host_.session().seconds(frame), Shifted(*parsed.chord, -shift)));
}

std::vector<std::string> MusicTool::chordAlternativesAt(std::int64_t frame) const {
    std::vector<std::string> out;
    const std::optional<SongMusic>& music = host_.session().music();
    if (!found_ || !music) return out;
    const WindowPort& port = host_.port();
    const int shift = HeardShift(port.slider(Slider::Pitch), host_.session().cents());
    // Here the shift is added, the reverse of correctChordAt(), so a name from this list can be
    // handed back to it unchanged. A chord without a symbol becomes "N" for the same reason.
    for (const analysis::Chord& c : ChordAlternatives(*found_, *music, host_.session().seconds(frame))) {
        const std::string symbol = ChordSymbol(c, shift, music->key);
        out.push_back(symbol.empty() ? "N" : symbol);
    }
    return out;
}

bool MusicTool::importBeats(const std::string& labelFile) {
    PracticePanel* panel = host_.panel();
    const std::optional<std::string> text = ReadSmallFile(labelFile);
    // A file that cannot be opened or is too large takes the same way out as one with unreadable
    // labels, with its own reason in the note.
    const ReadGrid read = text ? BeatsFromLabels(*text) : ReadGrid{std::nullopt, "it cannot be read"};
    if (!read.grid) {
        if (panel != nullptr)
            panel->showNote(QStringLiteral("拍のラベルファイルが読めません"), QString::fromStdString(read.why));
        return false;
    }
    MusicCorrections next = corrections_;
    next.beats = *read.grid;
    return correct(std::move(next));
}

bool MusicTool::importChords(const std::string& labelFile) {
    PracticePanel* panel = host_.panel();
    const std::optional<std::string> text = ReadSmallFile(labelFile);
    // With no song loaded the rate may be 0; taking at least 1 avoids dividing by it.
    const double length =
        static_cast<double>(host_.session().length()) / std::max<std::uint32_t>(host_.session().rate(), 1);
    const ReadChords read = text ? ChordsFromLabels(*text, length) : ReadChords{std::nullopt, "it cannot be read"};
    if (!read.chords) {
        if (panel != nullptr)
            panel->showNote(QStringLiteral("コードのラベルファイルが読めません"), QString::fromStdString(read.why));
        return false;
    }
    MusicCorrections next = corrections_;
    next.chords = *read.chords;
    return correct(std::move(next));
}

// The step is taken off the list first and put back as not undoable, so repeated calls walk
// further into the past instead of swapping two states. The taps are dropped, or the next one
// would rebuild the beats just undone.
bool MusicTool::undoCorrection() {
    if (undo_.empty()) return false;
    MusicCorrections back = std::move(undo_.back());
    undo_.pop_back();
    taps_.clear();
    return correct(std::move(back), false);
}

// Taking everything away is itself an ordinary correction, so one undo brings all of it back.
bool MusicTool::useFindersMusic() {
    taps_.clear();
    return correct(MusicCorrections{});
}

void MusicTool::askCorrections() {
    LibraryKeeper* library = host_.library();
    if (library == nullptr) return;
    library->recallCorrections([this](MusicCorrections kept) {
        // Corrected meanwhile: what the musician did now stands.
        if (!host_.loaded() || !undo_.empty()) return;
        // Set directly and not through correct(): these came from the library, so they need no
        // storing again and make no undo step.
        corrections_ = std::move(kept);
        applyMusic();
    });
}

// The handlers hold this tool's pointer, so the tool must outlive the panel's use of them. Beats
// can be dragged in the zoomed view only, while both views have the menu.
void MusicTool::connectCorrections(PracticePanel& panel) {
    for (WaveView* view : {panel.overviewView(), panel.zoomView()}) {
        view->onContextMenu = [this](std::int64_t frame, QPoint global) { showCorrectionMenu(frame, global); };
    }
    panel.zoomView()->onBeatMoved = [this](std::int64_t beat, std::int64_t to) { moveBeat(beat, to); };
    // A chord's box on a chord lane: that chord's choices (the finder's next
    // likeliest, a name typed, no chord).
    panel.onChordMenu = [this](std::size_t chord, QPoint global) { showChordMenu(chord, global); };
}

void MusicTool::showChordMenu(std::size_t chord, const QPoint& global) {
    PracticePanel* panel = host_.panel();
    const std::optional<SongMusic>& music = host_.session().music();
    // The lane passes an index into the chords; the check against the present size turns away one
    // that a correction has since left beyond the end.
    if (panel == nullptr || !host_.loaded() || !music || chord >= music->chords.size()) return;
    // The chord's middle: the place its choices are for.
    const analysis::ChordSegment& c = music->chords[chord];
    // The middle is furthest from both neighbours, so rounding to a frame does not slip into the
    // next chord. A chord from 10.0 to 12.0 s at a rate of 48000 gives frame 528000.
    const double middle = (c.start + c.end) / 2;
    const std::int64_t frame = static_cast<std::int64_t>(std::llround(middle * host_.session().rate()));
    QMenu menu(panel);
    addChordActions(menu, frame);
    menu.exec(global);
}

void MusicTool::showCorrectionMenu(std::int64_t frame, const QPoint& global) {
    PracticePanel* panel = host_.panel();
    if (panel == nullptr || !host_.loaded()) return;
    QMenu menu(panel);
    fillCorrectionMenu(menu, frame);
    menu.exec(global);
}

namespace {

// An item of `in`, enabled or not, that runs `then` (while `owner` lives).
template <typename Then>
QAction* Item(QMenu* in, QObject* owner, const QString& text, bool enabled, Then then) {
    QAction* a = in->addAction(text);
    a->setEnabled(enabled);
    QObject::connect(a, &QAction::triggered, owner, std::move(then));
    return a;
}

}  // namespace

// What is enabled or ticked reflects the moment the menu is filled. The correcting methods check
// their conditions again when an item is chosen.
void MusicTool::fillCorrectionMenu(QMenu& menu, std::int64_t frame) {
    const bool known = found_.has_value();
    const analysis::BeatGrid* g = grid();
    const bool beats = g != nullptr && !g->empty();
    Item(&menu, &menu, QStringLiteral("ここを小節の 1 拍目に (J)"), beats, [this, frame] { downbeatAt(frame); });
    Item(&menu, &menu, QStringLiteral("テンポ半分 (H)"), beats, [this] { halfTempo(); });
    Item(&menu, &menu, QStringLiteral("テンポ倍 (Shift+H)"), beats, [this] { doubleTempo(); });
    QMenu* metres = menu.addMenu(QStringLiteral("拍子"));
    metres->setEnabled(beats);
    for (const Metre& m : kMetres) {
        QAction* a =
            Item(metres, &menu, QString::fromUtf8(m.name), beats, [this, m] { setMetre(m.beatsPerBar, m.division); });
        a->setCheckable(true);
        // g is read only when beats is true, which already means it is not null. Both numbers must
        // match, as metres can share a beat count and differ in division.
        a->setChecked(beats && g->beatsPerBar == m.beatsPerBar && g->division == m.division);
    }
    QAction* free = Item(&menu, &menu, QStringLiteral("拍なし (自由なリズム) (Shift+J)"), known,
                         [this] { setNoBeat(!corrections_.freeMusic()); });
    free->setCheckable(true);
    free->setChecked(corrections_.freeMusic());
    menu.addSeparator();
    addChordActions(*menu.addMenu(QStringLiteral("ここのコード")), frame);
    menu.addSeparator();
    WindowPort& port = host_.port();
    // A dialog closed without a choice gives no file, and the corrections stay as they are.
    Item(&menu, &menu, QStringLiteral("拍をラベルファイルから読む…"), known, [this, &port] {
        if (const std::optional<std::string> file = port.askLabelFile(false, {})) importBeats(*file);
    });
    Item(&menu, &menu, QStringLiteral("コードをラベルファイルから読む…"), known, [this, &port] {
        if (const std::optional<std::string> file = port.askLabelFile(false, {})) importChords(*file);
    });
    menu.addSeparator();
    Item(&menu, &menu, QStringLiteral("修正を一つ戻す (R)"), !undo_.empty(), [this] { undoCorrection(); });
    Item(&menu, &menu, QStringLiteral("修正をすべて外す (解析のまま) (Shift+R)"), !corrections_.empty(),
         [this] { useFindersMusic(); });
}

void MusicTool::addChordActions(QMenu& chords, std::int64_t frame) {
    const std::optional<SongMusic>& music = host_.session().music();
    const double at = host_.session().seconds(frame);
    // A chord holds its start but not its end: at 2.0 s, between chords of 0 to 2 and 2 to 4, the
    // second is meant. In a gap the whole menu is disabled.
    const bool chordHere = music && std::any_of(music->chords.begin(), music->chords.end(),
                                                [&](const auto& c) { return at >= c.start && at < c.end; });
    chords.setEnabled(chordHere);
    for (const std::string& name : chordAlternativesAt(frame))
        Item(&chords, &chords, QString::fromStdString(name == "N" ? "コードなし (N)" : name), true,
             [this, frame, name] { correctChordAt(frame, name); });
    chords.addSeparator();
    Item(&chords, &chords, QStringLiteral("名前で入力…"), chordHere, [this, frame] {
        bool ok = false;
        const QString name = QInputDialog::getText(host_.panel(), QStringLiteral("コード"),
                                                   QStringLiteral("コード名 (例: G7, C/E, F#m7b5, コードなしは N):"),
                                                   QLineEdit::Normal, QString(), &ok);
        // Only a cancelled dialog is dropped here; whatever was accepted goes to correctChordAt(),
        // which shows why a name cannot be read.
        if (ok) correctChordAt(frame, name.toStdString());
    });
}

}  // namespace velnoria::practice
