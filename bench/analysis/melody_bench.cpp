// velnoria_melody_bench DIR: the melody of every DIR/NAME.wav, as `velnoria
// --melody` finds it, with the part filter on the line's side (NAME.part, as
// --part takes it) and on the whole song; beside it, in the same run and on
// the same sound, a plain baseline: the strongest bin of a magnitude
// spectrogram (93 ms Hann windows zero-padded four times, every 10 ms, within
// the tracker's range, voiced wherever the frame is not silent). Writes
// NAME.est.{part,whole,base-part,base-whole}.f0 ("TIME<TAB>HZ" a line every
// 10 ms) and the CPU the tracker took, a line a piece; bench/analysis/
// melody_score.py scores them.
#include <dsp/transforms/FFT.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/melody.h"
#include "app/WindowShared.h"
#include "engine/velnoria.h"
#include "practice/SongMelody.h"

namespace {

namespace fs = std::filesystem;
using velnoria::analysis::Melody;

// User plus system time of the whole process, all its threads included. Only the difference
// between two calls measures a piece of work.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The temporary stream closes at the end of the statement, and an earlier file of that name is
// replaced.
void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// The song (through the part) mixed to mono.
std::vector<float> ReadMono(const std::string& path, const velnoria::engine::PartSetting& part, double& rate) {
    std::vector<float> mono;
    auto reader = velnoria::engine::OpenSongPart(path, velnoria::kOutputRate, part);
    if (!reader) return mono;
    rate = reader->rate();
    // Room for 8192 stereo frames, left and right interleaved. The reader counts in frames, hence
    // the factor of two here and in the index below.
    std::vector<float> block(8192 * 2);
    for (;;) {
        const auto got = reader->read(block.data(), 8192);
        if (!got || *got == 0) break;
        // Halving the sum keeps the mix within the range of the two channels.
        for (std::size_t i = 0; i < *got; ++i) mono.push_back(0.5f * (block[2 * i] + block[2 * i + 1]));
    }
    return mono;
}

// The strongest bin's frequency every 10 ms, 0 where the frame is silent.
Melody StrongestBin(const std::vector<float>& mono, double rate) {
    // The smallest power of two that lasts at least 90 ms: at 44100 Hz, 3969 samples are needed
    // and 4096 are taken, about 93 ms.
    std::size_t window = 1;
    while (window < 0.09 * rate) window *= 2;
    // The padding brings the bins closer together: at 44100 Hz, 16384 points put them 2.69 Hz
    // apart instead of 10.77.
    const std::size_t size = window * 4;
    FFTReal fft(static_cast<int>(size));
    std::vector<double> shape(window), in(size), magnitude(size);
    for (std::size_t i = 0; i < window; ++i)
        shape[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(window));
    // Rounded up here and down for `hi`, so that both end bins lie inside the tracker's range.
    const auto lo = static_cast<std::size_t>(std::ceil(velnoria::analysis::kMelodyLowestHz * size / rate));
    const auto hi = static_cast<std::size_t>(velnoria::analysis::kMelodyHighestHz * size / rate);
    Melody m;
    // Rounded up, so a last partial hop still gets a frame: 1000 samples at 44100 Hz make three,
    // centred at 0, 441 and 882.
    const auto frames = static_cast<std::size_t>(std::ceil(static_cast<double>(mono.size()) / (0.01 * rate)));
    for (std::size_t f = 0; f < frames; ++f) {
        // Worked out from the frame number each time, so the rounding of a fractional hop does not
        // add up over a long song.
        const auto centre = static_cast<long long>(std::llround(static_cast<double>(f) * 0.01 * rate));
        double energy = 0;
        std::fill(in.begin(), in.end(), 0.0);
        for (std::size_t i = 0; i < window; ++i) {
            // The window is centred on the frame's time, so near either end it reaches outside the
            // song, where samples count as zero. The position is signed because frame 0 starts at
            // minus half a window.
            const long long at = centre - static_cast<long long>(window / 2) + static_cast<long long>(i);
            const double x =
                at >= 0 && at < static_cast<long long>(mono.size()) ? mono[static_cast<std::size_t>(at)] : 0.0;
            // Taken before the Hann shape, so the silence test below sees the plain level.
            energy += x * x;
            // Fills only the first quarter of `in`; the zeros after it are the padding.
            in[i] = x * shape[i];
        }
        // An RMS level of 3e-4 is about -70 dB relative to an amplitude of 1. A silent frame still
        // pushes a value, since a frame's place in the list is its time.
        if (std::sqrt(energy / static_cast<double>(window)) < 3e-4) {
            m.hz.push_back(0.0f);
            continue;
        }
        fft.forwardMagnitude(in.data(), magnitude.data());
        std::size_t best = lo;
        for (std::size_t k = lo; k <= hi; ++k)
            if (magnitude[k] > magnitude[best]) best = k;
        // There is no interpolation between bins: at 44100 Hz a steady 440 Hz tone peaks in bin
        // 163 and is written as about 438.7 Hz.
        m.hz.push_back(static_cast<float>(static_cast<double>(best) * rate / static_cast<double>(size)));
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velnoria_melody_bench DIR (melody_pieces.py writes DIR/*.wav)\n");
        return 2;
    }
    const fs::path dir = argv[1];
    std::vector<fs::path> songs;
    std::error_code error;
    // With the error argument, a folder that cannot be opened gives an empty range instead of an
    // exception, and the run ends at the message below. The path is copied because
    // replace_extension changes it in place.
    for (const auto& entry : fs::directory_iterator(dir, error))
        if (entry.path().extension() == ".wav" && fs::exists(fs::path(entry.path()).replace_extension(".part")))
            songs.push_back(entry.path());
    if (songs.empty()) {
        std::fprintf(stderr, "velnoria_melody_bench: no NAME.wav with a NAME.part in %s\n", dir.c_str());
        return 1;
    }
    // Directory order is unspecified; sorting keeps the rows in the same order from run to run.
    std::sort(songs.begin(), songs.end());
    std::ofstream tsv(dir / "melody-cpu.tsv");
    tsv << "piece\tseconds\tcpu\n";
    std::printf("%-20s %8s %10s %10s\n", "piece", "length", "CPU s", "CPU/min");
    for (const fs::path& song : songs) {
        std::ifstream partFile(fs::path(song).replace_extension(".part"));
        std::string partText;
        std::getline(partFile, partText);
        const auto part = velnoria::engine::ParsePartSetting(partText);
        if (!part) {
            std::fprintf(stderr, "velnoria_melody_bench: %s\n", part.error().message.c_str());
            return 1;
        }
        const std::string base = (dir / song.stem()).string();
        double cpu = 0, seconds = 0;
        // The name goes into the output file names and also picks the pass that is timed.
        for (const auto& [name, setting] :
             {std::pair{"part", *part}, std::pair{"whole", velnoria::engine::PartSetting{}}}) {
            const double before = CpuSeconds();
            const auto melody = velnoria::practice::FindSongMelody(song, velnoria::kOutputRate, setting);
            if (!melody) {
                std::fprintf(stderr, "velnoria_melody_bench: %s\n", melody.error().message.c_str());
                return 1;
            }
            // Only the whole-song pass is reported. The clock is read before any file is written
            // and before the baseline runs, so neither counts; opening and reading the song inside
            // FindSongMelody does.
            if (std::string(name) == "whole") {
                cpu = CpuSeconds() - before;
                // The length comes from the number of melody frames, so it is a whole number of
                // hops.
                seconds = static_cast<double>(melody->hz.size()) * Melody::kHopSeconds;
            }
            Write(base + ".est." + name + ".f0", velnoria::analysis::MelodyLines(*melody));
            double rate = 0;
            const std::vector<float> mono = ReadMono(song, setting, rate);
            // The baseline reads the song again through the same part setting, so both methods are
            // compared on the same sound.
            Write(base + ".est.base-" + name + ".f0", velnoria::analysis::MelodyLines(StrongestBin(mono, rate)));
        }
        // CPU seconds per minute of music: 3 s for a 180 s piece gives 1.0. A piece without frames
        // prints 0 instead of dividing by zero.
        std::printf("%-20s %7.1fs %10.2f %10.3f\n", song.stem().c_str(), seconds, cpu,
                    seconds > 0 ? cpu / seconds * 60 : 0.0);
        tsv << song.stem().string() << '\t' << seconds << '\t' << cpu << '\n';
    }
    return 0;
}
