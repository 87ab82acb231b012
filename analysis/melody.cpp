#include "analysis/melody.h"

#include "practice/LabelFile.h"

#include <dsp/transforms/FFT.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <utility>

namespace velnoria::analysis {

namespace {

constexpr double kWindowSeconds = 0.025;                                                 // YIN's integration window
constexpr double kCentsPerBin = 10.0;                                                    // the model's pitch states
constexpr int kBins = static_cast<int>(1200.0 * 5.0588936890535687 / kCentsPerBin) + 1;  // log2(2000/60)
constexpr int kStates = 2 * kBins;  // each bin voiced, then each unvoiced
constexpr int kReach = 25;          // bins the pitch moves at most from one frame to the next, but by a jump
constexpr double kJump =
    0.005;  // the chance of a jump anywhere  // the chance of a jump anywhere     // the chance of a jump anywhere //
            // the chance of a jump anywhere     // the chance of a jump anywhere
constexpr double kStayVoiced = 0.99;
constexpr double kTrust = 0.5;  // how far the candidates' probabilities are believed
constexpr double kGlobalDip = 0.01;
constexpr double kNoPeriod = 0.6;  // the whole song's difference at a lag it has no period at
constexpr double kPeriod =
    0.2;  // ... and at one it has              // weight of the lowest dip where none is under the threshold
constexpr double kSilence = 3e-4;                // a frame's RMS under this has no pitch (-70 dB)
constexpr int kLagFrames = 200;                  // the path is decided this far behind the sound
constexpr std::size_t kRing = 2 * kLagFrames;    // frames kept undecided at most
constexpr double kLowestLogObservation = -30.0;  // a state nothing speaks for

static_assert(kStates < 65536, "back pointers are 16 bits");

double BinHz(int bin) { return kMelodyLowestHz * std::exp2(bin * kCentsPerBin / 1200.0); }
double BinOf(double hz) { return 1200.0 * std::log2(hz / kMelodyLowestHz) / kCentsPerBin; }

// The thresholds YIN might be given, 0.01 .. 1, and how likely each is: a
// beta distribution of mean 0.15 (alpha 2, beta 11 1/3).
std::array<double, 100> ThresholdWeights() {
    std::array<double, 100> w{};
    double sum = 0;
    for (int k = 0; k < 100; ++k) {
        const double s = 0.01 * (k + 1);
        w[static_cast<std::size_t>(k)] = s * std::pow(1.0 - s, 11.0 + 1.0 / 3.0 - 1.0);
        sum += w[static_cast<std::size_t>(k)];
    }
    for (double& x : w) x /= sum;
    return w;
}

struct Candidate {
    float hz;
    float p;
};

// A low-pass and decimation by a whole factor, to the rate the pitch is
// followed at, fed block by block; each output sample is centred on its
// input sample, so that the times stay.
class Decimator {
public:
    explicit Decimator(int factor) : factor_(factor) {
        if (factor_ == 1) return;
        half_ = 12 * factor_;
        taps_.resize(static_cast<std::size_t>(2 * half_ + 1));
        const double cutoff = 0.45 / factor_;  // of the input rate
        double sum = 0;
        for (int k = -half_; k <= half_; ++k) {
            const double x = 2 * cutoff * k;
            const double sinc = k == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            const double a = std::numbers::pi * (k + half_) / half_;
            const double blackman = 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2 * a);
            taps_[static_cast<std::size_t>(k + half_)] = sinc * blackman;
            sum += sinc * blackman;
        }
        for (double& t : taps_) t /= sum;
        // Silence before the start.
        input_.assign(static_cast<std::size_t>(half_), 0.0f);
    }

