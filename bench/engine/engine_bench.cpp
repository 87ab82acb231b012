// CPU cost of the engine's whole chain against Rubber Band alone and against
// plain decoding, on the same 3-minute file, in one run.
//
//   velnoria_engine_bench [file]   (without a file a 3-minute test song is made)
//
// Prints CPU seconds per minute of audio for each case (the fastest of two
// interleaved runs), and the engine's overhead over the stretcher alone.
#include <rubberband/RubberBandStretcher.h>
#include <sndfile.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/bass.h"
#include "engine/testing.h"
#include "tests/support/audio_files.h"
#include "tests/support/temp_dir.h"

namespace {

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// A 3-minute stand-in for a song: chords of partials with a pulse and noise.
std::vector<float> MakeSong(int rate, double seconds) {
    const std::size_t frames = static_cast<std::size_t>(rate * seconds);
    std::vector<float> s(frames * 2);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-1, 1);
    const double roots[4] = {110.0, 146.83, 164.81, 98.0};
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double root = roots[static_cast<std::size_t>(t / 2) % 4];
        double x = 0;
        for (int h = 1; h <= 6; ++h) x += std::sin(2 * M_PI * root * h * t) / h * 0.1;
        const double beat = std::fmod(t, 0.5);
        x += beat < 0.03 ? noise(rng) * 0.3 * (1 - beat / 0.03) : 0;
        s[i * 2] = static_cast<float>(x);
        s[i * 2 + 1] = static_cast<float>(x * 0.9);
    }
    return s;
}

struct Result {
    double cpu = 0, audioSeconds = 0;
    double perMinute() const { return cpu / audioSeconds * 60.0; }
};

// The engine's whole chain on its null output, pulled as fast as it goes.
Result RunEngine(const std::string& path, float tempo, float pitch, double sourceSeconds) {
    using namespace velnoria::engine::testing;
    InitNullOutput(44100, NullMode::Manual);
    const DWORD src = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    const HSTREAM t = BASS_FX_TempoCreate(src, 0x10004);
    BASS_FX_DSP_Set(t, 5, 0);
    for (int band = 0; band < 3; ++band) {
        BASS_FX_DSPPEAKEQ p{band, 44100, 2.5f, 0, 125.0f * std::pow(8.0f, static_cast<float>(band)), 0};
        BASS_FX_DSP_SetParameters(t, 5, &p);
    }
    BASS_FX_TempoSet(t, tempo, 0, pitch);
    BASS_ChannelPlay(t, 0);
    const double speed = 1 + tempo / 100.0;
    const std::size_t total = static_cast<std::size_t>(sourceSeconds / speed * 44100);
    std::vector<float> buf(512 * 2);
    const double start = ThreadCpuSeconds();
    for (std::size_t done = 0; done < total; done += 512) PullFrames(buf.data(), 512);
    Result r{ThreadCpuSeconds() - start, sourceSeconds};
    BASS_Free();
    return r;
}

// Decoding alone, through libsndfile.
Result RunDecode(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<float> buf(1024 * static_cast<std::size_t>(info.channels));
    const double start = ThreadCpuSeconds();
    while (sf_readf_float(f, buf.data(), 1024) > 0) {
    }
    Result r{ThreadCpuSeconds() - start, static_cast<double>(info.frames) / info.samplerate};
    sf_close(f);
    return r;
}

// Rubber Band alone with the engine's options, fed from memory.
Result RunRubberBand(const std::vector<float>& song, float tempo, float pitch) {
    using RubberBand::RubberBandStretcher;
    RubberBandStretcher rb(44100, 2,
                           RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner |
                               RubberBandStretcher::OptionPitchHighConsistency,
                           1.0 / (1 + tempo / 100.0), std::pow(2.0, pitch / 12.0));
    rb.setMaxProcessSize(4096);
    const std::size_t frames = song.size() / 2;
    std::vector<float> l(4096), r(4096), ol(4096), orr(4096);
    float* in[2] = {l.data(), r.data()};
    float* out[2] = {ol.data(), orr.data()};
    const double start = ThreadCpuSeconds();
    std::size_t pos = 0;
    while (pos < frames) {
        std::size_t want = std::min<std::size_t>(std::max<std::size_t>(rb.getSamplesRequired(), 512), 4096);
        want = std::min(want, frames - pos);
        for (std::size_t i = 0; i < want; ++i) {
            l[i] = song[(pos + i) * 2];
            r[i] = song[(pos + i) * 2 + 1];
        }
        rb.process(in, want, false);
        pos += want;
        while (rb.available() > 0) rb.retrieve(out, std::min<std::size_t>(rb.available(), 4096));
    }
    return {ThreadCpuSeconds() - start, static_cast<double>(frames) / 44100};
}

}  // namespace

int main(int argc, char** argv) {
    velnoria::testsupport::TempDir dir;
    std::string path;
    std::vector<float> song;
    if (argc > 1) {
        path = argv[1];
        const auto a = velnoria::testsupport::ReadAudio(path);
        song = a.samples;
        if (a.channels == 1) {
            song.clear();
            for (float x : a.samples) song.insert(song.end(), {x, x});
        }
    } else {
        song = MakeSong(44100, 180.0);
        path = dir.File("song.wav");
        velnoria::testsupport::WriteFrames(path, velnoria::testsupport::AudioFormat::Wav16, 44100, 2, song);
    }
    const double seconds = static_cast<double>(song.size() / 2) / 44100;
    std::printf("file: %s (%.1f s)\n\n", argc > 1 ? path.c_str() : "generated 3-minute song, WAV 44.1 kHz", seconds);
    std::printf("%-44s %14s\n", "case", "CPU s / min");
    // Each case runs `rounds` times, interleaved, and keeps its fastest run:
    // on a shared machine the fastest run is the one least disturbed.
    const int rounds = 2;
    Result decode, bypass, rb, engine;
    auto keepFastest = [](Result& best, const Result& r) {
        if (best.audioSeconds == 0 || r.perMinute() < best.perMinute()) best = r;
    };
    for (int i = 0; i < rounds; ++i) {
        keepFastest(decode, RunDecode(path));
        keepFastest(bypass, RunEngine(path, 0, 0, seconds));
        keepFastest(rb, RunRubberBand(song, -30, 3));
        keepFastest(engine, RunEngine(path, -30, 3, seconds));
    }
    std::printf("%-44s %14.3f\n", "decoding alone (libsndfile)", decode.perMinute());
    std::printf("%-44s %14.3f\n", "engine, tempo 0, pitch 0 (bypass)", bypass.perMinute());
    std::printf("%-44s %14.3f\n", "Rubber Band alone, tempo -30, pitch +3", rb.perMinute());
    std::printf("%-44s %14.3f\n", "engine, tempo -30, pitch +3", engine.perMinute());
    std::printf("\nengine overhead over Rubber Band alone: %+.1f %%\n",
                (engine.perMinute() / rb.perMinute() - 1) * 100);
    return 0;
}
