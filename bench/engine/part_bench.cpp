// How well the part filter takes a song apart, on a mix of known parts: a
// voice-like tone with vibrato in the centre, plucked notes at -0.6, a bass
// line in the centre and noise hats at +0.5 (constant-power panning). Each
// setting is saved as --export saves it (tempo 0: the filter alone, its
// latency made up for), beside the classic left-minus-right cancel in the
// same run, and measured against the parts themselves:
//   - each part's level kept, by projection of the output on that part (dB),
//     in each channel, so that a part that moved side shows;
//   - the SDR of the output against the ideal: the sum of the parts that
//     should stay (at their own levels, or the rest level for the others).
//
//   velnoria_part_bench [SECONDS]   (default 30)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "engine/velnoria.h"
#include "tests/support/audio_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace ts = velnoria::testsupport;
namespace engine = velnoria::engine;

constexpr int kRate = 44100;
constexpr double kPi = std::numbers::pi;

struct Part {
    const char* name;
    double pan;                 // -1 hard left .. +1 hard right
    std::vector<float> stereo;  // interleaved, panned
};

// Mono into stereo at `pan`, constant power.
std::vector<float> Panned(const std::vector<float>& mono, double pan) {
    const double angle = (pan + 1) * kPi / 4;
    const auto l = static_cast<float>(std::cos(angle)), r = static_cast<float>(std::sin(angle));
    std::vector<float> out(mono.size() * 2);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        out[2 * i] = l * mono[i];
        out[2 * i + 1] = r * mono[i];
    }
    return out;
}

// A sung line: notes of 0.6 s from 196 to 440 Hz, vibrato of 5.5 Hz and
// ±30 cents, twelve harmonics falling off as 1/h with a lift near 2.5 kHz.
std::vector<float> Voice(std::size_t frames) {
    const double notes[] = {220, 246.94, 261.63, 293.66, 329.63, 293.66, 261.63, 196, 220, 329.63, 392, 440};
    std::vector<float> out(frames);
    double phase = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const auto n = static_cast<std::size_t>(t / 0.6);
        const double inNote = t - static_cast<double>(n) * 0.6;
        const double f0 = notes[n % std::size(notes)] * std::pow(2.0, 0.3 / 12 * std::sin(2 * kPi * 5.5 * t));
        phase += 2 * kPi * f0 / kRate;
        const double env = std::min(1.0, inNote / 0.05) * std::min(1.0, (0.6 - inNote) / 0.05);
        double x = 0;
        for (int h = 1; h <= 12; ++h) {
            const double hz = f0 * h;
            const double formant = 1 + 1.5 * std::exp(-std::pow((hz - 2500) / 600, 2));
            x += formant / h * std::sin(h * phase);
        }
        out[i] = static_cast<float>(0.12 * env * x);
    }
    return out;
}

// Plucked notes every quarter of a second, 196 to 784 Hz, harmonics that
// die away, the higher ones sooner.
std::vector<float> Plucks(std::size_t frames) {
    const double notes[] = {392, 523.25, 659.26, 784, 587.33, 493.88, 329.63, 196};
    std::vector<float> out(frames);
    const auto every = static_cast<std::size_t>(0.25 * kRate);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t n = i / every;
        const double t = static_cast<double>(i - n * every) / kRate;
        const double f = notes[n % std::size(notes)];
        double x = 0;
        for (int h = 1; h <= 8; ++h) x += std::exp(-t * (4.0 + 3.0 * h)) / h * std::sin(2 * kPi * f * h * t);
        out[i] = static_cast<float>(0.25 * std::min(1.0, t / 0.002) * x);
    }
    return out;
}

// A bass line of half-second notes, 41 to 110 Hz, four harmonics.
std::vector<float> Bass(std::size_t frames) {
    const double notes[] = {55, 55, 73.42, 82.41, 41.2, 49, 110, 65.41};
    std::vector<float> out(frames);
    const auto every = static_cast<std::size_t>(0.5 * kRate);
    double phase = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t n = i / every;
        const double t = static_cast<double>(i - n * every) / kRate;
        phase += 2 * kPi * notes[n % std::size(notes)] / kRate;
        const double env = std::min(1.0, t / 0.01) * std::exp(-t * 1.5);
        double x = 0;
        for (int h = 1; h <= 4; ++h) x += std::sin(h * phase) / (h * h);
        out[i] = static_cast<float>(0.35 * env * x);
    }
    return out;
}

// Noise hats every eighth of a second: white noise kept between 6.5 and
// 15 kHz (a windowed-sinc band-pass, stopband below -70 dB), a 2 ms attack,
// dying away in 30 ms: wholly above 5 kHz.
std::vector<float> Hats(std::size_t frames) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    constexpr int kTaps = 401, kMid = kTaps / 2;
    std::vector<double> taps(kTaps);
    for (int k = 0; k < kTaps; ++k) {
        const double n = k - kMid;
        const auto lowPass = [&](double hz) {
            const double w = 2 * hz / kRate;
            return n == 0 ? w : std::sin(kPi * w * n) / (kPi * n);
        };
        const double blackman =
            0.42 - 0.5 * std::cos(2 * kPi * k / (kTaps - 1)) + 0.08 * std::cos(4 * kPi * k / (kTaps - 1));
        taps[static_cast<std::size_t>(k)] = (lowPass(15000) - lowPass(6500)) * blackman;
    }
    std::vector<float> white(frames + kTaps);
    for (float& w : white) w = noise(random);
    std::vector<float> out(frames);
    const auto every = static_cast<std::size_t>(0.125 * kRate);
    for (std::size_t i = 0; i < frames; ++i) {
        double x = 0;
        for (std::size_t k = 0; k < kTaps; ++k) x += taps[k] * white[i + k];
        const double t = static_cast<double>(i % every) / kRate;
        const double attack = t < 0.002 ? 0.5 - 0.5 * std::cos(kPi * t / 0.002) : 1.0;
        out[i] = static_cast<float>(0.08 * attack * std::exp(-t / 0.03) * x);
    }
    return out;
}