    template <typename Take>
    void push(const float* in, std::size_t frames, Take&& take) {
        if (factor_ == 1) {
            for (std::size_t i = 0; i < frames; ++i) take(in[i]);
            return;
        }
        input_.insert(input_.end(), in, in + frames);
        fed_ += static_cast<std::int64_t>(frames);
        run(take);
    }
    template <typename Take>
    void finish(Take&& take) {
        if (factor_ == 1) return;
        input_.insert(input_.end(), static_cast<std::size_t>(half_), 0.0f);
        ending_ = true;
        run(take);
    }

private:
    // input_[0] is input frame base_ - half_.
    template <typename Take>
    void run(Take& take) {
        const std::size_t span = taps_.size();
        for (;;) {
            const std::int64_t centre = next_ * factor_;
            if (ending_ ? centre >= fed_ : centre + half_ >= fed_) break;
            const std::size_t at = static_cast<std::size_t>(centre - base_);
            double y = 0;
            for (std::size_t k = 0; k < span; ++k) y += taps_[k] * input_[at + k];
            take(static_cast<float>(y));
            ++next_;
        }
        const std::int64_t keepFrom = next_ * factor_ - base_;
        if (keepFrom > 4096) {
            input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(keepFrom));
            base_ += keepFrom;
        }
    }

    const int factor_;
    int half_ = 0;
    std::vector<double> taps_;
    std::vector<float> input_;
    std::int64_t base_ = 0;  // the input frame at input_[half_]
    std::int64_t fed_ = 0;
    std::int64_t next_ = 0;  // the next output sample
    bool ending_ = false;
};

}  // namespace

struct MelodyFinder::State {
    explicit State(double inputRate)
        : factor(std::max(1, static_cast<int>(inputRate / 20000.0))),
          rate(inputRate / factor),
          decimator(factor),
          wholeDecimator(factor),
          window(static_cast<std::size_t>(std::lround(kWindowSeconds * rate))),
          minLag(std::max<std::size_t>(2, static_cast<std::size_t>(rate / kMelodyHighestHz))),
          maxLag(static_cast<std::size_t>(std::ceil(rate / kMelodyLowestHz)) + 1),
          span(window + maxLag + 1),
          weights(ThresholdWeights()) {
        size = 1;
        while (size < span) size *= 2;
        fft = std::make_unique<FFTReal>(static_cast<int>(size));
        a.assign(size, 0.0);
        x.assign(size, 0.0);
        re.resize(size);
        im.resize(size);
        are.resize(size);
        aim.resize(size);
        r.resize(size);
        diff.resize(maxLag + 2);
        cmnd.resize(maxLag + 2);
        cmndWhole.resize(maxLag + 2);
        energy.resize(span + 1);
        for (int d = 0; d <= kReach; ++d)
            logMove[static_cast<std::size_t>(d)] =
                std::log((1.0 - kJump) * (kReach + 1 - d) / static_cast<double>((kReach + 1) * (kReach + 1)));
        logJump = std::log(kJump / kBins);
        delta.assign(kStates, std::log(1.0 / kStates));
        next.resize(kStates);
        bandV.resize(kBins);
        bandU.resize(kBins);
        fromV.resize(kBins);
        fromU.resize(kBins);
        back.assign(kRing * kStates, 0);
        candidates.resize(kRing);
        obs.resize(kStates);
    }

    void take(float sample, const float* wholeSample) {
        samples.push_back(sample);
        if (wholeSample != nullptr) whole.push_back(*wholeSample);
        ++taken;
        while (ready()) frame();
    }
    // The blocks decimated, taken sample by sample.
    void takeBlocks() {
        for (std::size_t i = 0; i < fromPart.size(); ++i) take(fromPart[i], wholeGiven ? &fromWhole[i] : nullptr);
        fromPart.clear();
        fromWhole.clear();
    }
    // Whether the next frame's sound is all here.
    bool ready() const { return FrameStart(frames) + static_cast<std::int64_t>(span) <= taken; }
    std::int64_t FrameStart(std::int64_t f) const {
        return std::llround(static_cast<double>(f) * kHopSeconds() * rate) - static_cast<std::int64_t>(span / 2);
    }
    static constexpr double kHopSeconds() { return Melody::kHopSeconds; }

