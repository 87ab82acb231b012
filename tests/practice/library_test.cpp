// The song library against real SQLite files: what a song remembers, how it
// is known, two copies of the program at once, damaged, newer and first-schema
// files, a folder that cannot be written and a full disk; and label files as
// editors write them.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "practice/LabelFile.h"
#include "practice/SongLibrary.h"
#include "tests/support/audio_files.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

namespace velnoria::practice {
namespace {

namespace fs = std::filesystem;
namespace ts = velnoria::testsupport;

constexpr std::uint32_t kRate = 44100;

// Runs SQL on a library file as another program (or an older velnoria) would.
void RawSql(const std::string& path, const char* sql) {
    // sqlite3_open makes a missing file but not a missing folder. The error text is copied before
    // it is freed, and the connection is closed before the result is checked, so a failed
    // statement leaves nothing open.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

class LibraryTest : public ::testing::Test {
protected:
    std::unique_ptr<SongLibrary> OpenOk() {
        SongLibrary::Opened o = SongLibrary::Open(path_);
        EXPECT_TRUE(o.library) << o.message;
        EXPECT_EQ(o.message, "");
        return std::move(o.library);
    }
    // A song file of `bytes` random bytes.
    SongIdentity Song(const std::string& name, std::size_t bytes, unsigned seed) {
        const std::string file = dir_.File(name);
        ts::WriteRandomBytes(file, bytes, seed);
        const auto id = IdentifySong(file);
        EXPECT_TRUE(id) << id.error().message;
        return id.value_or(SongIdentity{});
    }

    ts::TempDir dir_;
    // Not const: the full-disk test points it at another disk before opening.
    std::string path_ = dir_.File("data/velnoria/library.sqlite");
};

TEST_F(LibraryTest, EveryFieldComesBackAfterReopening) {
    const SongIdentity song = Song("song.mp3", 300000, 1);
    std::int64_t id = 0;
    std::vector<LoopMemory> loops(3);
    loops[0] = {0, 44100, 88200, "verse", {}, {}};
    loops[1] = {0, 10, 11, "ソロ — \"fast\" 'bit'; DROP TABLE loops; --", {true, 7, 3, 95, -20}, {}};
    loops[2] = {0, 441000, 441001, DefaultLoopName(441000, 441001, kRate), {false, 1, 10, 100, std::nullopt}, {}};
    // A part of the song on two of them: the whole song is one too.
    loops[0].part = *velnoria::engine::ParsePartSetting("voice-away");
    loops[1].part = velnoria::engine::PartSetting{};
    {
        std::unique_ptr<SongLibrary> lib = OpenOk();
        ASSERT_TRUE(lib);
        EXPECT_FALSE(lib->find(song)) << "a new library knows no song";
        const auto m = lib->recall(song, "/music/song.mp3", kRate);
        ASSERT_TRUE(m) << lib->lastError();
        EXPECT_FALSE(m->speed);
        EXPECT_FALSE(m->position);
        EXPECT_TRUE(m->loops.empty());
        id = m->id;
        ASSERT_TRUE(lib->storeSpeed(id, {-35, 2, -12.5})) << lib->lastError();
        ASSERT_TRUE(lib->storePosition(id, 1234567)) << lib->lastError();
        const auto ids = lib->addLoops(id, loops);
        ASSERT_TRUE(ids) << lib->lastError();
        ASSERT_EQ(ids->size(), 3u);
        for (std::size_t i = 0; i < loops.size(); ++i) loops[i].id = (*ids)[i];
        // Renamed and moved on with the trainer; one deleted.
        loops[0].name = "verse 2";
        loops[0].b = 90000;
        loops[0].trainer.reached = -10;
        loops[0].part = *velnoria::engine::ParsePartSetting("pan=-1..-0.3,band=200..5000,rest=-12");
        ASSERT_TRUE(lib->updateLoop(loops[0])) << lib->lastError();
        ASSERT_TRUE(lib->deleteLoop(loops[2].id)) << lib->lastError();
        loops.pop_back();
        EXPECT_FALSE(lib->updateLoop(LoopMemory{999999, 0, 1, "gone", {}, {}}));
        EXPECT_NE(lib->lastError(), "");
    }
    std::unique_ptr<SongLibrary> lib = OpenOk();
    ASSERT_TRUE(lib);
    const std::optional<SongMemory> m = lib->find(song);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, id);
    EXPECT_EQ(m->lastPath, "/music/song.mp3");
    EXPECT_EQ(m->rate, kRate);
    EXPECT_EQ(m->speed, (SpeedMemory{-35, 2, -12.5}));
    EXPECT_EQ(m->position, 1234567);
    // By A: the loop at 10 frames first.
    ASSERT_EQ(m->loops.size(), 2u);
    EXPECT_EQ(m->loops[0], loops[1]);
    EXPECT_EQ(m->loops[1], loops[0]);
    // A loop's name tells its two ends apart: in tenths, or in thousandths
    // where the tenths would read the same.
    const struct {
        std::int64_t a, b;
        const char* name;
    } names[] = {
        {kRate * 62 + kRate / 2, kRate * 3600, "01:02.5 - 60:00.0"},
        {kRate * 28, kRate * 28 + kRate / 25, "00:28.000 - 00:28.040"},
        {kRate * 28, kRate * 28 + kRate / 20, "00:28.0 - 00:28.1"},
        {kRate * 28 + kRate / 100, kRate * 28 + kRate / 10, "00:28.0 - 00:28.1"},
        {441000, 441001, "00:10.000 - 00:10.000"},
        {441000, 441000, "00:10.0 - 00:10.0"},
    };
    for (const auto& n : names) EXPECT_EQ(DefaultLoopName(n.a, n.b, kRate), n.name) << n.a << " " << n.b;
}

// Each finder's result on a song is kept as it was given, to the bit, under
// the versions that found it; kept again, it replaces only that finder's.
// Empty numbers and none measured are told apart.
TEST_F(LibraryTest, EachFindersResultIsKeptOnItsOwn) {
    const SongIdentity song = Song("music.wav", 200000, 3), other = Song("other.wav", 100000, 4);
    std::unique_ptr<SongLibrary> lib = OpenOk();
    ASSERT_TRUE(lib);
    const auto m = lib->recall(song, "/music/music.wav", kRate);
    const auto o = lib->recall(other, "/music/other.wav", kRate);
    ASSERT_TRUE(m && o);
    EXPECT_TRUE(lib->findFindings(m->id).empty());
    analysis::KeptResults found;
    found["beats"] = {"beats=1", 3, 120.0, {0.5, 3, 1.0, 1, 1.5, 2}, std::vector<double>{0, 0.25, 1.0 / 3}};
    found["chords"] = {
        "beats=1 chords=1", std::nullopt, std::nullopt, {0, 0.5, -1, 0, 0.5, 2.0, 9, 1}, std::vector<double>{}};
    found["key"] = {"beats=1 chords=1 key=1", std::nullopt, std::nullopt, {}, std::nullopt};
    ASSERT_TRUE(lib->storeFindings(m->id, found)) << lib->lastError();
    ASSERT_TRUE(lib->storeFindings(o->id, {{"key", {"key=7", 9, 1.0, {}, std::nullopt}}})) << lib->lastError();
    lib.reset();
    lib = OpenOk();
    EXPECT_EQ(lib->findFindings(m->id), found);
    // Found again by another version: that finder's alone is replaced.
    const analysis::KeptResult key{"beats=1 chords=1 key=2", 9, 0.0, {}, std::nullopt};
    ASSERT_TRUE(lib->storeFindings(m->id, {{"key", key}})) << lib->lastError();
    found["key"] = key;
    EXPECT_EQ(lib->findFindings(m->id), found);
    const analysis::KeptResults others = lib->findFindings(o->id);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others.at("key").versions, "key=7") << "another song's are its own";
}

// What the musician corrected of a song's music is kept beside the finders'
// results, whole, and apart from them: the finders' kept anew leave it as it
// is, and corrections taken away leave nothing.
TEST_F(LibraryTest, TheMusiciansCorrectionsAreKeptBesideTheFindersResults) {
    const SongIdentity song = Song("music.wav", 200000, 5), other = Song("other.wav", 100000, 6);
    std::unique_ptr<SongLibrary> lib = OpenOk();
    ASSERT_TRUE(lib);
    const auto m = lib->recall(song, "/music/music.wav", kRate);
    const auto o = lib->recall(other, "/music/other.wav", kRate);
    ASSERT_TRUE(m && o);
    EXPECT_TRUE(lib->findCorrections(m->id).empty());
    analysis::BeatGrid grid;
    grid.times = {0.25, 0.75, 1.25, 1.75};
    grid.beatInBar = {3, 1, 2, 3};
    grid.beatsPerBar = 3;
    grid.division = 3;
    grid.bpm = 120;
    MusicCorrections corrected;
    corrected.beats = grid;
    corrected.chords = {{0.5, 2.0, {7, false, analysis::ChordKind::Seventh, 11}},
                        {2.0, 3.0, {6, true, analysis::ChordKind::HalfDiminished, -1}},
                        {3.0, 4.0, {}}};
    MusicCorrections free;
    free.beats = analysis::BeatGrid{};
    struct Case {
        const char* what;
        MusicCorrections kept;
    };
    for (const Case& c : {Case{"beats and chords", corrected}, Case{"no beat", free},
                          Case{"chords alone", MusicCorrections{std::nullopt, corrected.chords}}}) {
        ASSERT_TRUE(lib->storeCorrections(m->id, c.kept)) << lib->lastError();
        ASSERT_TRUE(lib->storeFindings(m->id, {{"beats", {"beats=9", 24, 96.0, {0.5, 1}, std::nullopt}}}))
            << lib->lastError();
        lib.reset();
        lib = OpenOk();
        EXPECT_EQ(lib->findCorrections(m->id), c.kept) << c.what;
        EXPECT_EQ(lib->findCorrections(m->id).freeMusic(), c.kept.freeMusic()) << c.what;
        EXPECT_TRUE(lib->findCorrections(o->id).empty()) << c.what << ": another song's are its own";
        EXPECT_EQ(lib->findFindings(m->id).at("beats").versions, "beats=9") << c.what;
    }
    ASSERT_TRUE(lib->storeCorrections(m->id, {})) << lib->lastError();
    EXPECT_TRUE(lib->findCorrections(m->id).empty());
    // Numbers that are not a grid or chords are as nothing corrected.
    ASSERT_TRUE(lib->storeCorrections(m->id, corrected)) << lib->lastError();
    lib.reset();
    RawSql(path_, "UPDATE corrections SET beats_per_bar = 40, chords = zeroblob(8)");
    lib = OpenOk();
    EXPECT_TRUE(lib->findCorrections(m->id).empty());
}

// A library of the sixth schema, with a song, its loop and its findings,
// comes up to the corrections' table with all it had.
TEST_F(LibraryTest, MigratesALibraryOfTheSixthSchema) {
    const SongIdentity song = Song("six.wav", 120000, 8);
    std::int64_t id = 0;
    {
        std::unique_ptr<SongLibrary> lib = OpenOk();
        ASSERT_TRUE(lib);
        const auto m = lib->recall(song, "/six.wav", kRate);
        ASSERT_TRUE(m);
        id = m->id;
        ASSERT_TRUE(lib->addLoops(id, {LoopMemory{.a = 100, .b = 900, .name = "verse"}}));
        ASSERT_TRUE(lib->storeFindings(id, {{"key", {"key=2", 4, 0.0, {}, std::nullopt}}}));
    }
    RawSql(path_, "DROP TABLE corrections; PRAGMA user_version = 6;");
    std::unique_ptr<SongLibrary> lib = OpenOk();
    ASSERT_TRUE(lib);
    const std::optional<SongMemory> m = lib->find(song);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->loops.size(), 1u);
    EXPECT_EQ(m->loops[0].name, "verse");
    EXPECT_EQ(lib->findFindings(id).at("key").whole, 4);
    EXPECT_TRUE(lib->findCorrections(id).empty());
    MusicCorrections c;
    c.chords = {{1.0, 2.0, {2, false}}};
    ASSERT_TRUE(lib->storeCorrections(id, c)) << lib->lastError();
    lib.reset();
    lib = OpenOk();
    EXPECT_EQ(lib->findCorrections(id), c);
}

