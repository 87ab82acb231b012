#include "tests/support/music.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

#include "tests/support/signals.h"

namespace velnoria::testsupport {

namespace {

constexpr double kPi = std::numbers::pi;

// splitmix64: the same numbers on every machine and library, which the
// standard distributions do not promise.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, 1).
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    // In [-1, 1).
    double Signed() { return 2.0 * Uniform() - 1.0; }
    int Below(int n) { return static_cast<int>(Uniform() * n); }
    bool Chance(double p) { return Uniform() < p; }

private:
    std::uint64_t state_;
};

// The note `midi` of equal temperament with A above middle C at `a4` Hz.
double Hz(int midi, double a4) { return a4 * std::pow(2.0, (midi - 69) / 12.0); }

// A harmonic voice: `partials` harmonics falling off as 1 / h^tilt, an
// attack, an exponential decay and a short release at its end.
struct Voice {
    double start = 0, length = 0, hz = 0, amplitude = 0;
    double pan = 0.5;  // 0 left .. 1 right
    int partials = 1;
    double tilt = 1, attack = 0.01, decay = 1;
};

class Mix {
public:
    Mix(std::size_t frames, int rate) : rate_(rate), frames_(frames), out_(frames * 2, 0.0f) {}

    std::size_t Frames() const { return frames_; }
    std::vector<float>& Samples() { return out_; }

    void Add(const Voice& v, Random& random) {
        const std::size_t first = At(v.start);
        if (first >= frames_) return;
        const std::size_t n = std::min(At(v.length), frames_ - first);
        const std::size_t release = std::min(n, At(0.02));
        envelope_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / rate_;
            double e = std::min(1.0, t / v.attack) * std::exp(-t / v.decay);
            if (i + release > n) e *= static_cast<double>(n - i) / release;
            envelope_[i] = e * v.amplitude;
        }
        const double left = std::cos(v.pan * kPi / 2), right = std::sin(v.pan * kPi / 2);
        for (int h = 1; h <= v.partials; ++h) {
            const double f = v.hz * h;
            if (f > 0.45 * rate_) break;
            const double gain = 1.0 / std::pow(h, v.tilt);
            // A phasor turned one step per frame; its drift over a note is
            // far below what is audible.
            std::complex<double> z = std::polar(1.0, 2 * kPi * random.Uniform());
            const std::complex<double> step = std::polar(1.0, 2 * kPi * f / rate_);
            for (std::size_t i = 0; i < n; ++i) {
                const double x = envelope_[i] * gain * z.imag();
                out_[(first + i) * 2] += static_cast<float>(x * left);
                out_[(first + i) * 2 + 1] += static_cast<float>(x * right);
                z *= step;
            }
        }
    }

    // A kick: a sine falling from 120 to 50 Hz, decaying.
    void Kick(double start, double amplitude) {
        const std::size_t first = At(start);
        double phase = 0;
        for (std::size_t i = 0; i < At(0.35) && first + i < frames_; ++i) {
            const double t = static_cast<double>(i) / rate_;
            phase += 2 * kPi * (50 + 70 * std::exp(-t / 0.03)) / rate_;
            const double x = amplitude * std::exp(-t / 0.15) * std::sin(phase) * std::min(1.0, t / 0.001);
            out_[(first + i) * 2] += static_cast<float>(x);
            out_[(first + i) * 2 + 1] += static_cast<float>(x);
        }
    }

    // A snare: a burst of noise over a 190 Hz tone.
    void Snare(double start, double amplitude, Random& random) {
        const std::size_t first = At(start);
        for (std::size_t i = 0; i < At(0.25) && first + i < frames_; ++i) {
            const double t = static_cast<double>(i) / rate_;
            const double tone = 0.8 * std::exp(-t / 0.04) * std::sin(2 * kPi * 190 * t);
            const double noise = std::exp(-t / 0.05);
            out_[(first + i) * 2] += static_cast<float>(amplitude * (tone + noise * random.Signed()));
            out_[(first + i) * 2 + 1] += static_cast<float>(amplitude * (tone + noise * random.Signed()));
        }
    }

