#include "practice/SongLibrary.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace velnoria::practice {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kIdentityBytes = 64 * 1024;
constexpr int kBusyTimeoutMs = 5000;

// FNV-1a, 64 bits.
std::uint64_t Hash(const unsigned char* data, std::size_t size) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
    return h;
}

// Reads `size` bytes at `offset`; false on an error or a short file.
bool ReadAt(int fd, unsigned char* out, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Each song's music as the fourth schema kept it: its beats (time, beat in
// the bar) and chords (start, end, root, minor) as doubles in the machine's
// order, all under one version of the finders. Made by the step to the
// fourth; its rows move to the findings on the step to the fifth.
constexpr const char* kMusicTable = R"sql(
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
)sql";

// Each finder's result for each song (since the fifth schema), as
// analysis::KeptResult: the versions of the finders that found it, a whole
// and a real number of its own, its numbers and what it measured on the way
// as doubles in the machine's order. Made with the current schema, and by the
// step to the fifth.
constexpr const char* kFindingsTable = R"sql(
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
)sql";

// The tables of the current schema. The first schema had neither the fine
// tuning nor the trainer's columns; the second no tuning of the song's own;
// the third no part of the song on a loop and no music; the fourth kept the
// music whole, under one version of all the finders.
constexpr const char* kSchema = R"sql(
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
    UNIQUE (size, head, tail)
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
)sql";

// Each step takes the schema from its index + 1 to the next version.
constexpr const char* kMigrations[] = {
    // 1 -> 2: fine tuning; the speed trainer on each loop.
    R"sql(
ALTER TABLE songs ADD COLUMN cents REAL;
ALTER TABLE loops ADD COLUMN trainer_on INTEGER NOT NULL DEFAULT 0;
ALTER TABLE loops ADD COLUMN trainer_step INTEGER NOT NULL DEFAULT 5;
ALTER TABLE loops ADD COLUMN trainer_passes INTEGER NOT NULL DEFAULT 1;
ALTER TABLE loops ADD COLUMN trainer_ceiling INTEGER NOT NULL DEFAULT 100;
ALTER TABLE loops ADD COLUMN trainer_reached INTEGER;
)sql",
    // 2 -> 3: the song's own tuning correction.
    R"sql(
ALTER TABLE songs ADD COLUMN tuning REAL;
)sql",
    // 3 -> 4: the part of the song heard on each loop (as --part takes it);
    // each song's music.
    R"sql(
ALTER TABLE loops ADD COLUMN part TEXT;
)sql",
    // 4 -> 5 (after kFindingsTable): each finder's result on its own. The
    // music kept under the one version 1 was found by the beats, chords, bars
    // and key finders of version 1: the beats (with their bars) and the
    // chords stand for the beat finder's and the chord finder's results,
    // without what those measured on the way, which was never kept.
    R"sql(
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
)sql",
};
static_assert(std::size(kMigrations) == SongLibrary::kSchemaVersion - 1);

// A prepared statement, finalised with the object.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { prepared_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) == SQLITE_OK; }
    ~Statement() { sqlite3_finalize(s_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    // Prepared: the SQL was taken.
    bool ok() const { return prepared_; }
    Statement& bind(int i, std::int64_t v) {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    Statement& bind(int i, double v) {
        sqlite3_bind_double(s_, i, v);
        return *this;
    }
    Statement& bind(int i, const std::string& v) {
        sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // As a blob (an empty one for none: not NULL).
    Statement& bind(int i, const std::vector<double>& v) {
        if (v.empty()) {
            sqlite3_bind_zeroblob(s_, i, 0);
        } else {
            sqlite3_bind_blob64(s_, i, v.data(), v.size() * sizeof(double), SQLITE_TRANSIENT);
        }
        return *this;
    }
    Statement& bindNull(int i) {
        sqlite3_bind_null(s_, i);
        return *this;
    }
    // Ready to be bound and stepped again.
    void reset() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int step() { return sqlite3_step(s_); }
    bool null(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
    std::int64_t integer(int col) const { return sqlite3_column_int64(s_, col); }
    double real(int col) const { return sqlite3_column_double(s_, col); }
    std::string text(int col) const {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
        return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))) : std::string();
    }
    // A blob of doubles; a blob of another size gives what whole doubles it holds.
    std::vector<double> doubles(int col) const {
        const void* b = sqlite3_column_blob(s_, col);
        const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(s_, col));
        std::vector<double> v(bytes / sizeof(double));
        if (b != nullptr && !v.empty()) std::memcpy(v.data(), b, v.size() * sizeof(double));
        return v;
    }

private:
    sqlite3_stmt* s_ = nullptr;
    bool prepared_ = false;
};

