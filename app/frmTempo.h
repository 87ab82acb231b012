// The one window of velnoria, frmTempo: its controls, the shared state
// PlayerState, and every procedure and event handler of the program.
//
// The class is defined in several files, each beside the subsystem it belongs
// to: the window and its wiring (app/frmTempo.cpp), start-up and shut-down
// (app/Lifecycle.cpp), the practice wing's port and hooks
// (app/frmTempo_practice.cpp). Members of the other subsystems go in files
// named frmTempo_*.cpp in audio/ (error reporting among them), transport/,
// tempo/ and settings/, which app/CMakeLists.txt compiles into the window.
//
// Everything runs on the window's thread, one event at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QSize>

#include "app/PlayerState.h"
#include "app/StartOptions.h"
#include "app/toolkit/CheckBox.h"
#include "app/toolkit/CommandButton.h"
#include "app/toolkit/CommonDialog.h"
#include "app/toolkit/ControlArray.h"
#include "app/toolkit/Form.h"
#include "app/toolkit/Frame.h"
#include "app/toolkit/Label.h"
#include "app/toolkit/ProgressBar.h"
#include "app/toolkit/Slider.h"
#include "app/toolkit/Timer.h"
#include "engine/bass.h"
#include "engine/velnoria.h"
#include "practice/SpeedTrainer.h"
#include "settings/SettingsLocation.h"

class QAction;

namespace velnoria::practice {
class PracticeController;
}  // namespace velnoria::practice

namespace velnoria {

namespace testing {
struct FormAccess;
}

// How the start-up opens the sound output; BASS_Init's arguments and result.
using OutputOpener = BOOL (*)(int device, DWORD freq, DWORD flags, void* win, void* clsid);

// What the window needs from outside. The program passes a Qt presenter and
// leaves the rest as it is.
struct WindowServices {
    // Shows the message boxes and the open dialog. Must outlive the window.
    ui::Presenter* presenter = nullptr;
    // Opens the sound output at start-up.
    OutputOpener openOutput = &BASS_Init;
    // The program's folder, made the current folder at start-up. Empty: the
    // folder of the running executable.
    std::string programFolder;
    // Timer1 and Timer2 tick only through Tick(), never by themselves.
    bool manualTimers = false;
    // Where the settings file may live. Unset: the program's folder above (or
    // the executable's) and the user's configuration folder.
    std::optional<settings::SettingsFolders> settingsFolders;
    // A song given to the program (an absolute path): the start-up opens it in
    // place of the last song, once tempo and pitch are restored. Empty: none.
    std::string fileToOpen;
    // What that song starts with, where given on the command line: in place
    // of the stored settings.
    StartOptions start;
};

class frmTempo : public PlayerState {
public:
    explicit frmTempo(const WindowServices& services);
    ~frmTempo();
    frmTempo(const frmTempo&) = delete;
    frmTempo& operator=(const frmTempo&) = delete;

    // Shows the window, centred; its first activation runs the start-up.
    void Show();
    // Closes the window; its Unload handler runs first.
    void Unload();
    // Brings the window to the front and makes it the active window.
    void BringToFront();

    // Opens `path` (an absolute path) as if it had been chosen in the open
    // dialog: playback stops, the file loads and counts in or plays. A file
    // that cannot be played is found out first: the song being practised
    // stays as it was, and a box names the file and why (with no song loaded,
    // the open dialog's box, as a failed load gives). Before the start-up has made
    // the sound output ready, the path waits for it and takes the last song's
    // place; after a failed start-up or the shut-down it is ignored. For paths
    // from outside the window: the command line, another copy of the program,
    // a drop, the media-player interface.
    void OpenFile(const std::string& path);

private:
    WindowServices services_;

public:
    // ---- The window and its controls, in the order of the window description.
    ui::Form form;
    ui::CommonDialog CMD;
    ui::CommandButton cmdOpenFP;
    ui::Frame frameTempo;
    ui::CommandButton Play;
    ui::Timer Timer2;
    ui::Timer Timer1;
    ui::ProgressBar ProgressBar1;
    ui::CheckBox Check1;
    ui::ControlArray<ui::CommandButton> Command2;  // members 0 ("A") and 1 ("B")
    ui::CommandButton Command1;
    ui::Slider sldPosition;
    ui::ControlArray<ui::Slider> sldTempo;  // members 0 (tempo) and 2 (pitch)
    ui::Label lblPitch;
    ui::Label lblTempo;

    // ---- Public procedures.
    void SetDSP_EQ(float fGain, float fBandwidth, float fQ, float fCenter_Bass, float fCenter_Mid,
                   float fCenter_Treble);
    void UpdateFX(std::int16_t b);
    void UpdatePositionLabel();
    std::string GetFileName(const std::string& fp);

