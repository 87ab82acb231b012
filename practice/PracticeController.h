// The practice wing: everything beyond the window's own description, in one
// object. It owns the practice session (the loop's rules, the speed trainer,
// the fine tuning), the practice panel and the song's overview while the panel
// is open, the measure of the song's tuning, and the song library's keeper.
//
// It reaches the window only through WindowPort, which it declares: what the
// window holds (the loop, the sliders, the song, the position heard) and what
// the window does (a slider moved, a seek, a point pressed, a box). The window
// implements the port in one file and calls the controller's hooks; tests
// drive the controller against a fake port, with no window.
//
// While the panel is open it also reads the stereo picture of the loop (the
// whole song when there is no loop) for the panel's stereo map, on a job of
// the lowest priority: read again whenever the song or the loop changes, the
// job for the section before dropped without waiting for it.
//
// Never opened, the panel leaves the library alone, and with A and B on whole
// seconds, no fine tuning and the trainer off, the window behaves, looks and
// stores its settings as without the wing.
//
// Window thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>

#include "loop/ABLoop.h"
#include "practice/BackgroundJob.h"
#include "practice/PracticeSession.h"
#include "practice/SongBars.h"
#include "practice/SongLibrary.h"
#include "practice/SongMusic.h"
#include "settings/SettingsStore.h"

class QWidget;

namespace velnoria::practice {

class LibraryKeeper;
class Overview;
class PracticePanel;
class TuningJob;

// The window as the practice wing sees it.
class WindowPort {
public:
    enum class Slider { Tempo, Pitch };
    // The stream: stopped (a count-in included), playing, or neither (paused).
    enum class Play { Stopped, Playing, Paused };

    virtual ~WindowPort() = default;

    // ---- What the window holds.
    // The loop's one owner.
    virtual ABLoop& loop() = 0;
    // The song loaded (its path), or nothing.
    virtual std::optional<std::string> song() const = 0;
    virtual Play play() const = 0;
    // A slider's value and range as the control holds them.
    virtual int slider(Slider which) const = 0;
    virtual std::pair<int, int> sliderRange(Slider which) const = 0;
    // The source frame heard; negative when there is none.
    virtual std::int64_t heard() const = 0;
    // A point is marked (its button shows it).
    virtual bool marked(LoopPoint p) const = 0;

    // ---- What the window does.
    // Moves a slider as the user would, heard at once (held in its range).
    virtual void setSlider(Slider which, int value) = 0;
    // The fine tuning changed: heard at once, and shown by the pitch label.
    virtual void centsChanged(double cents) = 0;
    // The part of the song heard changed (or a song came that is to be heard
    // so): heard at once.
    virtual void partChanged(const engine::PartSetting& part) = 0;
    // The click on the song's beats: the beats (seconds of the song, each
    // with whether it is a bar's first), and how loud (0: off), heard at once.
    virtual void clickBeats(const std::vector<double>& seconds, const std::vector<bool>& accents) = 0;
    virtual void clickVolume(float volume) = 0;
    // A seek as a release of the position slider: only while the stream is
    // active, within A to B.
    virtual void seek(std::int64_t frame) = 0;
    // Stopped: the stream waits at `frame`, and the position slider shows it.
    virtual void placeStoppedAt(std::int64_t frame) = 0;
    // The window's A or B button pressed.
    virtual void pressPoint(LoopPoint p) = 0;
    // The loop's points were moved here: the window shows them (a point off
    // its resting place is marked) and the engine keeps a loop that only
    // frames can hold.
    virtual void loopMoved() = 0;

    // The window's widget, below which the panel unfolds; the window grows
    // by `height` to hold it, or shrinks back (0).
    virtual QWidget* panelHost() = 0;
    virtual void panelShown(QWidget* panel, int height) = 0;
    // The window's size with the panel open, as it was last left ("WIDTHxHEIGHT",
    // or nothing when the panel has not been open), and that size for the next
    // time it opens.
    virtual std::optional<std::string> openSize() const { return std::nullopt; }
    virtual void setOpenSize(const std::string& /*size*/) {}

