// What the program is started with beside its song, where the command line
// gives it (--tempo, --pitch, --from, --to, --cents, --trainer, --part): each
// in place of the stored setting for that start; unset, as the last run left
// it. The command line fills it; the window's start-up applies it.
#pragma once

#include <optional>

#include "engine/velnoria.h"
#include "practice/SpeedTrainer.h"

namespace velnoria {

struct StartOptions {
    std::optional<int> tempo;           // the tempo slider
    std::optional<int> pitch;           // the pitch slider
    std::optional<double> fromSeconds;  // A, kept to the frame
    std::optional<double> toSeconds;    // B, kept to the frame
    std::optional<double> cents;        // the fine tuning
    std::optional<practice::TrainerPlan> trainer;
    std::optional<engine::PartSetting> part;
    bool any() const { return tempo || pitch || fromSeconds || toSeconds || cents || trainer || part; }
};

}  // namespace velnoria
