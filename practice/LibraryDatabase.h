// The song library's hold on SQLite: a prepared statement, what an opened
// file is (usable, damaged, newer, not to be read now), the lock that lets
// one copy of the program at a time open the library, the place a damaged
// file is moved to, and the rows a damaged file can still give back. Private
// to the song library (SongLibrary*.cpp, LibrarySchema.cpp).
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace velnoria::practice::db {

inline constexpr int kBusyTimeoutMs = 5000;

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

// A 64-bit hash as SQLite keeps it.
inline std::int64_t AsStored(std::uint64_t v) { return static_cast<std::int64_t>(v); }

// What the file's content gives, not the disk or another copy: a file that
// is not a database, is not whole, or is in a format no SQLite reads.
bool Damaged(int rc);
// A failure of the disk or of the right to write, not of the file's content.
bool CannotWrite(int rc);
// Where a damaged library goes: beside it, named by the time it was found.
std::string AsidePath(const std::string& path);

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

// The file's health, its version (PRAGMA user_version) and, at the current
// version, whether it holds the current schema.
Checked Check(sqlite3* db);
// The message for a library that cannot be used this time.
std::string Unavailable(const std::string& path, const std::string& cause);

// Opening the library (checking it, moving a damaged one aside, making a new
// one, the schema's steps) is done by one copy of the program at a time: a
// lock on a file beside it, held while the object lives. Nothing is held
// where the folder cannot be written.
class OpenLock {
public:
    explicit OpenLock(const std::string& path);
    ~OpenLock();
    OpenLock(const OpenLock&) = delete;
    OpenLock& operator=(const OpenLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The two are one file (the same device and inode).
inline bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `path` as an SQLite URI, to be read only; `immutable` for a file in a place
// where no one can write (no shared-memory index can be made there).
std::string ReadOnlyUri(const std::string& path, bool immutable);

// The tables whose rows a damaged library can give back, in the order that
// keeps each row's references whole.
inline constexpr const char* kKeptTables[] = {"songs", "loops", "findings", "corrections"};

// Copies into `to`'s `table` every row of `from`'s that can be read, in the
// columns both have, skipping past what cannot be read; the rows copied.
int CopyReadableRows(sqlite3* from, sqlite3* to, const char* table);

}  // namespace velnoria::practice::db
