/*
 * Counts finished passes of a loop and answers each with the tempo for the next, raised by the
 * plan's step after enough passes at one tempo.
 */
#include "practice/SpeedTrainer.h"

#include <algorithm>

namespace velnoria::practice {

TrainerPlan TrainerPlan::clamped() const {
    TrainerPlan p;
    p.step = std::clamp(step, kMinStep, kMaxStep);
    p.passes = std::clamp(passes, kMinPasses, kMaxPasses);
    p.ceiling = std::clamp(ceiling, kMinCeiling, kMaxCeiling);
    return p;
}

void SpeedTrainer::setPlan(const TrainerPlan& plan) { plan_ = plan.clamped(); }

void SpeedTrainer::start() {
    on_ = true;
    count_ = 0;
}

void SpeedTrainer::stop() {
    on_ = false;
    count_ = 0;
}

int SpeedTrainer::passDone(int tempo) {
    if (!on_) return tempo;
    // A tempo moved by hand since the last pass: its passes count from here.
    if (count_ > 0 && tempo != countedTempo_) count_ = 0;
    countedTempo_ = tempo;
    if (++count_ < plan_.passes || atCeiling(tempo)) return tempo;
    count_ = 0;
    // With step 5 and ceiling 88 the ceiling's tempo is -12, so from -15 the raise gives min(-10,
    // -12) = -12.
    countedTempo_ = std::min(tempo + plan_.step, plan_.ceilingTempo());
    return countedTempo_;
}

}  // namespace velnoria::practice
