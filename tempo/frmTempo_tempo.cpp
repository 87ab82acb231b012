// Tempo and pitch.
#include "app/frmTempo.h"

namespace velnoria {

void frmTempo::sldTempo_Scroll(std::int16_t) {}  // label, tip text and stream for tempo or pitch
void frmTempo::lblTempo_Click() {}               // tempo back to normal
void frmTempo::lblPitch_Click() {}               // pitch back to normal

}  // namespace velnoria
