// Test-only helpers for the window. The program never includes this header:
// tests use it to answer the window's boxes and dialogs, to open the sound
// output on the engine's null output, and to reach the window's private
// procedures.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/frmTempo.h"
#include "app/toolkit/Presenter.h"
#include "practice/PracticeController.h"

namespace velnoria::testing {

// A presenter that records every box and dialog and answers them at once.
class RecordingPresenter : public ui::Presenter {
public:
    struct Box {
        std::string text;
        int style;
        std::string title;
    };

    int MessageBox(ui::Form* owner, const std::string& text, int style, const std::string& title) override;
    std::optional<std::string> ShowOpen(ui::Form* owner, const ui::OpenDialogRequest& request) override;
    std::optional<ui::SaveDialogAnswer> ShowSave(ui::Form* owner, const ui::SaveDialogRequest& request) override;

    std::vector<Box> boxes;                      // every message box, in order
    std::vector<ui::OpenDialogRequest> dialogs;  // every open dialog, in order
    // Answers of the coming open dialogs, first first; nothing means Cancel.
    // With no answer left the dialog is cancelled.
    std::deque<std::optional<std::string>> dialogAnswers;
    std::vector<ui::SaveDialogRequest> saveDialogs;  // every save dialog, in order
    // Answers of the coming save dialogs, first first; nothing (or none left)
    // means Cancel.
    std::deque<std::optional<ui::SaveDialogAnswer>> saveAnswers;
    // Runs while a box is open, before it is answered: for events that arrive
    // during a modal box (timer ticks, activations).
    std::function<void(const Box&)> whileBoxOpen;
    // Runs while the open dialog is open, before it is answered.
    std::function<void(const ui::OpenDialogRequest&)> whileDialogOpen;
};

// Opens the engine's null output (manual mode) in place of a sound device.
BOOL OpenNullOutput(int device, DWORD freq, DWORD flags, void* win, void* clsid);

// Services for a window under test: the given presenter, the null output, the
// given program folder (empty: the executable's folder) and manual timers.
WindowServices TestServices(RecordingPresenter& presenter, const std::string& programFolder = {});

// The window's private procedures, for tests.
struct FormAccess {
    static void ShowError(frmTempo& f, const std::string& text) { f.ShowError(text); }
    static void StartPlayback(frmTempo& f) { f.StartPlayback(); }
    static void StopPlayback(frmTempo& f) { f.StopPlayback(); }
    static void LoadFile(frmTempo& f) { f.LoadFile(); }
    // The context menu's "save what you hear" entry, as the menu shows it.
    static QAction* SaveHeardAction(frmTempo& f) { return f.saveHeardAction_; }
    static bool SavingHeard(const frmTempo& f) { return f.SavingHeard(); }
    // The practice panel: its menu entry, the session, the panel (null while closed).
    static QAction* PracticeAction(frmTempo& f) { return f.practiceAction_; }
    static practice::PracticeController& Controller(frmTempo& f) { return *f.practice_; }
    static practice::PracticeSession& Practice(frmTempo& f) { return f.practice_->session(); }
    static practice::PracticePanel* PracticePanel(frmTempo& f) { return f.practice_->panel(); }
    static const practice::Overview* Overview(frmTempo& f) { return f.practice_->overview(); }
    static practice::LibraryKeeper* Library(frmTempo& f) { return f.practice_->library(); }
};

}  // namespace velnoria::testing
