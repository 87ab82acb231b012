// The time read-out on the position slider.
#include "app/frmTempo.h"

namespace velnoria {

void frmTempo::UpdatePositionLabel() {}  // position and length at the current tempo

}  // namespace velnoria