    // A hi-hat: differentiated (high) noise, closed or open.
    void HiHat(double start, double amplitude, double decay, Random& random) {
        const std::size_t first = At(start);
        double last = 0;
        for (std::size_t i = 0; i < At(5 * decay) && first + i < frames_; ++i) {
            const double t = static_cast<double>(i) / rate_;
            const double w = random.Signed();
            const double x = amplitude * std::exp(-t / decay) * (w - last);
            last = w;
            out_[(first + i) * 2] += static_cast<float>(0.8 * x);
            out_[(first + i) * 2 + 1] += static_cast<float>(1.0 * x);
        }
    }

private:
    std::size_t At(double seconds) const { return static_cast<std::size_t>(std::llround(seconds * rate_)); }

    int rate_;
    std::size_t frames_;
    std::vector<float> out_;
    std::vector<double> envelope_;
};

constexpr std::array<int, 7> kMajor = {0, 2, 4, 5, 7, 9, 11};

// Semitones above the key's root of scale degree `d` (any d >= 0).
int Degree(int d) { return kMajor[static_cast<std::size_t>(d % 7)] + 12 * (d / 7); }

// Progressions of scale degrees (0: the tonic), one chord a beat.
constexpr std::array<std::array<int, 4>, 6> kProgressions = {{
    {0, 5, 3, 4},
    {1, 4, 0, 5},
    {0, 2, 3, 4},
    {5, 3, 0, 4},
    {3, 4, 2, 5},
    {0, 3, 1, 4},
}};

}  // namespace

