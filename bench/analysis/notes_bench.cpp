// velnoria_notes_bench DIR: the notes of every DIR/NAME.wav as the note
// finder finds them (the song read as AnalyseSong reads it, mixed to mono),
// written beside it, and beside them a plain baseline, for
// bench/analysis/note_score.py to score:
//
//   NAME.est.frames   a line every 10 ms: the time, then the MIDI notes that
//                     sound (level NoteSalience::kSounding or more)
//   NAME.est.notes    the notes played, as `velnoria --notes` prints them
//   NAME.base.frames  the baseline: the strongest peaks of the plain
//                     magnitude spectrogram (4096 points, a Hann window, the
//                     same frames), each the nearest note, up to six a frame
//                     within 30 dB of the frame's strongest, none in frames
//                     50 dB under the loud ones
//   NAME.base.notes   the baseline's frames made notes as the finder's are
//
// and the CPU the finder took, a line a piece, with the bytes of its levels
// and of what the song library keeps of them.
#include <sys/resource.h>

#include <dsp/transforms/FFT.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/notes.h"
#include "app/WindowShared.h"
#include "practice/MonoSong.h"

namespace {

namespace fs = std::filesystem;
using velnoria::analysis::NoteSalience;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void WriteFrames(const fs::path& path, const NoteSalience& s, int threshold = NoteSalience::kSounding) {
    std::ofstream out(path);
    for (std::size_t f = 0; f < s.frames(); ++f) {
        out << static_cast<double>(f) * NoteSalience::kFrameSeconds;
        for (int n = NoteSalience::kLowest; n < NoteSalience::kLowest + NoteSalience::kNotes; ++n)
            if (s.at(f, n) >= threshold) out << '\t' << n;
        out << '\n';
    }
}

// The baseline's notes, as levels of full strength where they sound.
NoteSalience Baseline(const std::vector<float>& mono, double rate) {
    constexpr int kSize = 4096;
    constexpr int kMost = 6;
    constexpr double kWithinDb = 30.0, kQuietDb = 50.0;
    NoteSalience out;
    const auto frames = static_cast<std::size_t>(std::ceil(static_cast<double>(mono.size()) / rate / 0.01));
    out.levels.assign(frames * NoteSalience::kNotes, 0);
    FFTReal fft(kSize);
    std::vector<double> window(kSize), in(kSize), re(kSize), im(kSize);
    for (int i = 0; i < kSize; ++i)
        window[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / kSize);
    std::vector<std::vector<std::pair<double, int>>> peaks(frames);  // magnitude, note
    std::vector<double> loudest(frames, 0.0);
    for (std::size_t f = 0; f < frames; ++f) {
        const auto centre = static_cast<std::ptrdiff_t>(std::llround(static_cast<double>(f) * 0.01 * rate));
        for (int i = 0; i < kSize; ++i) {
            const std::ptrdiff_t at = centre - kSize / 2 + i;
            in[static_cast<std::size_t>(i)] =
                at >= 0 && at < static_cast<std::ptrdiff_t>(mono.size())
                    ? mono[static_cast<std::size_t>(at)] * window[static_cast<std::size_t>(i)]
                    : 0.0;
        }
        fft.forward(in.data(), re.data(), im.data());
        std::vector<double> mag(kSize / 2 + 1);
        for (int k = 0; k <= kSize / 2; ++k)
            mag[static_cast<std::size_t>(k)] =
                std::hypot(re[static_cast<std::size_t>(k)], im[static_cast<std::size_t>(k)]);
        for (int k = 2; k < kSize / 2; ++k) {
            const double m = mag[static_cast<std::size_t>(k)];
            if (m <= mag[static_cast<std::size_t>(k - 1)] || m < mag[static_cast<std::size_t>(k + 1)]) continue;
            const double hz = k * rate / kSize;
            const int note = static_cast<int>(std::lround(69 + 12 * std::log2(hz / 440.0)));
            if (note < NoteSalience::kLowest || note >= NoteSalience::kLowest + NoteSalience::kNotes) continue;
            peaks[f].emplace_back(m, note);
            loudest[f] = std::max(loudest[f], m);
        }
    }
    std::vector<double> sorted = loudest;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() * 95 / 100),
                     sorted.end());
    const double loud = sorted.empty() ? 0.0 : sorted[sorted.size() * 95 / 100];
    for (std::size_t f = 0; f < frames; ++f) {
        if (loudest[f] <= 0 || 20 * std::log10(loudest[f] / loud) < -kQuietDb) continue;
        std::sort(peaks[f].begin(), peaks[f].end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        int kept = 0;
        for (const auto& [m, note] : peaks[f]) {
            if (kept == kMost || 20 * std::log10(m / loudest[f]) < -kWithinDb) break;
            std::uint8_t& level =
                out.levels[f * NoteSalience::kNotes + static_cast<std::size_t>(note - NoteSalience::kLowest)];
            if (level == 0) ++kept;
            level = 255;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velnoria_notes_bench DIR (note_pieces.py writes DIR/*.wav)\n");
        return 2;
    }
    const fs::path dir = argv[1];
    std::vector<fs::path> songs;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error))
        if (entry.path().extension() == ".wav") songs.push_back(entry.path());
    if (songs.empty()) {
        std::fprintf(stderr, "velnoria_notes_bench: no .wav in %s\n", dir.c_str());
        return 1;
    }
    std::sort(songs.begin(), songs.end());
    std::printf("%-20s %8s %8s %10s\n", "piece", "length", "CPU s", "CPU/min");
    for (const fs::path& song : songs) {
        const auto read = velnoria::practice::ReadMonoSong(song, velnoria::kOutputRate);
        if (!read) {
            std::fprintf(stderr, "velnoria_notes_bench: %s\n", read.error().message.c_str());
            return 1;
        }
        const double cpu = CpuSeconds();
        velnoria::analysis::NoteFinder finder(read->rate);
        // In blocks, as the song is read.
        for (std::size_t at = 0; at < read->samples.size(); at += 16384)
            finder.push(read->samples.data() + at, std::min<std::size_t>(16384, read->samples.size() - at));
        const NoteSalience found = finder.finish();
        const std::vector<velnoria::analysis::NoteEvent> events = velnoria::analysis::NoteEvents(found);
        const double took = CpuSeconds() - cpu;
        const double seconds = static_cast<double>(read->samples.size()) / read->rate;
        const std::string base = (dir / song.stem()).string();
        WriteFrames(base + ".est.frames", found);
        // VELNORIA_NOTES_LEVELS="32 48 ...": the frames at other levels too
        // (NAME.est-L.frames), for choosing the level a note sounds at.
        if (const char* levels = std::getenv("VELNORIA_NOTES_LEVELS")) {
            std::istringstream in(levels);
            for (int level = 0; in >> level;)
                WriteFrames(base + ".est-" + std::to_string(level) + ".frames", found, level);
        }
        std::ofstream(base + ".est.notes") << velnoria::analysis::NoteLabels(events);
        const NoteSalience plain = Baseline(read->samples, read->rate);
        WriteFrames(base + ".base.frames", plain);
        std::ofstream(base + ".base.notes") << velnoria::analysis::NoteLabels(velnoria::analysis::NoteEvents(plain));
        const std::size_t kept = velnoria::analysis::PackLevels(found.levels).size() * sizeof(double);
        std::printf("%-20s %7.1fs %8.2f %10.3f   tuning %+.1f c, levels %zu kB, kept in %zu kB\n", song.stem().c_str(),
                    seconds, took, took / seconds * 60, found.tuningCents, found.levels.size() / 1024, kept / 1024);
    }
    return 0;
}
