#include "practice/SongLibrary.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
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
#include <limits>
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
    sqlite3_stmt* handle() const { return s_; }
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
    // This row's column `col` bound as `to`'s parameter `i`, as it is.
    void copyTo(Statement& to, int col, int i) const { sqlite3_bind_value(to.s_, i, sqlite3_column_value(s_, col)); }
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

// What the file's content gives, not the disk or another copy: a file that
// is not a database, is not whole, or is in a format no SQLite reads
// ("unsupported file format", an error of its own).
bool Damaged(int rc) {
    rc &= 0xff;
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT || rc == SQLITE_ERROR || rc == SQLITE_FORMAT;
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
    int code = SQLITE_OK;  // SQLite's, when Failed
};

// A failure of the disk or of the right to write, not of the file's content.
bool CannotWrite(int rc) {
    rc &= 0xff;
    return rc == SQLITE_IOERR || rc == SQLITE_FULL || rc == SQLITE_CANTOPEN || rc == SQLITE_READONLY ||
           rc == SQLITE_PERM;
}

bool HasCurrentSchema(sqlite3* db);

Checked Check(sqlite3* db) {
    Checked c;
    Statement version(db, "PRAGMA user_version");
    if (!version.ok() || version.step() != SQLITE_ROW) {
        const int rc = sqlite3_errcode(db);
        c.health = Damaged(rc) ? Health::Damaged : Health::Failed;
        c.cause = sqlite3_errmsg(db);
        c.code = rc;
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
        c.code = rc;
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
    // At this version: the tables this version reads and writes, as it made them.
    if (c.health == Health::Usable && c.version == SongLibrary::kSchemaVersion && !HasCurrentSchema(db))
        c.health = Health::Damaged;
    return c;
}

std::string Unavailable(const std::string& path, const std::string& cause) {
    return "The song library '" + path + "' cannot be used (" + cause + "): songs are not remembered this time.";
}

// Opening the library (checking it, moving a damaged one aside, making a new
// one, the schema's steps) is done by one copy of the program at a time: a
// lock on a file beside it, held while the object lives. Nothing is held
// where the folder cannot be written.
class OpenLock {
public:
    explicit OpenLock(const std::string& path) {
        fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~OpenLock() {
        if (fd_ >= 0) ::close(fd_);  // and the lock with it
    }
    OpenLock(const OpenLock&) = delete;
    OpenLock& operator=(const OpenLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// `path` as an SQLite URI, to be read only; `immutable` for a file in a place
// where no one can write (no shared-memory index can be made there).
std::string ReadOnlyUri(const std::string& path, bool immutable) {
    std::string uri = "file:";
    for (const char c : path) {
        if (c == '?' || c == '#' || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            uri += hex;
        } else {
            uri += c;
        }
    }
    return uri + (immutable ? "?mode=ro&immutable=1" : "?mode=ro");
}

// The tables whose rows a damaged library can give back, in the order that
// keeps each row's references whole.
constexpr const char* kKeptTables[] = {"songs", "loops", "findings"};

// The column names of `table` in `db`; none when it cannot be read.
std::vector<std::string> Columns(sqlite3* db, const char* table) {
    std::vector<std::string> names;
    const std::string sql = std::string("PRAGMA table_info(") + table + ")";
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK) {
        while (sqlite3_step(q) == SQLITE_ROW) {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
            if (name != nullptr) names.emplace_back(name);
        }
    }
    sqlite3_finalize(q);
    return names;
}

// The file holds the current schema: each table and index a new library
// has, each column as a new library has it (name, type, NOT NULL, key; the
// default aside, as the steps that added columns gave them), no trigger or
// view (this program makes none), and keys its references can use.
bool HasCurrentSchema(sqlite3* db) {
    sqlite3* fresh = nullptr;
    bool whole = sqlite3_open(":memory:", &fresh) == SQLITE_OK &&
                 sqlite3_exec(fresh, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
                 sqlite3_exec(fresh, kFindingsTable, nullptr, nullptr, nullptr) == SQLITE_OK;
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

// Copies into `to`'s `table` every row of `from`'s that can be read, in the
// columns both have, skipping past what cannot be read; the rows copied.
int CopyReadableRows(sqlite3* from, sqlite3* to, const char* table) {
    const std::vector<std::string> ours = Columns(to, table);
    std::string cols;
    for (const std::string& c : Columns(from, table)) {
        if (std::find(ours.begin(), ours.end(), c) == ours.end()) continue;
        cols += (cols.empty() ? "\"" : ", \"") + c + "\"";
    }
    if (cols.empty()) return 0;
    std::string marks = "?";
    for (auto i = std::count(cols.begin(), cols.end(), ','); i > 0; --i) marks += ", ?";
    const std::string select = "SELECT rowid, " + cols + " FROM \"" + table + "\" WHERE rowid > ?1 ORDER BY rowid";
    const std::string insert =
        "INSERT OR IGNORE INTO \"" + std::string(table) + "\" (" + cols + ") VALUES (" + marks + ")";
    Statement read(from, select.c_str()), write(to, insert.c_str());
    if (!read.ok() || !write.ok()) return 0;
    const int n = static_cast<int>(std::count(cols.begin(), cols.end(), ',')) + 1;
    int copied = 0;
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    std::int64_t jump = 1;
    // A page that cannot be read stops the scan: it goes on past it, further
    // each time, a bounded number of times.
    for (int restarts = 0; restarts < 64;) {
        read.reset();
        read.bind(1, after);
        int rc;
        while ((rc = read.step()) == SQLITE_ROW) {
            after = read.integer(0);
            jump = 1;
            write.reset();
            for (int i = 0; i < n; ++i) read.copyTo(write, i + 1, i + 1);
            if (write.step() == SQLITE_DONE && sqlite3_changes(to) == 1) ++copied;
        }
        if (rc == SQLITE_DONE) break;
        ++restarts;
        if (after > std::numeric_limits<std::int64_t>::max() - jump) break;
        after = after == std::numeric_limits<std::int64_t>::min() ? 0 : after + jump;
        jump = jump > (std::int64_t{1} << 40) ? jump : jump * 4;
    }
    return copied;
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
    // Seconds are held within the song before they become frames, so that
    // no time, however far, is converted out of range.
    const double songEnd = rate > 0 ? static_cast<double>(std::max<std::int64_t>(length, 0)) / rate : 0.0;
    auto frame = [&](double seconds) {
        return std::clamp(static_cast<std::int64_t>(std::llround(seconds * rate)), std::int64_t{0}, length);
    };
    for (const Label& l : labels) {
        if (std::isnan(l.start) || std::isnan(l.end) || rate == 0 || !(l.end > l.start)) {
            ++counts.points;
            continue;
        }
        if (l.end <= 0 || l.start >= songEnd) {
            ++counts.outside;
            continue;
        }
        const double start = std::clamp(l.start, 0.0, songEnd), end = std::clamp(l.end, 0.0, songEnd);
        LoopMemory loop;
        loop.a = frame(start);
        loop.b = frame(end);
        if (loop.b <= loop.a) {
            ++counts.points;
            continue;
        }
        if (start != l.start || end != l.end) ++counts.cut;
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

    // One copy at a time from here to the end: another copy meeting the same
    // damaged file waits, then opens the new one this copy made.
    const OpenLock lock(path);
    const int lockErrno = errno;
    std::string movedTo;
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat checked {};
        const bool there = ::stat(path.c_str(), &checked) == 0;
        // A folder where nothing can be made, or a file that cannot be
        // written: read as it is.
        if (!lock.held()) {
            if (!there) {
                out.message = Unavailable(path, std::string("it cannot be made: ") + std::strerror(lockErrno));
                return out;
            }
            return OpenReadOnly(path, std::strerror(lockErrno));
        }
        if (there && ::access(path.c_str(), W_OK) != 0) return OpenReadOnly(path, std::strerror(errno));
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            out.message = Unavailable(path, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
            sqlite3_close(db);
            return out;
        }
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        std::unique_ptr<SongLibrary> lib(new SongLibrary(db, path));
        if (there && sqlite3_db_readonly(db, "main") == 1) {
            lib.reset();
            return OpenReadOnly(path, "the file is read-only");
        }
        // What was opened, if it was there: a damaged file is moved aside only
        // while the path still names it.
        struct stat opened {};
        const bool same = ::stat(path.c_str(), &opened) == 0 && (!there || SameFile(opened, checked));
        if (!same) continue;
        const Checked c = Check(db);
        if (c.health == Health::Newer) {
            out.message = Unavailable(path, "it was made by a newer version of velnoria");
            return out;
        }
        if (c.health == Health::Failed) {
            // A full disk: no room for the shared-memory index; read it as it lies.
            if (there && CannotWrite(c.code)) {
                lib.reset();
                if (Opened read = OpenReadOnly(path, c.cause); read.library) return read;
            }
            out.message = Unavailable(path, c.cause);
            return out;
        }
        // Moves the damaged file aside while the path still names the file
        // opened (true: look again at what is there); false, with the
        // message, when it cannot be.
        const auto moveAside = [&] {
            lib.reset();
            if (!movedTo.empty()) {
                out.message = Unavailable(path, "a new library could not be made");
                return false;
            }
            struct stat now {};
            if (::stat(path.c_str(), &now) != 0 || !SameFile(now, opened)) return true;  // replaced
            movedTo = AsidePath(path);
            if (::rename(path.c_str(), movedTo.c_str()) != 0) {
                out.message =
                    Unavailable(path, std::string("it is damaged and cannot be moved aside: ") + std::strerror(errno));
                return false;
            }
            // The log may hold the last writes: it goes with the file. The
            // shared-memory index is rebuilt from it.
            ::rename((path + "-wal").c_str(), (movedTo + "-wal").c_str());
            ::unlink((path + "-shm").c_str());
            return true;
        };
        if (c.health == Health::Damaged) {
            if (!moveAside()) return out;
            continue;
        }
        // Write-ahead logging lets another copy of the program read while
        // this one writes; foreign keys delete a song's loops with it.
        if (!lib->exec("PRAGMA journal_mode = WAL") || !lib->exec("PRAGMA foreign_keys = ON")) {
            out.message = Unavailable(path, lib->error_);
            return out;
        }
        // At this version already: nothing to write (a full disk still reads).
        const bool ready = c.version == kSchemaVersion || lib->write([&] {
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
            // Tables that its version does not describe (a step that cannot
            // be taken): damaged too.
            if (Damaged(lib->code_)) {
                if (!moveAside()) return out;
                continue;
            }
            out.message = Unavailable(path, lib->error_);
            return out;
        }
        if (!movedTo.empty()) {
            out.recovered = lib->recoverFrom(movedTo);
            out.message = "The song library was damaged: it was moved to '" + movedTo + "' and a new one was made, " +
                          std::to_string(out.recovered) + (out.recovered == 1 ? " loop" : " loops") +
                          " read back from it.";
        }
        out.library = std::move(lib);
        return out;
    }
    out.message = Unavailable(path, "it keeps changing while it is opened");
    return out;
}

SongLibrary::Opened SongLibrary::OpenReadOnly(const std::string& path, const std::string& cause) {
    Opened out;
    for (const bool immutable : {false, true}) {
        sqlite3* db = nullptr;
        const std::string uri = ReadOnlyUri(path, immutable);
        const int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        if (rc != SQLITE_OK) {
            out.message = Unavailable(path, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
            sqlite3_close(db);
            continue;
        }
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        std::unique_ptr<SongLibrary> lib(new SongLibrary(db, path));
        lib->readOnly_ = true;
        const Checked c = Check(db);
        if (c.health == Health::Failed) {
            // Without a shared-memory index beside it (a folder that cannot be
            // written), a library in write-ahead logging is read as it lies.
            out.message = Unavailable(path, c.cause);
            continue;
        }
        if (c.health == Health::Newer) {
            out.message = Unavailable(path, "it was made by a newer version of velnoria");
        } else if (c.health == Health::Damaged) {
            out.message = Unavailable(path, "it is damaged and cannot be moved aside: " + cause);
        } else if (c.version != kSchemaVersion) {
            out.message = Unavailable(path, "it cannot be written (" + cause + ") to bring it up to date");
        } else {
            lib->exec("PRAGMA foreign_keys = ON");
            out.message = "The song library '" + path + "' cannot be written (" + cause +
                          "): it is read, but changes are not kept this time.";
            out.library = std::move(lib);
        }
        return out;
    }
    return out;
}

int SongLibrary::recoverFrom(const std::string& damaged) {
    sqlite3* from = nullptr;
    const std::string uri = ReadOnlyUri(damaged, false);
    int loops = 0;
    if (sqlite3_open_v2(uri.c_str(), &from, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
        write([&] {
            for (const char* table : kKeptTables) {
                const int copied = CopyReadableRows(from, db_, table);
                if (std::strcmp(table, "loops") == 0) loops = copied;
            }
            return true;
        });
    }
    sqlite3_close(from);
    // The index its reading made; the file itself is left as it was found.
    ::unlink((damaged + "-shm").c_str());
    return loops;
}

SongLibrary::~SongLibrary() { sqlite3_close(db_); }

bool SongLibrary::fail(const std::string& what) {
    error_ = "The song library '" + path_ + "' cannot " + what + ": " + sqlite3_errmsg(db_);
    return false;
}

bool SongLibrary::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    code_ = sqlite3_errcode(db_);
    error_ = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
}

bool SongLibrary::write(const std::function<bool()>& body) {
    if (readOnly_) {
        error_ = "The song library '" + path_ + "' cannot be written: changes are not kept this time";
        return false;
    }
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
    // Read only: what it knows, or nothing yet, as it is.
    if (readOnly_) {
        if (std::optional<SongMemory> known = find(song)) return known;
        if (!error_.empty()) return std::nullopt;
        SongMemory none;
        none.lastPath = path;
        none.rate = rate;
        return none;
    }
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
