#include "practice/TrainerTool.h"

#include <algorithm>

#include "practice/PracticePanel.h"
#include "practice/PracticeSession.h"

namespace velnoria::practice {

namespace {

using Slider = WindowHolds::Slider;

// A tempo key moves the slider by its page step.
constexpr int kTempoKeyStep = 5;
// The trainer switched on this soon after A counts the pass under way.
constexpr int kWholePassMs = 100;

}  // namespace

TrainerTool::TrainerTool(PracticeHost& host) : host_(host) {
    host_.session().loop().onPass = [this] { passDone(); };
}

TrainerTool::~TrainerTool() { host_.session().loop().onPass = nullptr; }

void TrainerTool::setTrainer(bool on, bool atA) {
    PracticeSession& session = host_.session();
    SpeedTrainer& trainer = session.trainer();
    if (on) {
        // At A (or within a moment of it), the pass under way is a whole one.
        const std::int64_t heard = host_.port().heard();
        const bool nearA = heard >= session.a() && heard - session.a() <= session.framesIn(kWholePassMs);
        if (atA) {
            skipPass_ = false;
        } else if (!trainer.on()) {
            skipPass_ = !nearA;
        }
        trainer.start();
    } else {
        trainer.stop();
        skipPass_ = false;
    }
    show();
}

void TrainerTool::show() {
    if (PracticePanel* panel = host_.panel()) panel->showTrainer(host_.port().slider(Slider::Tempo));
}

void TrainerTool::passDone() {
    SpeedTrainer& trainer = host_.session().trainer();
    WindowPort& port = host_.port();
    if (skipPass_) {
        // The pass the trainer was switched on in: the first counted starts at A.
        skipPass_ = false;
    } else if (trainer.on()) {
        const auto [min, max] = port.sliderRange(Slider::Tempo);
        const int now = port.slider(Slider::Tempo);
        const int next = std::clamp(trainer.passDone(now), min, max);
        if (next != now) port.setSlider(Slider::Tempo, next);
    }
    show();
}

void TrainerTool::startWith(const PracticeStart& start) {
    if (start.trainer) {
        host_.session().trainer().setPlan(*start.trainer);
        setTrainer(true, true);
    }
    show();
}

void TrainerTool::songLoaded() {
    skipPass_ = false;  // a new song starts at A
    show();
}

void TrainerTool::sliderSet(Slider which) {
    if (which == Slider::Tempo) show();
}

bool TrainerTool::key(KeyAction action) {
    switch (action) {
        case KeyAction::Trainer: setTrainer(!host_.session().trainer().on()); return true;
        case KeyAction::Slower: host_.stepSlider(Slider::Tempo, -kTempoKeyStep); return true;
        case KeyAction::Faster: host_.stepSlider(Slider::Tempo, kTempoKeyStep); return true;
        default: return false;
    }
}

void TrainerTool::panelOpened(PracticePanel& panel) {
    panel.onTrainer = [this](bool on) { setTrainer(on); };
    show();
}

}  // namespace velnoria::practice
