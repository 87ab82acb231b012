// A started window (the engine on its manual null output) with helpers that
// load a song, let time pass in steps of one timer interval, drag the position
// slider and mark A and B, for the tests of the position poll, seeking and the
// A-B loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/app/window_fixture.h"
#include "tests/support/audio_files.h"
#include "tests/support/modules.h"

namespace velnoria::testing {

namespace ts = velnoria::testsupport;

inline constexpr int kRate = 44100;
// Frames in one interval of the window's timers (100 ms).
inline constexpr std::size_t kStepFrames = kRate / 10;

// A song whose second k is a sine of SecondHz(k), so that what is heard tells
// where in the song it comes from.
double SecondHz(int second);

class PositionTest : public WindowTest {
protected:
    void SetUp() override;

    frmTempo& F() { return *frm; }

    // Writes a song of `seconds` whole seconds, second k at SecondHz(k), in
    // `format`; returns its path.
    std::string WriteSteppedSong(const std::string& name, ts::AudioFormat format, int seconds) const;
    // Writes a tracker module of about `seconds` (whole rows); returns its path.
    std::string WriteModuleSong(const std::string& name, ts::ModuleFormat format, double seconds) const;

    // Loads `path` as the open dialog leaves it: the path in CMD, then LoadFile.
    void Load(const std::string& path);
    // Loads `path` with the count-in box unticked, so that it plays at once.
    void LoadAndPlay(const std::string& path);

    // One timer interval passes: the output plays 100 ms (Pull), then Timer1
    // and Timer2 tick, each only while enabled (Tick). What was played is kept
    // in heard.
    void Step() {
        Pull();
        Tick();
    }
    void Pull();
    void Tick();
    // Steps until `done` holds after a step; false when it never did within
    // `maxSteps`.
    template <class Pred>
    bool StepUntil(Pred done, int maxSteps = 400) {
        for (int i = 0; i < maxSteps; ++i) {
            Step();
            if (done()) return true;
        }
        return false;
    }

    // The stream's position in seconds of the song, as the engine reports it.
    double StreamSeconds() const;
    // The byte position the window seeks to for `seconds` of the song.
    QWORD BytesOf(std::int32_t seconds) const;
    bool StreamActive() const { return BASS_ChannelIsActive(frm->chan) != 0; }

    // A drag of the thumb to `value` ended by a release on the slider.
    void Drag(std::int32_t value);

    // The state of the play button: "停止中", "カウント中" or "再生中".
    std::string PlayCaption() const { return frm->Play.Caption(); }

    std::vector<float> heard;  // everything the output played, interleaved stereo
};

}  // namespace velnoria::testing