TEST_F(LibraryTest, ASongIsKnownByItsContentWhereverItLies) {
    std::unique_ptr<SongLibrary> lib = OpenOk();
    ASSERT_TRUE(lib);
    const std::string first = dir_.File("take.wav");
    ts::WriteRandomBytes(first, 500000, 2);
    const auto m = lib->recall(*IdentifySong(first), first, kRate);
    ASSERT_TRUE(m);
    ASSERT_TRUE(lib->addLoops(m->id, {LoopMemory{0, 100, 200, "riff", {}, {}}}));

    // Renamed into another folder: the same song, its old path a hint.
    fs::create_directories(dir_.File("moved"));
    const std::string moved = dir_.File("moved/renamed.wav");
    fs::rename(first, moved);
    const std::optional<SongMemory> found = lib->find(*IdentifySong(moved));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, m->id);
    EXPECT_EQ(found->lastPath, first);
    ASSERT_EQ(found->loops.size(), 1u);
    EXPECT_EQ(found->loops[0].name, "riff");
    EXPECT_EQ(lib->recall(*IdentifySong(moved), moved, kRate)->lastPath, moved);

    // The same size with another ending, or a changed start, is another song;
    // so is a short file (shorter than what is hashed).
    std::vector<std::uint8_t> bytes = ts::ReadBytes(moved);
    bytes.back() ^= 1;
    ts::WriteBytes(dir_.File("edited-end.wav"), bytes);
    EXPECT_FALSE(lib->find(*IdentifySong(dir_.File("edited-end.wav"))));
    bytes.back() ^= 1;
    bytes.front() ^= 1;
    ts::WriteBytes(dir_.File("edited-start.wav"), bytes);
    EXPECT_FALSE(lib->find(*IdentifySong(dir_.File("edited-start.wav"))));
    const SongIdentity tiny = Song("tiny.wav", 100, 3);
    EXPECT_EQ(tiny.size, 100);
    EXPECT_FALSE(lib->find(tiny));

    // What cannot be read has no identity.
    const auto nothing = IdentifySong(dir_.File("nothing.wav"));
    ASSERT_FALSE(nothing);
    EXPECT_NE(nothing.error().message.find("nothing.wav"), std::string::npos);
    EXPECT_FALSE(IdentifySong(dir_.Path()));
}

