// The song library: what each song remembers between runs (its named loops,
// each with the speed trainer's settings and the tempo it reached, and the
// part of the song heard on it; the last
// tempo, pitch and fine tuning; the last position; the correction that tunes
// it to A440; its beats, chords and key once found), kept in one SQLite file
// per user, $XDG_DATA_HOME/velnoria/library.sqlite (by default
// ~/.local/share/velnoria/library.sqlite).
//
// A song is known by its content, not its name (SongIdentity: its size, a
// hash of its first and last 64 KiB and one of the whole file), so that a
// renamed or moved file keeps its memory. Its last path is kept as a hint.
//
// Robust by design:
//   * every write is one transaction, taken at once (BEGIN IMMEDIATE);
//   * write-ahead logging and a busy timeout, so that two copies of the
//     program share the file;
//   * a schema version (PRAGMA user_version), migrated forward on open;
//   * opening is done by one copy of the program at a time (a lock on
//     library.sqlite.lock beside it): checking the file, moving a damaged one
//     aside and making the new one; a copy that finds it done opens what is
//     there;
//   * a damaged or foreign file is moved aside whole (only while the path
//     still names the file found damaged), with a message saying where, and
//     a new one made holding every song, loop and music row that could still
//     be read from it: never silently emptied;
//   * a file, folder or disk that cannot be written is opened to be read,
//     with a message that changes are not kept; a folder where no library
//     can be made gives a message and no library, and a full disk a failed
//     write; the program goes on without memory;
//   * a file made by a newer version is left as it is.
//
// Plain C++, no Qt. An object is used by one thread at a time; the window
// keeps its own on a worker thread, off the window and audio threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/kept.h"
#include "practice/LabelFile.h"
#include "practice/LibrarySchema.h"
#include "practice/LoopMemory.h"
#include "practice/MusicCorrections.h"
#include "practice/SongIdentity.h"

struct sqlite3;

namespace velnoria::practice {

// Tempo (percent change), pitch (semitones) and fine tuning (cents) as the
// window's controls have them.
struct SpeedMemory {
    double tempo = 0.0;
    double pitch = 0.0;
    double cents = 0.0;
    bool operator==(const SpeedMemory&) const = default;
};

struct SongMemory {
    std::int64_t id = 0;
    std::string lastPath;
    std::uint32_t rate = 0;  // the song's frames a second, as last opened
    std::optional<SpeedMemory> speed;
    std::optional<std::int64_t> position;  // frames
    std::optional<double> tuning;          // the song's own correction in cents (to A440), if set
    std::vector<LoopMemory> loops;         // by A, then B, then as added
};

class SongLibrary {
public:
    static constexpr int kSchemaVersion = db::kSchemaVersion;

    struct Opened {
        std::unique_ptr<SongLibrary> library;  // none: go on without memory
        std::string message;                   // empty, or one line for the user
        int recovered = 0;                     // loops read back from a damaged library moved aside
    };

    // $XDG_DATA_HOME/velnoria/library.sqlite, or under ~/.local/share.
    static std::string DefaultPath();
    // Opens (making its folder and itself when new) the library at `path`.
    static Opened Open(const std::string& path);

    ~SongLibrary();
    SongLibrary(const SongLibrary&) = delete;
    SongLibrary& operator=(const SongLibrary&) = delete;

    const std::string& path() const { return path_; }
    // Opened only to be read (a file, folder or disk that cannot be written):
    // every write fails, and the message at opening said so.
    bool readOnly() const { return readOnly_; }

    // The song's memory, or nothing when the library does not know it.
    std::optional<SongMemory> find(const SongIdentity& song);
    // The song's memory, made empty when it is new, with `path` as its hint
    // and `rate` as its rate. Every call below that can fail answers with a
    // Result or a Status (Failure::CannotWrite, or Failure::Damaged for a
    // file whose content is not whole), whose message lastError() holds too.
    engine::Result<SongMemory> recall(const SongIdentity& song, const std::string& path, std::uint32_t rate);

    engine::Status storeSpeed(std::int64_t song, const SpeedMemory& speed);
    engine::Status storePosition(std::int64_t song, std::int64_t frames);
    // The song's own tuning correction, or none.
    engine::Status storeTuning(std::int64_t song, std::optional<double> cents);
    // What the finders of the song's music found of it, by finder, as kept
    // (whether still good is theirs to say: analysis::FinderRun); none when
    // nothing was kept, or on an error.
    analysis::KeptResults findFindings(std::int64_t song);
    // Keeps each finder's result, in place of what was kept for that finder.
    engine::Status storeFindings(std::int64_t song, const analysis::KeptResults& found);
    // What the musician corrected of the song's music (none kept: empty).
    MusicCorrections findCorrections(std::int64_t song);
    // Keeps the corrections in place of those kept; empty ones are none.
    engine::Status storeCorrections(std::int64_t song, const MusicCorrections& corrections);
    // Adds loops to a song in one transaction; their ids, in order.
    engine::Result<std::vector<std::int64_t>> addLoops(std::int64_t song, const std::vector<LoopMemory>& loops);
    // Adds a label file's loops to a song in one transaction (LoopsFromLabels),
    // leaving out any the song already has (the same A and B to the frame, and
    // the same name), and says what became of the labels.
    engine::Result<ImportReport> importLabels(std::int64_t song, const std::vector<Label>& labels, std::uint32_t rate,
                                              std::int64_t length);
    // Rewrites the loop with `loop.id` (points, name, trainer).
    engine::Status updateLoop(const LoopMemory& loop);
    engine::Status deleteLoop(std::int64_t loop);

    // Why the last call failed: one line.
    const std::string& lastError() const { return error_; }

private:
    SongLibrary(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    static Opened OpenReadOnly(const std::string& path, const std::string& cause);
    // Copies what can be read of a damaged library's songs, loops and music
    // into this one; the loops copied.
    int recoverFrom(const std::string& damaged);
    bool fail(const std::string& what);
    bool exec(const char* sql);
    bool write(const std::function<bool()>& body);
    // What a write came to: nothing, or the Error of error_.
    engine::Status written(bool ok) const;
    engine::Error failure() const;
    std::vector<LoopMemory> loadLoops(std::int64_t song);
    // As find(), and whether the entry found already knows the whole file.
    std::optional<SongMemory> find(const SongIdentity& song, bool& learnt);

    sqlite3* db_;
    std::string path_;
    std::string error_;
    int code_ = 0;  // SQLite's, of the last statement exec() could not run
    bool readOnly_ = false;
};

}  // namespace velnoria::practice