    void frame();
    // YIN's cumulative mean normalised difference of this frame of `sound`
    // into `into`; the frame's RMS (under kSilence: nothing computed).
    double normalised(const std::vector<float>& sound, std::vector<double>& into);
    void pitchCandidates(std::vector<Candidate>& out, float& rms);
    void step(const std::vector<Candidate>& found);
    void decide(bool all);

    const int factor;
    const double rate;
    Decimator decimator, wholeDecimator;
    const std::size_t window, minLag, maxLag, span;
    const std::array<double, 100> weights;
    std::size_t size = 0;
    std::unique_ptr<FFTReal> fft;
    std::vector<double> a, x, re, im, are, aim, r, diff, cmnd, cmndWhole, energy;

    // The sound not yet used: samples[0] is sample `base` at `rate`; and the
    // whole song's beside it, where a part of it is followed.
    std::vector<float> samples, whole;
    std::vector<float> fromPart, fromWhole;  // a block decimated
    bool wholeGiven = false;
    std::int64_t base = 0;
    std::int64_t taken = 0;
    std::int64_t frames = 0;  // frames measured

    // The model.
    std::array<double, kReach + 1> logMove{};
    double logJump = 0;
    std::vector<double> delta, next, bandV, bandU, obs;
    std::vector<std::uint16_t> fromV, fromU;
    std::vector<std::uint16_t> back;                 // each undecided frame's best previous state, a ring
    std::vector<std::vector<Candidate>> candidates;  // each undecided frame's, a ring
    std::int64_t decided = 0;                        // frames decided

    Melody melody;
    std::vector<float> level;
};

double MelodyFinder::State::normalised(const std::vector<float>& sound, std::vector<double>& into) {
    const std::int64_t start = FrameStart(frames);
    for (std::size_t i = 0; i < span; ++i) {
        const std::int64_t at = start + static_cast<std::int64_t>(i) - base;
        x[i] = at >= 0 ? sound[static_cast<std::size_t>(at)] : 0.0;
    }
    energy[0] = 0;
    for (std::size_t i = 0; i < span; ++i) energy[i + 1] = energy[i] + x[i] * x[i];
    const double rms = std::sqrt(energy[span] / static_cast<double>(span));
    if (rms < kSilence) return rms;

    // The difference function d(tau) = e(0) + e(tau) - 2 r(tau), with r, the
    // correlation of the window with the frame, by FFT.
    std::fill(x.begin() + static_cast<std::ptrdiff_t>(span), x.end(), 0.0);
    std::copy(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(window), a.begin());
    std::fill(a.begin() + static_cast<std::ptrdiff_t>(window), a.end(), 0.0);
    fft->forward(x.data(), re.data(), im.data());
    fft->forward(a.data(), are.data(), aim.data());
    for (std::size_t k = 0; k <= size / 2; ++k) {
        const double pr = are[k] * re[k] + aim[k] * im[k];  // conj(A) X
        const double pi = are[k] * im[k] - aim[k] * re[k];
        re[k] = pr;
        im[k] = pi;
    }
    fft->inverse(re.data(), im.data(), r.data());
    const double e0 = energy[window];
    for (std::size_t tau = 0; tau <= maxLag; ++tau) {
        const double et = energy[tau + window] - energy[tau];
        diff[tau] = std::max(0.0, e0 + et - 2.0 * r[tau]);
    }
    // The cumulative mean normalised difference.
    into[0] = 1.0;
    double sum = 0;
    for (std::size_t tau = 1; tau <= maxLag; ++tau) {
        sum += diff[tau];
        into[tau] = sum > 0 ? diff[tau] * static_cast<double>(tau) / sum : 1.0;
    }
    return rms;
}

