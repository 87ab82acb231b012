// The speed trainer as a tool of the practice wing: the session's
// SpeedTrainer driven by the loop's passes, its row of the panel
// (TrainerRow), and its keys: T (on / off), S and F (the tempo by -5 / +5).
//
// Window thread only.
#pragma once

#include "practice/PracticeTool.h"

namespace velnoria::practice {

class TrainerTool final : public PracticeTool {
public:
    explicit TrainerTool(PracticeHost& host);
    ~TrainerTool() override;

    // The trainer on or off; switched on, it counts passes from the next
    // return to A, unless the song starts at A (`atA`).
    void setTrainer(bool on, bool atA = false);
    // The panel shows the trainer as it is, at the tempo slider's value.
    void show();

    void startWith(const PracticeStart& start) override;
    void songLoaded() override;
    void sliderSet(WindowHolds::Slider which) override;
    bool key(KeyAction action) override;
    void panelOpened(PracticePanel& panel) override;

private:
    void passDone();

    PracticeHost& host_;
    // The trainer was switched on within a pass: that pass is not counted.
    bool skipPass_ = false;
};

}  // namespace velnoria::practice
