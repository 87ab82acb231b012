#include "analysis/beats.h"

#include <dsp/onsets/DetectionFunction.h>
#include <dsp/tempotracking/DownBeat.h>
#include <dsp/tempotracking/TempoTrackV2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "practice/LabelFile.h"

namespace velnoria::analysis {

namespace {

// The detection function's step: 512 frames at 44.1 kHz (11.6 ms), the same
// time at other rates, even.
std::size_t StepFor(double rate) {
    const auto step = static_cast<std::size_t>(std::lround(rate * 512.0 / 44100.0 / 2.0)) * 2;
    return std::max<std::size_t>(step, 64);
}

// Bars of 3 rather than 4 only when they stand out by this much more.
// The cost of the bar's first beat moving to another beat, in the cues' mean
// (a bar start's cue is some 1.3 - 2 times the mean: moving takes several
// bars' worth).
constexpr double kPhaseChange = 4.0;
constexpr double kThreeClearly = 1.15;
// How much the change of harmony counts beside the change of spectrum in
// placing the bars.
constexpr double kHarmonyWeight = 1.0;

// The low band's top: the kick drum and the bass.
constexpr double kLowHz = 180;
// Attacks grouped in threes by this much more than their mean make a
// compound beat; the low band this much stronger between the beats than on
// them puts the beats between.
constexpr double kCompound = 1.4;
constexpr double kOffBeatLow = 0.85;
// A beat is parted in three where the attacks on both its thirds are this
// share of those on it at least.
constexpr double kThirdsOfBeat = 0.3;

// A beat sounds when the attacks near it reach this share of their median
// over all beats.
constexpr double kSoundsShare = 0.25;

// A pulse this fast may be the eighths of a slow song, by the harmony: when
// the chords change on every eighth beat this much more than on every fourth.
constexpr double kHalvedFrom = 100;
constexpr double kSlowHarmony = 1.5;
// Or when the low band's attacks fall on every other beat this many times more
// than on the others, and the chords change on every eighth beat this much
// more than on every fourth.
constexpr double kSlowBass = 2.5;
constexpr double kSlowHarmonyWithBass = 1.25;

// A pulse: the attacks' autocorrelation near the beat's period at least
// this (chords struck in free time: 0.01; music: 0.35 and up); the rise of
// the whole level this many times higher on the beats than between them (a
// drone swelling: 1.1; legato ballads: 1.8 and up); and not the half of a
// pulse over twice this fast (even halves: those between the beats this
// share of those on them, the level's rise on them under this many times
// that between).
constexpr double kRecurs = 0.15;
constexpr double kAttacksStandOut = 1.4;
constexpr double kFastestBeat = 140;
constexpr double kEvenHalves = 0.75;
constexpr double kWeakAttacks = 3;

// Decimation before the bar analysis: down to about 2.8 kHz.
std::size_t DecimationFor(double rate) {
    if (rate < 64000) return 16;
    if (rate < 128000) return 32;
    return 64;
}

// How far the bar starts stand out: the mean spectral change into the beats
// taken as bar starts, over the mean into every beat.
double Contrast(const std::vector<double>& change, const std::vector<int>& starts) {
    double all = 0, at = 0;
    for (double c : change) all += c;
    int n = 0;
    for (int s : starts)
        if (s > 0 && static_cast<std::size_t>(s - 1) < change.size()) {
            at += change[static_cast<std::size_t>(s - 1)];
            ++n;
        }
    if (n == 0 || all <= 0) return 0;
    return (at / n) / (all / static_cast<double>(change.size()));
}

// The largest of a function's values within two steps of `at`.
double AccentNear(const std::vector<double>& f, double at) {
    const long c = std::lround(at);
    double v = 0;
    for (long j = std::max(0L, c - 2); j <= c + 2 && j < static_cast<long>(f.size()); ++j)
        v = std::max(v, f[static_cast<std::size_t>(j)]);
    return v;
}

// How a sequence of accents groups in `m`: the phase whose values are
// highest, and their mean over the mean of all.
struct Grouping {
    std::size_t phase = 0;
    double contrast = 0;
};
Grouping Group(const std::vector<double>& a, std::size_t m) {
    Grouping g;
    double all = 0;
    for (double v : a) all += v;
    if (a.empty() || !(all > 0)) return g;
    all /= static_cast<double>(a.size());
    for (std::size_t phase = 0; phase < m; ++phase) {
        double sum = 0;
        int n = 0;
        for (std::size_t i = phase; i < a.size(); i += m) {
            sum += a[i];
            ++n;
        }
        const double contrast = n > 0 ? sum / n / all : 0;
        if (contrast > g.contrast) g = {phase, contrast};
    }
    return g;
}

// How regularly a function recurs at about `period` steps: the largest of its
// autocorrelations (less its mean, over its variance) at the lags within
// 15 % of it, so that a tempo that drifts still counts as recurring.
double Recurrence(const std::vector<double>& f, double period) {
    if (f.size() < 4 || !(period > 1)) return 0;
    double mean = 0;
    for (const double v : f) mean += v;
    mean /= static_cast<double>(f.size());
    double zero = 0;
    for (const double v : f) zero += (v - mean) * (v - mean);
    if (!(zero > 0)) return 0;
    double best = -1;
    const auto from = static_cast<std::size_t>(std::max(1L, std::lround(0.85 * period)));
    const auto to = static_cast<std::size_t>(std::lround(1.15 * period));
    for (std::size_t lag = from; lag <= to && lag < f.size(); ++lag) {
        double r = 0;
        for (std::size_t i = 0; i + lag < f.size(); ++i) r += (f[i] - mean) * (f[i + lag] - mean);
        best = std::max(best, r / zero);
    }
    return best;
}

// The phase, beat by beat, of what recurs every `period` beats in `cue` (its
// values from the second on): the path through the phases that gathers the
// most of the cue, less its mean, on its phase's beats, from `start`, each
// move to another phase costing `cost` times the mean. Where the beats
// tracked gained or lost one, the phase moves there.
std::vector<int> PhasePath(const std::vector<double>& cue, int period, int start, double cost) {
    const std::size_t n = cue.size();
    const auto phases = static_cast<std::size_t>(period);
    std::vector<int> out(n, start);
    if (n < 2) return out;
    double mean = 0;
    for (std::size_t i = 1; i < n; ++i) mean += cue[i];
    mean /= static_cast<double>(n - 1);
    const double move = cost * mean;
    std::vector<double> gathered(phases, 0.0);
    gathered[static_cast<std::size_t>(start)] = move;
    std::vector<std::vector<int>> from(n, std::vector<int>(phases, 0));
    for (std::size_t i = 1; i < n; ++i) {
        const auto top = static_cast<int>(std::max_element(gathered.begin(), gathered.end()) - gathered.begin());
        std::vector<double> next(phases);
        for (std::size_t p = 0; p < phases; ++p) {
            const double stay = gathered[p], moved = gathered[static_cast<std::size_t>(top)] - move;
            from[i][p] = stay >= moved ? static_cast<int>(p) : top;
            next[p] = std::max(stay, moved) + (i % phases == p ? cue[i] - mean : 0.0);
        }
        gathered = std::move(next);
    }
    int p = static_cast<int>(std::max_element(gathered.begin(), gathered.end()) - gathered.begin());
    for (std::size_t i = n; i-- > 0;) {
        out[i] = p;
        p = from[i][static_cast<std::size_t>(p)];
    }
    return out;
}

// Numbers the grid's beats in bars of its beatsPerBar, beat `first` the
// first of a bar.
void NumberBeats(BeatGrid& grid, int first) {
    grid.beatInBar.resize(grid.times.size());
    for (std::size_t i = 0; i < grid.times.size(); ++i) {
        const int k = static_cast<int>(i) - first;
        grid.beatInBar[i] = ((k % grid.beatsPerBar) + grid.beatsPerBar) % grid.beatsPerBar + 1;
    }
}

}  // namespace

struct BeatFinder::State {
    explicit State(double r)
        : rate(r),
          step(StepFor(r)),
          length(step * 2),
          detection(Config(step)),
          factor(DecimationFor(r)),
          bars(static_cast<float>(r), factor, step) {
        bars.setBeatsPerBar(4);
        frame.resize(length);
        previous.assign(length / 2, 0.0);
        lowBins = std::max<std::size_t>(1, static_cast<std::size_t>(kLowHz * static_cast<double>(length) / r));
    }
    static DFConfig Config(std::size_t step) {
        DFConfig config{};
        config.stepSize = static_cast<unsigned>(step);
        config.frameLength = static_cast<unsigned>(step * 2);
        config.DFType = DF_COMPLEXSD;
        config.dbRise = 3;
        config.adaptiveWhitening = false;
        config.whiteningRelaxCoeff = -1;
        config.whiteningFloor = -1;
        return config;
    }
    // Measures the frame that starts at `head` in `pending`, which holds at
    // least `length` frames from there, and moves on by a step.
    void measure() {
        for (std::size_t i = 0; i < length; ++i) frame[i] = pending[head + i];
        df.push_back(detection.processTimeDomain(frame.data()));
        // The attacks: how much the log spectrum rose since the last step.
        const double* magnitude = detection.getSpectrumMagnitude();
        double rise = 0, low = 0, net = 0;
        for (std::size_t k = 0; k < previous.size(); ++k) {
            const double v = std::log1p(magnitude[k]);
            const double up = std::max(0.0, v - previous[k]);
            rise += up;
            net += v - previous[k];
            if (k > 0 && k <= lowBins) low += up;
            previous[k] = v;
        }
        attacks.push_back(rise);
        lowAttacks.push_back(low);
        netRise.push_back(std::max(0.0, net));
        bars.pushAudioBlock(pending.data() + head);
        head += step;
    }
    std::size_t ready() const { return pending.size() - head; }
    // Drops the frames measured.
    void compact() {
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }

