// The song library's corrections table: what the musician corrected of each
// song's music.
#include <cmath>

#include "practice/LibraryDatabase.h"
#include "practice/SongLibrary.h"

namespace velnoria::practice {

using db::Statement;

namespace {

// The chords as six numbers each: start, end, root, minor, kind, bass.
std::vector<double> ChordNumbers(const std::vector<analysis::ChordSegment>& chords) {
    // Six numbers go in for each chord, in the order ReadChordNumbers takes them out, so the two
    // must change together. A plain chord from 1.5 to 3.0 with root 0, kind 0 and bass -1 becomes
    // 1.5, 3, 0, 0, 0, -1.
    std::vector<double> out;
    for (const analysis::ChordSegment& c : chords)
        out.insert(out.end(), {c.start, c.end, static_cast<double>(c.chord.root), c.chord.minor ? 1.0 : 0.0,
                               static_cast<double>(static_cast<int>(c.chord.kind)), static_cast<double>(c.chord.bass)});
    return out;
}

// The chords back; false for numbers that are not chords.
bool ReadChordNumbers(const std::vector<double>& numbers, std::vector<analysis::ChordSegment>& chords) {
    // A count that six does not divide means a broken list, while an empty list passes and gives
    // no chords.
    if (numbers.size() % 6 != 0) return false;
    for (std::size_t i = 0; i < numbers.size(); i += 6) {
        const int root = static_cast<int>(numbers[i + 2]), kind = static_cast<int>(numbers[i + 4]),
                  bass = static_cast<int>(numbers[i + 5]);
        // Root and bass run from -1 to 11, and a chord must end after it starts, so one from 2.0
        // to 2.0 is refused. HalfDiminished is the highest kind accepted: a kind placed after it
        // in the enum needs this bound moved, or songs using it lose their chords on reading.
        if (!std::isfinite(numbers[i]) || !std::isfinite(numbers[i + 1]) || numbers[i + 1] <= numbers[i] || root < -1 ||
            root > 11 || kind < 0 || kind > static_cast<int>(analysis::ChordKind::HalfDiminished) || bass < -1 ||
            bass > 11)
            return false;
        chords.push_back(
            {numbers[i], numbers[i + 1], {root, numbers[i + 3] != 0, static_cast<analysis::ChordKind>(kind), bass}});
    }
    return true;
}

}  // namespace

MusicCorrections SongLibrary::findCorrections(std::int64_t song) {
    error_.clear();
    MusicCorrections out;
    Statement q(db_, "SELECT beats, beats_per_bar, division, bpm, chords FROM corrections WHERE song = ?1");
    if (!q.ok()) return out;
    q.bind(1, song);
    // No row means nothing was corrected, which is an answer and not an error.
    if (q.step() != SQLITE_ROW) return out;
    // What cannot be read is as nothing corrected, part by part.
    if (!q.null(0)) {
        // Beats are kept as pairs of time and place in the bar: 0.5, 1, 1.0, 2 gives times 0.5 and
        // 1.0 with places 1 and 2.
        const std::vector<double> pairs = q.doubles(0);
        analysis::BeatGrid grid;
        bool good = pairs.size() % 2 == 0;
        for (std::size_t i = 0; good && i < pairs.size(); i += 2) {
            // Times must be finite and strictly rising. The first that is not ends the loop, and
            // the whole grid is then dropped.
            good = std::isfinite(pairs[i]) && (grid.times.empty() || pairs[i] > grid.times.back());
            grid.times.push_back(pairs[i]);
            grid.beatInBar.push_back(static_cast<int>(pairs[i + 1]));
        }
        grid.beatsPerBar = static_cast<int>(q.integer(1));
        // Any division but 3 is read as 2.
        grid.division = q.integer(2) == 3 ? 3 : 2;
        grid.bpm = q.real(3);
        // The bar length is checked only for a grid that has beats.
        if (good && (grid.empty() || (grid.beatsPerBar >= 1 && grid.beatsPerBar <= 12))) out.beats = std::move(grid);
    }
    // Chords read before a bad one are already in the list, so it is cleared to keep all or none.
    // The beats stay as read.
    if (!ReadChordNumbers(q.doubles(4), out.chords)) out.chords.clear();
    return out;
}

engine::Status SongLibrary::storeCorrections(std::int64_t song, const MusicCorrections& corrections) {
    error_.clear();
    return written(write([&] {
        // Deleting a row that is not there also ends in SQLITE_DONE, so clearing a song that has
        // no corrections succeeds.
        if (corrections.empty()) {
            Statement q(db_, "DELETE FROM corrections WHERE song = ?1");
            if (!q.ok()) return false;
            q.bind(1, song);
            return q.step() == SQLITE_DONE;
        }
        Statement q(db_,
                    "INSERT OR REPLACE INTO corrections (song, beats, beats_per_bar, division, bpm, chords) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        if (!q.ok()) return false;
        q.bind(1, song).bind(6, ChordNumbers(corrections.chords));
        if (corrections.beats) {
            const analysis::BeatGrid& g = *corrections.beats;
            std::vector<double> pairs;
            // A beat without a place in the bar is kept with place 0, so that the pairs stay even
            // in number.
            for (std::size_t i = 0; i < g.times.size(); ++i)
                pairs.insert(pairs.end(),
                             {g.times[i], i < g.beatInBar.size() ? static_cast<double>(g.beatInBar[i]) : 0});
            q.bind(2, pairs)
                .bind(3, static_cast<std::int64_t>(g.beatsPerBar))
                .bind(4, static_cast<std::int64_t>(g.division))
                .bind(5, g.bpm);
        } else {
            // The null in beats is what says there is no grid. findCorrections then skips the
            // other three columns, so their values here are only fillers.
            q.bindNull(2).bind(3, std::int64_t{0}).bind(4, std::int64_t{2}).bind(5, 0.0);
        }
        return q.step() == SQLITE_DONE;
    }));
}

}  // namespace velnoria::practice
