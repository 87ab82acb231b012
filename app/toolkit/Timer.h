// An interval timer of the window with an enabled state. It runs on the
// window's thread as a precise Qt timer and raises OnTimer every Interval
// milliseconds while enabled, also while a modal box or dialog is open.
//
// A timer on a manual clock never fires by itself; Tick() stands for one
// elapsed interval, so that tests decide when time passes.
#pragma once

#include <memory>

#include "app/toolkit/Control.h"
#include "app/toolkit/Event.h"

class QTimer;

namespace velnoria::ui {

class Timer {
public:
    explicit Timer(Control& parent);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    int Interval() const { return interval_; }
    // Changing the interval of an enabled timer starts its interval afresh.
    void SetInterval(int milliseconds);

    bool Enabled() const { return enabled_; }
    // Enabling an enabled timer changes nothing.
    void SetEnabled(bool enabled);

    bool Manual() const { return manual_; }
    void SetManual(bool manual);

    // One interval has passed: raises OnTimer when the timer is enabled.
    void Tick();

    Event<> OnTimer;

private:
    void Restart();

    std::unique_ptr<QTimer> timer_;
    int interval_ = 0;
    bool enabled_ = true;
    bool manual_ = false;
};

}  // namespace velnoria::ui
