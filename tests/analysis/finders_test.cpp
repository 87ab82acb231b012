// The finders as one list: what it finds is what the finders find by hand;
// with every result kept, none runs; a finder whose version changed runs
// again, with those that take its result and no other; results kept without
// what their finders measured on the way are found again only where that is
// needed; a kept result that cannot be read is as none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "analysis/finders.h"
#include "tests/support/counted_finders.h"
#include "tests/support/music.h"

namespace velnoria::analysis {
namespace {

namespace ts = velnoria::testsupport;

constexpr int kRate = 44100;

// Twenty seconds of the dense test song (120 a minute, a chord a bar), mono.
const std::vector<float>& Song() {
    static const std::vector<float> mono = [] {
        const std::vector<float> stereo = ts::MakeDenseMusic(20.0, kRate);
        std::vector<float> m(stereo.size() / 2);
        for (std::size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * (stereo[i * 2] + stereo[i * 2 + 1]);
        return m;
    }();
    return mono;
}

// Feeds the song in blocks of uneven sizes, as a decoder gives them.
template <class Take>
void Blocks(Take&& take) {
    const std::vector<float>& song = Song();
    const std::size_t sizes[] = {8192, 4096, 1000, 8192, 77};
    for (std::size_t at = 0, n = 0; at < song.size(); ++n) {
        const std::size_t size = std::min(sizes[n % std::size(sizes)], song.size() - at);
        take(song.data() + at, size);
        at += size;
    }
}

std::string Told(const SongMusic& music) { return ts::MusicText(music); }

// A run of the counted finders at `versions` on what was kept.
Analysed RunFinders(const KeptResults& kept, const FinderVersions& versions, ts::FinderCounts& counts) {
    FinderRun run(ts::CountedMusicFinders(counts, versions), kept);
    if (run.listens()) {
        run.start(kRate);
        Blocks([&](const float* mono, std::size_t frames) { run.push(mono, frames); });
    }
    return run.finish();
}

// The first run, with nothing kept.
const Analysed& Fresh() {
    static const Analysed fresh = [] {
        ts::FinderCounts counts;
        return RunFinders({}, {}, counts);
    }();
    return fresh;
}

TEST(Finders, TheListFindsWhatTheFindersFindByHand) {
    BeatFinder beats(kRate);
    ChordFinder chords(kRate);
    KeyFinder key(kRate);
    NoteFinder notes(kRate);
    Blocks([&](const float* mono, std::size_t frames) {
        beats.push(mono, frames);
        chords.push(mono, frames);
        key.push(mono, frames);
        notes.push(mono, frames);
    });
    SongMusic byHand;
    byHand.beats = beats.finish();
    PlaceBars(byHand.beats, chords.changeAtBeats(byHand.beats.times));
    byHand.chords = chords.finish(byHand.beats.times);
    byHand.key = key.finish(byHand.chords);
    byHand.notes = notes.finish();
    // Something to compare: beats enough for the bars to be placed, chords, a key.
    ASSERT_GE(byHand.beats.times.size(), 30u);
    ASSERT_GE(byHand.chords.size(), 3u);
    ASSERT_TRUE(byHand.key);

    ts::FinderCounts counts;
    const Analysed listed = RunFinders({}, {}, counts);
    EXPECT_EQ(Told(listed.music), Told(byHand));
    EXPECT_EQ(ts::FindersRun(counts), (std::set<std::string>{"beats", "chords", "bars", "key", "notes"}));
    EXPECT_EQ(counts["bars"].processSamples, 0) << "the bars are placed from the others' results";
    EXPECT_GT(counts["key"].processSamples, 0);
    // Each result under the versions of its finder and of those it took from.
    ASSERT_EQ(listed.fresh.size(), 5u);
    const FinderVersions today;
    const std::string beatsText = "beats=" + std::to_string(today.beats);
    const std::string chordsText = beatsText + " chords=" + std::to_string(today.chords);
    EXPECT_EQ(listed.fresh.at("beats").versions, beatsText);
    EXPECT_EQ(listed.fresh.at("chords").versions, chordsText);
    EXPECT_EQ(listed.fresh.at("bars").versions, chordsText + " bars=" + std::to_string(today.bars));
    EXPECT_EQ(listed.fresh.at("key").versions, chordsText + " key=" + std::to_string(today.key));
    EXPECT_EQ(listed.fresh.at("notes").versions, "notes=" + std::to_string(today.notes)) << "takes from none";
    EXPECT_TRUE(listed.fresh.at("beats").measures);
    EXPECT_TRUE(listed.fresh.at("chords").measures);
}

// The chord finder keeps, beside each chord, the chords it found next
// likeliest there (never the chord itself, at most three), and they are read
// back with the chords; a result kept before the alternatives is read
// without them.
TEST(Finders, TheChordsNextLikeliestAreFoundAndKeptWithThem) {
    const std::vector<ChordSegment>& chords = Fresh().music.chords;
    ASSERT_FALSE(chords.empty());
    for (const ChordSegment& c : chords) {
        SCOPED_TRACE(ChordLabel(c.chord));
        EXPECT_FALSE(c.alternatives.empty());
        EXPECT_LE(c.alternatives.size(), 3u);
        for (const Chord& a : c.alternatives) {
            Chord held = c.chord;
            held.bass = -1;
            EXPECT_FALSE(a == held) << "the chord itself";
            EXPECT_EQ(a.bass, -1);
        }
    }
    ts::FinderCounts counts;
    const Analysed again = RunFinders(Fresh().fresh, {}, counts);
    ASSERT_TRUE(again.fresh.empty()) << "all read back";
    ASSERT_EQ(again.music.chords.size(), chords.size());
    for (std::size_t i = 0; i < chords.size(); ++i)
        EXPECT_EQ(again.music.chords[i].alternatives, chords[i].alternatives);
    // The six numbers a chord of before: the chords, no alternatives.
    KeptResults older = Fresh().fresh;
    KeptResult& kept = older.at("chords");
    std::vector<double> six;
    for (std::size_t i = 0; i < kept.numbers.size(); i += 15)
        six.insert(six.end(), &kept.numbers[i], &kept.numbers[i + 6]);
    kept.numbers = six;
    kept.whole = 6;
    const Analysed fromOlder = RunFinders(older, {}, counts);
    EXPECT_EQ(fromOlder.fresh.count("chords"), 0u) << "read back, not found again";
    ASSERT_EQ(fromOlder.music.chords.size(), chords.size());
    for (std::size_t i = 0; i < chords.size(); ++i) {
        EXPECT_EQ(fromOlder.music.chords[i].chord, chords[i].chord);
        EXPECT_TRUE(fromOlder.music.chords[i].alternatives.empty());
    }
}

struct BumpCase {
    const char* name;
    FinderVersions versions;
    std::set<std::string> runs;
    bool listens;
};

void PrintTo(const BumpCase& c, std::ostream* os) { *os << c.name; }

class FinderBumps : public ::testing::TestWithParam<BumpCase> {};

// With every result kept, a finder of another version runs again, and so do
// those that take its result; the others are read back, and what the run
// finds is what the first found.
TEST_P(FinderBumps, OnlyTheChangedFinderAndThoseThatTakeItsResultRun) {
    const BumpCase& c = GetParam();
    ts::FinderCounts counts;
    const Analysed again = RunFinders(Fresh().fresh, c.versions, counts);
    EXPECT_EQ(ts::FindersRun(counts), c.runs);
    for (const auto& [name, calls] : counts) {
        SCOPED_TRACE(name);
        if (c.runs.count(name) == 0) {
            EXPECT_EQ(calls.initialize + calls.processSamples + calls.storeResults, 0) << "read back";
        }
    }
    EXPECT_EQ(
        counts["key"].processSamples > 0 || counts["beats"].processSamples > 0 || counts["chords"].processSamples > 0,
        c.listens);
    EXPECT_EQ(Told(again.music), Told(Fresh().music));
    std::set<std::string> fresh;
    for (const auto& [name, kept] : again.fresh) fresh.insert(name);
    EXPECT_EQ(fresh, c.runs) << "what ran is what is kept again";
    if (c.runs.count("key") > 0) {
        EXPECT_EQ(again.fresh.at("key").versions, "beats=" + std::to_string(c.versions.beats) +
                                                      " chords=" + std::to_string(c.versions.chords) +
                                                      " key=" + std::to_string(c.versions.key));
    }
}

// The versions of today with each raised by its number less one: 1 is
// today's, 2 one up.
FinderVersions Bumped(int beats, int chords, int bars, int key) {
    const FinderVersions today;
    return {today.beats + beats - 1, today.chords + chords - 1, today.bars + bars - 1, today.key + key - 1};
}

INSTANTIATE_TEST_SUITE_P(Finders, FinderBumps,
                         ::testing::Values(BumpCase{"none", Bumped(1, 1, 1, 1), {}, false},
                                           BumpCase{"key", Bumped(1, 1, 1, 2), {"key"}, true},
                                           BumpCase{"bars", Bumped(1, 1, 2, 1), {"bars"}, false},
                                           BumpCase{"chords", Bumped(1, 2, 1, 1), {"chords", "bars", "key"}, true},
                                           BumpCase{
                                               "beats", Bumped(3, 1, 1, 1), {"beats", "chords", "bars", "key"}, true},
                                           BumpCase{"bars_and_key", Bumped(1, 1, 2, 2), {"bars", "key"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Results kept without what their finders measured on the way (as music kept
// before each finder had its own) answer as they are; a finder that runs and
// needs those measures has their finder run again too, and no other.
TEST(Finders, WhatWasKeptWithoutItsMeasuresIsFoundAgainOnlyWhereNeeded) {
    KeptResults answers = Fresh().fresh;
    answers["beats"].measures.reset();
    answers["chords"].measures.reset();
    struct Case {
        FinderVersions versions;
        std::set<std::string> runs;
    };
    for (const Case& c : {Case{Bumped(1, 1, 1, 1), {}}, Case{Bumped(1, 1, 1, 2), {"key"}},
                          Case{Bumped(1, 1, 2, 1), {"beats", "chords", "bars"}},
                          Case{Bumped(1, 2, 1, 1), {"beats", "chords", "bars", "key"}}}) {
        SCOPED_TRACE(std::to_string(c.versions.chords) + std::to_string(c.versions.bars) +
                     std::to_string(c.versions.key));
        ts::FinderCounts counts;
        const Analysed again = RunFinders(answers, c.versions, counts);
        EXPECT_EQ(ts::FindersRun(counts), c.runs);
        EXPECT_EQ(Told(again.music), Told(Fresh().music));
        if (c.runs.count("beats") > 0) {
            EXPECT_EQ(again.fresh.at("beats"), Fresh().fresh.at("beats")) << "found again, as it was, measures and all";
        }
    }
}

// A kept result that is not what its finder keeps, or not under the versions
// of today, is as none: its finder runs again, alone.
TEST(Finders, AKeptResultThatCannotBeReadIsAsNone) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        const char* finder;
        void (*spoil)(KeptResult&, double nan);
    };
    const Case cases[] = {
        {"a_key_past_b", "key", [](KeptResult& k, double) { k.whole = 40; }},
        {"a_key_with_no_mode", "key", [](KeptResult& k, double) { k.real.reset(); }},
        {"a_chord_cut_short", "chords", [](KeptResult& k, double) { k.numbers.pop_back(); }},
        {"a_root_past_b", "chords", [](KeptResult& k, double) { k.numbers[2] = 12; }},
        {"harmony_not_a_number", "chords", [](KeptResult& k, double nan) { k.measures->back() = nan; }},
        {"a_beat_not_a_number", "beats", [](KeptResult& k, double nan) { k.numbers[0] = nan; }},
        {"a_change_for_too_few_beats", "beats", [](KeptResult& k, double) { k.measures->pop_back(); }},
        {"beats_with_no_tempo", "beats", [](KeptResult& k, double) { k.real.reset(); }},
        {"bars_cut_short", "bars", [](KeptResult& k, double) { k.numbers.pop_back(); }},
        {"the_key_under_its_own_version_alone", "key", [](KeptResult& k, double) { k.versions = "key=1"; }},
        {"chords_under_the_versions_of_others", "chords", [](KeptResult& k, double) { k.versions = "beats=1"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeptResults kept = Fresh().fresh;
        c.spoil(kept.at(c.finder), nan);
        ts::FinderCounts counts;
        const Analysed again = RunFinders(kept, {}, counts);
        EXPECT_EQ(ts::FindersRun(counts), std::set<std::string>{c.finder});
        EXPECT_EQ(Told(again.music), Told(Fresh().music));
        ASSERT_EQ(again.fresh.count(c.finder), 1u);
        EXPECT_EQ(again.fresh.at(c.finder), Fresh().fresh.at(c.finder)) << "kept again as it should be";
    }
    // One not kept at all: the same.
    KeptResults kept = Fresh().fresh;
    kept.erase("bars");
    ts::FinderCounts counts;
    EXPECT_EQ(Told(RunFinders(kept, {}, counts).music), Told(Fresh().music));
    EXPECT_EQ(ts::FindersRun(counts), std::set<std::string>{"bars"});
}

// A song with no key, no chord and no beat (silence) keeps that, and it
// reads back as such; a run that hears nothing keeps nothing.
TEST(Finders, NothingFoundIsKeptAsNothing) {
    FinderRun first(MusicFinders(), {});
    first.start(kRate);
    const std::vector<float> quiet(kRate * 6, 0.0f);
    first.push(quiet.data(), quiet.size());
    const Analysed found = first.finish();
    ASSERT_TRUE(found.music.beats.empty());
    ASSERT_FALSE(found.music.key);
    // Never started, a run that listens has heard nothing: it finds nothing
    // and keeps nothing.
    FinderRun unheard(MusicFinders(), {});
    ASSERT_TRUE(unheard.listens());
    const Analysed none = unheard.finish();
    EXPECT_TRUE(none.fresh.empty());
    EXPECT_TRUE(none.music.chords.empty());
    FinderRun again(MusicFinders(), found.fresh);
    EXPECT_FALSE(again.listens());
    for (const char* f : {"beats", "chords", "bars", "key"}) EXPECT_FALSE(again.runs(f)) << f;
    EXPECT_EQ(Told(again.finish().music), Told(found.music));
}

}  // namespace
}  // namespace velnoria::analysis
