// Members of frmTempo that the subsystems still to come fill in. Each moves to
// a frmTempo_*.cpp file of its own subsystem's folder when it is written.
#include "app/frmTempo.h"

namespace velnoria {

// audio/: track loading and the equaliser.
void frmTempo::cmdOpenFP_Click() {}  // stop, the open dialog, then LoadFile
void frmTempo::LoadFile() {}         // the chosen file into a looping tempo stream with the equaliser
std::string frmTempo::GetFileName(const std::string& fp) { return fp; }  // the name after the last separator
void frmTempo::SetDSP_EQ(float, float, float, float, float, float) {}    // the three equaliser bands
void frmTempo::UpdateFX(std::int16_t) {}                                 // one band applied again

// transport/: play and stop, count-in, position and A-B loop, time read-out.
void frmTempo::StartPlayback() {}                        // count-in or play at once
void frmTempo::StopPlayback() {}                         // stop and return to A
void frmTempo::Play_Click() {}                           // start or stop
void frmTempo::Form_KeyDown(std::int16_t&, std::int16_t) {}  // the space key as a click on Play
void frmTempo::Check1_Click() {}                         // shows or hides the count-in bar
void frmTempo::Timer1_Timer() {}                         // one count-in tick
void frmTempo::Timer2_Timer() {}                         // the position poll and the B check
void frmTempo::Command2_Click(std::int16_t) {}           // marks or clears A or B
void frmTempo::sldPosition_MouseDown(std::int16_t, std::int16_t, float, float) {}  // seeking begins
void frmTempo::sldPosition_MouseUp(std::int16_t, std::int16_t, float, float) {}    // seek within A-B
void frmTempo::sldPosition_Scroll() {}                   // the read-out while dragging
void frmTempo::sldPosition_Change() {}                   // nothing, by design
void frmTempo::UpdatePositionLabel() {}                  // position and length at the current tempo

// tempo/: tempo and pitch.
void frmTempo::sldTempo_Scroll(std::int16_t) {}  // label, tip text and stream for tempo or pitch
void frmTempo::lblTempo_Click() {}               // tempo back to normal
void frmTempo::lblPitch_Click() {}               // pitch back to normal

}  // namespace velnoria
