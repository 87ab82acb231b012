// The song library's file (its opening, moving a damaged one aside, reading
// one that cannot be written, what can be recovered) and its songs table.
#include "practice/SongLibrary.h"

#include "practice/LibraryDatabase.h"
#include "practice/LibrarySchema.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>

namespace velnoria::practice {

namespace fs = std::filesystem;
using namespace db;

std::string SongLibrary::DefaultPath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    fs::path base;
    // The XDG base directory rules have relative paths ignored, so only an absolute one is taken.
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
        // this one writes; foreign keys delete a song's loops with it. A step
        // that makes a table anew is taken with them off, and checked after.
        const std::span<const SchemaStep> steps = SchemaSteps();
        const bool remaking = c.version > 0 && std::any_of(steps.begin(), steps.end(), [&](const SchemaStep& s) {
                                  return s.remakes && s.to > c.version;
                              });
        if (!lib->exec("PRAGMA journal_mode = WAL") ||
            !lib->exec(remaking ? "PRAGMA foreign_keys = OFF" : "PRAGMA foreign_keys = ON")) {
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
                if (!lib->exec(kSchema)) return false;
                v = kSchemaVersion;
            }
            for (const SchemaStep& step : steps) {
                if (step.to > v && !lib->exec(step.sql)) return false;
            }
            // Every loop and finding still belongs to a song.
            Statement orphans(db, "PRAGMA foreign_key_check");
            if (!orphans.ok() || orphans.step() != SQLITE_DONE) return false;
            return lib->exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
        });
        if (ready && remaking && !lib->exec("PRAGMA foreign_keys = ON")) {
            out.message = Unavailable(path, lib->error_);
            return out;
        }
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

engine::Error SongLibrary::failure() const {
    const engine::Failure kind = !readOnly_ && Damaged(code_) ? engine::Failure::Damaged : engine::Failure::CannotWrite;
    return engine::Error{kind, error_.empty() ? "The song library '" + path_ + "' cannot be used" : error_};
}

engine::Status SongLibrary::written(bool ok) const {
    if (ok) return {};
    return failure();
}

// Sets error_ from the connection's latest error, so it must run before any further SQLite call
// replaces that. It returns false so that callers can return its result directly.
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

std::optional<SongMemory> SongLibrary::find(const SongIdentity& song) {
    bool learnt = true;
    return find(song, learnt);
}

std::optional<SongMemory> SongLibrary::find(const SongIdentity& song, bool& learnt) {
    error_.clear();
    // The entry of this very file; else one kept before the whole file
    // counted, with the same size and ends (`learnt` false: its whole file
    // is still to be kept).
    Statement q(db_,
                "SELECT id, path, rate, tempo, pitch, cents, position, tuning, body IS NOT NULL FROM songs "
                "WHERE size = ?1 AND head = ?2 AND tail = ?3 AND (body = ?4 OR body IS NULL) "
                "ORDER BY body IS NULL LIMIT 1");
    if (!q.ok()) {
        fail("be read");
        return std::nullopt;
    }
    q.bind(1, song.size).bind(2, AsStored(song.head)).bind(3, AsStored(song.tail)).bind(4, AsStored(song.body));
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
    learnt = q.integer(8) != 0;
    m.loops = loadLoops(m.id);
    return m;
}

engine::Result<SongMemory> SongLibrary::recall(const SongIdentity& song, const std::string& path, std::uint32_t rate) {
    // A song opened again from where it was: nothing to write.
    bool learnt = true;
    const std::optional<SongMemory> known = find(song, learnt);
    if (known && learnt && known->lastPath == path && known->rate == rate) return *known;
    if (!error_.empty()) return failure();
    // Read only: what it knows, or nothing yet, as it is.
    if (readOnly_) {
        if (std::optional<SongMemory> kept = find(song)) return *kept;
        if (!error_.empty()) return failure();
        SongMemory none;
        none.lastPath = path;
        none.rate = rate;
        return none;
    }
    const bool ok = write([&] {
        // Looked for again inside the transaction: another copy may have
        // made the entry meanwhile. One kept before the whole file counted
        // becomes this file's.
        bool kept = true;
        const std::optional<SongMemory> entry = find(song, kept);
        if (!entry && !error_.empty()) return false;
        Statement up(db_,
                     entry ? "UPDATE songs SET body = ?2, path = ?3, rate = ?4 WHERE id = ?1"
                           : "INSERT INTO songs (size, head, tail, body, path, rate) VALUES (?5, ?6, ?7, ?2, ?3, ?4)");
        if (!up.ok()) return false;
        if (entry) {
            up.bind(1, entry->id);
        } else {
            up.bind(5, song.size).bind(6, AsStored(song.head)).bind(7, AsStored(song.tail));
        }
        up.bind(2, AsStored(song.body)).bind(3, path).bind(4, static_cast<std::int64_t>(rate));
        return up.step() == SQLITE_DONE;
    });
    if (!ok) return failure();
    if (std::optional<SongMemory> made = find(song)) return *made;
    return failure();
}

engine::Status SongLibrary::storeSpeed(std::int64_t song, const SpeedMemory& speed) {
    error_.clear();
    return written(write([&] {
        Statement q(db_, "UPDATE songs SET tempo = ?2, pitch = ?3, cents = ?4 WHERE id = ?1");
        if (!q.ok()) return false;
        q.bind(1, song).bind(2, speed.tempo).bind(3, speed.pitch).bind(4, speed.cents);
        return q.step() == SQLITE_DONE;
    }));
}

engine::Status SongLibrary::storeTuning(std::int64_t song, std::optional<double> cents) {
    error_.clear();
    return written(write([&] {
        Statement q(db_, "UPDATE songs SET tuning = ?2 WHERE id = ?1");
        if (!q.ok()) return false;
        q.bind(1, song);
        if (cents) {
            q.bind(2, *cents);
        } else {
            q.bindNull(2);
        }
        return q.step() == SQLITE_DONE;
    }));
}

engine::Status SongLibrary::storePosition(std::int64_t song, std::int64_t frames) {
    error_.clear();
    return written(write([&] {
        Statement q(db_, "UPDATE songs SET position = ?2 WHERE id = ?1");
        if (!q.ok()) return false;
        q.bind(1, song).bind(2, frames);
        return q.step() == SQLITE_DONE;
    }));
}

}  // namespace velnoria::practice
