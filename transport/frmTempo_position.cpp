// The position slider and the A-B loop: the poll that moves the thumb with the
// stream and returns to A once playback has passed B, seeking by dragging the
// thumb, and marking A and B with the two buttons Command2(0) and Command2(1).
//
// Positions are whole seconds of the source, before tempo scaling (a loop
// the practice panel set between whole seconds is marked to the frame heard).
// Whether A or B is marked is the colour of its button and nothing else: red marked,
// the button-face colour unmarked.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "app/WindowShared.h"
#include "app/frmTempo.h"
#include "audio/modBass.h"
#include "engine/velnoria.h"
#include "practice/PracticeController.h"

namespace velnoria {

namespace {

constexpr std::int16_t kA = 0;
constexpr std::int16_t kB = 1;

// The low half of a 64-bit byte position, as the window keeps positions.
std::int32_t LowHalf(QWORD bytes) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes)); }

// The slider value for the stream's position; nothing when the position cannot
// be read or does not fit the slider, which then keeps its value.
std::optional<std::int32_t> PolledValue(DWORD chan, const ui::Slider& slider) {
    const QWORD bytes = BASS_ChannelGetPosition(chan);
    if (bytes == static_cast<QWORD>(-1)) return std::nullopt;
    const std::optional<std::int32_t> value = RoundHalfEven(modBass::Bytes2Seconds32(chan, LowHalf(bytes)));
    if (!value || *value < slider.Min() || *value > slider.Max()) return std::nullopt;
    return value;
}

}  // namespace

void frmTempo::Timer2_Timer() {
    UpdateSoundTip();
    practice_->poll();
    if (fileLoaded == kFalse) return;
    if (DropFailedTrack()) return;
    // The engine's own loop went back to A: passes of the loop.
    if (const engine::Result<std::uint64_t> returns = engine::LoopReturns(chan)) loop.engineReturns(*returns);
    // The thumb is not moved under the user's hand, and B is not checked.
    if (seeking != kFalse) return;
    // A count-in is running.
    if (Timer1.Enabled()) return;
    if (BASS_ChannelIsActive(chan) == BASS_ACTIVE_STOPPED) return;
    if (BASS_ChannelIsActive(chan) == BASS_ACTIVE_PLAYING) {
        if (const std::optional<std::int32_t> value = PolledValue(chan, sldPosition)) sldPosition.SetValue(*value);
    }

    // Past B: back to A, with a count-in when the box is ticked. B at the end
    // of the track never fires, as the slider cannot pass its maximum. A B
    // between whole seconds (any B, once the loop is kept to the frame) is
    // heard to the frame: without a count-in the
    // engine goes back to A by itself; with one it falls silent at B and the
    // window returns.
    const bool countIn = Check1.Value() == ui::CheckBox::kTicked;
    if (sldPosition.Value() > ABPos[kB] || (countIn && loop.pastB(HeardFrame()))) {
        StopPlayback();
        // A pass is over (the speed trainer may raise the tempo for the next).
        loop.passDone();
        StartPlayback();
    }
}

void frmTempo::sldPosition_MouseDown(std::int16_t /*Button*/, std::int16_t /*Shift*/, float /*x*/, float /*y*/) {
    seeking = kTrue;
}

void frmTempo::sldPosition_Scroll() {
    // Only the read-out follows the thumb; the stream is sought on release.
    if (fileLoaded != kFalse && BASS_ChannelIsActive(chan) != BASS_ACTIVE_STOPPED) UpdatePositionLabel();
}

void frmTempo::sldPosition_Change() {}

void frmTempo::sldPosition_MouseUp(std::int16_t /*Button*/, std::int16_t /*Shift*/, float /*x*/, float /*y*/) {
    seeking = kFalse;
    if (fileLoaded == kFalse) {
        sldPosition.SetValue(0);
        return;
    }
    // Stopped or counting in: the thumb stays where it was dropped, and the
    // stream plays on from its own position when it starts.
    if (BASS_ChannelIsActive(chan) == BASS_ACTIVE_STOPPED) return;

    // A first, B last: with B below A the drop ends at B.
    if (sldPosition.Value() < ABPos[kA]) sldPosition.SetValue(ABPos[kA]);
    if (sldPosition.Value() > ABPos[kB]) sldPosition.SetValue(ABPos[kB]);
    UpdatePositionLabel();

    const QWORD bytes = BASS_ChannelSeconds2Bytes(chan, static_cast<float>(sldPosition.Value()));
    modBass::SetPosition32(chan, LowHalf(bytes));
}

void frmTempo::Command2_Click(std::int16_t Index) {
    if (fileLoaded == kFalse) return;
    if (Index != kA && Index != kB) return;
    ui::CommandButton& button = Command2(Index);
    if (button.BackColor() == ui::kButtonFace) {
        button.SetBackColor(ui::kRed);
        // On a loop finer than whole seconds, or once every loop is kept to
        // the frame, the point is set where the song is heard, to the frame;
        // the other point stays.
        const FramePos heard = HeardFrame();
        if ((loop.finerThanSeconds() || loop.keptToTheFrame()) && heard >= 0) {
            loop.move(Index == kA ? LoopPoint::A : LoopPoint::B, heard);
        } else {
            ABPos[Index] = sldPosition.Value();
        }
    } else {
        // Any other colour counts as marked. The stream is not moved either way.
        button.SetBackColor(ui::kButtonFace);
        ABPos[Index] = Index == kA ? 0 : sldPosition.Max();
    }
    LoopToEngine();
    practice_->pointsFromWindow();
}

}  // namespace velnoria
