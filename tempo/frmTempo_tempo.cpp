// Tempo and pitch: the Scroll handler of the sliders sldTempo(0) (tempo
// change in percent) and sldTempo(2) (pitch in semitones, shown as a capo),
// and the label clicks that put either back to normal.
#include <cstdint>
#include <string>

#include "app/WindowShared.h"
#include "app/frmTempo.h"
#include "engine/velnoria.h"
#include "practice/FineTuning.h"

namespace velnoria {

namespace {

// A value of BASS_FX_TempoSet that leaves that setting as it is.
constexpr float kUnchanged = -100.0f;

// A number as text with its sign position: a space in front of zero and
// positive numbers, a minus sign in front of negative ones.
std::string SignedText(std::int32_t n) { return (n < 0 ? "" : " ") + std::to_string(n); }

// The label's own tip, and a second line naming the sound of the stretcher in
// use: the best one while the machine keeps up with it, a cheaper one (with
// why) when it does not.
constexpr const char* kTempoTip = "click to set Tempo to 0%";

// While the sound server is away, and the box for a wait that goes on.
constexpr const char* kWaitingForOutput = "音声出力を待っています…";
constexpr const char* kOutputGone =
    "サウンドサーバーに接続できません。\r\n\r\nサーバーが戻ると、止まったところから再生を続けます。";
constexpr auto kOutputWaitTell = std::chrono::seconds(10);

std::string SoundLine(engine::StretchSetting setting) {
    switch (setting) {
        case engine::StretchSetting::Bypass: return "sound: unchanged (normal tempo and pitch)";
        case engine::StretchSetting::Finer: return "sound: Rubber Band, finer";
        case engine::StretchSetting::FinerShort:
        case engine::StretchSetting::Faster:
            return std::string("sound: Rubber Band, ") + engine::SettingName(setting) + " (this machine is busy)";
        case engine::StretchSetting::Offline: break;  // never played
    }
    return "";
}

}  // namespace

void frmTempo::UpdateSoundTip() {
    WatchOutput();
    std::string tip = kTempoTip;
    if (fileLoaded != kFalse) {
        if (const engine::Result<engine::StretchSetting> setting = engine::TempoStretchSetting(chan))
            tip += "\n" + SoundLine(*setting);
    }
    // Only a part of the song heard: said here too, where it shows with the
    // practice panel closed.
    if (fileLoaded != kFalse && Part().on()) tip += "\nパート: " + engine::PartSettingText(Part());
    if (engine::OutputWaiting()) tip += std::string("\n") + kWaitingForOutput;
    if (lblTempo.ToolTipText() != tip) lblTempo.SetToolTipText(tip);
}

void frmTempo::WatchOutput() {
    if (!engine::OutputWaiting()) {
        outputWaitingSince_.reset();
        outputWaitTold_ = false;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!outputWaitingSince_) outputWaitingSince_ = now;
    if (outputWaitTold_ || now - *outputWaitingSince_ < kOutputWaitTell) return;
    // Told before the box: the box's own loop runs the timer again.
    outputWaitTold_ = true;
    MsgBox(kOutputGone, ui::kExclamation, "velnoria");
}

void frmTempo::ShowSliderValue(std::int16_t Index) {
    if (Index == kTempoSlider) {
        const std::string speed = SignedText(sldTempo(kTempoSlider).Value() + 100) + "%";  // " 70%"
        lblTempo.SetCaption("速度 = " + speed);
        sldTempo(kTempoSlider).SetText(speed);
    } else if (Index == kPitchSlider) {
        lblPitch.SetCaption("カポ = " + std::to_string(sldTempo(kPitchSlider).Value()));
    }
}

void frmTempo::sldTempo_Scroll(std::int16_t Index) {
    if (fileLoaded == kFalse) return;

    ShowSliderValue(Index);

    // With the ratio from before the change.
    UpdatePositionLabel();

    // A stopped stream, or one waiting for its count-in, gets the value when
    // it starts.
    if (BASS_ChannelIsActive(chan) == 0) return;
    if (Index == kTempoSlider) {
        BASS_FX_TempoSet(chan, static_cast<float>(sldTempo(kTempoSlider).Value()), 0.0f, kUnchanged);
    } else if (Index == kPitchSlider) {
        // With the practice panel's fine tuning on top (none: the semitones alone).
        BASS_FX_TempoSet(chan, kUnchanged, 0.0f, practice::PitchWithCents(sldTempo(kPitchSlider).Value(), Cents()));
    }
}

void frmTempo::lblTempo_Click() {
    if (fileLoaded == kFalse) return;
    sldTempo(kTempoSlider).SetValue(0);
    sldTempo_Scroll(kTempoSlider);
}

void frmTempo::lblPitch_Click() {
    if (fileLoaded == kFalse) return;
    sldTempo(kPitchSlider).SetValue(0);
    sldTempo_Scroll(kPitchSlider);
}

}  // namespace velnoria
