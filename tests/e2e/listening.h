// What the end-to-end tests share about a run: the settings file they put
// beside the program, and finding things on a recording of the sink's monitor
// (44.1 kHz stereo).
#pragma once

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/analysis.h"

namespace velnoria::e2e {

inline constexpr int kRecordingRate = 44100;

// A settings file beside the program, as the program writes it.
inline void WriteSettings(const Program& program, const std::string& music, int tempo, int tune) {
    std::ofstream out(program.SettingsPath(), std::ios::binary);
    out << "[Save]\r\nMusic=" << music << "\r\ntempo=" << tempo << "\r\ntune=" << tune << "\r\n";
}

// Waits until `pred` holds, looking every 50 ms; false when it still does
// not after `timeout`.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

// Frames of `rec` from `seconds` on, for `length` seconds.
inline std::vector<float> Part(const std::vector<float>& rec, double seconds, double length) {
    const auto first = static_cast<std::size_t>(std::max(0.0, seconds) * kRecordingRate);
    const auto s = testsupport::FrameSlice(rec, 2, first, static_cast<std::size_t>(length * kRecordingRate));
    return {s.begin(), s.end()};
}

// Seconds into the recording of the first sound after `from` seconds; -1 for none.
inline double SoundStarts(const std::vector<float>& rec, double from) {
    from = std::max(0.0, from);  // as Part reads it
    const auto frame = testsupport::FirstNonSilentFrame(Part(rec, from, 1e6), 2, 0.02f);
    return frame ? from + static_cast<double>(*frame) / kRecordingRate : -1;
}

}  // namespace velnoria::e2e
