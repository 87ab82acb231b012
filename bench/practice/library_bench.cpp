// The song library's costs, on a real SQLite file in a scratch folder (or in
// the folder given):
//   * finding a song in a library of 10,000 (each with three loops): the
//     time of SongLibrary::find for a thousand songs picked at random;
//   * what opening a song with 100 loops adds to a load: identifying the file
//     (its size and the hash of its first and last 64 KiB) and recalling its
//     memory, opened again from where it was, and moved (its path written).
//
//   velnoria_library_bench [folder]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "practice/SongLibrary.h"
#include "tests/support/audio_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace pr = velnoria::practice;
namespace ts = velnoria::testsupport;
using Clock = std::chrono::steady_clock;

constexpr int kSongs = 10000;
constexpr int kLoopsEach = 3;
constexpr int kLoopsBig = 100;
constexpr int kRuns = 1000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Report(const char* what, std::vector<double> ms, double goal) {
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2], p99 = ms[ms.size() * 99 / 100], worst = ms.back();
    std::printf("%-58s median %.3f ms  p99 %.3f ms  worst %.3f ms  (goal: under %.0f ms) %s\n", what, median, p99,
                worst, goal, median < goal ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
    ts::TempDir scratch(argc > 1 ? argv[1] : "/tmp");
    const std::string path = scratch.File("library.sqlite");
    std::unique_ptr<pr::SongLibrary> lib = pr::SongLibrary::Open(path).library;
    if (!lib) {
        std::fprintf(stderr, "velnoria_library_bench: cannot open %s\n", path.c_str());
        return 1;
    }

    // 10,000 songs of made-up identities, filled in one transaction of raw SQL
    // (the library itself writes one song at a time).
    std::mt19937_64 rng(7);
    std::vector<pr::SongIdentity> songs(kSongs);
    for (auto& s : songs) s = {static_cast<std::int64_t>(rng() % 100000000 + 1000), rng(), rng()};
    {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* song = nullptr;
        sqlite3_stmt* loop = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO songs (size, head, tail, path, rate) VALUES (?1, ?2, ?3, ?4, 44100)", -1,
                           &song, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO loops (song, a, b, name) VALUES (?1, ?2, ?3, ?4)", -1, &loop, nullptr);
        for (int i = 0; i < kSongs; ++i) {
            const std::string where = "/music/album " + std::to_string(i / 12) + "/track " + std::to_string(i) + ".mp3";
            sqlite3_bind_int64(song, 1, songs[i].size);
            sqlite3_bind_int64(song, 2, static_cast<std::int64_t>(songs[i].head));
            sqlite3_bind_int64(song, 3, static_cast<std::int64_t>(songs[i].tail));
            sqlite3_bind_text(song, 4, where.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(song);
            sqlite3_reset(song);
            const std::int64_t id = sqlite3_last_insert_rowid(db);
            for (int l = 0; l < kLoopsEach; ++l) {
                sqlite3_bind_int64(loop, 1, id);
                sqlite3_bind_int64(loop, 2, l * 441000);
                sqlite3_bind_int64(loop, 3, l * 441000 + 220500);
                sqlite3_bind_text(loop, 4, "verse", -1, SQLITE_STATIC);
                sqlite3_step(loop);
                sqlite3_reset(loop);
            }
        }
        sqlite3_finalize(song);
        sqlite3_finalize(loop);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

    std::vector<double> find;
    for (int i = 0; i < kRuns; ++i) {
        const pr::SongIdentity& s = songs[rng() % kSongs];
        const auto t0 = Clock::now();
        const auto m = lib->find(s);
        find.push_back(Ms(Clock::now() - t0));
        if (!m || m->loops.size() != kLoopsEach) {
            std::fprintf(stderr, "velnoria_library_bench: a song was not found whole\n");
            return 1;
        }
    }
    Report("find a song among 10,000", find, 1);

    // A real 5 MB song file with 100 loops.
    const std::string file = scratch.File("song.mp3");
    ts::WriteRandomBytes(file, 5 * 1024 * 1024, 3);
    const auto song = pr::IdentifySong(file);
    const auto m = lib->recall(*song, file, 44100);
    std::vector<pr::LoopMemory> loops;
    for (int l = 0; l < kLoopsBig; ++l)
        loops.push_back(
            {0, l * 44100, l * 44100 + 22050, pr::DefaultLoopName(l * 44100, l * 44100 + 22050, 44100), {}, {}});
    if (!m || !lib->addLoops(m->id, loops)) {
        std::fprintf(stderr, "velnoria_library_bench: %s\n", lib->lastError().c_str());
        return 1;
    }
    std::vector<double> again, moved;
    for (int i = 0; i < kRuns / 10; ++i) {
        for (int where = 0; where < 2; ++where) {
            const std::string at = where == 0 ? file : file + ".moved";
            const auto t0 = Clock::now();
            const auto id = pr::IdentifySong(file);
            const auto memory = lib->recall(*id, at, 44100);
            (where == 0 ? again : moved).push_back(Ms(Clock::now() - t0));
            if (!memory || memory->loops.size() != kLoopsBig) {
                std::fprintf(stderr, "velnoria_library_bench: the song's loops were not recalled\n");
                return 1;
            }
            // Back where it was for the next round.
            if (where == 1) lib->recall(*id, file, 44100);
        }
    }
    Report("open a song with 100 loops (from where it was)", again, 5);
    Report("open a song with 100 loops (moved: its new path written)", moved, 5);
    return 0;
}
