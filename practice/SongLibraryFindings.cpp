// The song library's findings table: what each finder found of each song.
#include "practice/SongLibrary.h"

#include "practice/LibraryDatabase.h"

#include <cstring>

namespace velnoria::practice {

using db::Statement;

analysis::KeptResults SongLibrary::findFindings(std::int64_t song) {
    error_.clear();
    analysis::KeptResults kept;
    Statement q(db_, "SELECT finder, versions, whole, real_number, numbers, measures FROM findings WHERE song = ?1");
    if (!q.ok()) return kept;
    q.bind(1, song);
    while (q.step() == SQLITE_ROW) {
        // Null leaves whole, real or measures unset, which keeps "not given" apart from a found
        // zero or an empty list.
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

engine::Status SongLibrary::storeFindings(std::int64_t song, const analysis::KeptResults& found) {
    error_.clear();
    return written(write([&] {
        // One statement serves all finders. Finders missing from `found` keep their rows, and an
        // empty `found` writes nothing and succeeds.
        Statement q(db_,
                    "INSERT OR REPLACE INTO findings (song, finder, versions, whole, real_number, numbers, measures) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        if (!q.ok()) return false;
        for (const auto& [finder, k] : found) {
            // SQLite takes new bindings only once a stepped statement has been reset, and its
            // reset keeps the old values. Each pass therefore binds all seven, nulls included, or
            // one finder's number could be stored under the next.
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
            // One failed row fails the whole write, so the results are kept together or not at
            // all.
            if (q.step() != SQLITE_DONE) return false;
        }
        return true;
    }));
}

}  // namespace velnoria::practice
