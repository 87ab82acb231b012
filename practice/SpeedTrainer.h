// The speed trainer: a hard passage learnt slowly, a little faster after every
// few passes of the loop, up to a ceiling.
//
// Tempos are the tempo slider's values: the change in percent, -60 (40 % of
// normal speed) to 0 (normal). The trainer keeps no tempo of its own: it is
// told the slider's value at the end of each pass and answers with the value
// for the next one, so that a tempo set by hand meanwhile is where it goes on
// from (with its count of passes begun afresh).
//
// Window thread only; plain C++.
#pragma once

namespace velnoria::practice {

struct TrainerPlan {
    static constexpr int kMinStep = 1, kMaxStep = 10, kDefaultStep = 5;
    static constexpr int kMinPasses = 1, kMaxPasses = 99, kDefaultPasses = 1;
    // The ceiling is a speed in percent of normal, as the tempo label shows it.
    static constexpr int kMinCeiling = 40, kMaxCeiling = 100, kDefaultCeiling = 100;

    int step = kDefaultStep;        // percent of normal speed added at each raise
    int passes = kDefaultPasses;    // passes of the loop heard at each speed
    int ceiling = kDefaultCeiling;  // the speed it is never raised beyond

    // Each value held within its range.
    TrainerPlan clamped() const;
    // The tempo slider's value at the ceiling.
    int ceilingTempo() const { return ceiling - 100; }
    bool operator==(const TrainerPlan&) const = default;
};

class SpeedTrainer {
public:
    const TrainerPlan& plan() const { return plan_; }
    // A new plan (held within its ranges); the passes counted so far stay.
    void setPlan(const TrainerPlan& plan);

    bool on() const { return on_; }
    // On, counting passes afresh; off.
    void start();
    void stop();

    // A pass of the loop is over, heard at the slider's `tempo`: the tempo for
    // the next pass. Once `passes` passes are done at one tempo it is raised
    // by `step`, to the ceiling at most; a tempo at or above the ceiling
    // stays. While off: `tempo`, and nothing is counted.
    int passDone(int tempo);

    // Passes heard at the tempo of the latest pass (0 after a raise).
    int passesAtThisTempo() const { return count_; }
    // Whether `tempo` is at or above the ceiling, so that nothing more is raised.
    bool atCeiling(int tempo) const { return tempo >= plan_.ceilingTempo(); }

private:
    TrainerPlan plan_;
    bool on_ = false;
    int count_ = 0;
    int countedTempo_ = 0;  // the tempo `count_` counts passes of
};

}  // namespace velnoria::practice