std::vector<float> MakeDenseMusic(double seconds, int sampleRate, std::uint32_t seed,
                                  std::vector<DenseMusicBeat>* beats, double tuningCents) {
    if (sampleRate < 8000) throw std::invalid_argument("sample rate too low for the song");
    const double a4 = 440.0 * std::pow(2.0, tuningCents / 1200.0);
    Random random(seed);
    Mix mix(FramesIn(seconds, sampleRate), sampleRate);
    const double beat = kDenseMusicBeatSeconds, eighth = beat / 2;
    const int key = 36 + random.Below(12);  // the key's root, in the bass register
    if (beats) beats->clear();

    std::array<int, 4> progression{};
    int previous = -1;
    for (int b = 0; b * beat < seconds; ++b) {
        const double at = b * beat;
        const int inBar = b % kDenseMusicBeatsPerBar;
        if (inBar == 0) {
            do {
                progression = kProgressions[static_cast<std::size_t>(random.Below(kProgressions.size()))];
            } while (progression[0] == previous);
        }
        const int degree = progression[static_cast<std::size_t>(inBar)];
        previous = degree;

        // The chord: its triad or seventh, voiced upwards from a random
        // inversion between G3 and F5.
        const bool seventh = random.Chance(0.4);
        std::vector<int> tones = {Degree(degree), Degree(degree + 2), Degree(degree + 4)};
        if (seventh) tones.push_back(Degree(degree + 6));
        DenseMusicBeat held;
        held.chordRoot = key + Degree(degree) % 12;
        const int count = random.Chance(0.5) ? 5 : 4;
        int note = key + 12 + tones[static_cast<std::size_t>(random.Below(static_cast<int>(tones.size())))];
        while (note < 55) note += 12;
        for (std::size_t i = 0; static_cast<int>(held.chordNotes.size()) < count && i < 64; ++i) {
            // The next chord tone above `note`.
            if (held.chordNotes.empty()) {
                held.chordNotes.push_back(note);
                continue;
            }
            int next = note + 1;
            for (;; ++next) {
                const int pc = ((next - key) % 12 + 12) % 12;
                if (std::find_if(tones.begin(), tones.end(), [&](int t) { return t % 12 == pc; }) != tones.end()) break;
            }
            note = next;
            held.chordNotes.push_back(note);
        }
        for (std::size_t i = 0; i < held.chordNotes.size(); ++i) {
            Voice v;
            v.start = at;
            v.length = beat + 0.03;
            v.hz = Hz(held.chordNotes[i], a4);
            v.amplitude = 0.055;
            v.pan = 0.1 + 0.8 * static_cast<double>(i) / static_cast<double>(held.chordNotes.size() - 1);
            v.partials = 8;
            v.tilt = 1.2;
            v.attack = 0.015;
            v.decay = 1.2;
            mix.Add(v, random);
        }

        // The bass: the root, then the root, its octave or its fifth.
        for (int e = 0; e < 2; ++e) {
            Voice v;
            v.start = at + e * eighth;
            v.length = eighth - 0.01;
            const int choice = e == 0 ? 0 : random.Below(3);
            v.hz = Hz(held.chordRoot + (choice == 1 ? 12 : choice == 2 ? 7 : 0), a4);
            v.amplitude = 0.12;
            v.partials = 10;
            v.tilt = 1.0;
            v.attack = 0.004;
            v.decay = 0.3;
            mix.Add(v, random);
        }

        // The melody: eighth notes, mostly chord tones, sometimes held on.
        for (int e = 0; e < 2; ++e) {
            if (!random.Chance(0.75)) continue;
            const int pc = random.Chance(0.6)
                               ? tones[static_cast<std::size_t>(random.Below(static_cast<int>(tones.size())))]
                               : Degree(random.Below(7));
            int m = key + pc % 12;
            while (m < 72) m += 12;
            Voice v;
            v.start = at + e * eighth;
            v.length = random.Chance(0.3) ? beat - 0.03 : eighth - 0.03;
            v.hz = Hz(m, a4);
            v.amplitude = 0.06;
            v.pan = 0.35 + 0.3 * random.Uniform();
            v.partials = 6;
            v.tilt = 1.5;
            v.attack = 0.005;
            v.decay = 0.6;
            mix.Add(v, random);
        }

        // The drums.
        if (inBar == 0 || inBar == 2) mix.Kick(at, 0.55);
        if (inBar == 1 || inBar == 3) mix.Snare(at, 0.22, random);
        if (inBar == 3 && random.Chance(0.3)) mix.Kick(at + eighth, 0.4);
        mix.HiHat(at, 0.07, 0.012, random);
        mix.HiHat(at + eighth, 0.06, random.Chance(0.2) ? 0.07 : 0.012, random);

        if (beats) beats->push_back(std::move(held));
    }

    // The music to a peak of 0.88, then a noise bed (lightly smoothed white
    // noise, each channel its own, within +-0.008) under it.
    std::vector<float>& out = mix.Samples();
    float peak = 0;
    for (float x : out) peak = std::max(peak, std::abs(x));
    const float gain = peak > 0 ? 0.88f / peak : 1.0f;
    double smooth[2] = {0, 0};
    for (std::size_t i = 0; i < out.size(); ++i) {
        double& s = smooth[i % 2];
        s = 0.3 * s + 0.7 * random.Signed();
        out[i] = out[i] * gain + static_cast<float>(0.008 * s);
    }
    return out;
}

std::vector<float> MakeCadence(int tonic, bool minor, double seconds, int sampleRate) {
    const int third = minor ? 3 : 4;
    // Semitones above the tonic of each chord's three notes; V is major in
    // both modes.
    const int chords[4][3] = {{0, third, 7}, {5, 5 + third, 12}, {7, 11, 14}, {0, third, 7}};
    std::vector<float> out(static_cast<std::size_t>(seconds * sampleRate));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const int chord = static_cast<int>(t) % 4;
        double x = 0;
        for (const int note : chords[chord]) {
            const double hz = 130.81 * std::pow(2.0, (tonic + note) / 12.0);
            for (int h = 1; h <= 4; ++h) x += 0.1 / h * std::sin(2 * M_PI * hz * h * t);
        }
        out[i] = static_cast<float>(x);
    }
    return out;
}

}  // namespace velnoria::testsupport