void MelodyFinder::State::pitchCandidates(std::vector<Candidate>& out, float& rms) {
    out.clear();
    rms = static_cast<float>(normalised(samples, cmnd));
    if (rms < kSilence) return;
    // The whole song's, where the part is followed: whether the part's
    // period is the song's (checked below).
    const bool check = !whole.empty() && normalised(whole, cmndWhole) >= kSilence;
    // Where the whole song shows no period at `tau` but one at twice it, the
    // part's fundamental was taken away with the accompaniment that shares
    // its frequency (a partial of a chord an octave or two below), and what
    // is left of the line sounds an octave up: the lag is twice.
    const auto octaveOf = [&](std::size_t tau) {
        if (!check || 2 * tau + 3 > maxLag) return tau;
        const auto lowest = [&](std::size_t from, std::size_t to) {
            std::size_t k = from;
            for (std::size_t i = from; i <= to; ++i)
                if (cmndWhole[i] < cmndWhole[k]) k = i;
            return k;
        };
        const double here = cmndWhole[lowest(tau - 1, tau + 1)];
        if (here <= kNoPeriod) return tau;
        // Twice the lag (the second harmonic left), else three times (the third).
        for (std::size_t times = 2; times <= 3 && times * tau + times + 1 <= maxLag; ++times) {
            const std::size_t from = times * tau - times, to = times * tau + times;
            if (cmndWhole[lowest(from, to)] >= kPeriod) continue;
            // The part's own dip there, else the song's.
            std::size_t k = lowest(from, to);
            for (std::size_t i = from; i <= to; ++i)
                if (cmnd[i] < cmnd[k]) k = i;
            return k;
        }
        return tau;
    };

    // The dips, in order of lag. The dip YIN takes at threshold s is the
    // first whose value is under s: each dip lower than all before it takes
    // the thresholds from its value up to the lowest before it.
    double lowestBefore = 1.0;
    std::size_t global = 0;
    for (std::size_t tau = minLag; tau < maxLag; ++tau) {
        if (global == 0 || cmnd[tau] < cmnd[global]) global = tau;
        if (!(cmnd[tau] < cmnd[tau - 1] && cmnd[tau] <= cmnd[tau + 1])) continue;
        const double value = cmnd[tau];
        if (value >= lowestBefore) continue;
        double p = 0;
        for (int k = 0; k < 100; ++k) {
            const double s = 0.01 * (k + 1);
            if (s > value && s <= lowestBefore) p += weights[static_cast<std::size_t>(k)];
        }
        lowestBefore = value;
        if (p <= 0) continue;
        // The dip's lag between samples, from a parabola through it.
        const std::size_t at = octaveOf(tau);
        const double l = cmnd[at - 1], c = cmnd[at], rr = cmnd[at + 1];
        const double bend = l - 2 * c + rr;
        const double shift = bend > 0 ? std::clamp(0.5 * (l - rr) / bend, -0.5, 0.5) : 0.0;
        const double hz = rate / (static_cast<double>(at) + shift);
        if (hz >= kMelodyLowestHz && hz <= kMelodyHighestHz)
            out.push_back(Candidate{static_cast<float>(hz), static_cast<float>(p)});
    }
    // The thresholds under every dip take the lowest, a little.
    if (global != 0 && cmnd[global] < 1.0) {
        double p = 0;
        for (int k = 0; k < 100; ++k)
            if (0.01 * (k + 1) <= lowestBefore) p += weights[static_cast<std::size_t>(k)];
        p *= kGlobalDip;
        if (p > 0) {
            const double hz = rate / static_cast<double>(global);
            if (hz >= kMelodyLowestHz && hz <= kMelodyHighestHz) {
                auto same = std::find_if(out.begin(), out.end(),
                                         [&](const Candidate& c) { return std::abs(BinOf(c.hz) - BinOf(hz)) < 1.0; });
                if (same != out.end()) {
                    same->p += static_cast<float>(p);
                } else {
                    out.push_back(Candidate{static_cast<float>(hz), static_cast<float>(p)});
                }
            }
        }
    }
}

