/*
 * Builds a fresh request from the stored settings at each showing, lets the presenter answer it,
 * and turns the answer into a stored file name and a result number.
 */
#include "app/toolkit/CommonDialog.h"

namespace velnoria::ui {

CommonDialog::CommonDialog(Form& owner, Presenter& presenter) : owner_(owner), presenter_(presenter) {}

int CommonDialog::ShowOpen() {
    OpenDialogRequest request;
    request.filters = ParseFilter(filter_);
    request.flags = flags_;
    request.fileName = fileName_;
    std::optional<std::string> chosen = presenter_.ShowOpen(&owner_, request);
    // With CancelError off a cancel also returns 0, so the result alone does not tell it from a
    // confirmed file.
    if (!chosen) return cancelError_ ? kCdlCancel : 0;
    fileName_ = *chosen;
    return 0;
}

// Cuts the text at each "|" and pairs the parts in order: "Audio|*.wav;*.mp3|All" gives Audio with
// "*.wav;*.mp3" and All with "*.*". An empty text gives no choices.
std::vector<std::pair<std::string, std::string>> CommonDialog::ParseFilter(const std::string& filter) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (!filter.empty()) {
        const std::string::size_type bar = filter.find('|', start);
        if (bar == std::string::npos) {
            // After a closing "|" the start equals the text's length, which substr accepts, giving
            // an empty last part.
            parts.push_back(filter.substr(start));
            break;
        }
        parts.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    // A closing "|" adds no choice.
    if (parts.size() % 2 == 1 && parts.size() > 1 && parts.back().empty()) parts.pop_back();
    std::vector<std::pair<std::string, std::string>> choices;
    for (std::size_t i = 0; i < parts.size(); i += 2) {
        choices.emplace_back(parts[i], i + 1 < parts.size() ? parts[i + 1] : "*.*");
    }
    return choices;
}

int MsgBox(Presenter& presenter, Form& owner, const std::string& text, int style, const std::string& title) {
    return presenter.MessageBox(&owner, text, style, title);
}

}  // namespace velnoria::ui
