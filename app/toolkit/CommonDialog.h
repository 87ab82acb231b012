// The file-open dialog control: settings made before each showing, then
// ShowOpen. The confirmed path stays in FileName until the next confirm.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/toolkit/Presenter.h"

namespace velnoria::ui {

// Failure number of ShowOpen when the user cancels with CancelError set.
inline constexpr int kCdlCancel = 32755;

class CommonDialog {
public:
    CommonDialog(Form& owner, Presenter& presenter);

    bool CancelError() const { return cancelError_; }
    void SetCancelError(bool cancelError) { cancelError_ = cancelError; }

    std::int32_t Flags() const { return flags_; }
    void SetFlags(std::int32_t flags) { flags_ = flags; }

    // "label|patterns|label|patterns...": a label and its patterns for each
    // choice, all joined by "|"; the patterns of one choice joined by ";".
    std::string Filter() const { return filter_; }
    void SetFilter(const std::string& filter) { filter_ = filter; }

    std::string FileName() const { return fileName_; }
    void SetFileName(const std::string& fileName) { fileName_ = fileName; }

    // Shows the modal Open dialog. Returns 0 when a file was confirmed (it is
    // then in FileName). On cancel FileName keeps its value, and the result is
    // kCdlCancel when CancelError is set, else 0.
    int ShowOpen();

    // The choices of a filter text. A label without patterns gets "*.*"; empty
    // parts are kept as they are.
    static std::vector<std::pair<std::string, std::string>> ParseFilter(const std::string& filter);

private:
    Form& owner_;
    Presenter& presenter_;
    bool cancelError_ = false;
    std::int32_t flags_ = 0;
    std::string filter_;
    std::string fileName_;
};

// Shows a modal message box with one OK button; returns the button pressed.
int MsgBox(Presenter& presenter, Form& owner, const std::string& text, int style, const std::string& title);

}  // namespace velnoria::ui
