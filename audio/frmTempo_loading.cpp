// Track loading: the Click of cmdOpenFP with the open dialog, LoadFile, which
// turns the chosen file into a looping tempo stream with the equaliser and
// starts it, and GetFileName.
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app/WindowShared.h"
#include "app/frmTempo.h"
#include "audio/ErrorMessages.h"
#include "audio/OpenTrack.h"
#include "audio/modBass.h"
#include "engine/velnoria.h"
#include "practice/PracticeController.h"

namespace velnoria {

namespace {

// The dialog, set up before each showing: Cancel reported as a failure, an
// explorer-style dialog that confirms only an existing file and shows no
// read-only box, and the two file-type choices.
constexpr bool kReportCancel = true;
constexpr std::int32_t kOpenFlags = 0x81004;
constexpr const char* kOpenFilter =
    "Playable files|*.mo3;*.xm;*.mod;*.s3m;*.it;*.mtm;*.mp3;*.mp2;*.mp1;*.ogg;*.wav;*.aif|All files|*.*";

// Failure number recorded for a step that failed without one of its own.
constexpr int kStepFailed = 5;

// What the open button says when no track could be loaded ("&&" shows one "&").
constexpr const char* kNoTrackCaption = "click here to open a file && play it...";

// The equaliser of every load: flat bands at bass, mid and treble.
constexpr float kEqGain = 0.0f;
constexpr float kEqBandwidth = 2.5f;
constexpr float kEqQ = 0.0f;
constexpr float kEqBass = 125.0f;
constexpr float kEqMid = 1000.0f;
constexpr float kEqTreble = 8000.0f;

// Whole seconds of a length in seconds, rounded as the window rounds; 0 for
// no length to speak of.
std::int32_t WholeSeconds(float seconds) { return RoundHalfEven(seconds).value_or(0); }

// Runs one step of a guarded handler: a failing step records its number in
// `failure`, and the handler goes on with the next step all the same.
void Guarded(int& failure, const std::function<void()>& step) {
    try {
        step();
    } catch (...) {
        failure = kStepFailed;
    }
}

}  // namespace

void frmTempo::cmdOpenFP_Click() {
    int failure = 0;
    Guarded(failure, [this] { StopPlayback(); });
    Guarded(failure, [this] {
        CMD.SetCancelError(kReportCancel);
        CMD.SetFlags(kOpenFlags);
        CMD.SetFilter(kOpenFilter);
    });
    Guarded(failure, [this, &failure] {
        const int result = CMD.ShowOpen();
        if (result != 0) failure = result;
    });
    if (failure == ui::kCdlCancel) return;  // the user cancelled
    LoadChosenFile();
}

void frmTempo::LoadChosenFile() {
    int failure = 0;
    Guarded(failure, [this] { ChangeToProgramFolder(); });
    // A failure inside LoadFile ends it where it happened, and the handler with it.
    Guarded(failure, [this] { LoadFile(); });
}

void frmTempo::OpenFile(const std::string& path) {
    if (bassReady == kFalse) {
        // Not started yet: the start-up opens it. Started and failed, or shut
        // down: there is nothing to open it with.
        if (!startupBegun_) pendingFile_ = path;
        return;
    }
    // The song being practised is let go only for one that plays.
    if (fileLoaded != kFalse) {
        if (const std::optional<std::string> why = CannotPlay(path)) {
            TellCannotPlay(path, *why);
            return;
        }
    }
    // The open dialog's Click, with `path` in place of the dialog's answer.
    int failure = 0;
    Guarded(failure, [this] { StopPlayback(); });
    CMD.SetFileName(path);
    LoadChosenFile();
}

void frmTempo::LoadFile() {
    const std::string path = CMD.FileName();

    practice_->songLeaving();  // the song before, while it is still there
    fileLoaded = kFalse;
    // chan holds a tempo stream, whose source goes with it.
    BASS_StreamFree(chan);
    practice_->songLoaded();

    // A decoding stream or, failing that, a module.
    chan = audio::OpenSource(path);
    if (chan == 0) {
        cmdOpenFP.SetCaption(kNoTrackCaption);
        ShowError("Selected file couldn't be loaded!");  // with the module attempt's code
        return;
    }

    // The position slider spans the track in whole seconds.
    const QWORD lengthBytes = BASS_ChannelGetLength(chan);
    const float lengthSeconds =
        modBass::Bytes2Seconds32(chan, static_cast<std::int32_t>(static_cast<DWORD>(lengthBytes)));
    sldPosition.SetMax(WholeSeconds(lengthSeconds));
    sldPosition.SetValue(0);

    const DWORD source = chan;
    chan = audio::CreateTempoStream(source);
    if (chan == 0) {
        cmdOpenFP.SetCaption(kNoTrackCaption);
        ShowError("Couldn't create a resampled stream!");
        // Only the call that fits the source's kind frees it.
        BASS_StreamFree(source);
        BASS_MusicFree(source);
        return;
    }

    SetDSP_EQ(kEqGain, kEqBandwidth, kEqQ, kEqBass, kEqMid, kEqTreble);
    cmdOpenFP.SetCaption(GetFileName(path));
    UpdatePositionLabel();

    fileLoaded = kTrue;
    // The loop now spans the new song, in its frames; A and B in whole seconds
    // are read from it.
    DWORD rate = 0;
    BASS_ChannelGetAttributes(chan, &rate, nullptr, nullptr);
    const QWORD frames = BASS_ChannelGetLength(chan);
    loop.load(frames == static_cast<QWORD>(-1) ? 0 : static_cast<FramePos>(frames / kBytesPerFrame), rate,
              sldPosition.Max());
    ABPos[0] = 0;
    ABPos[1] = sldPosition.Max();
    // Neither A nor B is marked.
    Command2(0).SetBackColor(ui::kButtonFace);
    Command2(1).SetBackColor(ui::kButtonFace);
    practice_->songLoaded();

    isPlaying = kFalse;
    StartPlayback();
}

bool frmTempo::DropFailedTrack() {
    if (fileLoaded == kFalse) return false;
    const engine::Status health = engine::StreamHealth(chan);
    if (health) return false;
    StopPlayback();
    // No track from here on, before the message box: the timers tick on
    // while it is up.
    fileLoaded = kFalse;
    const HSTREAM failed = chan;
    chan = 0;
    cmdOpenFP.SetCaption(kNoTrackCaption);
    practice_->songLoaded();
    ShowError("Selected file couldn't be loaded!", BassErrorCodeOf(health.error().failure));
    BASS_StreamFree(failed);
    return true;
}

std::optional<std::string> frmTempo::CannotPlay(const std::string& path) const {
    const engine::Result<engine::SongReader> song = engine::OpenSong(path, kOutputRate);
    if (song) return std::nullopt;
    return FailureReason(song.error().failure);
}

void frmTempo::TellCannotPlay(const std::string& path, const std::string& why) {
    MsgBox("この曲は開けません: " + GetFileName(path) + "\r\n" + why, ui::kExclamation, "velnoria");
}

std::string frmTempo::GetFileName(const std::string& fp) {
    // Paths here use "/"; a path written with "\" is cut the same way.
    const std::string::size_type cut = fp.find_last_of("/\\");
    if (cut == std::string::npos) return fp;
    return fp.substr(cut + 1);
}

}  // namespace velnoria
