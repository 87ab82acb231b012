/*
 * Turns analysed chords into a written sheet in steps: HeardChords() gives them names and frames,
 * LayOutChordSheet() shares them out over bars, rows and parts, and ChordProText() writes the
 * result. ChordsAtFrame() searches the same list for a playhead. The list has to be in time order
 * without overlaps, because that search is binary and ChordsIn() stops at the first chord past its
 * bar. The functions keep no state between calls.
 */
#include "practice/ChordSheet.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "practice/LabelFile.h"
#include "practice/MusicNames.h"
#include "practice/SongBars.h"

namespace velnoria::practice {

std::vector<HeardChord> HeardChords(const analysis::SongMusic& music, std::uint32_t rate, int shift) {
    std::vector<HeardChord> out;
    for (std::size_t i = 0; i < music.chords.size(); ++i) {
        const analysis::ChordSegment& c = music.chords[i];
        std::string name = ChordSymbol(c.chord, shift, music.key);
        if (name.empty()) continue;
        // Both ends are rounded in the same way, so segments that share a time share a frame, with
        // no gap or overlap between them: 1.5 s at 48000 is frame 72000 for both.
        const std::int64_t start = std::llround(c.start * rate), end = std::llround(c.end * rate);
        // A segment too short to cover a frame after rounding is dropped.
        if (end <= start) continue;
        out.push_back(HeardChord{start, end, std::move(name), i});
    }
    return out;
}

// With chords [0, 100) and [150, 200), frame 50 gives now 0 and next 1. Frame 100 is already
// outside the first, so it gives no chord now and next 1. From frame 200 on both are empty.
ChordsAt ChordsAtFrame(const std::vector<HeardChord>& chords, std::int64_t frame) {
    ChordsAt at;
    // The first chord that ends after the frame: heard, when it has begun;
    // else the next.
    const auto after = std::upper_bound(chords.begin(), chords.end(), frame,
                                        [](std::int64_t f, const HeardChord& c) { return f < c.end; });
    if (after == chords.end()) return at;
    const auto i = static_cast<std::size_t>(after - chords.begin());
    if (after->start <= frame) {
        at.now = i;
        if (i + 1 < chords.size()) at.next = i + 1;
    } else {
        at.next = i;
    }
    return at;
}

std::size_t ChordSheet::rows() const {
    std::size_t n = 0;
    for (const SheetPart& p : parts) n += p.rows.size();
    return n;
}

namespace {

// The chords held for at least `least` frames of [start, end), in order, a
// name once in a row.
std::vector<std::string> ChordsIn(const std::vector<HeardChord>& chords, std::int64_t start, std::int64_t end,
                                  std::int64_t least) {
    std::vector<std::string> names;
    for (const HeardChord& c : chords) {
        if (c.end <= start) continue;
        if (c.start >= end) break;
        // Counts only the part inside the bar, so a chord held across a bar line is measured
        // separately in each bar.
        const std::int64_t held = std::min(end, c.end) - std::max(start, c.start);
        if (held < least) continue;
        // Compares with the last name kept, so C, a G too short to count, and C again give a
        // single C.
        if (names.empty() || names.back() != c.name) names.push_back(c.name);
    }
    return names;
}

}  // namespace

ChordSheet LayOutChordSheet(const SheetSource& source) {
    ChordSheet sheet;
    sheet.title = source.title;
    sheet.key = source.key;
    sheet.bpm = source.bpm > 0 ? static_cast<int>(std::lround(source.bpm)) : 0;
    // Without bars the sheet has its title, key and tempo but no parts.
    if (source.bars == nullptr) return sheet;
    const SongBars& bars = *source.bars;
    std::vector<SheetSection> sections = source.sections;
    // Stable, so of two sections with the same start the later in the source wins in the search
    // below.
    std::stable_sort(sections.begin(), sections.end(),
                     [](const SheetSection& x, const SheetSection& y) { return x.a < y.a; });
    // At least 1, as the beat's length is divided by it.
    const int perBar = std::max(bars.beatsPerBar(), 1);
    const SheetSection* current = nullptr;
    bool started = false;
    for (int n = 0; n <= bars.bars(); ++n) {
        const auto span = bars.bar(n);
        if (!span) continue;
        const auto [start, end] = *span;
        // A beat of this bar (of bar 1 for the pickup, which may be of any length).
        const auto beatBar = n == 0 ? bars.bar(1) : span;
        const std::int64_t beat = beatBar ? (beatBar->second - beatBar->first) / perBar : (end - start);
        // In a bar of 96000 frames with four beats a beat is 24000, so a chord has to be held for
        // 12000 frames of the bar to be listed.
        SheetBar bar{n, ChordsIn(source.chords, start, end, beat / 2)};
        if (n == 0 && bar.chords.empty()) continue;
        // The window lies a quarter of a beat early: with a beat of 24000, a change up to 6000
        // frames before the bar line belongs to this bar. If several fall within it, the last in
        // the source's order stands.
        for (const auto& [at, key] : source.keyChanges)
            if (at >= start - beat / 4 && at < end - beat / 4) bar.key = key;
        // The section this bar starts in: the latest to have begun by it.
        const SheetSection* in = nullptr;
        // The sorted order allows the early break, and a later match replaces an earlier one, so a
        // section nested in another takes over its bars. Ends are moved a quarter of a beat early
        // like starts, so two adjoining sections hand over at the same bar.
        for (const SheetSection& s : sections) {
            if (s.a - beat / 4 > start) break;
            if (start < s.b - beat / 4) in = &s;
        }
        // Compares addresses, not names, so two sections with the same name stay separate parts.
        // `started` makes the first bar open a part even when no section holds it, where both
        // pointers are null.
        if (!started || in != current) {
            sheet.parts.push_back(SheetPart{in != nullptr ? in->name : std::string(), {}});
            current = in;
            started = true;
        }
        std::vector<std::vector<SheetBar>>& rows = sheet.parts.back().rows;
        // The pickup is a row of its own.
        if (rows.empty() || rows.back().size() >= ChordSheet::kBarsPerRow || rows.back().front().number == 0 ||
            !bar.key.empty())
            rows.emplace_back();
        rows.back().push_back(std::move(bar));
    }
    return sheet;
}

namespace {

// A name inside a directive: on one line, with no brace to end it early.
std::string InDirective(std::string text) {
    for (char& c : text) {
        if (c == '{') c = '(';
        if (c == '}') c = ')';
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    return text;
}

}  // namespace

std::string ChordProText(const ChordSheet& sheet) {
    std::string text;
    if (!sheet.title.empty()) text += "{title: " + InDirective(sheet.title) + "}\n";
    if (!sheet.key.empty()) text += "{key: " + sheet.key + "}\n";
    if (sheet.bpm > 0) text += "{tempo: " + std::to_string(sheet.bpm) + "}\n";
    for (const SheetPart& part : sheet.parts) {
        text += "\n";
        if (!part.name.empty()) text += "{comment: " + InDirective(part.name) + "}\n";
        for (const std::vector<SheetBar>& row : part.rows) {
            // Looking at the first bar is enough, because the layout begins a new row at each bar
            // with a key change.
            if (!row.front().key.empty()) text += "{key: " + row.front().key + "}\n";
            std::string line = "|";
            // Each bar adds its chords and a closing line, so the bars {C}, {G, D} and {} give "|
            // [C] | [G] [D] | [N.C.] |".
            for (const SheetBar& bar : row) {
                if (bar.chords.empty()) line += std::string(" [") + kNoChordName + "]";
                for (const std::string& c : bar.chords) line += " [" + c + "]";
                line += " |";
            }
            text += line + "\n";
        }
    }
    return text;
}

engine::Status WriteSheetText(const std::string& path, const std::string& text) { return WriteWholeFile(path, text); }

}  // namespace velnoria::practice