double Dot(const std::vector<float>& a, const std::vector<float>& b, int channel) {
    double s = 0;
    for (std::size_t i = static_cast<std::size_t>(channel); i < a.size() && i < b.size(); i += 2)
        s += static_cast<double>(a[i]) * b[i];
    return s;
}

double Db(double ratio) { return 20 * std::log10(std::max(std::abs(ratio), 1e-9)); }

// The output's level of `part` in one channel against the part's own, dB.
double KeptDb(const std::vector<float>& out, const Part& part, int channel) {
    const double own = Dot(part.stereo, part.stereo, channel);
    if (own < 1e-9) return NAN;
    return Db(Dot(out, part.stereo, channel) / own);
}

// The SDR of `out` against `ideal`, in dB.
double Sdr(const std::vector<float>& out, const std::vector<float>& ideal) {
    double signal = 0, error = 0;
    for (std::size_t i = 0; i < ideal.size() && i < out.size(); ++i) {
        signal += static_cast<double>(ideal[i]) * ideal[i];
        error += (static_cast<double>(out[i]) - ideal[i]) * (static_cast<double>(out[i]) - ideal[i]);
    }
    return 10 * std::log10(signal / std::max(error, 1e-20));
}

struct Case {
    const char* setting;  // as --part takes it; nullptr: the left-minus-right cancel
    bool kept[4];         // voice, plucks, bass, hats: what should stay
    const char* goal;
};

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    if (!(seconds >= 2 && seconds <= 600)) {
        std::fprintf(stderr, "velnoria_part_bench: SECONDS wants 2 to 600\n");
        return 2;
    }
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<Part> parts = {{"voice (centre)", 0.0, Panned(Voice(frames), 0.0)},
                               {"plucks (-0.6)", -0.6, Panned(Plucks(frames), -0.6)},
                               {"bass (centre)", 0.0, Panned(Bass(frames), 0.0)},
                               {"hats (+0.5)", 0.5, Panned(Hats(frames), 0.5)}};
    std::vector<float> mix(frames * 2, 0.0f);
    for (const Part& p : parts)
        for (std::size_t i = 0; i < mix.size(); ++i) mix[i] += p.stereo[i];
    ts::TempDir dir;
    const std::string song = dir.File("mix.wav");
    ts::WriteFrames(song, ts::AudioFormat::WavFloat, kRate, 2, mix);

    const Case cases[] = {
        {"voice-away", {false, true, true, true}, "voice <= -20, others within 1, SDR >= 12"},
        {nullptr, {false, true, true, true}, "(the classic cancel, for comparison)"},
        {"centre", {true, false, true, false}, "centre within 1, sides <= -25"},
        {"pan=-1..-0.3", {false, true, false, false}, "plucks within 1.5, others <= -25"},
        {"band=5000..20000", {false, false, false, true}, "hats within 0.5, bass <= -40 (wholly outside)"},
    };
    std::printf("part filter on a %.0f-second mix of known parts (%d Hz), saved as --export saves it\n", seconds,
                kRate);
    std::printf("each part's level kept, dB, left/right (projection on the part); SDR against the ideal\n\n");
    std::printf("%-20s", "setting");
    for (const Part& p : parts) std::printf(" %17s", p.name);
    std::printf(" %7s  %s\n", "SDR", "goal");
    for (const Case& c : cases) {
        std::vector<float> out;
        float rest = 0.0f;
        if (c.setting == nullptr) {
            // Left minus right, in both channels.
            out.resize(mix.size());
            for (std::size_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = mix[2 * i] - mix[2 * i + 1];
        } else {
            const engine::Result<engine::PartSetting> setting = engine::ParsePartSetting(c.setting);
            if (!setting) {
                std::fprintf(stderr, "velnoria_part_bench: %s\n", setting.error().message.c_str());
                return 1;
            }
            rest = std::pow(10.0f, setting->restDb / 20.0f);
            engine::ExportRequest q;
            q.input = song;
            q.output = dir.File("out.wav");
            q.format = engine::ExportFormat::WavFloat;
            q.part = *setting;
            engine::OfflineRender render(q);
            if (const auto r = render.run(); !r) {
                std::fprintf(stderr, "velnoria_part_bench: %s\n", r.error().message.c_str());
                return 1;
            }
            out = ts::ReadAudio(q.output).samples;
        }
        std::vector<float> ideal(mix.size(), 0.0f);
        for (std::size_t p = 0; p < parts.size(); ++p) {
            const float g = c.kept[p] ? 1.0f : rest;
            for (std::size_t i = 0; i < ideal.size(); ++i) ideal[i] += g * parts[p].stereo[i];
        }
        std::printf("%-20s", c.setting ? c.setting : "left minus right");
        for (const Part& p : parts) {
            char cell[32];
            const double l = KeptDb(out, p, 0), r = KeptDb(out, p, 1);
            std::snprintf(cell, sizeof cell, "%+6.1f/%+6.1f", l, r);
            std::printf(" %17s", cell);
        }
        std::printf(" %7.1f  %s\n", Sdr(out, ideal), c.goal);
    }
    std::printf(
        "\nThe fades of 5 ms at both ends of a saved file are left in: they touch a few milliseconds of %.0f s.\n",
        seconds);
    return 0;
}