std::int64_t AsStored(std::uint64_t v) { return static_cast<std::int64_t>(v); }

bool Damaged(int rc) {
    rc &= 0xff;
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

// Where a damaged library goes: beside it, named by the time it was found.
std::string AsidePath(const std::string& path) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string aside = path + ".damaged-" + stamp;
    for (int n = 2; fs::exists(aside) && n < 1000; ++n) aside = path + ".damaged-" + stamp + "-" + std::to_string(n);
    return aside;
}

// What an opened library file is: usable (new, or at this version or an
// earlier one), damaged (not a library, or not whole), made by a newer
// version, or not to be read at all now (the cause in words).
enum class Health { Usable, Damaged, Newer, Failed };

struct Checked {
    Health health = Health::Usable;
    int version = 0;
    std::string cause;
};

Checked Check(sqlite3* db) {
    Checked c;
    Statement version(db, "PRAGMA user_version");
    if (!version.ok() || version.step() != SQLITE_ROW) {
        const int rc = sqlite3_errcode(db);
        c.health = Damaged(rc) ? Health::Damaged : Health::Failed;
        c.cause = sqlite3_errmsg(db);
        return c;
    }
    c.version = static_cast<int>(version.integer(0));
    if (c.version > SongLibrary::kSchemaVersion) {
        c.health = Health::Newer;
        return c;
    }
    Statement check(db, "PRAGMA quick_check");
    if (!check.ok() || check.step() != SQLITE_ROW || check.text(0) != "ok") {
        const int rc = sqlite3_errcode(db);
        // Not prepared, or stopped by anything but damage: cannot tell now.
        const bool unknown = (!check.ok() || rc != SQLITE_ROW) && !Damaged(rc);
        c.health = unknown ? Health::Failed : Health::Damaged;
        c.cause = sqlite3_errmsg(db);
        return c;
    }
    // A file at version 0 is new only when it holds nothing at all; one at a
    // version holds that version's tables.
    Statement tables(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('songs', 'loops')");
    Statement any(db, "SELECT count(*) FROM sqlite_master");
    if (!tables.ok() || !any.ok() || tables.step() != SQLITE_ROW || any.step() != SQLITE_ROW) {
        c.health = Health::Failed;
        c.cause = sqlite3_errmsg(db);
        return c;
    }
    const bool empty = any.integer(0) == 0;
    const bool ours = tables.integer(0) == 2;
    if ((c.version == 0 && !empty) || (c.version > 0 && !ours)) c.health = Health::Damaged;
    return c;
}

std::string Unavailable(const std::string& path, const std::string& cause) {
    return "The song library '" + path + "' cannot be used (" + cause + "): songs are not remembered this time.";
}

}  // namespace

std::optional<SongIdentity> IdentifySong(const std::string& path, std::string* error) {
    auto failed = [&](const std::string& cause) -> std::optional<SongIdentity> {
        if (error) *error = "cannot read '" + path + "': " + cause;
        return std::nullopt;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failed("not a file");
    }
    SongIdentity id;
    id.size = static_cast<std::int64_t>(st.st_size);
    const std::size_t part = std::min<std::size_t>(kIdentityBytes, static_cast<std::size_t>(st.st_size));
    std::vector<unsigned char> buf(part);
    bool ok = ReadAt(fd, buf.data(), part, 0);
    id.head = Hash(buf.data(), part);
    ok = ok && ReadAt(fd, buf.data(), part, st.st_size - static_cast<off_t>(part));
    id.tail = Hash(buf.data(), part);
    ::close(fd);
    if (!ok) return failed("read error");
    return id;
}