// Backing tracks and stems rendered from one project: the same size, the same
// silent first and last 64 KiB, another sound between. Each is a song of its
// own; an entry made before the whole file counted is found again by the
// first of them opened, and keeps its loops.
TEST_F(LibraryTest, SongsOfOneSizeWithTheSameHeadAndTailAreEachTheirOwn) {
    constexpr std::size_t kBytes = 400000, kSilent = 70000;
    std::vector<std::string> files;
    for (unsigned seed : {11u, 12u, 13u}) {
        std::vector<std::uint8_t> bytes(kBytes, 0);
        std::uint32_t x = seed;
        for (std::size_t i = kSilent; i < kBytes - kSilent; ++i)
            bytes[i] = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
        files.push_back(dir_.File("stem" + std::to_string(seed) + ".wav"));
        ts::WriteBytes(files.back(), bytes);
    }
    const SongIdentity one = *IdentifySong(files[0]), two = *IdentifySong(files[1]), three = *IdentifySong(files[2]);
    ASSERT_EQ(one.head, two.head);
    ASSERT_EQ(one.tail, two.tail);
    {
        std::unique_ptr<SongLibrary> lib = OpenOk();
        ASSERT_TRUE(lib);
        const auto first = lib->recall(one, files[0], kRate);
        ASSERT_TRUE(first) << lib->lastError();
        ASSERT_TRUE(lib->addLoops(first->id, {LoopMemory{0, 100, 200, "verse", {}, {}}}));
        const auto second = lib->recall(two, files[1], kRate);
        ASSERT_TRUE(second) << lib->lastError();
        EXPECT_NE(second->id, first->id);
        EXPECT_TRUE(second->loops.empty()) << "the other stem's loops";
        EXPECT_EQ(lib->find(one)->loops.size(), 1u);
        // Renamed, still itself.
        fs::rename(files[0], dir_.File("renamed.wav"));
        EXPECT_EQ(lib->find(*IdentifySong(dir_.File("renamed.wav")))->id, first->id);
    }
    // An entry kept by the size and the ends alone, as an older library has
    // it: found again, loops and all, by the first such song opened, which
    // then holds it; the next is a song of its own.
    RawSql(path_, ("UPDATE songs SET body = NULL WHERE id = (SELECT min(id) FROM songs);"
                   "DELETE FROM songs WHERE id <> (SELECT min(id) FROM songs);"));
    std::unique_ptr<SongLibrary> lib = OpenOk();
    ASSERT_TRUE(lib);
    const auto old = lib->recall(three, files[2], kRate);
    ASSERT_TRUE(old);
    ASSERT_EQ(old->loops.size(), 1u);
    EXPECT_EQ(old->loops[0].name, "verse");
    const auto next = lib->recall(two, files[1], kRate);
    ASSERT_TRUE(next);
    EXPECT_NE(next->id, old->id);
    EXPECT_TRUE(next->loops.empty());
    EXPECT_EQ(lib->find(three)->id, old->id);
}

// Two copies of the program, each adding loops one write at a time to the
// same song and its own: nothing is lost and neither gives up.
TEST_F(LibraryTest, TwoProcessesWritingAtOnceLoseNothing) {
    const SongIdentity shared = Song("shared.ogg", 200000, 4);
    // The temporary library closes at the end of this statement. SQLite connections must not be
    // carried across a fork, so each child opens its own.
    ASSERT_TRUE(OpenOk());  // made before the two start
    constexpr int kLoops = 150;
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
        // The identity is worked out before the fork, and the child gets it with its copy of
        // memory.
        const SongIdentity own = Song("own" + std::to_string(c) + ".ogg", 200000, 10 + c);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child must leave through _exit. Returning would run the rest of the test and the
        // fixture's cleanup in a second process, removing the folder the parent and the other
        // child still use.
        if (pid == 0) {
            int failures = 0;
            SongLibrary::Opened o = SongLibrary::Open(path_);
            // An exit code of its own tells a failed open from failed writes, which exit with 1.
            if (!o.library) _exit(100);
            for (int i = 0; i < kLoops; ++i) {
                // Odd rounds write to the shared song and even ones to the child's own: 75 of 150
                // each. The shared song so ends with 75 + 75 = 150 loops and each own song with
                // 75.
                const auto m = o.library->recall(i % 2 ? shared : own, "x", kRate);
                if (!m || !o.library->addLoops(m->id, {LoopMemory{0, i, i + 1, std::to_string(c), {}, {}}}) ||
                    !o.library->storePosition(m->id, i)) {
                    // A failed round is counted and the loop goes on, so the other child keeps its
                    // competition for the file to the end.
                    ++failures;
                }
            }
            _exit(failures > 0 ? 1 : 0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child killed by a signal has no exit code, so WIFEXITED is checked before WEXITSTATUS.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed: " << status;
    }
    std::unique_ptr<SongLibrary> lib = OpenOk();
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->find(shared)->loops.size(), static_cast<std::size_t>(kLoops));  // half from each
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(lib->find(*IdentifySong(dir_.File("own" + std::to_string(c) + ".ogg")))->loops.size(),
                  static_cast<std::size_t>(kLoops / 2));
    }
}

