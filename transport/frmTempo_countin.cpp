// The count-in.
#include "app/frmTempo.h"

namespace velnoria {

void frmTempo::Check1_Click() {}  // shows or hides the count-in bar
void frmTempo::Timer1_Timer() {}  // one count-in tick

}  // namespace velnoria
