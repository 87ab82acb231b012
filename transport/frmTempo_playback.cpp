// Play and stop.
#include "app/frmTempo.h"

namespace velnoria {

void frmTempo::StartPlayback() {}                            // count-in or play at once
void frmTempo::StopPlayback() {}                             // stop and return to A
void frmTempo::Play_Click() {}                               // start or stop
void frmTempo::Form_KeyDown(std::int16_t&, std::int16_t) {}  // the space key as a click on Play

}  // namespace velnoria
