/*
 * Parses a MIDI file held in memory in a single pass: the header, then the events of the first
 * track. Delta times add up to a running tick, a note-on waits in a held list until its note-off
 * turns it into a finished note, and the notes are sorted by start at the end. A bad header
 * returns early with `whole` still false.
 */
#include "tests/support/midi_files.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace velnoria::testsupport {

MidiRead ReadMidi(const std::string& file) {
    MidiRead r;
    std::size_t at = 0;
    // Past the end this gives -1 and leaves `at` alone, so the later compare at `at` cannot throw
    // on a short file.
    auto byte = [&]() -> int { return at < file.size() ? static_cast<unsigned char>(file[at++]) : -1; };
    auto big = [&](int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<std::uint32_t>(byte() & 0xff);
        return v;
    };
    // Seven bits a byte, high bit set while more follow, four bytes at most: 0x83 0x60 gives 3 *
    // 128 + 96 = 480.
    auto variable = [&]() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int b = byte();
            v = (v << 7) | static_cast<std::uint32_t>(b & 0x7f);
            if (!(b & 0x80)) break;
        }
        return v;
    };
    if (file.compare(0, 4, "MThd") != 0) return r;
    at = 4;
    if (big(4) != 6) return r;
    r.format = static_cast<int>(big(2));
    r.tracks = static_cast<int>(big(2));
    r.division = static_cast<int>(big(2));
    if (file.compare(at, 4, "MTrk") != 0) return r;
    at += 4;
    const std::uint32_t length = big(4);
    const std::size_t end = at + length;
    bool others = false;
    std::uint64_t tick = 0;
    struct Held {
        int key;
        int velocity;
        std::uint64_t on;
    };
    std::vector<Held> held;
    std::vector<std::pair<std::uint64_t, MidiNote>> notes;
    const double tempo = 500000;  // the default, until the file says
    // Seconds per tick: at division 480 the default gives 0.5 / 480, so 480 ticks last half a
    // second.
    double perTick = tempo / 1e6 / r.division;
    while (at < end && at < file.size() && !r.ended) {
        tick += variable();
        const int status = byte();
        if (status == 0xff) {
            const int type = byte();
            const std::uint32_t size = variable();
            if (type == 0x51 && size == 3) {
                r.tempo = static_cast<int>(big(3));
                perTick = r.tempo / 1e6 / r.division;
            } else {
                at += size;
                others = others || type != 0x2f;
            }
            r.ended = type == 0x2f;
        } else if ((status & 0xf0) == 0x90 || (status & 0xf0) == 0x80) {
            const int key = byte(), velocity = byte();
            // A note-on with velocity 0 counts as a note-off.
            if ((status & 0xf0) == 0x90 && velocity > 0) {
                held.push_back({key, velocity, tick});
            } else {
                // The channel is ignored, and of several held notes with one key the earliest ends
                // first.
                const auto it = std::find_if(held.begin(), held.end(), [&](const Held& h) { return h.key == key; });
                if (it == held.end()) {
                    others = true;
                } else {
                    notes.push_back({it->on, {it->on * perTick, tick * perTick, key, it->velocity}});
                    held.erase(it);
                }
            }
        } else {
            others = true;
            break;
        }
    }
    // Notes were added in order of their ends; equal starts keep that order.
    std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& n : notes) r.notes.push_back(n.second);
    r.whole = r.tracks == 1 && r.ended && !others && held.empty() && at == end && end == file.size();
    return r;
}

}  // namespace velnoria::testsupport