    // The settings file's keys of the wing (settings/SettingsTable.h): read
    // (nothing when the key is not there), and written.
    virtual std::optional<std::string> readSetting(const char* key) = 0;
    virtual void writeSetting(const char* key, const std::string& value) = 0;

    // A line for the user, in a box.
    virtual void tell(const std::string& message) = 0;
    // The open or save dialog for a label file; nothing when cancelled.
    virtual std::optional<std::string> askLabelFile(bool save, const std::string& suggested) = 0;
};

// What the program was started with, beside its song: the fine tuning, the
// speed trainer, the loop from A to B in seconds (kept to the frame once the
// song loads), and whether any of the window's own settings were given.
struct PracticeStart {
    std::optional<double> cents;
    std::optional<engine::PartSetting> part;
    std::optional<TrainerPlan> trainer;
    std::optional<double> from;
    std::optional<double> to;
    bool anyGiven = false;
};

class PracticeController : public QObject {
public:
    // `moduleRate`: the rate modules are rendered at, for the overview and
    // the tuning measure.
    PracticeController(WindowPort& port, std::uint32_t moduleRate);
    ~PracticeController() override;
    PracticeController(const PracticeController&) = delete;
    PracticeController& operator=(const PracticeController&) = delete;

    // ---- The window's hooks.
    // The start-up: the wing's settings read (the panel opened where it was
    // left open).
    void open();
    // What the program was started with, for the song it opens next;
    // startDone() once that song has been opened (or has failed to).
    void startWith(const PracticeStart& start);
    void startDone();
    // The shut-down: the wing's settings written, the song's memory kept.
    void close();
    // The current song is about to be replaced or dropped: its memory kept.
    void songLeaving();
    // A song was loaded (the loop loaded with it), or none is (a failed load).
    void songLoaded();
    // The window's A or B button changed the loop.
    void pointsFromWindow();
    // A stop: where the song was heard is its last place.
    void stopped();
    // The window's poll (every 100 ms).
    void poll();
    // A key pressed in the window: true when the wing took it.
    bool keyDown(std::int16_t keyCode, std::int16_t shift);

    // ---- What the window reads and does.
    double cents() const { return session_.cents(); }
    const engine::PartSetting& part() const { return session_.part(); }
    bool panelOpen() const { return panel_ != nullptr; }
    void setPanelOpen(bool open);
    // The pitch label's tip: the fine tuning, or nothing.
    std::string pitchTip() const;

    // The section of a song whose stereo picture the panel's map shows (or
    // is being read for): from and to in seconds, a negative end for the
    // song's end.
    struct PictureSection {
        std::string path;
        double from = 0.0;
        double to = -1.0;
        bool operator==(const PictureSection&) const = default;
    };

