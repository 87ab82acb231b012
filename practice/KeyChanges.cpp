/*
 * Turns the key regions of a song into a list of named keys, then puts that list into words. One
 * HeardKeys does the work from the chords and the bar starts in seconds; the other feeds it from a
 * session. The two text functions read only the finished list and need it in song order.
 */
#include "practice/KeyChanges.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "practice/MusicNames.h"
#include "practice/PracticeSession.h"
#include "practice/SongBars.h"

namespace velnoria::practice {

std::vector<HeardKey> HeardKeys(const analysis::SongMusic& music, const SongBars& bars, std::uint32_t rate, int shift) {
    std::vector<HeardKey> out;
    if (!music.key || rate == 0) return out;
    std::vector<double> starts;
    for (int n = 1; n <= bars.bars(); ++n) starts.push_back(static_cast<double>(bars.bar(n)->first) / rate);
    for (const analysis::KeyRegion& r : analysis::KeyRegions(music.chords, starts, music.key)) {
        const std::int64_t frame = std::llround(r.start * rate);
        // The first key gets bar 0 even when bars are known. Where would give a time for it, but
        // the texts below call Where only for later keys.
        out.push_back({frame, r.start, out.empty() ? 0 : bars.barAt(frame), r.key, KeySymbol(r.key, shift)});
    }
    return out;
}

std::vector<HeardKey> HeardKeys(const PracticeSession& session, int shift) {
    if (!session.music() || !session.loaded()) return {};
    return HeardKeys(*session.music(), session.bars(), session.rate(), shift);
}

namespace {

// Where a key starts: its bar, or its time where no bars are known.
std::string Where(const HeardKey& k, bool bar = true) {
    if (k.bar > 0) return std::to_string(k.bar) + (bar ? " 小節" : "");
    // Floored, so a second counts once it has begun: 135.9 gives "2:15".
    const long whole = std::lround(std::floor(k.seconds));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld", whole / 60, whole % 60);
    return buffer;
}

}  // namespace

std::string KeyHeardText(const std::vector<HeardKey>& keys, std::int64_t frame) {
    if (keys.empty()) return {};
    std::size_t at = 0;
    while (at + 1 < keys.size() && frame >= keys[at + 1].start) ++at;
    const std::string text = "キー " + keys[at].name;
    // A change still to come is shown before the one already passed: with keys at bars 1, 17 and
    // 33, the second key names 33, not 17.
    if (at + 1 < keys.size()) return text + " (" + Where(keys[at + 1], false) + "〜 " + keys[at + 1].name + ")";
    if (at > 0) return text + " (" + Where(keys[at]) + "〜)";
    return text;
}

std::string KeyChangesText(const std::vector<HeardKey>& keys) {
    if (keys.size() < 2) return {};
    std::string text = "始まりは " + keys[0].name;
    for (std::size_t i = 1; i < keys.size(); ++i) text += "、" + Where(keys[i]) + "から " + keys[i].name;
    return text;
}

}  // namespace velnoria::practice
