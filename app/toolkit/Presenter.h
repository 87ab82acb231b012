// The modal boxes and dialogs of the window go through a presenter, so that
// the program shows them with Qt and tests answer them without a person.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velnoria::ui {

class Form;

// Message box styles: one OK button, with an icon.
inline constexpr int kCritical = 16;  // error (stop) icon
inline constexpr int kQuestion = 32;
inline constexpr int kExclamation = 48;  // warning icon
inline constexpr int kInformation = 64;
// Button value of the OK button.
inline constexpr int kOK = 1;

// What the open dialog is asked to show.
struct OpenDialogRequest {
    // File-type choices, in order: label and patterns ("*.mp3;*.ogg").
    std::vector<std::pair<std::string, std::string>> filters;
    int flags = 0;
    std::string fileName;  // the file name the dialog starts with
};

// What the save dialog is asked to show.
struct SaveDialogRequest {
    std::string title;
    // File-type choices, in order: label and pattern ("*.wav").
    std::vector<std::pair<std::string, std::string>> filters;
    std::string fileName;  // the path the dialog starts with
};

// The save dialog's answer: the path confirmed and the file-type choice it
// was confirmed with (an index into the request's filters).
struct SaveDialogAnswer {
    std::string path;
    int filter = 0;
};

// Open dialog flags that change what the user may confirm.
inline constexpr int kOpenFileMustExist = 0x1000;

class Presenter {
public:
    virtual ~Presenter() = default;

    // Shows a modal message box over `owner` (null: over no window) and returns
    // the button pressed.
    virtual int MessageBox(Form* owner, const std::string& text, int style, const std::string& title) = 0;

    // Shows the modal open dialog over `owner`. Returns the path confirmed, or
    // nothing when the user cancelled.
    virtual std::optional<std::string> ShowOpen(Form* owner, const OpenDialogRequest& request) = 0;

    // Shows the modal save dialog over `owner`, which asks before replacing
    // an existing file. Nothing when the user cancelled (and from a presenter
    // that shows none).
    virtual std::optional<SaveDialogAnswer> ShowSave(Form* /*owner*/, const SaveDialogRequest& /*request*/) {
        return std::nullopt;
    }
};

}  // namespace velnoria::ui
