// The count-in: ProgressBar1 fills one step a second while Timer1 ticks every
// 100 ms, and one second after the bar is full the stream starts. With the
// bar's maximum of 3 that is 40 ticks, 4.0 s. A count-in in the song's own
// tempo is played by the stream; the bar follows it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "app/WindowShared.h"
#include "app/frmTempo.h"
#include "engine/velnoria.h"
#include "practice/PracticeController.h"

namespace velnoria {

namespace {

constexpr std::int16_t kTicksPerStep = 10;
// The song's beats may come from the library a moment after a load has begun
// the four seconds: until this tick the count goes over to the song's tempo.
constexpr std::int16_t kLastSwitchTick = 5;

}  // namespace

void frmTempo::Timer1_Timer() {
    // A count-in the stream plays in the song's tempo: the bar fills across
    // it, and it is over once the song is heard (at once when the box is
    // unticked).
    if (songCountSeconds_ > 0.0) {
        const double left = Check1.Value() == ui::CheckBox::kTicked ? engine::CountInLeft(chan).value_or(0.0) : 0.0;
        const float last = ProgressBar1.Max();
        if (left > 0.0 && std::isfinite(last) && last >= 0.0f) {
            const double done = 1.0 - left / songCountSeconds_;
            ProgressBar1.SetValue(std::clamp(std::floor(static_cast<float>(done) * (last + 1.0f)), 0.0f, last));
            return;
        }
        if (left > 0.0 || Check1.Value() != ui::CheckBox::kTicked) engine::EndCountIn(chan);
        songCountSeconds_ = 0.0;
        Timer1.SetEnabled(false);
        StartPlayback();
        return;
    }

    if (Check1.Value() == ui::CheckBox::kTicked && countTicks < kLastSwitchTick && practice_->countIn()) {
        // The four seconds' ticks, if the stream plays them, give way.
        if (BASS_ChannelIsActive(chan) != 0) BASS_ChannelStop(chan);
        if (StartSongCount()) return;
    }

    std::optional<std::int32_t> step;
    if (Check1.Value() == ui::CheckBox::kTicked) {
        ++countTicks;
        // The labels show the speed and capo it will play at from the first
        // tick on (the stream, not yet active, takes them when it starts).
        // Not at the count-in's start: the repaint there would hold up the
        // ticks behind it.
        if (countTicks == 1) {
            ShowSliderValue(kTempoSlider);
            ShowSliderValue(kPitchSlider);
        }
        step = countTicks / kTicksPerStep;
    } else {
        // The box was unticked during the count-in: a step beyond the bar ends
        // it. A bar whose end is no number or lies beyond every step ends it too.
        step = RoundHalfEven(ProgressBar1.Max() + 1.0f);
    }

    if (step && ProgressBar1.Max() >= static_cast<float>(*step)) {
        ProgressBar1.SetValue(static_cast<float>(*step));
        return;
    }
    // Over: isPlaying is still set, so StartPlayback plays at once. The bar
    // keeps its last value. Ticks the stream still plays end with it.
    Timer1.SetEnabled(false);
    if (BASS_ChannelIsActive(chan) != 0) engine::EndCountIn(chan);
    StartPlayback();
}

void frmTempo::Check1_Click() {
    // A running count-in notices the box at its next tick.
    ProgressBar1.SetVisible(Check1.Value() != 0);
    // A loop held by the engine goes straight on without the count-in, and
    // waits at B for the window's return with it.
    LoopToEngine();
}

}  // namespace velnoria
