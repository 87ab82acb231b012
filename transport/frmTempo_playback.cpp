// Play and stop. The play state follows from isPlaying and Timer1:
//   stopped      isPlaying false, Timer1 disabled  "停止中"
//   counting in  isPlaying true,  Timer1 enabled   "カウント中"
//   playing      isPlaying true,  Timer1 disabled  "再生中"
#include <algorithm>
#include <cstdint>
#include <optional>

#include "app/WindowShared.h"
#include "app/frmTempo.h"
#include "audio/modBass.h"
#include "engine/velnoria.h"
#include "practice/PracticeController.h"

namespace velnoria {

namespace {

constexpr const char* kStoppedCaption = "停止中";
constexpr const char* kCountingCaption = "カウント中";
constexpr const char* kPlayingCaption = "再生中";

constexpr std::int16_t kSpaceKey = 32;
// The count-in lasts four seconds (frmTempo_countin.cpp); the output is kept
// awake a second beyond it.
constexpr double kCountInSeconds = 4.0;

}  // namespace

void frmTempo::StartPlayback() {
    if (fileLoaded == kFalse) return;

    if (isPlaying == kFalse) {
        isPlaying = kTrue;
        if (Check1.Value() == ui::CheckBox::kTicked && !Timer1.Enabled()) {
            Play.SetCaption(kCountingCaption);
            countTicks = 0;
            Timer1.SetEnabled(true);
            if (StartSongCount()) return;
            // The four seconds heard as ticks: the stream plays them and
            // brings the song in as they end; Timer1 fills the bar as ever.
            if (const std::optional<engine::CountIn> ticks = practice_->fourSecondTicks(); ticks && PlayStream(&*ticks))
                return;
            // The count-in's last tick comes back here and plays; a resting
            // output gets ready meanwhile.
            engine::WakeOutput(kCountInSeconds + 1.0);
            return;
        }
    }

    Play.SetCaption(kPlayingCaption);
    PlayStream(nullptr);
}

bool frmTempo::PlayStream(const engine::CountIn* count) {
    engine::AwaitTempoAndPitch(chan);  // set just below
    // On from where the last stop left it, after the count when there is one.
    if (count == nullptr) {
        BASS_ChannelPlay(chan, 0);
    } else if (!engine::PlayAfterCount(chan, *count)) {
        return false;
    }
    // Tempo and pitch reach only an active stream, so after the play.
    sldTempo_Scroll(kTempoSlider);
    sldTempo_Scroll(kPitchSlider);
    return true;
}

bool frmTempo::StartSongCount() {
    // In the song's own tempo the stream counts in itself and brings the
    // song in on the beat; Timer1 follows it.
    songCountSeconds_ = 0.0;
    ReturnCountToEngine();  // before the stream decodes as far as B
    const std::optional<engine::CountIn> count = practice_->countIn();
    if (!count || !PlayStream(&*count)) return false;
    songCountSeconds_ = engine::CountIn::kLeadSeconds + count->seconds;
    return true;
}

void frmTempo::StopPlayback() {
    if (fileLoaded == kFalse || isPlaying == kFalse) return;

    isPlaying = kFalse;
    Play.SetCaption(kStoppedCaption);
    const bool fourSeconds = Timer1.Enabled() && songCountSeconds_ <= 0.0;
    Timer1.SetEnabled(false);  // ends a count-in; the bar keeps its value

    if (BASS_ChannelIsActive(chan) == 0) return;
    // The four seconds' ticks end; the stream stays where it waits, as it
    // does through the silent four seconds.
    if (fourSeconds) {
        BASS_ChannelStop(chan);
        return;
    }
    practice_->stopped();  // where the song was heard, for its memory

    // With the panel's choice, the stream waits where it was heard and the
    // next play goes on from there.
    if (practice_->keepsPlace()) {
        const std::int64_t heard = HeardFrame();
        if (heard >= 0) {
            BASS_ChannelSetPosition(chan, static_cast<QWORD>(heard) * kBytesPerFrame);
            BASS_ChannelStop(chan);
            const std::int32_t seconds = RoundHalfEven(loop.secondsAt(heard)).value_or(0);
            sldPosition.SetValue(std::clamp(seconds, sldPosition.Min(), sldPosition.Max()));
            return;
        }
    }

    // Back to A before the stop, so that the next play resumes there. A loop
    // that only frames can hold returns to A to the frame.
    QWORD bytes = BASS_ChannelSeconds2Bytes(chan, static_cast<float>(ABPos[0]));
    if (loop.finerThanSeconds()) bytes = static_cast<QWORD>(loop.a()) * kBytesPerFrame;
    modBass::SetPosition32(chan, static_cast<std::int32_t>(static_cast<DWORD>(bytes)));
    BASS_ChannelStop(chan);
    sldPosition.SetValue(ABPos[0]);
}

void frmTempo::Play_Click() {
    if (isPlaying != kFalse) {
        StopPlayback();
    } else {
        StartPlayback();
    }
}

void frmTempo::Form_KeyDown(std::int16_t& KeyCode, std::int16_t /*Shift*/) {
    if (KeyCode != kSpaceKey) return;
    // The space key is the window's alone, whether or not Play takes it.
    KeyCode = 0;
    if (Play.Enabled()) Play_Click();
}

}  // namespace velnoria