void MelodyFinder::State::step(const std::vector<Candidate>& found) {
    // What the frame says of each state: the voiced bins their candidates'
    // share of the trust, the unvoiced the rest, spread evenly.
    double voiced = 0;
    std::fill(obs.begin(), obs.begin() + kBins, 0.0);
    for (const Candidate& c : found) {
        const int bin = static_cast<int>(std::lround(BinOf(c.hz)));
        if (bin < 0 || bin >= kBins) continue;
        obs[static_cast<std::size_t>(bin)] += kTrust * c.p;
        voiced += kTrust * c.p;
    }
    voiced = std::min(voiced, 1.0);
    const double unvoiced = std::log(std::max(1e-12, (1.0 - voiced) / kBins));
    for (int b = 0; b < kBins; ++b) {
        const double o = obs[static_cast<std::size_t>(b)];
        obs[static_cast<std::size_t>(b)] = o > 0 ? std::log(o) : kLowestLogObservation;
        obs[static_cast<std::size_t>(kBins + b)] = unvoiced;
    }

    if (frames == 0) {
        for (int s = 0; s < kStates; ++s) delta[static_cast<std::size_t>(s)] += obs[static_cast<std::size_t>(s)];
        return;
    }
    // The best way into each bin from the voiced bins and from the unvoiced,
    // a step or a jump away.
    std::size_t bestV = 0, bestU = kBins;
    for (int b = 0; b < kBins; ++b) {
        if (delta[static_cast<std::size_t>(b)] > delta[bestV]) bestV = static_cast<std::size_t>(b);
        if (delta[static_cast<std::size_t>(kBins + b)] > delta[bestU]) bestU = static_cast<std::size_t>(kBins + b);
    }
    for (int b = 0; b < kBins; ++b) {
        double v = delta[bestV] + logJump, u = delta[bestU] + logJump;
        std::size_t fv = bestV, fu = bestU;
        const int lo = std::max(0, b - kReach), hi = std::min(kBins - 1, b + kReach);
        for (int i = lo; i <= hi; ++i) {
            const double move = logMove[static_cast<std::size_t>(std::abs(i - b))];
            const double dv = delta[static_cast<std::size_t>(i)] + move;
            const double du = delta[static_cast<std::size_t>(kBins + i)] + move;
            if (dv > v) {
                v = dv;
                fv = static_cast<std::size_t>(i);
            }
            if (du > u) {
                u = du;
                fu = static_cast<std::size_t>(kBins + i);
            }
        }
        bandV[static_cast<std::size_t>(b)] = v;
        bandU[static_cast<std::size_t>(b)] = u;
        fromV[static_cast<std::size_t>(b)] = static_cast<std::uint16_t>(fv);
        fromU[static_cast<std::size_t>(b)] = static_cast<std::uint16_t>(fu);
    }
    static const double stay = std::log(kStayVoiced), change = std::log(1.0 - kStayVoiced);
    std::uint16_t* from = &back[static_cast<std::size_t>(frames % static_cast<std::int64_t>(kRing)) * kStates];
    double top = -std::numeric_limits<double>::infinity();
    for (int b = 0; b < kBins; ++b) {
        const auto i = static_cast<std::size_t>(b);
        // Into the voiced bin: from a voiced one staying, an unvoiced one changing.
        const double sv = bandV[i] + stay, cv = bandU[i] + change;
        next[i] = std::max(sv, cv) + obs[i];
        from[i] = sv >= cv ? fromV[i] : fromU[i];
        const double su = bandU[i] + stay, cu = bandV[i] + change;
        next[kBins + i] = std::max(su, cu) + obs[kBins + i];
        from[kBins + i] = su >= cu ? fromU[i] : fromV[i];
        top = std::max({top, next[i], next[kBins + i]});
    }
    for (int s = 0; s < kStates; ++s) delta[static_cast<std::size_t>(s)] = next[static_cast<std::size_t>(s)] - top;
}

