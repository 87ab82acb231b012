// The presenter of the program: Qt message boxes and the Qt open and save dialogs.
#pragma once

#include <QStringList>

#include "app/toolkit/Presenter.h"

namespace velnoria::ui {

class QtPresenter : public Presenter {
public:
    int MessageBox(Form* owner, const std::string& text, int style, const std::string& title) override;
    std::optional<std::string> ShowOpen(Form* owner, const OpenDialogRequest& request) override;
    std::optional<SaveDialogAnswer> ShowSave(Form* owner, const SaveDialogRequest& request) override;

    // The Qt name filters of a request: "label (*.a *.b)" for each choice.
    // "*.*" becomes "*", which on this system also matches names without a dot.
    static QStringList NameFilters(const OpenDialogRequest& request);
    // The folder the open dialog starts in: the folder of the file it starts
    // with (the song before), or, with none or its folder gone, the user's
    // music folder (their home when there is none), never the folder the
    // program happens to run in.
    static QString StartFolder(const OpenDialogRequest& request);
};

}  // namespace velnoria::ui
