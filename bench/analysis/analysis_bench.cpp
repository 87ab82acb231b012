// velnoria_analysis_bench DIR: the beats, bars, chords and key of every
// DIR/NAME.wav (or .mp3, .ogg), found as `velnoria --beats`, `--chords` and `--key` find them
// (the song read once, AnalyseSong), written beside it as NAME.est.beats (the
// label file of --beats), NAME.est.lab (of --chords) and NAME.est.key (of
// --key), NAME.est.keys (where the key changes: a start and a key a line), NAME.est.tempo (the tempo and the beats a
// bar), and the CPU that took: a line a piece on standard output and in DIR/cpu.tsv. For the longest piece, the same
// split into reading the song and each finder alone. bench/analysis/score.py scores what was written.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/WindowShared.h"
#include "practice/MonoSong.h"
#include "practice/SongMusic.h"

namespace {

namespace fs = std::filesystem;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timed {
    double cpu = 0;
    double wall = 0;
};

template <class F>
Timed Time(F&& work) {
    const double cpu = CpuSeconds();
    const auto wall = std::chrono::steady_clock::now();
    work();
    return {CpuSeconds() - cpu, std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count()};
}

void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velnoria_analysis_bench DIR (pieces.py writes DIR/*.wav)\n");
        return 2;
    }
    const fs::path dir = argv[1];
    std::vector<fs::path> songs;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error))
        if (const fs::path ext = entry.path().extension(); ext == ".wav" || ext == ".mp3" || ext == ".ogg")
            songs.push_back(entry.path());
    if (songs.empty()) {
        std::fprintf(stderr, "velnoria_analysis_bench: no .wav, .mp3 or .ogg in %s\n", dir.c_str());
        return 1;
    }
    std::sort(songs.begin(), songs.end());
    std::ofstream tsv(dir / "cpu.tsv");
    tsv << "piece\tseconds\tcpu\twall\n";
    std::printf("%-24s %8s %8s %8s %10s\n", "piece", "length", "CPU s", "wall s", "CPU/min");
    fs::path longest;
    double longestSeconds = 0;
    for (const fs::path& song : songs) {
        std::optional<velnoria::practice::SongMusic> music;
        const Timed t = Time([&] {
            velnoria::engine::Result<velnoria::analysis::Analysed> found =
                velnoria::practice::AnalyseSong(song, velnoria::kOutputRate);
            if (found) {
                music = std::move(found->music);
            } else {
                std::fprintf(stderr, "velnoria_analysis_bench: %s\n", found.error().message.c_str());
            }
        });
        if (!music) return 1;
        const fs::path base = dir / song.stem();
        Write(base.string() + ".est.beats", velnoria::analysis::BeatLabels(music->beats));
        Write(base.string() + ".est.lab", velnoria::analysis::ChordLabels(music->chords));
        char tempo[64];
        std::snprintf(tempo, sizeof tempo, "%.3f %d\n", music->beats.bpm, music->beats.beatsPerBar);
        Write(base.string() + ".est.tempo", tempo);
        Write(base.string() + ".est.key", (music->key ? velnoria::analysis::KeyName(*music->key) : "none") + "\n");
        // The keys in turn, as the panel shows them: on the bars of the beats found.
        std::vector<double> barStarts;
        for (std::size_t i = 0; i < music->beats.times.size(); ++i)
            if (i < music->beats.beatInBar.size() && music->beats.beatInBar[i] == 1)
                barStarts.push_back(music->beats.times[i]);
        std::string keys;
        for (const velnoria::analysis::KeyRegion& r :
             velnoria::analysis::KeyRegions(music->chords, barStarts, music->key)) {
            char line[64];
            std::snprintf(line, sizeof line, "%.3f\t", r.start);
            keys += line + velnoria::analysis::KeyName(r.key) + "\n";
        }
        Write(base.string() + ".est.keys", keys);
        const double seconds = music->chords.empty() ? 0 : music->chords.back().end;
        if (seconds > longestSeconds) {
            longestSeconds = seconds;
            longest = song;
        }
        std::printf("%-24s %7.1fs %8.2f %8.2f %10.3f\n", song.stem().c_str(), seconds, t.cpu, t.wall,
                    seconds > 0 ? t.cpu / seconds * 60 : 0.0);
        tsv << song.stem().string() << '\t' << seconds << '\t' << t.cpu << '\t' << t.wall << '\n';
    }
    // Where the longest piece's CPU goes: the song read into memory, then
    // each finder alone on it.
    const auto song = velnoria::practice::ReadMonoSong(longest, velnoria::kOutputRate);
    if (!song) return 1;
    const float* mono = song->samples.data();
    const std::size_t frames = song->samples.size();
    const double rate = song->rate;
    velnoria::analysis::BeatGrid grid;
    std::vector<velnoria::analysis::ChordSegment> chords;
    std::vector<std::pair<const char*, Timed>> parts;
    parts.emplace_back("reading",
                       Time([&] { (void)velnoria::practice::ReadMonoSong(longest, velnoria::kOutputRate); }));
    parts.emplace_back("beats", Time([&] { grid = velnoria::analysis::FindBeats(mono, frames, rate); }));
    parts.emplace_back("chords and bars", Time([&] {
                           velnoria::analysis::ChordFinder finder(rate);
                           finder.push(mono, frames);
                           velnoria::analysis::PlaceBars(grid, finder.changeAtBeats(grid.times));
                           chords = finder.finish(grid.times);
                       }));
    parts.emplace_back("key", Time([&] {
                           velnoria::analysis::KeyFinder finder(rate);
                           finder.push(mono, frames);
                           (void)finder.finish(chords);
                       }));
    std::printf("\n%s, each part alone:\n", longest.stem().c_str());
    for (const auto& [name, t] : parts) {
        std::printf("  %-16s %6.2f s CPU\n", name, t.cpu);
        tsv << "part:" << name << '\t' << longestSeconds << '\t' << t.cpu << '\t' << t.wall << '\n';
    }
    return 0;
}
