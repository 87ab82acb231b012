#include "app/toolkit/Timer.h"

#include <QTimer>
#include <QWidget>

namespace velnoria::ui {

Timer::Timer(Control& parent) : timer_(std::make_unique<QTimer>()) {
    timer_->setTimerType(Qt::PreciseTimer);
    // Fired on the window's thread, for as long as the window exists.
    QObject::connect(timer_.get(), &QTimer::timeout, parent.Widget(), [this] { Tick(); });
}

Timer::~Timer() = default;

void Timer::SetInterval(int milliseconds) {
    interval_ = milliseconds;
    Restart();
}

void Timer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    Restart();
}

void Timer::SetManual(bool manual) {
    manual_ = manual;
    Restart();
}

void Timer::Tick() {
    if (enabled_) OnTimer.Raise();
}

void Timer::Restart() {
    timer_->stop();
    // An interval of 0 keeps the timer still, however it is enabled.
    if (enabled_ && !manual_ && interval_ > 0) timer_->start(interval_);
}

}  // namespace velnoria::ui
