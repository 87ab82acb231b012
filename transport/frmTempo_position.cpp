// The position poll, seeking with the slider, and the A-B loop.
#include "app/frmTempo.h"

namespace velnoria {

void frmTempo::Timer2_Timer() {}                                                   // the position poll and the B check
void frmTempo::Command2_Click(std::int16_t) {}                                     // marks or clears A or B
void frmTempo::sldPosition_MouseDown(std::int16_t, std::int16_t, float, float) {}  // seeking begins
void frmTempo::sldPosition_MouseUp(std::int16_t, std::int16_t, float, float) {}    // seek within A-B
void frmTempo::sldPosition_Scroll() {}                                             // the read-out while dragging
void frmTempo::sldPosition_Change() {}                                             // nothing, by design

}  // namespace velnoria
