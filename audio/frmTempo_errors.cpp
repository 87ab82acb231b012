// Error reporting: a warning box with the caller's text and the message for
// the sound library's latest error code.
#include "app/frmTempo.h"
#include "audio/ErrorMessages.h"

namespace velnoria {

void frmTempo::ShowError(const std::string& text) {
    // Called right after the failed library call, so the code is that call's.
    ShowError(text, BASS_ErrorGetCode());
}

void frmTempo::ShowError(const std::string& text, int code) {
    MsgBox(text + "\r\n\r\nエラー: " + BassErrorMessage(code), ui::kExclamation, "Error");
}

}  // namespace velnoria