TEST_F(LibraryTest, ADamagedFileIsMovedAsideWithAMessageAndANewOneMade) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
        int loopsBack = 0;  // loops that can still be read from it
    };
    const std::vector<Case> cases = {
        {"random bytes", [](const std::string& p) { ts::WriteRandomBytes(p, 20000, 5); }},
        {"cut short",
         [](const std::string& p) {
             std::vector<std::uint8_t> bytes = ts::ReadBytes(p);
             bytes.resize(bytes.size() / 2);
             ts::WriteBytes(p, bytes);
         }},
        {"pages overwritten",
         [](const std::string& p) {
             std::vector<std::uint8_t> bytes = ts::ReadBytes(p);
             for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
             ts::WriteBytes(p, bytes);
         }},
        {"a format no SQLite reads",
         [](const std::string& p) {
             std::vector<std::uint8_t> bytes = ts::ReadBytes(p);
             bytes[47] = 9;  // the schema format number, 1 to 4 in any SQLite
             ts::WriteBytes(p, bytes);
         }},
        {"a column missing at this version",
         [](const std::string& p) { RawSql(p, "ALTER TABLE loops DROP COLUMN trainer_passes"); }, 200},
        {"an older version than its tables", [](const std::string& p) { RawSql(p, "PRAGMA user_version = 1"); }, 200},
        {"a trigger of another program's",
         [](const std::string& p) {
             RawSql(p, "CREATE TRIGGER no_more BEFORE INSERT ON loops BEGIN SELECT RAISE(ABORT, 'no'); END");
         },
         200},
        {"songs without their key",
         [](const std::string& p) {
             RawSql(p,
                    "PRAGMA foreign_keys = OFF; CREATE TABLE s2 AS SELECT * FROM songs; DROP TABLE songs; "
                    "ALTER TABLE s2 RENAME TO songs");
         },
         200},
        {"another program's database",
         [](const std::string& p) {
             fs::remove(p);
             RawSql(p, "CREATE TABLE invoices (id INTEGER PRIMARY KEY, total REAL)");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_.File("data"));
        const SongIdentity song = Song("song.wav", 100000, 6);
        {
            std::unique_ptr<SongLibrary> lib = OpenOk();
            ASSERT_TRUE(lib);
            const auto m = lib->recall(song, "a", kRate);
            std::vector<LoopMemory> many(200, LoopMemory{0, 1, 2, std::string(100, 'x'), {}, {}});
            ASSERT_TRUE(lib->addLoops(m->id, many));
        }
        // Everything is in the file itself once the last copy has closed it.
        ASSERT_FALSE(fs::exists(path_ + "-wal"));
        c.damage(path_);
        const std::vector<std::uint8_t> damaged = ts::ReadBytes(path_);

        SongLibrary::Opened o = SongLibrary::Open(path_);
        ASSERT_TRUE(o.library) << o.message;
        EXPECT_EQ(o.recovered, c.loopsBack) << o.message;
        if (c.loopsBack == 0) {
            EXPECT_FALSE(o.library->find(song)) << "a new, empty library";
        } else {
            EXPECT_EQ(o.library->find(song)->loops.size(), static_cast<std::size_t>(c.loopsBack)) << "what was read";
        }
        ASSERT_TRUE(o.library->recall(song, "a", kRate)) << "and it works";
        // The message says where the old file went, and it is there as it was.
        const std::string prefix = path_ + ".damaged-";
        const std::size_t at = o.message.find(prefix);
        ASSERT_NE(at, std::string::npos) << o.message;
        const std::string aside = o.message.substr(at, o.message.find('\'', at) - at);
        EXPECT_EQ(ts::ReadBytes(aside), damaged);
        EXPECT_EQ(o.message.find('\n'), std::string::npos);
    }
}

// Several copies of the program (the window, commands) meet the same
// damaged library at once: each opens a library, exactly one moves the
// damaged file aside, and every loop a copy says it added is there.
TEST_F(LibraryTest, CopiesMeetingADamagedFileAtOnceAllGoOn) {
    constexpr int kCopies = 8;
    const SongIdentity song = Song("song.wav", 100000, 9);
    const fs::path folder = fs::path(path_).parent_path();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(folder);
        fs::create_directories(folder);
        ts::WriteRandomBytes(path_, 20000, 50 + round);
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> children;
        for (int c = 0; c < kCopies; ++c) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(gate[1]);
                char go = 0;
                if (::read(gate[0], &go, 1) != 0) _exit(10);  // all start when the gate closes
                SongLibrary::Opened o = SongLibrary::Open(path_);
                if (!o.library) _exit(11);
                const auto m = o.library->recall(song, "song.wav", kRate);
                if (!m) _exit(12);
                const auto r = o.library->importLabels(m->id, {{1.0 + c, 2.0 + c, "copy " + std::to_string(c)}}, kRate,
                                                       20 * kRate);
                if (!r || r->added != 1) _exit(13);
                _exit(0);
            }
            children.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a copy failed: " << status;
        }
        int aside = 0;
        for (const fs::directory_entry& e : fs::directory_iterator(folder))
            aside += e.path().filename().string().find(".damaged-") != std::string::npos &&
                     !e.path().string().ends_with("-wal") && !e.path().string().ends_with("-shm");
        EXPECT_EQ(aside, 1);
        std::unique_ptr<SongLibrary> lib = OpenOk();
        ASSERT_TRUE(lib);
        const std::optional<SongMemory> m = lib->find(song);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->loops.size(), static_cast<std::size_t>(kCopies)) << "every loop reported added";
    }
}

