/*
 * Stands in for the user and the sound device in tests. The presenter logs a request first and
 * answers it last, from a queue or with a fixed OK, and TestServices bundles it with the null
 * output and manual timers.
 */
#include "app/testing.h"

#include "engine/testing.h"

namespace velnoria::testing {

int RecordingPresenter::MessageBox(ui::Form*, const std::string& text, int style, const std::string& title) {
    // A separate copy, since the hook may open another box, and growing the list can move its
    // elements.
    const Box box{text, style, title};
    boxes.push_back(box);
    if (whileBoxOpen) whileBoxOpen(box);
    return ui::kOK;
}

std::optional<std::string> RecordingPresenter::ShowOpen(ui::Form*, const ui::OpenDialogRequest& request) {
    dialogs.push_back(request);
    if (whileDialogOpen) whileDialogOpen(request);
    // Checked after the hook has run, so the hook can still queue the answer for this very dialog.
    if (dialogAnswers.empty()) return std::nullopt;
    std::optional<std::string> answer = dialogAnswers.front();
    dialogAnswers.pop_front();
    return answer;
}

std::optional<ui::SaveDialogAnswer> RecordingPresenter::ShowSave(ui::Form*, const ui::SaveDialogRequest& request) {
    saveDialogs.push_back(request);
    if (saveAnswers.empty()) return std::nullopt;
    std::optional<ui::SaveDialogAnswer> answer = saveAnswers.front();
    saveAnswers.pop_front();
    return answer;
}

BOOL OpenNullOutput(int, DWORD freq, DWORD, void*, void*) {
    return engine::testing::InitNullOutput(freq, engine::testing::NullMode::Manual);
}

WindowServices TestServices(RecordingPresenter& presenter, const std::string& programFolder) {
    WindowServices s;
    // Only the address is kept, so the presenter must outlive whatever uses these services.
    s.presenter = &presenter;
    s.openOutput = &OpenNullOutput;
    s.programFolder = programFolder;
    s.manualTimers = true;
    return s;
}

}  // namespace velnoria::testing
