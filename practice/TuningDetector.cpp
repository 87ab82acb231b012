#include "practice/TuningDetector.h"

#include "practice/MonoSong.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "engine/velnoria.h"

namespace velnoria::practice {

namespace {

// The band the peaks are taken from: above the kick drum's thud, below the
// region where cymbals and the hiss of a recording take over.
constexpr double kLowHz = 80.0;
constexpr double kHighHz = 5000.0;
// The window: about 0.37 s (16384 frames at 44.1 kHz), a bin of 2.7 Hz, so
// that the partials of a chord stand apart; zero-padded to twice its length
// for the parabola's sake; a new one every half window.
constexpr double kWindowSeconds = 0.37;
// Quieter than this (RMS over the whole measure, or over a window) is silence.
constexpr double kSilence = 1e-4;
// A peak stands this far above the mean magnitude of the band in its window...
constexpr double kPeakOverMean = 10.0;
// ...and above 1/300 of the window's strongest peak (-50 dB)...
constexpr double kPeakOverStrongest = 1.0 / 300.0;
// ...and is narrow: three bins away on either side (past the main lobe of a
// steady partial) the spectrum has fallen below this share of the peak. A
// snare's ringing dies within 50 ms and spreads wider.
constexpr double kNarrow = 0.2;
// ...and lasts: the windows half a window before and after hold it at its
// frequency at no less than this share of its strength, and no more than its
// inverse. A drum's ringing is over within one of them, or is caught by the
// edge of the middle one and is far stronger in another.
constexpr double kLasting = 0.25;
// The peaks agree when their mean vector is at least this long, and there are
// enough of them.
constexpr double kMinAgreement = 0.45;
constexpr std::size_t kMinPeaks = 8;

std::size_t PowerOfTwoNear(double n) {
    std::size_t p = 256;
    while (p * 2 <= static_cast<std::size_t>(n * 1.4)) p *= 2;
    return p;
}

}  // namespace

TuningEstimate EstimateTuning(const std::vector<float>& mono, std::uint32_t rate, const std::atomic<bool>* stop) {
    TuningEstimate result;
    if (rate == 0 || mono.empty()) return result;
    double energy = 0.0;
    for (float x : mono) energy += static_cast<double>(x) * x;
    if (std::sqrt(energy / static_cast<double>(mono.size())) < kSilence) return result;

    const std::size_t n = PowerOfTwoNear(kWindowSeconds * rate);
    const std::size_t padded = 2 * n;
    const std::size_t hop = n / 2;
    std::vector<double> window(n);
    for (std::size_t i = 0; i < n; ++i) window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n);
    engine::RealFft<double> fft(padded);
    const double binHz = static_cast<double>(rate) / static_cast<double>(padded);
    const std::size_t low = static_cast<std::size_t>(std::ceil(kLowHz / binHz));
    const std::size_t high = std::min(static_cast<std::size_t>(kHighHz / binHz), padded / 2 - 8);
    // Three bins of the unpadded window.
    constexpr std::size_t kAside = 6;
    std::complex<double> sum = 0.0;
    double weights = 0.0;

    // The spectra of three windows in turn, each half a window after the one
    // before; a peak of the middle one counts only when the other two hold
    // its frequency too (a sound that lasts), each a silent window's all zero.
    std::vector<double> spectra[3];
    double floors[3] = {0.0, 0.0, 0.0};
    for (std::vector<double>& m : spectra) m.assign(padded / 2 + 1, 0.0);
    const auto analyse = [&](std::size_t start, std::vector<double>& mag, double& floor) {
        double* in = fft.time();
        double frameEnergy = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = start + i < mono.size() ? mono[start + i] : 0.0;
            frameEnergy += x * x;
            in[i] = x * window[i];
        }
        std::fill(in + n, in + padded, 0.0);
        std::fill(mag.begin(), mag.end(), 0.0);
        floor = 0.0;
        if (std::sqrt(frameEnergy / static_cast<double>(n)) < kSilence) return;
        fft.forward();
        double mean = 0.0, strongest = 0.0;
        for (std::size_t k = low - kAside; k <= high + kAside; ++k) mag[k] = std::abs(fft.spectrum()[k]);
        for (std::size_t k = low; k <= high; ++k) {
            mean += mag[k];
            strongest = std::max(strongest, mag[k]);
        }
        mean /= static_cast<double>(high - low + 1);
        floor = std::max(mean * kPeakOverMean, strongest * kPeakOverStrongest);
    };
    const auto near = [](const std::vector<double>& mag, std::size_t k) {
        return std::max({mag[k - 1], mag[k], mag[k + 1]});
    };
    const std::size_t frames = mono.size() <= n ? 1 : (mono.size() - n) / hop + 1;
    for (std::size_t f = 0; f < frames; ++f) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return TuningEstimate{};
        analyse(f * hop, spectra[f % 3], floors[f % 3]);
        if (f < 2) continue;
        const std::vector<double>& before = spectra[(f - 2) % 3];
        const std::vector<double>& mag = spectra[(f - 1) % 3];
        const std::vector<double>& after = spectra[f % 3];
        const double floor = floors[(f - 1) % 3];
        if (floor <= 0.0) continue;
        for (std::size_t k = low; k <= high; ++k) {
            const double m = mag[k];
            if (m < floor) continue;
            bool highest = true;
            for (std::size_t j = k - 3; j <= k + 3 && highest; ++j) highest = j == k || mag[j] < m;
            if (!highest) continue;
            if (mag[k - kAside] > kNarrow * m || mag[k + kAside] > kNarrow * m) continue;
            const auto lasting = [&](double there) { return there >= kLasting * m && kLasting * there <= m; };
            if (!lasting(near(before, k)) || !lasting(near(after, k))) continue;
            // The top of the parabola through the logarithms of the three
            // highest points.
            const double a = std::log(mag[k - 1]), b = std::log(m), c = std::log(mag[k + 1]);
            const double curve = a - 2.0 * b + c;
            const double offset = curve < 0.0 ? std::clamp(0.5 * (a - c) / curve, -0.5, 0.5) : 0.0;
            const double hz = (static_cast<double>(k) + offset) * binHz;
            const double cents = 1200.0 * std::log2(hz / 440.0);
            const double off = cents - 100.0 * std::nearbyint(cents / 100.0);
            sum += m * std::polar(1.0, 2.0 * std::numbers::pi * off / 100.0);
            weights += m;
            ++result.peaks;
        }
    }
    if (weights <= 0.0) return result;
    result.agreement = std::abs(sum) / weights;
    if (result.peaks >= kMinPeaks && result.agreement >= kMinAgreement) {
        result.cents = std::arg(sum) / (2.0 * std::numbers::pi) * 100.0;
    }
    return result;
}

SongTuning MeasureSongTuning(const std::string& path, std::uint32_t moduleRate, const std::atomic<bool>* stop) {
    const engine::Result<MonoSong> read = ReadMonoSong(path, moduleRate, kTuningSeconds, stop);
    if (!read) return read.error();
    if (stop != nullptr && stop->load(std::memory_order_relaxed))
        return engine::Error{engine::Failure::Cancelled, "the measure of '" + path + "' was stopped"};
    return EstimateTuning(read->samples, read->rate, stop);
}

TuningJob::TuningJob(std::string path, std::uint32_t moduleRate)
    : path_(std::move(path)), job_([path = path_, moduleRate](const std::atomic<bool>& stop) {
          return MeasureSongTuning(path, moduleRate, &stop);
      }) {}

TuningJob::~TuningJob() = default;

}  // namespace velnoria::practice
