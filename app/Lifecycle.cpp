// Start-up and shut-down of the window: the Initialize, Activate and Unload
// handlers, and the Click of Command1 ("終", end).
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <QCoreApplication>

#include "app/WindowShared.h"
#include "app/frmTempo.h"
#include "audio/modBass.h"
#include "practice/PracticeController.h"

namespace velnoria {

namespace {

constexpr WORD kRequiredMajorMinor = 515;  // 0x0203: 2.3
constexpr WORD kRequiredRevision = 3;      // 2.3.0.3 or a later 2.3 release
constexpr DWORD kConfigOption = 0x10500;

}  // namespace

void frmTempo::Form_Initialize() {
    bassReady = kFalse;
    fileLoaded = kFalse;
    seeking = kFalse;
}

void frmTempo::Form_Activate() {
    // Later activations (after the open dialog or a box has closed) do nothing,
    // and neither does one that arrives while a box of this sequence is open.
    if (bassReady != kFalse || startupBegun_) return;
    startupBegun_ = true;

    ChangeToProgramFolder();

    const DWORD version = BASS_GetVersion();
    if (modBass::HiWord(version) != kRequiredMajorMinor || modBass::LoWord(version) < kRequiredRevision) {
        MsgBox("An incorrect version of BASS.DLL was loaded (2.3.0.3 is required)", ui::kCritical, "velnoria");
        Unload();
        return;
    }

    if (services_.openOutput(-1, kOutputRate, 0, form.hWnd(), nullptr) == 0) {
        ShowError("Can't initialize device");
        Unload();
        return;
    }
    BASS_SetConfig(kConfigOption, 1);
    bassReady = kTrue;

    // A song given to the program takes the last song's place; tempo and
    // pitch come back either way, before it loads.
    // One that cannot be played leaves the last song where it was, and says so.
    const std::string given = std::exchange(pendingFile_, std::string());
    const std::optional<std::string> unplayable = given.empty() ? std::nullopt : CannotPlay(given);
    RestoreSettings(given.empty() || unplayable.has_value());
    if (unplayable) {
        TellCannotPlay(given, *unplayable);
    } else if (!given.empty()) {
        ApplyStartSettings();
        OpenFile(given);
        practice_->startDone();
    }
}

void frmTempo::Form_Unload(std::int16_t& /*Cancel*/) {
    // From here on no count-in tick and no position poll runs.
    Timer1.SetEnabled(false);
    Timer2.SetEnabled(false);
    // The start-up stopped before the output was ready: nothing to store or release.
    if (bassReady == kFalse) return;

    StoreSettings();
    bassReady = kFalse;
    fileLoaded = kFalse;
    if (BASS_ChannelIsActive(chan) != 0) BASS_ChannelStop(chan);
    BASS_Free();
}

void frmTempo::Command1_Click() { Unload(); }

void frmTempo::ChangeToProgramFolder() {
    // There are no drive letters here; the folder alone becomes current.
    std::filesystem::path folder = services_.programFolder;
    if (folder.empty()) folder = QCoreApplication::applicationDirPath().toStdString();
    std::error_code ignored;
    std::filesystem::current_path(folder, ignored);
}

}  // namespace velnoria