// The path back from the best state now, and the frames it decides: the
// oldest kLagFrames of those undecided, or, at the end, all of them.
void MelodyFinder::State::decide(bool all) {
    const std::int64_t last = frames - 1;
    const std::int64_t count = last - decided + 1;
    if (count <= 0) return;
    std::vector<int> path(static_cast<std::size_t>(count));
    int s = static_cast<int>(std::max_element(delta.begin(), delta.end()) - delta.begin());
    for (std::int64_t f = last; f >= decided; --f) {
        path[static_cast<std::size_t>(f - decided)] = s;
        if (f > decided)
            s = back[static_cast<std::size_t>(f % static_cast<std::int64_t>(kRing)) * kStates +
                     static_cast<std::size_t>(s)];
    }
    const std::int64_t upTo = all ? last + 1 : decided + kLagFrames;
    for (std::int64_t f = decided; f < upTo; ++f) {
        const int state = path[static_cast<std::size_t>(f - decided)];
        float hz = 0;
        if (state < kBins) {
            // The candidate the state stands for, else the bin's own pitch.
            hz = static_cast<float>(BinHz(state));
            double nearest = 3.0;
            for (const Candidate& c : candidates[static_cast<std::size_t>(f % static_cast<std::int64_t>(kRing))]) {
                const double d = std::abs(BinOf(c.hz) - state);
                if (d < nearest) {
                    nearest = d;
                    hz = c.hz;
                }
            }
        }
        melody.hz.push_back(hz);
    }
    decided = upTo;
}

void MelodyFinder::State::frame() {
    std::vector<Candidate>& found = candidates[static_cast<std::size_t>(frames % static_cast<std::int64_t>(kRing))];
    float rms = 0;
    pitchCandidates(found, rms);
    level.push_back(rms);
    step(found);
    ++frames;
    if (frames - decided >= static_cast<std::int64_t>(kRing)) decide(false);
    // Drop the sound no later frame needs.
    const std::int64_t keep = FrameStart(frames) - base;
    if (keep > 16384) {
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(keep));
        if (!whole.empty()) whole.erase(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
        base += keep;
    }
}

MelodyFinder::MelodyFinder(double rate) : state_(std::make_unique<State>(rate)) {}
MelodyFinder::~MelodyFinder() = default;

void MelodyFinder::push(const float* mono, std::size_t frames, const float* whole) {
    State& s = *state_;
    if (whole != nullptr && s.taken == 0 && s.fromPart.empty()) s.wholeGiven = true;
    s.decimator.push(mono, frames, [&s](float v) { s.fromPart.push_back(v); });
    if (s.wholeGiven) {
        std::vector<float> silence;
        if (whole == nullptr) silence.assign(frames, 0.0f);
        s.wholeDecimator.push(whole != nullptr ? whole : silence.data(), frames,
                              [&s](float v) { s.fromWhole.push_back(v); });
    }
    s.takeBlocks();
}

Melody MelodyFinder::finish() {
    State& s = *state_;
    s.decimator.finish([&s](float v) { s.fromPart.push_back(v); });
    if (s.wholeGiven) s.wholeDecimator.finish([&s](float v) { s.fromWhole.push_back(v); });
    s.takeBlocks();
    // A frame for every hop whose time lies within the sound, the sound
    // after the end as silence.
    const std::int64_t length = s.taken;
    const auto wanted =
        length > 0 ? static_cast<std::int64_t>(std::ceil(static_cast<double>(length) / (Melody::kHopSeconds * s.rate)))
                   : 0;
    while (s.frames < wanted) {
        while (!s.ready()) {
            s.samples.push_back(0.0f);
            if (s.wholeGiven) s.whole.push_back(0.0f);
            ++s.taken;
        }
        s.frame();
    }
    s.decide(true);
    Melody result = std::move(s.melody);
    result.notes = MelodyNotes(result.hz, s.level);
    return result;
}