TEST_F(LibraryTest, AFileFromANewerVersionIsLeftAsItIs) {
    ASSERT_TRUE(OpenOk());
    RawSql(path_, "PRAGMA user_version = 99");
    const std::vector<std::uint8_t> before = ts::ReadBytes(path_);
    SongLibrary::Opened o = SongLibrary::Open(path_);
    EXPECT_FALSE(o.library);
    EXPECT_NE(o.message.find("newer"), std::string::npos) << o.message;
    EXPECT_EQ(ts::ReadBytes(path_), before);
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(path_).parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".damaged-"), std::string::npos) << "nothing moved aside";
}

// One damaged page in a library of many songs and loops: the file is moved
// aside whole, and every row that can still be read is in the new one.
TEST_F(LibraryTest, WhatCanStillBeReadOfADamagedFileIsKept) {
    constexpr int kSongs = 40, kLoops = 50;
    std::vector<SongIdentity> songs;
    {
        std::unique_ptr<SongLibrary> lib = OpenOk();
        ASSERT_TRUE(lib);
        for (int i = 0; i < kSongs; ++i) {
            songs.push_back(Song("s" + std::to_string(i) + ".ogg", 70000, 100 + i));
            const auto m = lib->recall(songs.back(), "s" + std::to_string(i), kRate);
            ASSERT_TRUE(m);
            ASSERT_TRUE(lib->storeTuning(m->id, i * 0.5));
            std::vector<LoopMemory> loops;
            for (int l = 0; l < kLoops; ++l)
                loops.push_back(
                    LoopMemory{0, l, l + 1, "song " + std::to_string(i) + " loop " + std::to_string(l), {}, {}});
            ASSERT_TRUE(lib->addLoops(m->id, loops));
        }
    }
    ASSERT_FALSE(fs::exists(path_ + "-wal"));
    std::vector<std::uint8_t> bytes = ts::ReadBytes(path_);
    ASSERT_GT(bytes.size(), 24u * 4096);
    // Pages in the middle of the loops overwritten.
    for (std::size_t i = 14 * 4096; i < 16 * 4096; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
    ts::WriteBytes(path_, bytes);

    SongLibrary::Opened o = SongLibrary::Open(path_);
    ASSERT_TRUE(o.library) << o.message;
    const std::string prefix = path_ + ".damaged-";
    const std::size_t at = o.message.find(prefix);
    ASSERT_NE(at, std::string::npos) << o.message;
    EXPECT_EQ(ts::ReadBytes(o.message.substr(at, o.message.find('\'', at) - at)), bytes) << "moved aside whole";
    EXPECT_NE(o.message.find(std::to_string(o.recovered) + " loops read back"), std::string::npos) << o.message;
    int loops = 0, known = 0;
    for (int i = 0; i < kSongs; ++i) {
        const std::optional<SongMemory> m = o.library->find(songs[static_cast<std::size_t>(i)]);
        if (!m) continue;
        ++known;
        EXPECT_EQ(m->tuning, i * 0.5);
        for (const LoopMemory& l : m->loops)
            EXPECT_EQ(l.name, "song " + std::to_string(i) + " loop " + std::to_string(l.a)) << "each on its own song";
        loops += static_cast<int>(m->loops.size());
    }
    EXPECT_EQ(loops, o.recovered);
    EXPECT_EQ(known, kSongs) << "the songs' page was not touched";
    EXPECT_GT(o.recovered, kSongs * kLoops / 2);
    EXPECT_LT(o.recovered, kSongs * kLoops) << "the pages overwritten held loops";
    // And the new library is whole and works.
    const auto m = o.library->recall(songs[0], "again", kRate);
    ASSERT_TRUE(m);
    EXPECT_TRUE(o.library->addLoops(m->id, {LoopMemory{0, 1000, 2000, "new", {}, {}}}));
}

TEST_F(LibraryTest, MigratesALibraryOfTheFirstSchema) {
    fs::create_directories(fs::path(path_).parent_path());
    const SongIdentity song = Song("old.flac", 150000, 7);
    const std::string insert =
        "INSERT INTO songs (id, size, head, tail, path, rate, tempo, pitch, position) VALUES (1, " +
        std::to_string(song.size) + ", " + std::to_string(static_cast<std::int64_t>(song.head)) + ", " +
        std::to_string(static_cast<std::int64_t>(song.tail)) +
        ", '/old/path.flac', 48000, -20, 1, 4800);"
        "INSERT INTO loops (song, a, b, name) VALUES (1, 48000, 96000, 'intro');";
    RawSql(path_, ("CREATE TABLE songs (id INTEGER PRIMARY KEY, size INTEGER NOT NULL, head INTEGER NOT NULL, "
                   "tail INTEGER NOT NULL, path TEXT NOT NULL DEFAULT '', rate INTEGER NOT NULL DEFAULT 0, tempo REAL, "
                   "pitch REAL, position INTEGER, UNIQUE (size, head, tail));"
                   "CREATE TABLE loops (id INTEGER PRIMARY KEY, song INTEGER NOT NULL REFERENCES songs (id) ON DELETE "
                   "CASCADE, a INTEGER NOT NULL, b INTEGER NOT NULL, name TEXT NOT NULL);"
                   "CREATE INDEX loops_by_song ON loops (song, a, b);"
                   "PRAGMA user_version = 1;" +
                   insert)
                      .c_str());
    std::unique_ptr<SongLibrary> lib = OpenOk();
    ASSERT_TRUE(lib);
    const std::optional<SongMemory> m = lib->find(song);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->lastPath, "/old/path.flac");
    EXPECT_EQ(m->speed, (SpeedMemory{-20, 1, 0}));
    EXPECT_EQ(m->position, 4800);
    ASSERT_EQ(m->loops.size(), 1u);
    EXPECT_EQ(m->loops[0].name, "intro");
    EXPECT_EQ(m->loops[0].trainer, TrainerMemory{});
    // The new fields are kept from now on.
    LoopMemory l = m->loops[0];
    l.trainer = {true, 3, 2, 90, -25};
    ASSERT_TRUE(lib->updateLoop(l)) << lib->lastError();
    ASSERT_TRUE(lib->storeSpeed(m->id, {-20, 1, 8}));
    EXPECT_FALSE(m->tuning);
    ASSERT_TRUE(lib->storeTuning(m->id, -19.8));
    lib.reset();
    lib = OpenOk();
    EXPECT_EQ(lib->find(song)->loops[0].trainer, l.trainer);
    EXPECT_EQ(lib->find(song)->speed->cents, 8);
    EXPECT_EQ(lib->find(song)->tuning, -19.8);
    ASSERT_TRUE(lib->storeTuning(m->id, std::nullopt));
    EXPECT_FALSE(lib->find(song)->tuning);
    // A loop from before parts keeps none; one stored is read back, and one
    // that cannot be read is as none.
    EXPECT_FALSE(m->loops[0].part);
    EXPECT_TRUE(lib->storeFindings(m->id, {{"key", {"key=1", 0, 0.0, {}, std::nullopt}}})) << "no table for them";
    l.part = *velnoria::engine::ParsePartSetting("centre,rest=-20");
    ASSERT_TRUE(lib->updateLoop(l)) << lib->lastError();
    EXPECT_EQ(lib->find(song)->loops[0].part, l.part);
    lib.reset();
    RawSql(path_, "UPDATE loops SET part = 'drums only'");
    lib = OpenOk();
    EXPECT_FALSE(lib->find(song)->loops[0].part);
}

