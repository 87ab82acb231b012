// The three-band equaliser on the tempo stream.
#include "app/frmTempo.h"

namespace velnoria {

void frmTempo::SetDSP_EQ(float, float, float, float, float, float) {}  // the three equaliser bands
void frmTempo::UpdateFX(std::int16_t) {}                               // one band applied again

}  // namespace velnoria
