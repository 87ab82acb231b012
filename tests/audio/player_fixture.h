// A started window on the engine's manual null output, with helpers that
// write songs, open them through the open dialog, let time pass one timer
// interval at a time and listen to what the output plays. Shared by the tests
// of loading, playback, the count-in, the read-out and tempo and pitch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/app/window_fixture.h"
#include "tests/support/audio_files.h"
#include "tests/support/modules.h"

namespace velnoria::testing {

namespace ts = velnoria::testsupport;

// The output rate of the start-up.
inline constexpr int kOutputRate = 44100;
// Frames played in one interval of the window's timers (100 ms).
inline constexpr std::size_t kIntervalFrames = kOutputRate / 10;

// The tone of second k of a stepped song: what is heard tells where in the
// song it comes from.
double StepHz(int second);

// The play state as the window shows it.
struct PlayState {
    Flag isPlaying;
    bool counting;        // Timer1 enabled
    std::string caption;  // of Play
    bool streamActive;    // BASS_ChannelIsActive(chan) != 0
};

class PlayerTest : public WindowTest {
protected:
    void SetUp() override;

    frmTempo& F() { return *frm; }

    std::string PathOf(const std::string& name) const { return (folder / name).string(); }
    // A sine of `hz` at 0.3 peak; returns the path.
    std::string WriteTone(const std::string& name, ts::AudioFormat format, double hz, double seconds,
                          int rate = kOutputRate) const;
    // `seconds` whole seconds, second k a sine of StepHz(k), in `format`.
    std::string WriteSteps(const std::string& name, int seconds, ts::AudioFormat format = ts::AudioFormat::Wav16) const;
    // A tracker module of about `seconds` (whole rows); `name` is given the
    // format's extension. Returns its path.
    std::string WriteModuleSong(const std::string& name, ts::ModuleFormat format, double seconds) const;
    // Clicks every `interval` seconds over a quiet 440 Hz tone-free ground.
    std::string WriteClicks(const std::string& name, double interval, double seconds) const;

    // The user presses cmdOpenFP and confirms `path` in the dialog.
    void Choose(const std::string& path);
    // The user presses cmdOpenFP and cancels the dialog.
    void ChooseCancel();
    // Chooses `path` with the count-in box unticked, so that it plays at once;
    // fails the test when it does not load.
    void ChooseAndPlay(const std::string& path);

    // One timer interval: the output plays 100 ms (Pull), then Timer1 and
    // Timer2 tick, each only while enabled (Tick). What was played goes to
    // `heard`.
    void Interval() {
        Pull();
        Tick();
    }
    void Intervals(int n) {
        for (int i = 0; i < n; ++i) Interval();
    }
    void Pull();
    void Tick();
    // Intervals pass until `done` holds after one; false when it never did
    // within `maxIntervals`.
    template <class Pred>
    bool IntervalsUntil(Pred done, int maxIntervals = 400) {
        for (int i = 0; i < maxIntervals; ++i) {
            Interval();
            if (done()) return true;
        }
        return false;
    }
    // The output plays `seconds` without timer ticks; returns what it played.
    std::vector<float> Listen(double seconds);

    PlayState State() const;
    // Presses the space key on the window (through its KeyDown handler) and
    // returns the key code it leaves.
    std::int16_t PressSpace();

    std::vector<float> heard;
};

// Strongest frequency of `samples` (stereo at the output rate).
double Pitch(const std::vector<float>& samples);
// Root mean square of `samples`.
double Loudness(const std::vector<float>& samples);
// Whether `samples` fall silent within the short fade-out of a stop (10 ms)
// and stay silent.
bool SilentAfterFade(const std::vector<float>& samples);

}  // namespace velnoria::testing
