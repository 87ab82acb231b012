// Where the song's key changes, as heard: the key regions of its chords
// (analysis::KeyRegions) on the song's bars, each named with the pitch heard,
// and the music row's words for the key heard at a place.
//
// Plain C++: no widgets. Computed from the chords shown, so that it follows
// the musician's corrections at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/music.h"

namespace velnoria::practice {

class PracticeSession;
class SongBars;

struct HeardKey {
    std::int64_t start = 0;  // frame of the song (0 for the first)
    double seconds = 0;
    int bar = 0;  // the bar it starts with (0: no bars known)
    analysis::Key key;
    std::string name;  // as heard: "G", "Em", "B♭"
    bool operator==(const HeardKey&) const = default;
};

// The song's keys in turn (none with no key found), `shift` semitones up,
// for a song of `rate` frames a second with `bars`.
std::vector<HeardKey> HeardKeys(const analysis::SongMusic& music, const SongBars& bars, std::uint32_t rate, int shift);
// The same for the session's song and music.
std::vector<HeardKey> HeardKeys(const PracticeSession& session, int shift);

// The key heard at `frame` (before the song: the first): "キー G" for a song
// in one key; "キー G (17〜 A)" before a change (from bar 17 A: short, for
// the window's width); "キー A (17 小節〜)" after the last; with no bars,
// the time of the change ("2:15〜"). Empty with no key.
std::string KeyHeardText(const std::vector<HeardKey>& keys, std::int64_t frame);

// Every change, for a tooltip: "始まりは G、17 小節から A"; empty in one key.
std::string KeyChangesText(const std::vector<HeardKey>& keys);

}  // namespace velnoria::practice
