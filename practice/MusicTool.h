// The song's music as a tool of the practice wing: its beats, bars, chords
// and key, found on a worker once a song is loaded with the panel open (or
// the click or the count-in in its tempo on), or taken from the library where
// its finders' results were kept; the click on its beats with its level; the
// count-in in bars of its tempo; the row of the panel that shows them
// (MusicRow); and its keys: K (the click), M , . (the loop over the bar
// heard, the one before, the one after) and Shift+A / Shift+B (A or B on the
// nearest beat).
//
// Window thread only.
#pragma once

#include <memory>
#include <optional>

#include "analysis/finders.h"
#include "practice/PracticeTool.h"
#include "practice/SongMusic.h"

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

    PracticeHost& host_;
    std::unique_ptr<MusicJob> job_;
    bool clickOn_ = false;
    float clickLevel_ = 0.5f;
    int countBars_ = 0;
    bool keepPlace_ = false;
    bool countTicks_ = false;
    bool musicAsked_ = false;  // the library was asked for the song's music
    int musicAnalysed_ = 0;
};

}  // namespace velnoria::practice
