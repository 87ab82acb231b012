/*
 * Turns found music into one text that tests can compare, and wraps a song's finders so that their
 * calls are counted.
 */
#include "tests/support/counted_finders.h"

namespace velnoria::testsupport {

std::string MusicText(const analysis::SongMusic& music) {
    return analysis::BeatLabels(music.beats) + "bpm " + std::to_string(music.beats.bpm) + " in " +
           std::to_string(music.beats.beatsPerBar) + "\n" + analysis::ChordLabels(music.chords) +
           (music.key ? analysis::KeyName(*music.key) : std::string("no key")) + "\n" + "notes " +
           std::to_string(music.notes.frames()) + " frames at " + std::to_string(music.notes.tuningCents) + " cents\n" +
           analysis::NoteLabels(analysis::NoteEvents(music.notes));
}

analysis::FinderList CountedMusicFinders(FinderCounts& counts, const analysis::FinderVersions& versions) {
    analysis::FinderList list;
    // Each finder moves into its wrapper, which keeps a reference into `counts`: the map must
    // outlive the returned list.
    for (std::unique_ptr<analysis::Finder>& f : analysis::MusicFinders(versions))
        list.push_back(std::make_unique<CountedFinder>(std::move(f), counts));
    return list;
}

std::set<std::string> FindersRun(const FinderCounts& counts) {
    std::set<std::string> ran;
    // Wrapping a finder already creates its entry with zero counts, so being in the map does not
    // mean it ran.
    for (const auto& [name, calls] : counts)
        if (calls.storeResults > 0) ran.insert(name);
    return ran;
}

}  // namespace velnoria::testsupport
