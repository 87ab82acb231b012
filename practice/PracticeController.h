// The practice wing: everything beyond the window's own description, as a
// host of tools (PracticeTool.h), each complete in itself: the speed trainer
// (TrainerTool), the fine tuning with the song's own tuning (TuningTool), the
// part of the song with its stereo map (PartTool), the loops and the song
// library (LoopsTool), and the song's music with the click and the count-in
// (MusicTool).
//
// The controller owns only what the tools share: the practice session with
// the loop's rules (the loop switched off and on, the loop the program starts
// with, seeks held within A to B), the store of the wing's settings keys, the
// port to the window, and the panel while it is open with the song's
// overview. It forwards each of the window's hooks to every tool, in the
// order above (a tool that needs another's work, as the music the library's
// song, comes after it); a key of the key table goes to the tools in that
// order until one takes it. Adding a tool is a line in the constructor.
//
// It reaches the window only through WindowPort (WindowPort.h). The window
// implements the port in one file and calls the controller's hooks; tests
// drive the controller against a fake port, with no window.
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
#include <vector>

#include "practice/PracticeSession.h"
#include "practice/PracticeTool.h"
#include "practice/WindowPort.h"
#include "settings/SettingsStore.h"

namespace velnoria::practice {

class LoopsTool;
class MelodyTool;
class MusicTool;
class Overview;
class PartTool;
class TrainerTool;
class TuningTool;

class PracticeController final : public PracticeHost {
public:
    // `moduleRate`: the rate modules are rendered at, for the overview and
    // the tools that read the song.
    PracticeController(WindowPort& port, std::uint32_t moduleRate);
    ~PracticeController();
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
    void setPanelOpen(bool open) override;
    // The pitch label's tip: the fine tuning, or nothing.
    std::string pitchTip() const;
    // The count-in in the song's own tempo (MusicTool::countIn).
    std::optional<engine::CountIn> countIn(std::optional<std::int64_t> from = std::nullopt) const;
    // The panel's play choices (MusicTool::keepsPlace, fourSecondTicks).
    bool keepsPlace() const;
    std::optional<engine::CountIn> fourSecondTicks() const;

    // A tool of another kind, after those above: it gets every hook after them.
    void addTool(std::unique_ptr<PracticeTool> tool);

    // ---- For the tools (PracticeHost).
    WindowPort& port() override { return port_; }
    PracticeSession& session() override { return session_; }
    settings::SettingsStore& store() override { return store_; }
    PracticePanel* panel() const override { return panel_; }
    LibraryKeeper* library() const override;
    std::uint32_t moduleRate() const override { return moduleRate_; }
    bool loaded() const override { return port_.song().has_value() && session_.loaded(); }
    void pointsMoved() override;
    void seek(std::int64_t frame) override;
    void goTo(std::int64_t frame) override;
    void setSlider(WindowHolds::Slider which, int value) override;
    void stepSlider(WindowHolds::Slider which, int by) override;
    void centsShown() override;

    // For tests: the tools, and the song's overview.
    TrainerTool& trainerTool() const { return *trainer_; }
    TuningTool& tuningTool() const { return *tuning_; }
    PartTool& partTool() const { return *part_; }
    LoopsTool& loopsTool() const { return *loops_; }
    MusicTool& musicTool() const { return *music_; }
    MelodyTool& melodyTool() const { return *melody_; }
    const Overview* overview() const { return overview_.get(); }

private:
    void loopOnOff();
    void showOverview();

    WindowPort& port_;
    const std::uint32_t moduleRate_;
    PracticeSession session_;
    // The wing's keys of the settings file: which were read and which used,
    // so that only those are written back at the end.
    settings::SettingsStore store_;
    PracticePanel* panel_ = nullptr;  // owned by the window's widget while open
    std::unique_ptr<Overview> overview_;
    // The loop switched off with L, to switch back on: A and B in frames.
    std::optional<FrameRange> loopAside_;
    // The loop the program was started with, in seconds, for its song.
    std::optional<double> pendingFrom_;
    std::optional<double> pendingTo_;

    // The tools, in the order they are called; the typed ones for the window
    // and the tools that use another's.
    std::vector<std::unique_ptr<PracticeTool>> tools_;
    TrainerTool* trainer_ = nullptr;
    TuningTool* tuning_ = nullptr;
    PartTool* part_ = nullptr;
    LoopsTool* loops_ = nullptr;
    MusicTool* music_ = nullptr;
    MelodyTool* melody_ = nullptr;
};

}  // namespace velnoria::practice