    // For tests.
    PracticeSession& session() { return session_; }
    // The section the stereo map is for (none: no song, or the panel closed).
    const std::optional<PictureSection>& pictureSection() const { return pictureFor_; }
    PracticePanel* panel() const { return panel_; }
    const Overview* overview() const { return overview_.get(); }
    LibraryKeeper* library() const { return library_.get(); }
    bool clickOn() const { return clickOn_; }
    // Songs whose music was found from their sound since the start (not
    // taken from the library).
    int musicAnalysed() const { return musicAnalysed_; }
    float clickLevel() const { return clickLevel_; }
    // The count-in in the song's own tempo: its bars (0: the window's four
    // seconds), and the count for a start from where the song waits, at the
    // speed it is heard and the click's level; nothing when the four seconds
    // count (chosen, or the song's beats not known).
    int countBars() const { return countBars_; }
    void setCountIn(int bars);
    std::optional<engine::CountIn> countIn() const;
    // The panel's choices for the window's play and stop: a stop keeps the
    // place heard, for the next play to go on from; the four-second count-in
    // sounds four ticks (at 0.1, 1, 2 and 3 s, the first accented, at the
    // click's level, the song at 4 s). Both off by default, and in force only
    // while the panel is open.
    void setKeepPlace(bool on);
    void setCountTicks(bool on);
    bool keepsPlace() const { return keepPlace_ && panelOpen(); }
    std::optional<engine::CountIn> fourSecondTicks() const;
    // What the song's sound says of its music, found (or taken from the
    // library): its bars, its click, what the panel shows of it.
    void musicFound(SongMusic music);

private:
    bool loaded() const { return port_.song().has_value() && session_.loaded(); }
    void loopOnOff();
    void stepSlider(WindowPort::Slider which, int by);
    // The trainer on or off; switched on, it counts passes from the next
    // return to A, unless the song starts at A (`atA`).
    void setTrainer(bool on, bool atA = false);
    void passDone();
    void setCents(double cents);
    // The part of the song heard: set, heard, shown, and kept once used.
    // `keep`: the part is the one the settings file keeps for the next start
    // (one given on the command line is for this run only).
    void setPart(const engine::PartSetting& part, bool keep = true);
    // The part heard: the one set while the panel is open, the whole song
    // while it is closed (the wing's sounds are heard only while they can be
    // seen).
    void sendPart();
    // A preset's key: that part, or the whole song when it is already the one heard.
    void togglePart(const engine::PartSetting& preset);
    // The fine tuning in force was changed: heard, and shown.
    void centsShown();
    // The song's own correction set (or dropped), and kept with the song.
    void setSongTuning(std::optional<double> cents);
    void measureTuning();
    void pollTuning();
    // The stereo map: read again when the song or the loop has changed since
    // it was asked for; its job started, and its picture shown once read.
    void refreshPicture();
    void pollPicture();
    void pointsMoved();
    void seek(std::int64_t frame);
    void showTrainer();

    // The song's beats and bars (PracticeBeats.cpp).
    void readClickSettings();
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
    void pointOnBeat(Point p);

    // The song library.
    void libraryStart();
    void librarySongLoaded();
    void keepLoopState();
    void showSong(std::optional<SongMemory> song);
    void connectLibraryPanel();
    void addLoop();
    void overwriteLoop(const LoopMemory& loop);
    void deleteLoop(const LoopMemory& loop);
    void undoDelete();
    void pickLoop(const LoopMemory& loop);
    void setSlider(WindowPort::Slider which, int value);

    WindowPort& port_;
    const std::uint32_t moduleRate_;
    PracticeSession session_;
    PracticePanel* panel_ = nullptr;  // owned by the window's widget while open
    std::unique_ptr<Overview> overview_;
    std::unique_ptr<TuningJob> tuningJob_;
    using PictureJob = BackgroundJob<std::optional<engine::StereoPicture>>;
    std::optional<PictureSection> pictureFor_;
    std::unique_ptr<PictureJob> pictureJob_;            // reading pictureFor_
    bool pictureStarted_ = false;                       // pictureFor_ has been read or is being read
    std::vector<std::unique_ptr<PictureJob>> dropped_;  // asked to stop, ended when done
    // The loop switched off with L, to switch back on: A and B in frames.
    std::optional<FrameRange> loopAside_;
    // The trainer was switched on within a pass: that pass is not counted.
    bool skipPass_ = false;
    std::optional<double> pendingFrom_;
    std::optional<double> pendingTo_;
    // The wing's keys of the settings file: which were read and which used,
    // so that only those are written back at the end.
    settings::SettingsStore store_;
    engine::PartSetting partKept_;  // the part the settings file keeps
    bool rememberSpeed_ = false;

    std::unique_ptr<MusicJob> musicJob_;
    bool clickOn_ = false;
    float clickLevel_ = 0.5f;
    int countBars_ = 0;
    bool keepPlace_ = false;
    bool countTicks_ = false;
    bool musicAsked_ = false;  // the library was asked for the song's music
    int musicAnalysed_ = 0;

    std::unique_ptr<LibraryKeeper> library_;
    std::optional<SongMemory> songMemory_;
    std::optional<std::int64_t> pickedLoop_;  // the library's id of the loop picked last
    std::optional<LoopMemory> deleted_;       // the loop deleted last, while its undo is offered
    std::optional<std::int64_t> placeLeft_;   // where a stop left the song
    bool recallPending_ = false;              // the song's first memory is still to come
    bool skipRememberOnce_ = false;           // the program was started with its own settings
};

}  // namespace velnoria::practice
