// The song library's loops table: each song's named loops.
#include "practice/SongLibrary.h"

#include "practice/LibraryDatabase.h"

#include <algorithm>

namespace velnoria::practice {

using db::Statement;

std::vector<LoopMemory> SongLibrary::loadLoops(std::int64_t song) {
    std::vector<LoopMemory> loops;
    Statement q(
        db_,
        "SELECT id, a, b, name, trainer_on, trainer_step, trainer_passes, trainer_ceiling, trainer_reached, part "
        "FROM loops WHERE song = ?1 ORDER BY a, b, id");
    // The column numbers below follow the order of the SELECT, so a column added there belongs at
    // its end.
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
        // Null means no tempo reached yet, which differs from a reached value of 0.
        if (!q.null(8)) l.trainer.reached = static_cast<int>(q.integer(8));
        // A part that cannot be read is as none: the part heard stays.
        if (!q.null(9)) {
            if (auto part = engine::ParsePartSetting(q.text(9))) l.part = *part;
        }
        loops.push_back(std::move(l));
    }
    return loops;
}

namespace {

// A loop of song ?1, its columns from ?2 on as BindLoop binds them.
constexpr const char* kInsertLoop =
    "INSERT INTO loops (song, a, b, name, trainer_on, trainer_step, trainer_passes, trainer_ceiling, "
    "trainer_reached, part) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// Binds a loop's columns from ?2 on: a, b, name, then the trainer's five.
void BindLoop(Statement& q, const LoopMemory& l) {
    // ?1 is left to the caller: the song when inserting, the loop's own id in updateLoop. Both
    // statements must therefore number the columns from ?2 to ?10 alike.
    q.bind(2, l.a).bind(3, l.b).bind(4, l.name).bind(5, std::int64_t{l.trainer.on ? 1 : 0});
    q.bind(6, std::int64_t{l.trainer.step}).bind(7, std::int64_t{l.trainer.passes});
    q.bind(8, std::int64_t{l.trainer.ceiling});
    // The nulls are bound outright because addLoops and importLabels use one statement for many
    // loops, and a value left from the loop before would otherwise be stored again.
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

engine::Result<std::vector<std::int64_t>> SongLibrary::addLoops(std::int64_t song,
                                                                const std::vector<LoopMemory>& loops) {
    error_.clear();
    // The ids stand in the order of `loops`, one for each. An empty list succeeds with no ids, and
    // on failure the ids gathered so far are dropped for the error.
    std::vector<std::int64_t> ids;
    const bool ok = write([&] {
        Statement q(db_, kInsertLoop);
        if (!q.ok()) return false;
        for (const LoopMemory& l : loops) {
            q.reset();
            q.bind(1, song);
            BindLoop(q, l);
            if (q.step() != SQLITE_DONE) return false;
            // SQLite keeps the last row id per connection, so it is read straight after its own
            // insert, before another replaces it.
            ids.push_back(sqlite3_last_insert_rowid(db_));
        }
        return true;
    });
    if (!ok) return failure();
    return ids;
}

engine::Result<ImportReport> SongLibrary::importLabels(std::int64_t song, const std::vector<Label>& labels,
                                                       std::uint32_t rate, std::int64_t length) {
    ImportReport report;
    // The labels are turned into loops before the transaction begins, so that the library is not
    // held locked for that work.
    std::vector<LoopMemory> loops = LoopsFromLabels(labels, rate, length, &report);
    error_.clear();
    const bool ok = write([&] {
        // The known loops are read inside the write transaction, so another copy of the program
        // cannot add the same loop between this look and the inserts.
        std::vector<LoopMemory> known = loadLoops(song);
        Statement q(db_, kInsertLoop);
        if (!q.ok()) return false;
        // Only these two counts are made here; the rest of the report stays as LoopsFromLabels
        // left it.
        report.added = report.already = 0;
        for (const LoopMemory& l : loops) {
            // The name counts too: the same A and B under another name is a new loop.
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
            // A loop just added counts as known for those after it. If two of three new loops are
            // equal, the report says 2 added and 1 already there.
            known.push_back(l);
            ++report.added;
        }
        return true;
    });
    if (!ok) return failure();
    return report;
}

engine::Status SongLibrary::updateLoop(const LoopMemory& loop) {
    error_.clear();
    return written(write([&] {
        Statement q(db_,
                    "UPDATE loops SET a = ?2, b = ?3, name = ?4, trainer_on = ?5, trainer_step = ?6, "
                    "trainer_passes = ?7, trainer_ceiling = ?8, trainer_reached = ?9, part = ?10 WHERE id = ?1");
        if (!q.ok()) return false;
        q.bind(1, loop.id);
        BindLoop(q, loop);
        if (q.step() != SQLITE_DONE) return false;
        // SQLite counts the rows matched, even where the values stay the same, so saving an
        // unchanged loop still gives 1. Zero means the id is gone, for instance deleted by another
        // copy of the program, and error_ is set here because the statement itself did not fail.
        if (sqlite3_changes(db_) == 1) return true;
        error_ = "The song library '" + path_ + "' has no such loop";
        return false;
    }));
}

engine::Status SongLibrary::deleteLoop(std::int64_t loop) {
    error_.clear();
    return written(write([&] {
        // The rows are not counted, unlike in updateLoop: deleting a loop already gone succeeds.
        Statement q(db_, "DELETE FROM loops WHERE id = ?1");
        if (!q.ok()) return false;
        q.bind(1, loop);
        return q.step() == SQLITE_DONE;
    }));
}

}  // namespace velnoria::practice