    const double rate;
    const std::size_t step, length;
    DetectionFunction detection;
    const std::size_t factor;
    DownBeat bars;
    std::vector<float> pending;  // frames not yet measured from `head` on
    std::size_t head = 0;
    std::vector<double> frame;
    std::vector<double> df;          // the complex spectral difference, a value a step
    std::vector<double> attacks;     // the rise of the log spectrum, a value a step
    std::vector<double> previous;    // the last step's log spectrum
    std::vector<double> lowAttacks;  // the same below kLowHz: the kick and the bass
    std::vector<double> netRise;     // how much the log spectrum rose on the whole: its rises less its falls
    std::size_t lowBins = 1;
    std::size_t pushed = 0;
};

BeatFinder::BeatFinder(double rate) : state_(rate >= 8000 && rate < 1e6 ? std::make_unique<State>(rate) : nullptr) {}

BeatFinder::~BeatFinder() = default;

void BeatFinder::push(const float* mono, std::size_t frames) {
    if (!state_ || !mono) return;
    State& s = *state_;
    s.pending.insert(s.pending.end(), mono, mono + frames);
    s.pushed += frames;
    while (s.ready() >= s.length) s.measure();
    s.compact();
}

BeatGrid BeatFinder::finish() {
    BeatGrid grid;
    if (!state_) return grid;
    State& s = *state_;
    // Every frame that starts within the piece, its end padded with silence.
    s.pending.resize(s.pending.size() + s.length, 0.0f);
    while (s.df.size() * s.step < s.pushed) s.measure();
    // Too short for a tempo: under four seconds.
    if (static_cast<double>(s.pushed) < 4 * s.rate) return grid;
    // The first values hold the function starting up, not the music.
    constexpr std::size_t kSkip = 2;
    if (s.df.size() <= kSkip + 8) return grid;
    // The tempo is followed on the complex spectral difference, which holds
    // the pulse of sustained, soft-edged sound too; the beats are placed on
    // the attacks, which rise where a note or a drum starts, not where a
    // strummed chord or a bowed note has swelled to its loudest (on a strummed
    // guitar and drums, the spectral difference peaks some 80 ms after the
    // beat).
    std::vector<double> tracked(s.df.begin() + kSkip, s.df.end());
    std::vector<double> placing(s.attacks.begin() + kSkip, s.attacks.end());
    double peak = 0;
    for (std::vector<double>* values : {&tracked, &placing})
        for (double& v : *values) {
            if (!std::isfinite(v)) v = 0;
            peak = std::max(peak, std::fabs(v));
        }
    if (!(peak > 1e-9)) return grid;
    // Each on the scale of its own mean: the tempo tracker's thresholds
    // are absolute.
    for (std::vector<double>* values : {&tracked, &placing}) {
        double mean = 0;
        for (double v : *values) mean += v;
        mean = std::max(mean / static_cast<double>(values->size()), 1e-12);
        for (double& v : *values) v /= mean;
    }

    TempoTrackV2 tracker(static_cast<float>(s.rate), s.step);
    // The tracker writes a period for each value into `periods`, sized by us.
    std::vector<double> periods(tracked.size()), tempi, beats;
    tracker.calculateBeatPeriod(tracked, periods, tempi);
    tracker.calculateBeats(placing, periods, beats);
    if (beats.size() < 4) return grid;

    // The tracker follows the tempo on through a last chord's fading and the
    // silence after it, and bends the last beats of the music towards what
    // it finds there: where the music ends before the piece does, it is
    // tracked again up to its last beat that sounds, and the beats after that
    // go on at the spacing of the last ones (a held chord), up to a bar.
    const auto support = [&](const std::vector<double>& at) {
        std::vector<double> near(at.size());
        for (std::size_t i = 0; i < at.size(); ++i) {
            const long step = std::lround(at[i]);
            for (long j = std::max(0L, step - 2); j <= step + 2 && j < static_cast<long>(placing.size()); ++j)
                near[i] = std::max(near[i], placing[static_cast<std::size_t>(j)]);
        }
        return near;
    };
    const auto medianOf = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    {
        const std::vector<double> near = support(beats);
        const double sounds = kSoundsShare * medianOf(near);
        std::size_t last = near.size();
        while (last > 0 && !(near[last - 1] > sounds)) --last;
        if (last >= 8 && last + 1 < beats.size()) {
            const double period = beats[last - 1] - beats[last - 2];
            const auto cut = std::min(tracked.size(), static_cast<std::size_t>(beats[last - 1] + period / 2) + 1);
            std::vector<double> head(tracked.begin(), tracked.begin() + static_cast<std::ptrdiff_t>(cut));
            std::vector<double> headPlacing(placing.begin(), placing.begin() + static_cast<std::ptrdiff_t>(cut));
            std::vector<double> headPeriods(cut), headTempi, again;
            tracker.calculateBeatPeriod(head, headPeriods, headTempi);
            tracker.calculateBeats(headPlacing, headPeriods, again);
            if (again.size() >= 8) {
                std::vector<double> spacing;
                for (std::size_t i = again.size() - 7; i < again.size(); ++i)
                    spacing.push_back(again[i] - again[i - 1]);
                const double step = medianOf(spacing);
                for (int k = 0; k < 3 && again.back() + step < static_cast<double>(tracked.size()); ++k)
                    again.push_back(again.back() + step);
                beats = again;
            }
        }
    }

    // No beat at all: a piece with no pulse (a drone, a glide, chords struck
    // in free time) still gives the tracker a tempo, and beats where there is
    // nothing to count. The pulse is clear when the attacks recur at about the
    // tracked period (their autocorrelation there, within 15 %, as the tempo
    // drifts), when the rise of the sound's whole level (its energy, not the
    // spectrum moving) is clearly higher on the beats than between them, and
    // when the pulse counted is not half of one too fast to be a beat (the
    // attacks as strong between the beats as on them at over 280 a minute:
    // a vibrato, a tremolo).
    {
        std::vector<double> spacing;
        for (std::size_t i = 1; i < beats.size(); ++i) spacing.push_back(beats[i] - beats[i - 1]);
        const double period = medianOf(spacing);
        const double recurs = Recurrence(placing, period);
        double netOn = 0, netOff = 0, on = 0, half = 0;
        // The beat that rises most is left out of the level's rise: one
        // attack (a chord struck once and left to ring) is no pulse, however
        // much it stands out.
        double loudestOn = 0, loudestOff = 0;
        for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
            const double width = beats[i + 1] - beats[i];
            const double rise = AccentNear(s.netRise, beats[i] + kSkip);
            double between = 0;
            for (const double part : {0.25, 0.5, 0.75})
                between += AccentNear(s.netRise, beats[i] + part * width + kSkip) / 3;
            netOn += rise;
            netOff += between;
            if (rise > loudestOn) {
                loudestOn = rise;
                loudestOff = between;
            }
            on += AccentNear(placing, beats[i]);
            half += AccentNear(placing, beats[i] + 0.5 * width);
        }
        netOn -= loudestOn;
        netOff -= loudestOff;
        const double bpm = 60.0 * s.rate / static_cast<double>(s.step) / std::max(period, 1e-9);
        const bool tooFast = bpm > kFastestBeat && half > kEvenHalves * on && netOn < kWeakAttacks * netOff;
        if (recurs < kRecurs || !(netOn > kAttacksStandOut * netOff) || tooFast) return grid;
    }

