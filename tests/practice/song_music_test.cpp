// A song's music through the song library: each finder's result kept on its
// own; a finder of another version runs again alone, the song read for it
// and the others' results read back; with everything kept the song is not
// read at all; a library of the fourth schema keeps the music it had, and
// none of it is found again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "practice/SongLibrary.h"
#include "practice/SongMusic.h"
#include "tests/support/audio_files.h"
#include "tests/support/counted_finders.h"
#include "tests/support/music.h"
#include "tests/support/temp_dir.h"

namespace velnoria::practice {
namespace {

namespace fs = std::filesystem;
namespace ts = velnoria::testsupport;

constexpr int kRate = 44100;
const std::set<std::string> kAll{"beats", "chords", "bars", "key", "notes"};

class SongMusicLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ts::WriteFrames(song_, ts::AudioFormat::Wav16, kRate, 2, ts::MakeDenseMusic(20.0, kRate));
        const auto id = IdentifySong(song_);
        ASSERT_TRUE(id) << id.error().message;
        identity_ = *id;
    }
    std::unique_ptr<SongLibrary> Open() {
        SongLibrary::Opened o = SongLibrary::Open(library_);
        EXPECT_TRUE(o.library) << o.message;
        EXPECT_EQ(o.message, "");
        return std::move(o.library);
    }
    // AnalyseSong with counted finders at `versions`; nothing when it fails.
    std::optional<analysis::Analysed> Analyse(const analysis::KeptResults& kept, ts::FinderCounts& counts,
                                              const analysis::FinderVersions& versions = {}) {
        engine::Result<analysis::Analysed> found =
            AnalyseSong(song_, kRate, nullptr, kept, ts::CountedMusicFinders(counts, versions));
        if (!found) return std::nullopt;
        return std::move(*found);
    }

    ts::TempDir dir_;
    std::string song_ = dir_.File("band.wav");
    std::string library_ = dir_.File("library.sqlite");
    SongIdentity identity_;
};

// Today's versions with the key finder's one up.
analysis::FinderVersions KeyRaised() {
    analysis::FinderVersions v;
    ++v.key;
    return v;
}

TEST_F(SongMusicLibrary, AChangedFinderRunsAgainAloneAndTheRestIsReadBack) {
    std::unique_ptr<SongLibrary> lib = Open();
    ASSERT_TRUE(lib);
    const auto m = lib->recall(identity_, song_, kRate);
    ASSERT_TRUE(m);
    ts::FinderCounts counts;
    const std::optional<analysis::Analysed> first = Analyse(lib->findFindings(m->id), counts);
    ASSERT_TRUE(first);
    EXPECT_EQ(ts::FindersRun(counts), kAll);
    ASSERT_GE(first->music.beats.times.size(), 30u);
    ASSERT_TRUE(first->music.key);
    ASSERT_TRUE(lib->storeFindings(m->id, first->fresh)) << lib->lastError();

    // The key finder changed: it alone runs, on the chords kept.
    lib = Open();
    counts.clear();
    const std::optional<analysis::Analysed> again = Analyse(lib->findFindings(m->id), counts, KeyRaised());
    ASSERT_TRUE(again);
    EXPECT_EQ(ts::FindersRun(counts), std::set<std::string>{"key"});
    EXPECT_GT(counts["key"].processSamples, 0) << "the song read for it";
    EXPECT_EQ(counts["beats"].processSamples + counts["chords"].processSamples, 0);
    EXPECT_EQ(ts::MusicText(again->music), ts::MusicText(first->music));
    ASSERT_TRUE(lib->storeFindings(m->id, again->fresh)) << lib->lastError();

    // Everything kept for the versions asked: the song is not read at all,
    // even when it is gone.
    lib = Open();
    const analysis::KeptResults kept = lib->findFindings(m->id);
    fs::remove(song_);
    counts.clear();
    const std::optional<analysis::Analysed> kept2 = Analyse(kept, counts, KeyRaised());
    ASSERT_TRUE(kept2) << "the song was read";
    EXPECT_TRUE(ts::FindersRun(counts).empty());
    EXPECT_TRUE(kept2->fresh.empty());
    EXPECT_EQ(ts::MusicText(kept2->music), ts::MusicText(first->music));
    // Back to the first key finder: what it found was replaced, so it would
    // run again, and the song is gone.
    counts.clear();
    EXPECT_FALSE(Analyse(kept, counts));
}

// The doubles of a vector as a blob, as the fourth schema kept them.
void BindDoubles(sqlite3_stmt* s, int i, const std::vector<double>& v) {
    sqlite3_bind_blob64(s, i, v.data(), v.size() * sizeof(double), SQLITE_TRANSIENT);
}

// The song's music in a library of the fourth schema, as it kept it: all
// under the finders' one version 1.
void WriteFourthSchema(const std::string& path, const SongIdentity& song, const std::string& songPath,
                       const analysis::SongMusic& music) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char* schema = R"sql(
CREATE TABLE songs (id INTEGER PRIMARY KEY, size INTEGER NOT NULL, head INTEGER NOT NULL, tail INTEGER NOT NULL,
    path TEXT NOT NULL DEFAULT '', rate INTEGER NOT NULL DEFAULT 0, tempo REAL, pitch REAL, cents REAL,
    position INTEGER, tuning REAL, UNIQUE (size, head, tail));