TEST_F(LibraryTest, AFolderThatCannotBeWrittenOrAFullDiskIsToldAndLosesNothing) {
    const std::string disk = dir_.File("disk");
    // Mounted at a folder inside dir_. The song file below lies outside it and takes none of its
    // 256k.
    ts::SmallDisk small(disk, "size=256k");
    if (!small.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    path_ = disk + "/velnoria/library.sqlite";
    const SongIdentity song = Song("song.wav", 100000, 8);
    std::unique_ptr<SongLibrary> lib = OpenOk();
    ASSERT_TRUE(lib);
    const auto m = lib->recall(song, "a", kRate);
    ASSERT_TRUE(m && lib->addLoops(m->id, {LoopMemory{0, 5, 6, "kept", {}, {}}}));

    // Loops until the disk is full: the write that does not fit fails whole,
    // with a message, and what was there stays.
    const std::vector<LoopMemory> big(100, LoopMemory{0, 1, 2, std::string(4000, 'y'), {}, {}});
    // 100 names of 4000 bytes are 400,000 bytes, more than the 262,144 the disk holds, so one
    // batch is already too much. The limit of 20 rounds only keeps the loop from running on if no
    // write fails.
    bool full = false;
    for (int i = 0; i < 20 && !full; ++i) full = !lib->addLoops(m->id, big);
    ASSERT_TRUE(full) << "the disk never filled";
    EXPECT_NE(lib->lastError().find(path_), std::string::npos) << lib->lastError();
    // Reading must still work on the same open library after the failed write.
    const auto after = lib->find(song);
    ASSERT_TRUE(after);
    // One loop plus whole batches of 100 leaves a remainder of 1; a batch stopped after 40 would
    // leave 41.
    EXPECT_EQ(after->loops.size() % 100, 1u) << "no write half done";
    // Loops are ordered by start, and this one starts at 5 while the big ones start at 1. It is
    // first because no batch got in.
    EXPECT_EQ(after->loops.front().name, "kept");
    // Closed before its folder is removed and the disk turned read-only, so no open file stands in
    // the way.
    lib.reset();

    // A folder that cannot be written: a message, no library, and the file
    // is not touched.
    fs::remove_all(disk + "/velnoria");
    ASSERT_TRUE(small.makeReadOnly());
    SongLibrary::Opened o = SongLibrary::Open(path_);
    EXPECT_FALSE(o.library);
    EXPECT_NE(o.message.find(path_), std::string::npos) << o.message;
    EXPECT_EQ(o.message.find('\n'), std::string::npos);
}

// A library that cannot be written (its disk read-only, or full) is still
// read: its loops are there, a line says changes are not kept, and every
// write fails with a message, leaving the file as it was.
TEST_F(LibraryTest, ALibraryThatCannotBeWrittenIsStillRead) {
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "a full disk" : "a read-only disk");
        const std::string disk = dir_.File(full ? "full" : "ro");
        ts::SmallDisk small(disk, "size=512k");
        if (!small.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
        path_ = disk + "/velnoria/library.sqlite";
        const SongIdentity song = Song("song.wav", 100000, 8);
        {
            std::unique_ptr<SongLibrary> lib = OpenOk();
            ASSERT_TRUE(lib);
            const auto m = lib->recall(song, "a", kRate);
            ASSERT_TRUE(m && lib->addLoops(m->id, {LoopMemory{0, 5, 6, "kept", {}, {}}}));
        }
        if (full) {
            std::FILE* filler = std::fopen((disk + "/filler").c_str(), "wb");
            ASSERT_NE(filler, nullptr);
            const std::string block(4096, 'z');
            while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
            }
            std::fclose(filler);
        } else {
            ASSERT_TRUE(small.makeReadOnly());
        }
        const std::vector<std::uint8_t> before = ts::ReadBytes(path_);
        SongLibrary::Opened o = SongLibrary::Open(path_);
        ASSERT_TRUE(o.library) << o.message;
        EXPECT_EQ(o.message.find('\n'), std::string::npos);
        if (!full) {
            EXPECT_TRUE(o.library->readOnly());
            EXPECT_NE(o.message.find("changes are not kept"), std::string::npos) << o.message;
        }
        const auto m = o.library->recall(song, "b", kRate);
        ASSERT_TRUE(m) << o.library->lastError();
        ASSERT_EQ(m->loops.size(), 1u);
        EXPECT_EQ(m->loops[0].name, "kept");
        EXPECT_FALSE(o.library->addLoops(m->id, {LoopMemory{0, 7, 8, std::string(600000, 'n'), {}, {}}}));
        EXPECT_NE(o.library->lastError().find(path_), std::string::npos) << o.library->lastError();
        o.library.reset();
        EXPECT_EQ(ts::ReadBytes(path_), before);
    }
}

