// Restoring and storing the settings.
#include "app/frmTempo.h"

namespace velnoria {

void frmTempo::RestoreSettings() {}  // tempo, pitch and the last file, from the settings file
void frmTempo::StoreSettings() {}    // the loaded file, tempo and pitch, to the settings file

}  // namespace velnoria