CREATE TABLE loops (id INTEGER PRIMARY KEY, song INTEGER NOT NULL REFERENCES songs (id) ON DELETE CASCADE,
    a INTEGER NOT NULL, b INTEGER NOT NULL, name TEXT NOT NULL, trainer_on INTEGER NOT NULL DEFAULT 0,
    trainer_step INTEGER NOT NULL DEFAULT 5, trainer_passes INTEGER NOT NULL DEFAULT 1,
    trainer_ceiling INTEGER NOT NULL DEFAULT 100, trainer_reached INTEGER, part TEXT);
CREATE INDEX loops_by_song ON loops (song, a, b);
CREATE TABLE music (song INTEGER PRIMARY KEY REFERENCES songs (id) ON DELETE CASCADE, version INTEGER NOT NULL,
    beats BLOB NOT NULL, beats_per_bar INTEGER NOT NULL, bpm REAL NOT NULL, chords BLOB NOT NULL,
    key_tonic INTEGER, key_minor INTEGER);
PRAGMA user_version = 4;
)sql";
    ASSERT_EQ(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "INSERT INTO songs (id, size, head, tail, path, rate) VALUES (1, ?1, ?2, ?3, ?4, ?5)",
                           -1, &s, nullptr),
        SQLITE_OK);
    sqlite3_bind_int64(s, 1, song.size);
    sqlite3_bind_int64(s, 2, static_cast<std::int64_t>(song.head));
    sqlite3_bind_int64(s, 3, static_cast<std::int64_t>(song.tail));
    sqlite3_bind_text(s, 4, songPath.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 5, kRate);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    std::vector<double> beats, chords;
    for (std::size_t i = 0; i < music.beats.times.size(); ++i)
        beats.insert(beats.end(), {music.beats.times[i], static_cast<double>(music.beats.beatInBar[i])});
    for (const analysis::ChordSegment& c : music.chords)
        chords.insert(chords.end(), {c.start, c.end, static_cast<double>(c.chord.root), c.chord.minor ? 1.0 : 0.0});
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO music (song, version, beats, beats_per_bar, bpm, chords, key_tonic, "
                                 "key_minor) VALUES (1, 1, ?1, ?2, ?3, ?4, ?5, ?6)",
                                 -1, &s, nullptr),
              SQLITE_OK);
    BindDoubles(s, 1, beats);
    sqlite3_bind_int64(s, 2, music.beats.beatsPerBar);
    sqlite3_bind_double(s, 3, music.beats.bpm);
    BindDoubles(s, 4, chords);
    sqlite3_bind_int64(s, 5, music.key->tonic);
    sqlite3_bind_int64(s, 6, music.key->minor ? 1 : 0);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

// The music a library of the fourth schema kept under the one version of
// all the finders is the finders' results at their first versions after the
// upgrade: no finder of those versions runs for it. A changed bar finder, which needs what the beat and
// chord finders measured on the way and was never kept, has those two run
// again with it, and the key stays as kept.
TEST_F(SongMusicLibrary, AnUpgradedLibraryKeepsTheMusicItHad) {
    ts::FinderCounts counts;
    const std::optional<analysis::Analysed> found = Analyse({}, counts);
    ASSERT_TRUE(found);
    ASSERT_TRUE(found->music.key);
    WriteFourthSchema(library_, identity_, song_, found->music);
    // What that schema could keep: each chord's root and third, no kind, no bass.
    analysis::SongMusic asKept = found->music;
    for (analysis::ChordSegment& c : asKept.chords) {
        c.chord.kind = analysis::ChordKind::Triad;
        c.chord.bass = -1;
    }

    std::unique_ptr<SongLibrary> lib = Open();
    ASSERT_TRUE(lib);
    const std::optional<SongMemory> m = lib->find(identity_);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->lastPath, song_);
    const analysis::KeptResults kept = lib->findFindings(m->id);
    EXPECT_EQ(kept.size(), 4u);
    counts.clear();
    const analysis::FinderVersions first{1, 1, 1, 1};
    const std::optional<analysis::Analysed> recalled = Analyse(kept, counts, first);
    ASSERT_TRUE(recalled);
    // The notes, which that schema never kept, are the one finder to run.
    EXPECT_EQ(ts::FindersRun(counts), std::set<std::string>{"notes"});
    EXPECT_EQ(ts::MusicText(recalled->music), ts::MusicText(asKept));

    counts.clear();
    const std::optional<analysis::Analysed> barsAgain = Analyse(kept, counts, {1, 1, 2, 1});
    ASSERT_TRUE(barsAgain);
    EXPECT_EQ(ts::FindersRun(counts), (std::set<std::string>{"beats", "chords", "bars", "notes"}));
    EXPECT_EQ(ts::MusicText(barsAgain->music), ts::MusicText(found->music));
    // Kept with their measures from now on: the next change of the bars
    // needs no other finder.
    ASSERT_TRUE(lib->storeFindings(m->id, barsAgain->fresh)) << lib->lastError();
    counts.clear();
    ASSERT_TRUE(Analyse(lib->findFindings(m->id), counts, {1, 1, 3, 1}));
    EXPECT_EQ(ts::FindersRun(counts), std::set<std::string>{"bars"});
}

}  // namespace
}  // namespace velnoria::practice