    // ---- Event handlers. The controls raise them; tests may raise them too.
    void Form_Initialize();
    void Form_Activate();
    void Form_Unload(std::int16_t& Cancel);
    void Form_KeyDown(std::int16_t& KeyCode, std::int16_t Shift);
    void Command1_Click();
    void cmdOpenFP_Click();
    void Play_Click();
    void Check1_Click();
    void Timer1_Timer();
    void Timer2_Timer();
    void Command2_Click(std::int16_t Index);
    void sldPosition_MouseDown(std::int16_t Button, std::int16_t Shift, float x, float y);
    void sldPosition_MouseUp(std::int16_t Button, std::int16_t Shift, float x, float y);
    void sldPosition_Scroll();
    void sldPosition_Change();
    void sldTempo_Scroll(std::int16_t Index);
    // The tempo or pitch slider's value in its label (and the tempo slider's
    // text), nothing else.
    void ShowSliderValue(std::int16_t Index);
    void lblTempo_Click();
    void lblPitch_Click();
    // The context menu's "聞こえる音を保存…" (save what you hear): the save
    // dialog, then the song saved at the current tempo, pitch and equaliser
    // (the A-B section when A or B is marked) on a worker thread, with a
    // progress box. Nothing while no song is loaded or a save is running.
    void mnuSaveHeard_Click();
    // The context menu's "練習パネル" (practice panel), and the P key: opens
    // the practice panel below the window, or closes it.
    void mnuPractice_Click();
    bool PracticeOpen() const;

private:
    friend struct testing::FormAccess;

    void ShowError(const std::string& text);
    void ShowError(const std::string& text, int code);
    void StartPlayback();
    void StopPlayback();
    void LoadFile();
    // A song that failed while it played (the engine's workers could not go
    // on with it) ends as one that cannot be opened: no track, and the
    // message. True when that happened.
    bool DropFailedTrack();
    // The tempo label's tip also names how the song is being stretched, and
    // says so while the sound output waits for its sound server.
    void UpdateSoundTip();
    // A sound server that stays away kOutputWaitTell or longer: one message
    // box, once for each time it is gone (a restart that heals within a few
    // seconds shows none).
    void WatchOutput();
    // The open dialog's Click after the dialog has confirmed a file: the
    // program's folder becomes current, then LoadFile.
    void LoadChosenFile();
    // Why the song at `path` cannot be played, in one line; nothing when it can.
    std::optional<std::string> CannotPlay(const std::string& path) const;
    // The box for a song from outside the window that cannot be played.
    void TellCannotPlay(const std::string& path, const std::string& why);

    // The last step of the start-up: tempo, pitch and (with `reopenLastSong`)
    // the last file from the settings file. The first steps of the shut-down:
    // the same, stored.
    void RestoreSettings(bool reopenLastSong = true);
    void StoreSettings();
    // The folders the settings file is looked for in.
    settings::SettingsFolders FoldersForSettings() const;

    // Makes the program's folder the current folder.
    void ChangeToProgramFolder();
    int MsgBox(const std::string& text, int style, const std::string& title);

    // Saving what is heard (audio/frmTempo_export.cpp): the context menu of
    // the window's free area and of the open button, and the save running.
    void ShowContextMenu(int globalX, int globalY);
    void SaveHeard(const std::string& path, engine::ExportFormat format);
    bool SavingHeard() const;
    struct HeardSaver;
    struct HeardSaverDeleter {
        void operator()(HeardSaver* saver) const;
    };
    QAction* saveHeardAction_ = nullptr;
    std::unique_ptr<HeardSaver, HeardSaverDeleter> saver_;

    // The practice wing (practice::PracticeController), wired in
    // app/frmTempo_practice.cpp: the window implements its port there and
    // calls its hooks from the slices (a song loaded or left, a stop, a key,
    // the poll, the start-up and shut-down). Never opened, and with A and B on
    // whole seconds, no fine tuning and the trainer off, the window behaves,
    // looks and stores its settings as without it.
    class PracticePort;
    // The fine tuning in cents on top of the pitch slider.
    double Cents() const;
    // The part of the song heard (the practice wing's).
    const engine::PartSetting& Part() const;
    // The pitch label's tip follows the fine tuning.
    void UpdatePitchTip();
    // The given song's start settings: the sliders now, the rest to the wing.
    void ApplyStartSettings();
    // A slider set from outside the user's hand, heard as a move of it.
    void SetSliderTo(std::int16_t index, std::int32_t value);
    // The loop that only frames can hold goes to the engine, which keeps it to
    // the frame; otherwise the engine has none and the window's poll loops.
    void LoopToEngine();
    // The source frame heard; -1 when there is none.
    std::int64_t HeardFrame() const;
    // The count-in begun in the song's own tempo (the wing's choice): the
    // stream plays it and brings the song in on its beat, and Timer1's bar
    // follows it. Its length in seconds; 0 for the four seconds.
    double songCountSeconds_ = 0.0;
    // Starts the count-in in the song's tempo when the wing has one: the
    // stream plays, counting first. False when the four seconds count.
    bool StartSongCount();
    // Plays the stream (after `count`, when given) and applies the sliders'
    // tempo and pitch to it; false when the count was refused.
    bool PlayStream(const engine::CountIn* count);
    std::unique_ptr<PracticePort> practicePort_;
    std::unique_ptr<practice::PracticeController> practice_;
    QAction* practiceAction_ = nullptr;
    QSize closedSize_;  // the window's size without the practice panel
    QSize openSize_;    // and with it, as it was last left (empty: never open)
    // The window moved up (or, on a screen too low for it, made shorter) so
    // that the whole of it, its frame included, is on the screen's free area.
    void KeepOnScreen();

    // Set once the start-up sequence has begun, so that an activation arriving
    // while one of its boxes is open does not start it again.
    bool startupBegun_ = false;
    // WatchOutput: since when the sound output has waited, and whether the
    // box for this wait was shown.
    std::optional<std::chrono::steady_clock::time_point> outputWaitingSince_;
    bool outputWaitTold_ = false;
    // A song handed over before the start-up made the output ready.
    std::string pendingFile_;
};

}  // namespace velnoria
