// The song's music as a tool of the practice wing: its beats, bars, chords
// and key, found on a worker once a song is loaded with the panel open (or
// the click or the count-in in its tempo on), or taken from the library where
// its finders' results were kept; the click on its beats with its level; the
// count-in in bars of its tempo; the row of the panel that shows them
// (MusicRow); and its keys: K (the click), M , . (the loop over the bar
// heard, the one before, the one after) and Shift+A / Shift+B (A or B on the
// nearest beat); and the musician's corrections of the beats, bars and
// chords (MusicCorrections), kept in the library with the song, on their
// keys (H, Shift+H, J, Y, N, R, O) and on the views' context menu.
//
// Window thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/finders.h"
#include "practice/MusicCorrections.h"
#include "practice/PracticeTool.h"
#include "practice/SongMusic.h"

class QMenu;
class QPoint;

namespace velnoria::practice {

class MusicTool final : public PracticeTool {
public:
    explicit MusicTool(PracticeHost& host);
    ~MusicTool() override;

    // What the song's sound says of its music, found (or taken from the
    // library): its bars, its click, what the panel shows of it.
    void musicFound(SongMusic music);
    // Songs whose music was found from their sound since the start (not
    // taken from the library).
    int musicAnalysed() const { return musicAnalysed_; }

    bool clickOn() const { return clickOn_; }
    float clickLevel() const { return clickLevel_; }
    // The count-in in the song's own tempo: its bars (0: the window's four
    // seconds), and the count for a start from where the song waits (or from
    // `from`), at the speed it is heard and the click's level; nothing when
    // the four seconds count (chosen, or the song's beats not known).
    int countBars() const { return countBars_; }
    void setCountIn(int bars);
    std::optional<engine::CountIn> countIn(std::optional<std::int64_t> from = std::nullopt) const;
    // The panel's choices for the window's play and stop: a stop keeps the
    // place heard, for the next play to go on from; the four-second count-in
    // sounds four ticks (at 0.1, 1, 2 and 3 s, the first accented, at the
    // click's level, the song at 4 s). Both off by default, and in force only
    // while the panel is open.
    void setKeepPlace(bool on);
    void setCountTicks(bool on);
    bool keepsPlace() const { return keepPlace_ && host_.panel() != nullptr; }
    std::optional<engine::CountIn> fourSecondTicks() const;

    // ---- the musician's corrections (MusicToolCorrections.cpp) ----
    // Each is heard and shown at once (the click, the count-in, the bar
    // keys, the views), kept with the song, and can be undone; false where
    // there is nothing to correct (no song, no music found yet, no beats).
    bool halfTempo();
    bool doubleTempo();
    // The beat nearest `frame` (of the song) a bar's first.
    bool downbeatAt(std::int64_t frame);
    // `beatsPerBar` beats a bar of `division` parts (kMetres).
    bool setMetre(int beatsPerBar, int division);
    // The beat at (nearest) `beat` moved to `to`, the beats around it following.
    bool moveBeat(std::int64_t beat, std::int64_t to);
    // A tap along with the music at `frame` heard: from the fourth tap on, the
    // tempo and the beats from the taps (a pause of two seconds starts anew).
    bool tap(std::int64_t frame);
    // No beat (free music), or the beats again as they were before it.
    bool setNoBeat(bool none);
    // The chord at `frame` named `name` as heard (the pitch and the fine
    // tuning heard taken off): "G7", "C/E", "F#m7b5", "N". False for a name
    // it cannot read, with why in `why` (and on the panel).
    bool correctChordAt(std::int64_t frame, const std::string& name, std::string* why = nullptr);
    // The finder's likely alternatives for the chord at `frame`, named as heard.
    std::vector<std::string> chordAlternativesAt(std::int64_t frame) const;
    // The beats or the chords of a label file (Audacity's, Sonic Visualiser's)
    // in place of the song's; false, with a note on the panel, for a file
    // that cannot be read.
    bool importBeats(const std::string& labelFile);
    bool importChords(const std::string& labelFile);
    // The last correction undone; every correction taken away.
    bool undoCorrection();
    bool useFindersMusic();
    const MusicCorrections& corrections() const { return corrections_; }
    // The views' context menu at `frame`: the corrections of the beats and
    // bars, the chord there, the imports, undo.
    void fillCorrectionMenu(QMenu& menu, std::int64_t frame);
    // The chord at `frame`: the finder's alternatives and one typed by name,
    // for a menu of the views' or another's.
    void addChordActions(QMenu& menu, std::int64_t frame);
    // The menu of a chord of the song's music (its place in the chords), as
    // a chord lane asks for it.
    void showChordMenu(std::size_t chord, const QPoint& global);
    // The finder's music, without the corrections (nothing until found).
    const std::optional<SongMusic>& foundMusic() const { return found_; }

    void readSettings() override;
    void writeSettings(std::vector<settings::SettingsStore::Now>& now) override;
    void songLoaded() override;
    void poll() override;
    bool key(KeyAction action) override;
    void panelOpened(PracticePanel& panel) override;
    void panelClosed() override;

private:
    void startMusic();
    // The song's music found from its sound, on a worker, by the finders
    // whose results were not kept.
    void analyseSong(analysis::KeptResults kept);
    void pollMusic();
    void forgetMusic();
    // The click on or off, and how loud (0 .. 1): heard, shown, kept once used.
    void setClick(bool on);
    void setClickLevel(float level);
    // The click's level heard: off while the panel is closed.
    void sendClickVolume();
    // The panel's names of the song's music, for the speed and pitch heard.
    void showMusic();
    // The loop over bar `n` (SongBars' numbers); the song goes to its start
    // unless it is heard within it.
    void loopBar(int n);
    // The loop over the bar heard (the bar A lies in, with nothing heard).
    void loopBarHeard();
    // The loop over the bar before or after the one A lies in (`by` -1 or 1);
    // with no loop, the bar heard.
    void stepBar(int by);
    // A or B at the beat nearest the place heard.
    void pointOnBeat(LoopPoint p);
    // The song's music as corrected: heard, shown.
    void applyMusic();
    // `next` in place of the corrections, kept; `undoable`: the ones before
    // can be had back with undoCorrection().
    bool correct(MusicCorrections next, bool undoable = true);
    // The grid corrections start from: the corrected one, else the finder's.
    const analysis::BeatGrid* grid() const;
    // The context menu of a view at `frame`, at `global` on the screen.
    void showCorrectionMenu(std::int64_t frame, const QPoint& global);
    void askCorrections();
    // The views' context menu and beat dragging, and the row's imports.
    void connectCorrections(PracticePanel& panel);

    PracticeHost& host_;
    std::unique_ptr<MusicJob> job_;
    bool clickOn_ = false;
    float clickLevel_ = 0.5f;
    int countBars_ = 0;
    bool keepPlace_ = false;
    bool countTicks_ = false;
    bool musicAsked_ = false;  // the library was asked for the song's music
    int musicAnalysed_ = 0;
    std::optional<SongMusic> found_;  // the finder's, as found or kept
    MusicCorrections corrections_;
    std::vector<MusicCorrections> undo_;
    std::vector<double> taps_;  // seconds of the song
    bool tapsApplied_ = false;  // the taps of now already placed beats (undone as one)
};

}  // namespace velnoria::practice