std::string DefaultLoopName(std::int64_t a, std::int64_t b, std::uint32_t rate) {
    auto at = [rate](std::int64_t frames) {
        // Tenths of a second, rounded.
        const std::int64_t tenths = rate > 0 ? std::llround(static_cast<double>(frames) * 10.0 / rate) : 0;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                      static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
        return std::string(buf);
    };
    return at(a) + " - " + at(b);
}

std::vector<LoopMemory> LoopsFromLabels(const std::vector<Label>& labels, std::uint32_t rate, std::int64_t length,
                                        ImportReport* report) {
    std::vector<LoopMemory> loops;
    ImportReport counts;
    auto frame = [&](double seconds) { return static_cast<std::int64_t>(std::round(seconds * rate)); };
    for (const Label& l : labels) {
        const std::int64_t a = frame(l.start), b = frame(l.end);
        if (rate == 0 || b <= a) {
            ++counts.points;
            continue;
        }
        if (b <= 0 || a >= length) {
            ++counts.outside;
            continue;
        }
        LoopMemory loop;
        loop.a = std::max<std::int64_t>(a, 0);
        loop.b = std::min(b, length);
        if (loop.a != a || loop.b != b) ++counts.cut;
        loop.name = l.name.empty() ? DefaultLoopName(loop.a, loop.b, rate) : l.name;
        loops.push_back(std::move(loop));
    }
    if (report) *report = counts;
    return loops;
}

std::vector<Label> LabelsFromLoops(const std::vector<LoopMemory>& loops, std::uint32_t rate) {
    std::vector<Label> labels;
    if (rate == 0) return labels;
    for (const LoopMemory& l : loops)
        labels.push_back({static_cast<double>(l.a) / rate, static_cast<double>(l.b) / rate, l.name});
    return labels;
}

std::string SongLibrary::DefaultPath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    fs::path base;
    if (data != nullptr && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home != nullptr && home[0] != '\0' ? home : "/") / ".local" / "share";
    }
    return (base / "velnoria" / "library.sqlite").string();
}

SongLibrary::Opened SongLibrary::Open(const std::string& path) {
    Opened out;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (ec) {
        out.message = Unavailable(path, "its folder cannot be made: " + ec.message());
        return out;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        out.message = Unavailable(path, "not a file");
        return out;
    }

    std::string movedTo;
    for (int attempt = 0; attempt < 2; ++attempt) {
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            out.message = Unavailable(path, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
            sqlite3_close(db);
            return out;
        }
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        std::unique_ptr<SongLibrary> lib(new SongLibrary(db, path));
        const Checked c = Check(db);
        if (c.health == Health::Newer) {
            out.message = Unavailable(path, "it was made by a newer version of velnoria");
            return out;
        }
        if (c.health == Health::Failed) {
            out.message = Unavailable(path, c.cause);
            return out;
        }
        if (c.health == Health::Damaged) {
            lib.reset();
            if (attempt > 0) {
                out.message = Unavailable(path, "a new library could not be made");
                return out;
            }
            movedTo = AsidePath(path);
            if (::rename(path.c_str(), movedTo.c_str()) != 0) {
                out.message =
                    Unavailable(path, std::string("it is damaged and cannot be moved aside: ") + std::strerror(errno));
                return out;
            }
            // The log may hold the last writes: it goes with the file. The
            // shared-memory index is rebuilt from it.
            ::rename((path + "-wal").c_str(), (movedTo + "-wal").c_str());
            ::unlink((path + "-shm").c_str());
            continue;
        }
        // Write-ahead logging lets another copy of the program read while
        // this one writes; foreign keys delete a song's loops with it.
        if (!lib->exec("PRAGMA journal_mode = WAL") || !lib->exec("PRAGMA foreign_keys = ON")) {
            out.message = Unavailable(path, lib->error_);
            return out;
        }
        const bool ready = lib->write([&] {
            // Read again inside the transaction: another copy may have made or
            // migrated it meanwhile.
            Statement version(db, "PRAGMA user_version");
            if (!version.ok() || version.step() != SQLITE_ROW) return false;
            int v = static_cast<int>(version.integer(0));
            version.reset();  // done reading: a table may not be dropped under a statement still open
            if (v == 0) {
                if (!lib->exec(kSchema) || !lib->exec(kFindingsTable)) return false;
                v = kSchemaVersion;
            }
            for (; v < kSchemaVersion; ++v) {
                if (v + 1 == 5 && !lib->exec(kFindingsTable)) return false;
                if (!lib->exec(kMigrations[v - 1])) return false;
                if (v + 1 == 4 && !lib->exec(kMusicTable)) return false;
            }
            return lib->exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
        });
        if (!ready) {
            out.message = Unavailable(path, lib->error_);
            return out;
        }
        if (!movedTo.empty())
            out.message = "The song library was damaged: it was moved to '" + movedTo + "' and a new one was made.";
        out.library = std::move(lib);
        return out;
    }
    return out;
}

