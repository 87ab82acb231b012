// Track loading: the open dialog and LoadFile.
#include "app/frmTempo.h"

namespace velnoria {

void frmTempo::cmdOpenFP_Click() {}  // stop, the open dialog, then LoadFile
void frmTempo::LoadFile() {}         // the chosen file into a looping tempo stream with the equaliser
std::string frmTempo::GetFileName(const std::string& fp) { return fp; }  // the name after the last separator

}  // namespace velnoria