    // The level a musician counts, and the beat's division: the tracker
    // follows the pulse nearest 120 a minute, which in compound time is the
    // eighths (or pairs of them) and under a slow song the eighths too.
    // Where the attacks on the tracked beats (or on their halves) group in
    // threes far more than in twos, a beat is three of them, parted in three
    // (6/8, 12/8), as it is where the beats tracked are parted in three
    // (attacks on both their thirds far more than on their halves, and
    // near those on the beats). Where the low band (the kick, the bass) falls between the
    // beats far more than on them, the beats were placed on an off-beat (a
    // hi-hat over a soft kick): they move by half a beat.
    int division = 2;
    {
        std::vector<double> on, half;
        for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
            on.push_back(AccentNear(placing, beats[i]));
            half.push_back(on.back());
            half.push_back(AccentNear(placing, (beats[i] + beats[i + 1]) / 2));
        }
        const auto regrid = [&](const std::vector<double>& from, std::size_t every, std::size_t phase) {
            std::vector<double> out;
            for (std::size_t i = phase; i < from.size(); i += every) out.push_back(from[i]);
            return out;
        };
        const Grouping halfThree = Group(half, 3), halfTwo = Group(half, 2), beatThree = Group(on, 3);
        // The attacks within the beats: at their halves, and at their first
        // and second thirds both (a swung eighth falls on the second alone),
        // beside those on the beats.
        const auto within = [&](double at) {
            double sum = 0;
            for (std::size_t i = 0; i + 1 < beats.size(); ++i)
                sum += AccentNear(placing, beats[i] + at * (beats[i + 1] - beats[i]));
            return sum;
        };
        const auto halves = [&] { return within(0.5); };
        const auto thirds = [&] { return std::min(within(1.0 / 3), within(2.0 / 3)); };
        if (halfThree.contrast > kCompound && halfThree.contrast > halfTwo.contrast) {
            std::vector<double> halves;
            for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
                halves.push_back(beats[i]);
                halves.push_back((beats[i] + beats[i + 1]) / 2);
            }
            halves.push_back(beats.back());
            beats = regrid(halves, 3, halfThree.phase);
            division = 3;
        } else if (beatThree.contrast > kCompound) {
            beats = regrid(beats, 3, beatThree.phase);
            division = 3;
        } else if (thirds() > kCompound * halves() && thirds() > kThirdsOfBeat * within(0)) {
            division = 3;
        } else if (beats.size() > 8) {
            double lowOn = 0, lowBetween = 0;
            for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
                lowOn += AccentNear(s.lowAttacks, beats[i] + kSkip);
                lowBetween += AccentNear(s.lowAttacks, (beats[i] + beats[i + 1]) / 2 + kSkip);
            }
            if (lowOn < kOffBeatLow * lowBetween) {
                std::vector<double> moved;
                for (std::size_t i = 0; i + 1 < beats.size(); ++i) moved.push_back((beats[i] + beats[i + 1]) / 2);
                beats = moved;
            }
        }
        if (beats.size() < 4) return grid;
    }
    // Beats in steps of the function, back in seconds.
    std::vector<double> steps;
    for (double b : beats) {
        steps.push_back(b + static_cast<double>(kSkip));
        grid.times.push_back(steps.back() * static_cast<double>(s.step) / s.rate);
    }

    // The tempo: the median spacing over spans of up to eight beats, finer
    // than the spacing of two beats placed on the function's steps.
    const std::size_t span = std::min<std::size_t>(8, grid.times.size() - 1);
    std::vector<double> spacing;
    for (std::size_t i = span; i < grid.times.size(); ++i)
        spacing.push_back((grid.times[i] - grid.times[i - span]) / static_cast<double>(span));
    std::nth_element(spacing.begin(), spacing.begin() + static_cast<std::ptrdiff_t>(spacing.size() / 2), spacing.end());
    const double median = spacing[spacing.size() / 2];
    grid.bpm = median > 0 ? 60.0 / median : 0;

    // Bars of 4, unless bars of 3 stand out clearly more: most music is in 4,
    // and where the bar does not show in the sound (a chord on every beat,
    // drums in twos) 4 is the better guess.
    std::size_t buffered = 0;
    const float* audio = s.bars.getBufferedAudio(buffered);
    std::vector<int> starts4, starts3;
    s.bars.findDownBeats(audio, buffered, steps, starts4);
    std::vector<double> change;
    s.bars.getBeatSD(change);
    DownBeat bars3(static_cast<float>(s.rate), s.factor, s.step);
    // In compound time, bars of two beats (6/8) rather than four (12/8),
    // unless four stand out clearly more.
    const int other = division == 3 ? 2 : 3;
    bars3.setBeatsPerBar(other);
    bars3.findDownBeats(audio, buffered, steps, starts3);
    const bool three = division == 3 ? !(Contrast(change, starts4) > kThreeClearly * Contrast(change, starts3))
                                     : Contrast(change, starts3) > kThreeClearly * Contrast(change, starts4);
    grid.change.assign(grid.times.size(), 0.0);
    for (std::size_t i = 1; i < grid.times.size() && i - 1 < change.size(); ++i) grid.change[i] = change[i - 1];
    for (const double step : steps) grid.low.push_back(AccentNear(s.lowAttacks, step));
    const std::vector<int>& starts = three ? starts3 : starts4;
    grid.beatsPerBar = three ? other : 4;
    grid.division = division;
    NumberBeats(grid, starts.empty() ? 0 : starts.front());
    // No beat where the music has not begun or has ended: the tracker goes on
    // through silence and a last chord's fading. A beat sounds when an onset
    // falls near it (the attack function within two steps, 23 ms, above a
    // quarter of its median over the beats); the beats kept run from the first
    // that sounds to a bar at most after the last (a held last chord).
    std::vector<double> at;
    for (const double step : steps) at.push_back(step - static_cast<double>(kSkip));
    const std::vector<double> near = support(at);
    const double sounds = kSoundsShare * medianOf(near);
    std::size_t from = 0, to = near.size();
    while (from < near.size() && !(near[from] > sounds)) ++from;
    while (to > from && !(near[to - 1] > sounds)) --to;
    to = std::min(near.size(), to + static_cast<std::size_t>(grid.beatsPerBar - 1));
    if (to - from < 4) return BeatGrid{};
    grid.times = std::vector<double>(grid.times.begin() + static_cast<std::ptrdiff_t>(from),
                                     grid.times.begin() + static_cast<std::ptrdiff_t>(to));
    grid.beatInBar = std::vector<int>(grid.beatInBar.begin() + static_cast<std::ptrdiff_t>(from),
                                      grid.beatInBar.begin() + static_cast<std::ptrdiff_t>(to));
    grid.change = std::vector<double>(grid.change.begin() + static_cast<std::ptrdiff_t>(from),
                                      grid.change.begin() + static_cast<std::ptrdiff_t>(to));
    grid.low = std::vector<double>(grid.low.begin() + static_cast<std::ptrdiff_t>(from),
                                   grid.low.begin() + static_cast<std::ptrdiff_t>(to));
    return grid;
}