Melody FindMelody(const float* mono, std::size_t frames, double rate) {
    MelodyFinder finder(rate);
    finder.push(mono, frames);
    return finder.finish();
}

namespace {

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

}  // namespace

std::vector<MelodyNote> MelodyNotes(const std::vector<float>& hz, const std::vector<float>& level) {
    constexpr int kSettle = 4;      // frames on another semitone that make a new note
    constexpr int kShortest = 5;    // frames in the shortest note
    constexpr double kHold = 0.7;   // semitones the pitch may wander from its note
    constexpr double kAgain = 2.0;  // a level this many times the dip before it starts the note again
    constexpr int kDipFrames = 5;
    const double hop = Melody::kHopSeconds;
    std::vector<MelodyNote> notes;
    auto close = [&](std::size_t from, std::size_t to) {  // frames [from, to)
        if (to - from < static_cast<std::size_t>(kShortest)) return;
        std::vector<double> midi, f;
        for (std::size_t i = from; i < to; ++i) {
            midi.push_back(MidiOfHz(hz[i]));
            f.push_back(hz[i]);
        }
        MelodyNote n;
        n.start = static_cast<double>(from) * hop;
        n.end = static_cast<double>(to) * hop;
        n.midi = static_cast<int>(std::lround(Median(midi)));
        n.hz = Median(f);
        notes.push_back(n);
    };
    const std::size_t count = hz.size();
    std::size_t i = 0;
    while (i < count) {
        if (hz[i] <= 0) {
            ++i;
            continue;
        }
        std::size_t start = i;
        double note = std::round(MidiOfHz(hz[i]));
        std::size_t lastCut = i;
        for (; i < count && hz[i] > 0; ++i) {
            const double m = MidiOfHz(hz[i]);
            // Another semitone held for kSettle frames.
            if (std::abs(m - note) >= kHold) {
                const double other = std::round(m);
                int held = 0;
                std::size_t j = i;
                for (; j < count && hz[j] > 0 && held < kSettle; ++j, ++held) {
                    if (std::abs(MidiOfHz(hz[j]) - other) >= 0.5) break;
                }
                if (held >= kSettle) {
                    close(start, i);
                    start = i;
                    lastCut = i;
                    note = other;
                }
                continue;
            }
            // The sound starting again on the same note.
            if (!level.empty() && i >= start + kDipFrames && i >= lastCut + kDipFrames) {
                std::size_t dip = i - 1;
                for (std::size_t j = i - kDipFrames; j < i; ++j)
                    if (level[j] < level[dip]) dip = j;
                if (level[dip] > 0 && level[i] > kAgain * level[dip] && dip > start) {
                    close(start, dip);
                    start = dip;
                    lastCut = i;
                }
            }
        }
        close(start, i);
    }
    return notes;
}

std::string MelodyLines(const Melody& melody) {
    std::string text;
    text.reserve(melody.hz.size() * 14);
    char line[64];
    for (std::size_t i = 0; i < melody.hz.size(); ++i) {
        std::snprintf(line, sizeof line, "%.2f\t%.2f\n", static_cast<double>(i) * Melody::kHopSeconds,
                      static_cast<double>(melody.hz[i]));
        text += line;
    }
    return text;
}

std::vector<practice::Label> MelodyNoteLabelList(const std::vector<MelodyNote>& notes) {
    std::vector<practice::Label> labels;
    labels.reserve(notes.size());
    for (const MelodyNote& n : notes) labels.push_back({n.start, n.end, NoteName(n.midi)});
    return labels;
}

std::string MelodyNoteLabels(const std::vector<MelodyNote>& notes) {
    return practice::FormatLabels(MelodyNoteLabelList(notes));
}

}  // namespace velnoria::analysis
