// The window as the practice wing sees it, in small parts by concern: what the
// window holds, the loop and the stream's place, its sound, the panel's host,
// its settings file and its dialogs. The window implements them together as a
// WindowPort (app/frmTempo_practice.cpp), and so does a test's fake window.
//
// Window thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/velnoria.h"
#include "loop/ABLoop.h"
#include "practice/SpeedTrainer.h"

class QWidget;

namespace velnoria::practice {

// What the window holds.
class WindowHolds {
public:
    enum class Slider { Tempo, Pitch };
    // The stream: stopped (a count-in included), playing, or neither (paused).
    enum class Play { Stopped, Playing, Paused };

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

protected:
    ~WindowHolds() = default;
};

// The loop and the stream's place.
class WindowLoop {
public:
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

protected:
    ~WindowLoop() = default;
};

// What is heard.
class WindowSound {
public:
    // Moves a slider as the user would, heard at once (held in its range).
    virtual void setSlider(WindowHolds::Slider which, int value) = 0;
    // The fine tuning changed: heard at once, and shown by the pitch label.
    virtual void centsChanged(double cents) = 0;
    // The part of the song heard changed (or a song came that is to be heard
    // so): heard at once.
    virtual void partChanged(const engine::PartSetting& part) = 0;
    // The click on the song's beats: the beats (seconds of the song, each
    // with whether it is a bar's first), and how loud (0: off), heard at once.
    virtual void clickBeats(const std::vector<double>& seconds, const std::vector<bool>& accents) = 0;
    virtual void clickVolume(float volume) = 0;
    // A short tone of `hz` at `volume` (0 to 1, as the click's), heard at
    // once beside the song, playing or not (engine::PlayTone).
    virtual void playTone(double hz, float volume) {
        (void)hz;
        (void)volume;
    }

protected:
    ~WindowSound() = default;
};

// Where the panel unfolds.
class WindowPanelHost {
public:
    // The window's widget, below which the panel unfolds; the window grows
    // by `height` to hold it, or shrinks back (0).
    virtual QWidget* panelHost() = 0;
    virtual void panelShown(QWidget* panel, int height) = 0;
    // The window's size with the panel open, as it was last left ("WIDTHxHEIGHT",
    // or nothing when the panel has not been open), and that size for the next
    // time it opens.
    virtual std::optional<std::string> openSize() const { return std::nullopt; }
    virtual void setOpenSize(const std::string& /*size*/) {}
    // The open panel grew below the window (a lane shown): the window is
    // kept on the screen, moved up (or the panel's views shortened) as needed.
    virtual void panelGrew() {}

protected:
    ~WindowPanelHost() = default;
};

// The settings file's keys of the wing (settings/SettingsTable.h): read
// (nothing when the key is not there), and written.
class WindowSettings {
public:
    virtual std::optional<std::string> readSetting(const char* key) = 0;
    virtual void writeSetting(const char* key, const std::string& value) = 0;

protected:
    ~WindowSettings() = default;
};

// The window's boxes.
class WindowDialogs {
public:
    // A line for the user, in a box.
    virtual void tell(const std::string& message) = 0;
    // The open or save dialog for a label file; nothing when cancelled.
    virtual std::optional<std::string> askLabelFile(bool save, const std::string& suggested) = 0;
    // The save dialog for a chord sheet (PDF or ChordPro); nothing when cancelled.
    virtual std::optional<std::string> askChordSheetFile(const std::string& suggested) = 0;
    // The save dialog for the melody's notes, a MIDI file (`midi`) or a
    // label file, at `suggested` first; nothing when cancelled.
    virtual std::optional<std::string> askNotesFile(bool /*midi*/, const std::string& /*suggested*/) {
        return std::nullopt;
    }

protected:
    ~WindowDialogs() = default;
};

// The whole window, as the window and a test's fake implement it.
class WindowPort : public WindowHolds,
                   public WindowLoop,
                   public WindowSound,
                   public WindowPanelHost,
                   public WindowSettings,
                   public WindowDialogs {
public:
    virtual ~WindowPort() = default;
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

}  // namespace velnoria::practice
