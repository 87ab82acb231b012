#include "practice/LibraryDatabase.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>

#include "practice/LibrarySchema.h"

namespace velnoria::practice::db {

namespace fs = std::filesystem;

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

// A failure of the disk or of the right to write, not of the file's content.
bool CannotWrite(int rc) {
    rc &= 0xff;
    return rc == SQLITE_IOERR || rc == SQLITE_FULL || rc == SQLITE_CANTOPEN || rc == SQLITE_READONLY ||
           rc == SQLITE_PERM;
}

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
    if (c.version > kSchemaVersion) {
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
    if (c.health == Health::Usable && c.version == kSchemaVersion && !HasCurrentSchema(db)) c.health = Health::Damaged;
    return c;
}

std::string Unavailable(const std::string& path, const std::string& cause) {
    return "The song library '" + path + "' cannot be used (" + cause + "): songs are not remembered this time.";
}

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

OpenLock::OpenLock(const std::string& path) {
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

OpenLock::~OpenLock() {
    if (fd_ >= 0) ::close(fd_);  // and the lock with it
}

namespace {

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

}  // namespace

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

}  // namespace velnoria::practice::db
