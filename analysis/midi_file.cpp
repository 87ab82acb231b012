#include "analysis/midi_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>

namespace velnoria::analysis {

namespace {

void Big(std::string& out, std::uint32_t value, int bytes) {
    for (int b = bytes - 1; b >= 0; --b) out += static_cast<char>((value >> (8 * b)) & 0xff);
}

// A delta time as MIDI writes it: seven bits a byte, the first bytes' top bit set.
void Variable(std::string& out, std::uint32_t value) {
    char bytes[5];
    int n = 0;
    bytes[n++] = static_cast<char>(value & 0x7f);
    while ((value >>= 7) != 0) bytes[n++] = static_cast<char>(0x80 | (value & 0x7f));
    while (n > 0) out += bytes[--n];
}

}  // namespace

std::string MidiFileOfNotes(const std::vector<MelodyNote>& notes) {
    const double ticksPerSecond = kMidiTicksPerQuarter * 1e6 / kMidiMicrosecondsPerQuarter;
    auto tick = [&](double seconds) {
        return static_cast<std::uint32_t>(std::max<long long>(0, std::llround(seconds * ticksPerSecond)));
    };
    // (tick, off before on, key): an end and a start at the same tick, the end first.
    std::vector<std::tuple<std::uint32_t, int, int>> events;
    for (const MelodyNote& n : notes) {
        const int key = std::clamp(n.midi, 0, 127);
        const std::uint32_t on = tick(n.start), off = std::max(tick(n.end), on + 1);
        events.emplace_back(on, 1, key);
        events.emplace_back(off, 0, key);
    }
    std::stable_sort(events.begin(), events.end());

    std::string track;
    Variable(track, 0);
    track += "\xff\x51\x03";
    Big(track, kMidiMicrosecondsPerQuarter, 3);
    std::uint32_t now = 0;
    for (const auto& [at, on, key] : events) {
        Variable(track, at - now);
        now = at;
        track += static_cast<char>(on ? 0x90 : 0x80);
        track += static_cast<char>(key);
        track += static_cast<char>(on ? 100 : 0);
    }
    Variable(track, 0);
    track += std::string("\xff\x2f\x00", 3);

    std::string file = "MThd";
    Big(file, 6, 4);
    Big(file, 0, 2);  // type 0
    Big(file, 1, 2);  // one track
    Big(file, kMidiTicksPerQuarter, 2);
    file += "MTrk";
    Big(file, static_cast<std::uint32_t>(track.size()), 4);
    return file + track;
}

}  // namespace velnoria::analysis