void PlaceBars(BeatGrid& grid, const std::vector<double>& harmonyIn) {
    if (grid.times.size() < 8 || harmonyIn.size() != grid.times.size() || grid.change.size() != grid.times.size())
        return;
    std::vector<double> harmony = harmonyIn;
    // The level counted: where the pulse was taken fast (above kHalvedFrom)
    // and the chords change on every eighth beat far more than on every
    // fourth, the pulse was the eighths of a slow song, and every other beat
    // is kept: those the chords change on.
    if (grid.division == 2 && grid.bpm >= kHalvedFrom && grid.times.size() >= 32) {
        const Grouping four = Group(harmony, 4), eight = Group(harmony, 8);
        // Or, less clearly so, when the kick and the bass fall on every other
        // beat too (the low band's attacks on one half of the beats this many
        // times those on the other): a slow song's beats, its eighths between.
        std::size_t lowPhase = 0;
        double lowContrast = 0;
        if (grid.low.size() == grid.times.size()) {
            double even = 0, odd = 0;
            for (std::size_t i = 0; i < grid.low.size(); ++i) (i % 2 ? odd : even) += grid.low[i];
            lowPhase = odd > even ? 1 : 0;
            lowContrast = std::max(even, odd) / std::max(std::min(even, odd), 1e-12);
        }
        const bool byHarmony = eight.contrast > kSlowHarmony * four.contrast;
        const bool byBass = lowContrast > kSlowBass && eight.contrast > kSlowHarmonyWithBass * four.contrast;
        if (byHarmony || byBass) {
            // The beats kept: those the chords change on (and the low band
            // falls on), as a path, which moves to the other half where the
            // beats tracked gained or lost one (a rubato).
            std::vector<double> kept(grid.times.size(), 0.0);
            double meanHarmony = 0, meanLow = 0;
            for (std::size_t i = 0; i < kept.size(); ++i) {
                meanHarmony += harmonyIn[i];
                if (i < grid.low.size()) meanLow += grid.low[i];
            }
            for (std::size_t i = 0; i < kept.size(); ++i) {
                kept[i] = meanHarmony > 0 ? harmonyIn[i] / meanHarmony : 0;
                if (byBass && meanLow > 0 && i < grid.low.size()) kept[i] += grid.low[i] / meanLow;
            }
            const std::vector<int> phase =
                PhasePath(kept, 2, static_cast<int>(byHarmony ? eight.phase % 2 : lowPhase), kPhaseChange);
            BeatGrid halved = grid;
            halved.times.clear();
            halved.change.clear();
            halved.low.clear();
            harmony.clear();
            for (std::size_t i = 0; i < grid.times.size(); ++i) {
                if (static_cast<int>(i % 2) != phase[i]) continue;
                halved.times.push_back(grid.times[i]);
                halved.change.push_back(i > 0 ? std::max(grid.change[i], grid.change[i - 1]) : grid.change[i]);
                if (i < grid.low.size()) halved.low.push_back(grid.low[i]);
                harmony.push_back(i > 0 ? std::max(harmonyIn[i], harmonyIn[i - 1]) : harmonyIn[i]);
            }
            halved.bpm = grid.bpm / 2;
            grid = std::move(halved);
        }
    }
    const std::size_t n = grid.times.size();
    // Each cue over its own mean, so that each counts alike.
    auto mean = [](const std::vector<double>& v) {
        double m = 0;
        for (std::size_t i = 1; i < v.size(); ++i) m += v[i];
        return m / static_cast<double>(v.size() - 1);
    };
    const double spectral = mean(grid.change), harmonic = mean(harmony);
    if (!(spectral > 0) || !(harmonic > 0)) return;
    std::vector<double> cue(n, 0.0);
    for (std::size_t i = 1; i < n; ++i) cue[i] = grid.change[i] / spectral + kHarmonyWeight * harmony[i] / harmonic;
    const double all = mean(cue);
    // For bars of 3 and of 4, the phase whose beats change most, and by how
    // much more than the beats on the whole.
    struct Best {
        int phase = 0;
        double contrast = 0;
    };
    auto best = [&](int beats) {
        Best b;
        for (int phase = 0; phase < beats; ++phase) {
            double sum = 0;
            int count = 0;
            for (std::size_t i = static_cast<std::size_t>(phase); i < n; i += static_cast<std::size_t>(beats))
                if (i > 0) {
                    sum += cue[i];
                    ++count;
                }
            const double contrast = count > 0 ? sum / count / all : 0;
            if (contrast > b.contrast) b = {phase, contrast};
        }
        return b;
    };
    if (grid.division == 3) {
        const Best four = best(4), two = best(2);
        const bool inFour = four.contrast > kThreeClearly * two.contrast;
        grid.beatsPerBar = inFour ? 4 : 2;
        NumberBeats(grid, inFour ? four.phase : two.phase);
        return;
    }
    // Where the tracked beats gained or lost one (a ritardando, a held
    // chord), the bars start on another beat from there on: the bar's first
    // beat may move to another phase when the cues say so over several bars,
    // at a cost (the path through the phases that gathers the most of the
    // cue at the bar starts). Bars of 3 and of 4 are weighed each on its own
    // path: a waltz whose bars moved by a beat halfway stands out in 3 only
    // so.
    struct Path {
        std::vector<int> beatInBar;
        double contrast = 0;
    };
    const auto path = [&](int bar) {
        const std::vector<int> phase = PhasePath(cue, bar, best(bar).phase, kPhaseChange);
        Path out;
        out.beatInBar.resize(n);
        double sum = 0;
        int starts = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const int k = static_cast<int>(i) - phase[i];
            out.beatInBar[i] = ((k % bar) + bar) % bar + 1;
            if (out.beatInBar[i] == 1 && i > 0) {
                sum += cue[i];
                ++starts;
            }
        }
        out.contrast = starts > 0 ? sum / starts / all : 0;
        return out;
    };
    Path four = path(4), three = path(3);
    const bool inThree = three.contrast > kThreeClearly * four.contrast;
    grid.beatsPerBar = inThree ? 3 : 4;
    grid.beatInBar = std::move(inThree ? three.beatInBar : four.beatInBar);
}

std::string MetreName(const BeatGrid& grid) {
    if (grid.empty() || grid.beatsPerBar <= 0) return {};
    if (grid.division == 3) return std::to_string(grid.beatsPerBar * 3) + "/8";
    return std::to_string(grid.beatsPerBar) + "/4";
}

BeatGrid FindBeats(const float* mono, std::size_t frames, double rate) {
    BeatFinder finder(rate);
    finder.push(mono, frames);
    return finder.finish();
}

std::string BeatLabels(const BeatGrid& grid) {
    std::vector<practice::Label> labels;
    int bar = 0;
    for (std::size_t i = 0; i < grid.times.size(); ++i) {
        if (grid.beatInBar[i] == 1) ++bar;
        labels.push_back({grid.times[i], grid.times[i], std::to_string(bar) + "." + std::to_string(grid.beatInBar[i])});
    }
    return practice::FormatLabels(labels);
}

}  // namespace velnoria::analysis