TEST(LibraryPath, FollowsTheDataHome) {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // Copied at once, because setenv may make the pointers from getenv invalid. Afterwards the
    // pointers serve only to tell whether a variable was set at all.
    const std::string savedData = data ? data : "", savedHome = home ? home : "";
    setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(SongLibrary::DefaultPath(), "/data/home/velnoria/library.sqlite");
    setenv("HOME", "/home/player", 1);
    // An XDG_DATA_HOME that is empty or not absolute counts as unset, and the path falls back to
    // HOME.
    for (const char* unset : {"", "relative/path"}) {
        setenv("XDG_DATA_HOME", unset, 1);
        EXPECT_EQ(SongLibrary::DefaultPath(), "/home/player/.local/share/velnoria/library.sqlite") << unset;
    }
    // The environment belongs to the whole process, so later tests would see the changes. A
    // variable that was not set is removed again, not left empty.
    data ? setenv("XDG_DATA_HOME", savedData.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    home ? setenv("HOME", savedHome.c_str(), 1) : unsetenv("HOME");
}

// ---- Label files ----

TEST(LabelFile, ReadsWhatEditorsWrite) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Label> labels;
    };
    const std::vector<Case> cases = {
        {"plain", "1.5\t3.25\tverse\n", {{1.5, 3.25, "verse"}}},
        {"CRLF, blank lines, no last line end",
         "\r\n0.000000\t1.000000\tA\r\n\r\n  \t \r\n2\t4\tB",
         {{0, 1, "A"}, {2, 4, "B"}}},
        {"a byte-order mark and a frequency line",
         "\xEF\xBB\xBF"
         "10\t12\tsolo\n\\\t100.0\t2000.0\n",
         {{10, 12, "solo"}}},
        {"odd names",
         "0\t1\tソロ (fast)  \n1\t2\t\n2\t3\ttab\tin name\n3\t4\t'; DROP TABLE loops; --\n4\t4\n",
         {{0, 1, "ソロ (fast)  "}, {1, 2, ""}, {2, 3, "tab\tin name"}, {3, 4, "'; DROP TABLE loops; --"}, {4, 4, ""}}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        const auto r = ParseLabels(c.text);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
        ASSERT_EQ((*r).size(), c.labels.size()) << c.name;
        for (std::size_t i = 0; i < c.labels.size(); ++i) {
            EXPECT_EQ((*r)[i].start, c.labels[i].start) << c.name << " " << i;
            EXPECT_EQ((*r)[i].end, c.labels[i].end) << c.name << " " << i;
            EXPECT_EQ((*r)[i].name, c.labels[i].name) << c.name << " " << i;
        }
    }
}

TEST(LabelFile, AFileWithALineThatIsNotALabelAddsNothing) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"1\t2\tok\nnot a label\n", 2},
        {"1,5\t2\tcomma\n", 1},
        {"1\tx\tname\n", 1},
        {"0\t1\ta\n\n3\t2\tbackwards\n", 3},
        {"-1\t2\tneg\n", 1},
        {"1 2 spaces\n", 1},
        {"nan\t2\tn\n", 1},
    };
    for (const auto& [text, line] : cases) {
        const auto r = ParseLabels(text);
        EXPECT_FALSE(r.has_value()) << text;
        EXPECT_NE(r.error().message.find("line " + std::to_string(line)), std::string::npos) << r.error().message;
    }
}

TEST(LabelFile, RoundTripsThroughAFile) {
    ts::TempDir dir;
    const std::string path = dir.File("loops.txt");
    const std::vector<Label> labels = {{0.5, 1.25, "intro"}, {61.123456, 75, "two\ttabs\r\nand lines"}};
    ASSERT_TRUE(WriteLabelFile(path, labels));
    const std::vector<std::uint8_t> bytes = ts::ReadBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "0.500000\t1.250000\tintro\n61.123456\t75.000000\ttwo tabs  and lines\n");
    const auto r = ReadLabelFile(path);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_EQ((*r).size(), 2u);
    EXPECT_EQ((*r)[1].name, "two tabs  and lines");
    EXPECT_DOUBLE_EQ((*r)[1].start, 61.123456);

    // Nothing to read, or nowhere to write: one line naming the file, and
    // no file left half written.
    for (const std::string& bad : {dir.File("missing.txt"), dir.Path()}) {
        const auto missing = ReadLabelFile(bad);
        EXPECT_FALSE(missing.has_value());
        EXPECT_NE(missing.error().message.find(bad), std::string::npos) << missing.error().message;
    }
    const std::string nowhere = dir.File("no-folder/loops.txt");
    const velnoria::engine::Status unwritten = WriteLabelFile(nowhere, labels);
    ASSERT_FALSE(unwritten);
    EXPECT_NE(unwritten.error().message.find(nowhere), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 1);
}

// A teacher's label file becomes loops on the song and comes back out as it
// went in, to the frame.
TEST(LabelFile, LabelsBecomeLoopsAndLoopsLabels) {
    const std::vector<Label> labels = {{1.5, 3.25, "verse"},    {2, 2, "a marker"},       {-1, 0.5, ""},
                                       {9.5, 20, "to the end"}, {11, 12, "past the end"}, {3.0000001, 4, "x"}};
    ImportReport report;
    const std::vector<LoopMemory> loops = LoopsFromLabels(labels, 48000, 10 * 48000, &report);
    EXPECT_EQ(report, (ImportReport{0, 1, 2, 0, 1})) << "one past the end, two cut at the ends, one marker";
    ASSERT_EQ(loops.size(), 4u);
    EXPECT_EQ(loops[0].a, 72000);
    EXPECT_EQ(loops[0].b, 156000);
    EXPECT_EQ(loops[1].a, 0) << "held within the song";
    EXPECT_EQ(loops[1].name, "00:00.0 - 00:00.5");
    EXPECT_EQ(loops[2].b, 480000);
    EXPECT_EQ(loops[3].a, 144000) << "to the nearest frame";
    const std::vector<Label> back = LabelsFromLoops(loops, 48000);
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0].start, 1.5);
    EXPECT_EQ(back[0].end, 3.25);
    EXPECT_EQ(back[0].name, "verse");
    EXPECT_EQ(LoopsFromLabels(*ParseLabels(FormatLabels(back)), 48000, 10 * 48000), loops);
}

