#include "practice/LibrarySchema.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "practice/LibraryDatabase.h"

namespace velnoria::practice::db {

// The first schema had neither the fine tuning nor the trainer's columns; the
// second no tuning of the song's own; the third no part of the song on a loop
// and no music; the fourth kept the music whole, under one version of all
// the finders; the fifth keeps each finder's result on its own; the sixth
// knows a song by its whole file too (songs whose ends are the same were one);
// the sixth kept no corrections of the music by the musician.
const char* const kSchema = R"sql(
CREATE TABLE songs (
    id INTEGER PRIMARY KEY,
    size INTEGER NOT NULL,
    head INTEGER NOT NULL,
    tail INTEGER NOT NULL,
    path TEXT NOT NULL DEFAULT '',
    rate INTEGER NOT NULL DEFAULT 0,
    tempo REAL,
    pitch REAL,
    cents REAL,
    position INTEGER,
    tuning REAL,
    body INTEGER,
    UNIQUE (size, head, tail, body)
);
CREATE TABLE loops (
    id INTEGER PRIMARY KEY,
    song INTEGER NOT NULL REFERENCES songs (id) ON DELETE CASCADE,
    a INTEGER NOT NULL,
    b INTEGER NOT NULL,
    name TEXT NOT NULL,
    trainer_on INTEGER NOT NULL DEFAULT 0,
    trainer_step INTEGER NOT NULL DEFAULT 5,
    trainer_passes INTEGER NOT NULL DEFAULT 1,
    trainer_ceiling INTEGER NOT NULL DEFAULT 100,
    trainer_reached INTEGER,
    part TEXT
);
CREATE INDEX loops_by_song ON loops (song, a, b);
-- Each finder's result for each song, as analysis::KeptResult: the versions
-- of the finders that found it, a whole and a real number of its own, its
-- numbers and what it measured on the way as doubles in the machine's order.
CREATE TABLE findings (
    song INTEGER NOT NULL REFERENCES songs (id) ON DELETE CASCADE,
    finder TEXT NOT NULL,
    versions TEXT NOT NULL,
    whole INTEGER,
    real_number REAL,
    numbers BLOB NOT NULL,
    measures BLOB,
    PRIMARY KEY (song, finder)
);
-- What the musician corrected of each song's music, beside the finders'
-- results and never replaced by them: the beats in place of the finder's
-- (time, beat in the bar, as doubles in the machine's order; NULL for the
-- finder's, an empty blob for no beat) with their bar and tempo, and the
-- chords laid over the finder's (start, end, root, minor, kind, bass).
CREATE TABLE corrections (
    song INTEGER PRIMARY KEY REFERENCES songs (id) ON DELETE CASCADE,
    beats BLOB,
    beats_per_bar INTEGER NOT NULL DEFAULT 0,
    division INTEGER NOT NULL DEFAULT 2,
    bpm REAL NOT NULL DEFAULT 0,
    chords BLOB NOT NULL
);
)sql";

namespace {

constexpr SchemaStep kSteps[] = {
    // Fine tuning; the speed trainer on each loop.
    {2, R"sql(
ALTER TABLE songs ADD COLUMN cents REAL;
ALTER TABLE loops ADD COLUMN trainer_on INTEGER NOT NULL DEFAULT 0;
ALTER TABLE loops ADD COLUMN trainer_step INTEGER NOT NULL DEFAULT 5;
ALTER TABLE loops ADD COLUMN trainer_passes INTEGER NOT NULL DEFAULT 1;
ALTER TABLE loops ADD COLUMN trainer_ceiling INTEGER NOT NULL DEFAULT 100;
ALTER TABLE loops ADD COLUMN trainer_reached INTEGER;
)sql"},
    // The song's own tuning correction.
    {3, R"sql(
ALTER TABLE songs ADD COLUMN tuning REAL;
)sql"},
    // The part of the song heard on each loop (as --part takes it); each
    // song's music: its beats (time, beat in the bar) and chords (start, end,
    // root, minor) as doubles in the machine's order, all under one version
    // of the finders.
    {4, R"sql(
ALTER TABLE loops ADD COLUMN part TEXT;
CREATE TABLE music (
    song INTEGER PRIMARY KEY REFERENCES songs (id) ON DELETE CASCADE,
    version INTEGER NOT NULL,
    beats BLOB NOT NULL,
    beats_per_bar INTEGER NOT NULL,
    bpm REAL NOT NULL,
    chords BLOB NOT NULL,
    key_tonic INTEGER,
    key_minor INTEGER
);
)sql"},
    // Each finder's result on its own. The music kept under the one version 1
    // was found by the beats, chords, bars and key finders of version 1: the
    // beats (with their bars) and the chords stand for the beat finder's and
    // the chord finder's results, without what those measured on the way,
    // which was never kept.
    {5, R"sql(
CREATE TABLE findings (
    song INTEGER NOT NULL REFERENCES songs (id) ON DELETE CASCADE,
    finder TEXT NOT NULL,
    versions TEXT NOT NULL,
    whole INTEGER,
    real_number REAL,
    numbers BLOB NOT NULL,
    measures BLOB,
    PRIMARY KEY (song, finder)
);
INSERT INTO findings (song, finder, versions, whole, real_number, numbers, measures)
    SELECT song, 'beats', 'beats=1', beats_per_bar, bpm, beats, NULL FROM music WHERE version = 1;
INSERT INTO findings (song, finder, versions, whole, real_number, numbers, measures)
    SELECT song, 'chords', 'beats=1 chords=1', NULL, NULL, chords, NULL FROM music WHERE version = 1;
INSERT INTO findings (song, finder, versions, whole, real_number, numbers, measures)
    SELECT song, 'bars', 'beats=1 chords=1 bars=1', beats_per_bar, bpm, beats, NULL FROM music WHERE version = 1;
INSERT INTO findings (song, finder, versions, whole, real_number, numbers, measures)
    SELECT song, 'key', 'beats=1 chords=1 key=1', key_tonic, key_minor, zeroblob(0), NULL FROM music
    WHERE version = 1;
DROP TABLE music;
)sql"},
    // A song known by its whole file too: the songs table made anew without
    // its key on the size and the ends alone. Each entry keeps its id (and
    // so its loops and findings); its whole file's hash is learnt the next
    // time a song with its size and ends is opened.
    {6, R"sql(
CREATE TABLE songs_remade (
    id INTEGER PRIMARY KEY,
    size INTEGER NOT NULL,
    head INTEGER NOT NULL,
    tail INTEGER NOT NULL,
    path TEXT NOT NULL DEFAULT '',
    rate INTEGER NOT NULL DEFAULT 0,
    tempo REAL,
    pitch REAL,
    cents REAL,
    position INTEGER,
    tuning REAL,
    body INTEGER,
    UNIQUE (size, head, tail, body)
);
INSERT INTO songs_remade (id, size, head, tail, path, rate, tempo, pitch, cents, position, tuning)
    SELECT id, size, head, tail, path, rate, tempo, pitch, cents, position, tuning FROM songs;
DROP TABLE songs;
ALTER TABLE songs_remade RENAME TO songs;
)sql",
     true},
    // The musician's corrections of each song's music.
    {7, R"sql(
-- What the musician corrected of each song's music, beside the finders'
-- results and never replaced by them: the beats in place of the finder's
-- (time, beat in the bar, as doubles in the machine's order; NULL for the
-- finder's, an empty blob for no beat) with their bar and tempo, and the
-- chords laid over the finder's (start, end, root, minor, kind, bass).
CREATE TABLE corrections (
    song INTEGER PRIMARY KEY REFERENCES songs (id) ON DELETE CASCADE,
    beats BLOB,
    beats_per_bar INTEGER NOT NULL DEFAULT 0,
    division INTEGER NOT NULL DEFAULT 2,
    bpm REAL NOT NULL DEFAULT 0,
    chords BLOB NOT NULL
);
)sql"},
};
static_assert(std::size(kSteps) == kSchemaVersion - 1);
static_assert(kSteps[std::size(kSteps) - 1].to == kSchemaVersion);

}  // namespace

std::span<const SchemaStep> SchemaSteps() { return kSteps; }

// The file holds the current schema: each table and index a new library
// has, each column as a new library has it (name, type, NOT NULL, key; the
// default aside, as the steps that added columns gave them), no trigger or
// view (this program makes none), and keys its references can use.
bool HasCurrentSchema(sqlite3* db) {
    sqlite3* fresh = nullptr;
    bool whole = sqlite3_open(":memory:", &fresh) == SQLITE_OK &&
                 sqlite3_exec(fresh, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
    // The rows of `sql`, each as its columns' text; nothing when it cannot be read.
    const auto rows = [](sqlite3* d, const std::string& sql) -> std::optional<std::vector<std::string>> {
        std::vector<std::string> out;
        Statement q(d, sql.c_str());
        if (!q.ok()) return std::nullopt;
        for (int rc; (rc = q.step()) != SQLITE_DONE;) {
            if (rc != SQLITE_ROW) return std::nullopt;
            std::string row;
            for (int i = 0; i < sqlite3_column_count(q.handle()); ++i) row += q.text(i) + "|";
            out.push_back(std::move(row));
        }
        return out;
    };
    const auto holds = [&](const std::string& sql) {
        const auto has = rows(db, sql), wanted = rows(fresh, sql);
        if (!has || !wanted) return false;
        return std::all_of(wanted->begin(), wanted->end(),
                           [&](const std::string& w) { return std::find(has->begin(), has->end(), w) != has->end(); });
    };
    whole = whole && holds("SELECT type, name, tbl_name FROM sqlite_master");
    const auto tables = whole ? rows(fresh, "SELECT name FROM sqlite_master WHERE type = 'table'") : std::nullopt;
    for (const std::string& table : tables.value_or(std::vector<std::string>{})) {
        const std::string name = table.substr(0, table.size() - 1);
        whole = whole && holds("SELECT name, type, \"notnull\", pk FROM pragma_table_info('" + name + "')");
    }
    sqlite3_close(fresh);
    const auto others = rows(db, "SELECT name FROM sqlite_master WHERE type IN ('trigger', 'view')");
    // A reference whose parent is not a key cannot be checked, nor written.
    return whole && others && others->empty() &&
           sqlite3_exec(db, "PRAGMA foreign_key_check", nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace velnoria::practice::db