SongLibrary::~SongLibrary() { sqlite3_close(db_); }

bool SongLibrary::fail(const std::string& what) {
    error_ = "The song library '" + path_ + "' cannot " + what + ": " + sqlite3_errmsg(db_);
    return false;
}

bool SongLibrary::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error_ = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
}

bool SongLibrary::write(const std::function<bool()>& body) {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail("be written");
    if (!body()) {
        const bool hadError = !error_.empty();
        if (!hadError) fail("be written");
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail("be written");
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

std::vector<LoopMemory> SongLibrary::loadLoops(std::int64_t song) {
    std::vector<LoopMemory> loops;
    Statement q(
        db_,
        "SELECT id, a, b, name, trainer_on, trainer_step, trainer_passes, trainer_ceiling, trainer_reached, part "
        "FROM loops WHERE song = ?1 ORDER BY a, b, id");
    if (!q.ok()) return loops;
    q.bind(1, song);
    while (q.step() == SQLITE_ROW) {
        LoopMemory l;
        l.id = q.integer(0);
        l.a = q.integer(1);
        l.b = q.integer(2);
        l.name = q.text(3);
        l.trainer.on = q.integer(4) != 0;
        l.trainer.step = static_cast<int>(q.integer(5));
        l.trainer.passes = static_cast<int>(q.integer(6));
        l.trainer.ceiling = static_cast<int>(q.integer(7));
        if (!q.null(8)) l.trainer.reached = static_cast<int>(q.integer(8));
        // A part that cannot be read is as none: the part heard stays.
        if (!q.null(9)) {
            if (auto part = engine::ParsePartSetting(q.text(9))) l.part = *part;
        }
        loops.push_back(std::move(l));
    }
    return loops;
}

std::optional<SongMemory> SongLibrary::find(const SongIdentity& song) {
    error_.clear();
    Statement q(db_,
                "SELECT id, path, rate, tempo, pitch, cents, position, tuning FROM songs "
                "WHERE size = ?1 AND head = ?2 AND tail = ?3");
    if (!q.ok()) {
        fail("be read");
        return std::nullopt;
    }
    q.bind(1, song.size).bind(2, AsStored(song.head)).bind(3, AsStored(song.tail));
    const int rc = q.step();
    if (rc != SQLITE_ROW) {
        if (rc != SQLITE_DONE) fail("be read");
        return std::nullopt;
    }
    SongMemory m;
    m.id = q.integer(0);
    m.lastPath = q.text(1);
    m.rate = static_cast<std::uint32_t>(q.integer(2));
    if (!q.null(3) && !q.null(4)) m.speed = SpeedMemory{q.real(3), q.real(4), q.null(5) ? 0.0 : q.real(5)};
    if (!q.null(6)) m.position = q.integer(6);
    if (!q.null(7)) m.tuning = q.real(7);
    m.loops = loadLoops(m.id);
    return m;
}

std::optional<SongMemory> SongLibrary::recall(const SongIdentity& song, const std::string& path, std::uint32_t rate) {
    // A song opened again from where it was: nothing to write.
    if (std::optional<SongMemory> known = find(song); known && known->lastPath == path && known->rate == rate)
        return known;
    if (!error_.empty()) return std::nullopt;
    const bool ok = write([&] {
        Statement up(db_,
                     "INSERT INTO songs (size, head, tail, path, rate) VALUES (?1, ?2, ?3, ?4, ?5) "
                     "ON CONFLICT (size, head, tail) DO UPDATE SET path = excluded.path, rate = excluded.rate");
        if (!up.ok()) return false;
        up.bind(1, song.size).bind(2, AsStored(song.head)).bind(3, AsStored(song.tail)).bind(4, path);
        up.bind(5, static_cast<std::int64_t>(rate));
        return up.step() == SQLITE_DONE;
    });
    if (!ok) return std::nullopt;
    return find(song);
}

bool SongLibrary::storeSpeed(std::int64_t song, const SpeedMemory& speed) {
    error_.clear();
    return write([&] {
        Statement q(db_, "UPDATE songs SET tempo = ?2, pitch = ?3, cents = ?4 WHERE id = ?1");
        if (!q.ok()) return false;
        q.bind(1, song).bind(2, speed.tempo).bind(3, speed.pitch).bind(4, speed.cents);
        return q.step() == SQLITE_DONE;
    });
}

bool SongLibrary::storeTuning(std::int64_t song, std::optional<double> cents) {
    error_.clear();
    return write([&] {
        Statement q(db_, "UPDATE songs SET tuning = ?2 WHERE id = ?1");
        if (!q.ok()) return false;
        q.bind(1, song);
        if (cents) {
            q.bind(2, *cents);
        } else {
            q.bindNull(2);
        }
        return q.step() == SQLITE_DONE;
    });
}

analysis::KeptResults SongLibrary::findFindings(std::int64_t song) {
    error_.clear();
    analysis::KeptResults kept;
    Statement q(db_, "SELECT finder, versions, whole, real_number, numbers, measures FROM findings WHERE song = ?1");
    if (!q.ok()) return kept;
    q.bind(1, song);
    while (q.step() == SQLITE_ROW) {
        analysis::KeptResult k;
        k.versions = q.text(1);
        if (!q.null(2)) k.whole = q.integer(2);
        if (!q.null(3)) k.real = q.real(3);
        k.numbers = q.doubles(4);
        if (!q.null(5)) k.measures = q.doubles(5);
        kept.emplace(q.text(0), std::move(k));
    }
    return kept;
}

bool SongLibrary::storeFindings(std::int64_t song, const analysis::KeptResults& found) {
    error_.clear();
    return write([&] {
        Statement q(db_,
                    "INSERT OR REPLACE INTO findings (song, finder, versions, whole, real_number, numbers, measures) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        if (!q.ok()) return false;
        for (const auto& [finder, k] : found) {
            q.reset();
            q.bind(1, song).bind(2, finder).bind(3, k.versions).bind(6, k.numbers);
            if (k.whole) {
                q.bind(4, *k.whole);
            } else {
                q.bindNull(4);
            }
            if (k.real) {
                q.bind(5, *k.real);
            } else {
                q.bindNull(5);
            }
            if (k.measures) {
                q.bind(7, *k.measures);
            } else {
                q.bindNull(7);
            }
            if (q.step() != SQLITE_DONE) return false;
        }
        return true;
    });
}

bool SongLibrary::storePosition(std::int64_t song, std::int64_t frames) {
    error_.clear();
    return write([&] {
        Statement q(db_, "UPDATE songs SET position = ?2 WHERE id = ?1");
        if (!q.ok()) return false;
        q.bind(1, song).bind(2, frames);
        return q.step() == SQLITE_DONE;
    });
}

namespace {

// Binds a loop's columns from ?2 on: a, b, name, then the trainer's five.
void BindLoop(Statement& q, const LoopMemory& l) {
    q.bind(2, l.a).bind(3, l.b).bind(4, l.name).bind(5, std::int64_t{l.trainer.on ? 1 : 0});
    q.bind(6, std::int64_t{l.trainer.step}).bind(7, std::int64_t{l.trainer.passes});
    q.bind(8, std::int64_t{l.trainer.ceiling});
    if (l.trainer.reached) {
        q.bind(9, std::int64_t{*l.trainer.reached});
    } else {
        q.bindNull(9);
    }
    if (l.part) {
        q.bind(10, engine::PartSettingText(*l.part));
    } else {
        q.bindNull(10);
    }
}

}  // namespace

std::optional<std::vector<std::int64_t>> SongLibrary::addLoops(std::int64_t song,
                                                               const std::vector<LoopMemory>& loops) {
    error_.clear();
    std::vector<std::int64_t> ids;
    const bool ok = write([&] {
        Statement q(db_,
                    "INSERT INTO loops (song, a, b, name, trainer_on, trainer_step, trainer_passes, "
                    "trainer_ceiling, trainer_reached, part) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        if (!q.ok()) return false;
        for (const LoopMemory& l : loops) {
            q.reset();
            q.bind(1, song);
            BindLoop(q, l);
            if (q.step() != SQLITE_DONE) return false;
            ids.push_back(sqlite3_last_insert_rowid(db_));
        }
        return true;
    });
    if (!ok) return std::nullopt;
    return ids;
}

std::optional<ImportReport> SongLibrary::importLabels(std::int64_t song, const std::vector<Label>& labels,
                                                      std::uint32_t rate, std::int64_t length) {
    ImportReport report;
    std::vector<LoopMemory> loops = LoopsFromLabels(labels, rate, length, &report);
    error_.clear();
    const bool ok = write([&] {
        std::vector<LoopMemory> known = loadLoops(song);
        Statement q(db_,
                    "INSERT INTO loops (song, a, b, name, trainer_on, trainer_step, trainer_passes, "
                    "trainer_ceiling, trainer_reached, part) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        if (!q.ok()) return false;
        report.added = report.already = 0;
        for (const LoopMemory& l : loops) {
            const bool there = std::any_of(known.begin(), known.end(), [&](const LoopMemory& k) {
                return k.a == l.a && k.b == l.b && k.name == l.name;
            });
            if (there) {
                ++report.already;
                continue;
            }
            q.reset();
            q.bind(1, song);
            BindLoop(q, l);
            if (q.step() != SQLITE_DONE) return false;
            known.push_back(l);
            ++report.added;
        }
        return true;
    });
    if (!ok) return std::nullopt;
    return report;
}

bool SongLibrary::updateLoop(const LoopMemory& loop) {
    error_.clear();
    return write([&] {
        Statement q(db_,
                    "UPDATE loops SET a = ?2, b = ?3, name = ?4, trainer_on = ?5, trainer_step = ?6, "
                    "trainer_passes = ?7, trainer_ceiling = ?8, trainer_reached = ?9, part = ?10 WHERE id = ?1");
        if (!q.ok()) return false;
        q.bind(1, loop.id);
        BindLoop(q, loop);
        if (q.step() != SQLITE_DONE) return false;
        if (sqlite3_changes(db_) == 1) return true;
        error_ = "The song library '" + path_ + "' has no such loop";
        return false;
    });
}

bool SongLibrary::deleteLoop(std::int64_t loop) {
    error_.clear();
    return write([&] {
        Statement q(db_, "DELETE FROM loops WHERE id = ?1");
        if (!q.ok()) return false;
        q.bind(1, loop);
        return q.step() == SQLITE_DONE;
    });
}

}  // namespace velnoria::practice