// Times far past the song, or not finite, are held within it before they
// become frames: a label from 0 to any time past the end is the loop to the
// end, cut there.
TEST(LabelFile, FarTimesAreHeldWithinTheSong) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Label label;
        ImportReport report;          // what became of it (added stays 0 here)
        std::int64_t a = -1, b = -1;  // the loop made, or -1 for none
    };
    const std::int64_t end = 10 * 48000;
    const Case cases[] = {
        {"just_past_the_overflow", {0, 2.2e14, "x"}, {0, 0, 1, 0, 0}, 0, end},
        {"far_past_it", {1, 1e300, "x"}, {0, 0, 1, 0, 0}, 48000, end},
        {"to_infinity", {2, inf, "x"}, {0, 0, 1, 0, 0}, 96000, end},
        {"from_minus_infinity", {-inf, 1, "x"}, {0, 0, 1, 0, 0}, 0, 48000},
        {"the_whole_line", {-1e300, 1e300, "x"}, {0, 0, 1, 0, 0}, 0, end},
        {"wholly_past_the_end", {3e14, 4e14, "x"}, {0, 1, 0, 0, 0}},
        {"a_far_point", {3e14, 3e14, "x"}, {0, 0, 0, 0, 1}},
        {"a_point_at_infinity", {inf, inf, "x"}, {0, 0, 0, 0, 1}},
        {"nan_start", {nan, 1, "x"}, {0, 0, 0, 0, 1}},
        {"nan_end", {1, nan, "x"}, {0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportReport report;
        const std::vector<LoopMemory> loops = LoopsFromLabels({c.label}, 48000, end, &report);
        EXPECT_EQ(report, c.report);
        if (c.a < 0) {
            EXPECT_TRUE(loops.empty());
        } else {
            ASSERT_EQ(loops.size(), 1u);
            EXPECT_EQ(loops[0].a, c.a);
            EXPECT_EQ(loops[0].b, c.b);
        }
    }
    // And read from a file, as --import-loops reads it.
    const auto read = ParseLabels("0\t250000000000000\tall of it\n");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    ImportReport report;
    const std::vector<LoopMemory> loops = LoopsFromLabels((*read), 44100, 3 * 44100, &report);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].b, 3 * 44100);
    EXPECT_EQ(report.cut, 1);
}

// A name holding control characters (a NUL, tabs, line ends, an escape)
// still gives its label one whole line, and every label after it is written;
// the file reads back label for label, the characters as spaces.
TEST(LabelFile, ControlCharactersInNamesNeverCutALine) {
    const std::string nul(1, '\0');
    const std::vector<Label> labels = {{1, 2, "a" + nul + "b"},    {2, 3, "tab\there"}, {3, 4, "line\nend\r"},
                                       {4, 5, "esc\x1b[0m" + nul}, {5, 6, "del\x7f"},   {6, 7, "after"},
                                       {7, 8, "ümlaut ♪"}};
    const std::string text = FormatLabels(labels);
    EXPECT_EQ(text.find(nul), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 14);
    const auto back = ParseLabels(text);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    const std::vector<std::string> names = {"a b", "tab here", "line end ", "esc [0m ", "del ", "after", "ümlaut ♪"};
    ASSERT_EQ((*back).size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ((*back)[i].name, names[i]) << i;
        EXPECT_EQ((*back)[i].start, labels[i].start) << i;
    }
    // A name read with such characters keeps its tabs, the rest as spaces.
    const auto read = ParseLabels("1\t2\tx" + nul + "y\x01z\tw\n");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    ASSERT_EQ((*read).size(), 1u);
    EXPECT_EQ((*read)[0].name, "x y z\tw");

    // Printed whole to a stream, as --list-loops prints it.
    ts::TempDir dir;
    const std::string path = dir.File("out.txt");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(PrintLabels(labels, f));
    std::fclose(f);
    std::ifstream in(path, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), text);
}

// Seconds are written as the editors' own "%.6f" writes them, so that the
// beats, chords and loops printed stay as they were, to the byte.
TEST(LabelFile, SecondsAreWrittenWithSixDecimals) {
    const double times[] = {0.0,          0.25,     1.0 / 3,   2.0000005, 59.9999996, 61.123456789,
                            1234.5678905, 86400.75, 1e9 + 0.1, 1.5e70,    2.5e14,     1e300};
    for (const double t : times) {
        char want[1024];
        std::snprintf(want, sizeof want, "%.6f\t%.6f\t1.2\n", t, t + 0.5);
        EXPECT_EQ(FormatLabels({{t, t + 0.5, "1.2"}}), want) << t;
    }
}

// Importing tells what it did, and a file imported twice adds nothing twice.
TEST(LabelFile, ImportingAddsOnlyWhatTheSongDoesNotHaveAndSaysWhatItDid) {
    ts::TempDir dir;
    SongLibrary::Opened opened = SongLibrary::Open(dir.File("library.sqlite"));
    ASSERT_TRUE(opened.library);
    SongLibrary& lib = *opened.library;
    const auto song = lib.recall(SongIdentity{1000, 1, 2}, "/songs/a.wav", 48000);
    ASSERT_TRUE(song);
    const std::vector<Label> labels = {
        {1, 2, "verse"}, {1, 2, "verse"}, {9, 12, "outro"}, {11, 12, "gone"}, {3, 3, "mark"}};
    const auto first = lib.importLabels(song->id, labels, 48000, 10 * 48000);
    ASSERT_TRUE(first) << lib.lastError();
    EXPECT_EQ(*first, (ImportReport{2, 1, 1, 1, 1}));
    const auto again = lib.importLabels(song->id, labels, 48000, 10 * 48000);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, (ImportReport{0, 1, 1, 3, 1}));
    // The same stretch under another name is another loop.
    const auto renamed = lib.importLabels(song->id, {{1, 2, "chorus"}}, 48000, 10 * 48000);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->added, 1);
    const std::optional<SongMemory> after = lib.find(SongIdentity{1000, 1, 2});
    ASSERT_TRUE(after);
    EXPECT_EQ(after->loops.size(), 3u);
}

}  // namespace
}  // namespace velnoria::practice
