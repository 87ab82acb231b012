/*
 * Adds to QSlider a tip that follows the thumb and separates changes made by the user from those
 * made by the program. Qt's signals arrive at ValueChanged, DragStarted and DragEnded, which
 * decide between OnScroll and OnChange with the help of settingValue_ and the slider's pressed
 * state. The nested widget owns the tip label and raises the mouse events around Qt's own
 * handling, so OnMouseDown precedes the start of a drag and OnMouseUp follows its end.
 */
#include "app/toolkit/Slider.h"

#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

namespace velnoria::ui {

namespace {

std::int16_t Button(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton: return 1;
        case Qt::RightButton: return 2;
        case Qt::MiddleButton: return 4;
        default: return 0;
    }
}

std::int16_t Shift(Qt::KeyboardModifiers m) {
    std::int16_t s = 0;
    if (m & Qt::ShiftModifier) s |= 1;
    if (m & Qt::ControlModifier) s |= 2;
    if (m & Qt::AltModifier) s |= 4;
    return s;
}

}  // namespace

class Slider::SliderWidget : public QSlider {
public:
    SliderWidget(Slider* slider, QWidget* parent) : QSlider(Qt::Horizontal, parent), slider_(slider) {
        // The slider is the tip's parent and deletes it, but the ToolTip flag makes it a window of
        // its own, so it can reach beyond the slider's edges.
        tip_ = new QLabel(this, Qt::ToolTip | Qt::FramelessWindowHint);
        tip_->setForegroundRole(QPalette::ToolTipText);
        tip_->setBackgroundRole(QPalette::ToolTipBase);
        tip_->setAutoFillBackground(true);
        tip_->setFrameStyle(QFrame::Box | QFrame::Plain);
        tip_->setMargin(2);
        tip_->hide();
    }

    QLabel* Tip() const { return tip_; }

    // The thumb's rectangle in the slider's coordinates.
    QRect ThumbRect() const {
        // The current style computes the handle's place from the slider's range and position, so
        // the result must be fetched again after each move.
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        const QPointF p = e->position();
        slider_->OnMouseDown.Raise(Button(e->button()), Shift(e->modifiers()), static_cast<float>(p.x()),
                                   static_cast<float>(p.y()));
        QSlider::mousePressEvent(e);
    }

    void mouseReleaseEvent(QMouseEvent* e) override {
        QSlider::mouseReleaseEvent(e);
        const QPointF p = e->position();
        slider_->OnMouseUp.Raise(Button(e->button()), Shift(e->modifiers()), static_cast<float>(p.x()),
                                 static_cast<float>(p.y()));
    }

private:
    Slider* slider_;
    QLabel* tip_;
};

Slider::Slider(Control& parent, const Twips& rect) : Control(new SliderWidget(this, parent.Widget())) {
    Place(rect);
    auto* s = static_cast<SliderWidget*>(Widget());
    s->setRange(0, 10);
    s->setSingleStep(1);
    s->setPageStep(5);
    s->setTickPosition(QSlider::NoTicks);
    // With tracking on, valueChanged is emitted at each step of a drag and not just at the
    // release.
    s->setTracking(true);
    QObject::connect(s, &QSlider::valueChanged, s, [this](int) { ValueChanged(); });
    QObject::connect(s, &QSlider::sliderPressed, s, [this] { DragStarted(); });
    QObject::connect(s, &QSlider::sliderReleased, s, [this] { DragEnded(); });
}

std::int32_t Slider::Min() const { return static_cast<QSlider*>(Widget())->minimum(); }
std::int32_t Slider::Max() const { return static_cast<QSlider*>(Widget())->maximum(); }
std::int32_t Slider::Value() const { return static_cast<QSlider*>(Widget())->value(); }
std::int32_t Slider::SmallChange() const { return static_cast<QSlider*>(Widget())->singleStep(); }
std::int32_t Slider::LargeChange() const { return static_cast<QSlider*>(Widget())->pageStep(); }

void Slider::SetMin(std::int32_t min) {
    // Raising the minimum can push the value up: with value 0, a minimum of 3 makes it 3. The
    // signal arrives inside the call, so the flag must be set around it for ValueChanged to skip
    // OnScroll.
    settingValue_ = true;
    static_cast<QSlider*>(Widget())->setMinimum(min);
    settingValue_ = false;
}

void Slider::SetMax(std::int32_t max) {
    settingValue_ = true;
    static_cast<QSlider*>(Widget())->setMaximum(max);
    settingValue_ = false;
}

void Slider::SetValue(std::int32_t value) {
    settingValue_ = true;
    static_cast<QSlider*>(Widget())->setValue(value);
    settingValue_ = false;
}

void Slider::SetText(const std::string& text) {
    text_ = text;
    // A handler of OnScroll can set a new text in mid-drag, and the visible tip is updated at
    // once.
    if (static_cast<QSlider*>(Widget())->isSliderDown()) ShowTip();
}

bool Slider::TipShown() const { return static_cast<SliderWidget*>(Widget())->Tip()->isVisible(); }

// While the thumb is held, OnChange is left to DragEnded. The tip is refreshed last, so it shows
// text that a handler has just set and stands at the thumb's new place.
void Slider::ValueChanged() {
    auto* s = static_cast<SliderWidget*>(Widget());
    if (!settingValue_) OnScroll.Raise();
    // A drag reports its change when the thumb is released.
    if (!s->isSliderDown()) OnChange.Raise();
    if (s->isSliderDown()) ShowTip();
}

void Slider::DragStarted() {
    valueAtDragStart_ = Value();
    ShowTip();
}

void Slider::DragEnded() {
    static_cast<SliderWidget*>(Widget())->Tip()->hide();
    // A drag from 4 to 7 and back to 4 raises OnScroll along the way but no OnChange.
    if (Value() != valueAtDragStart_) OnChange.Raise();
}

void Slider::ShowTip() {
    auto* s = static_cast<SliderWidget*>(Widget());
    QLabel* tip = s->Tip();
    if (text_.empty()) {
        tip->hide();
        return;
    }
    tip->setText(QString::fromStdString(text_));
    // The position below is computed from the tip's width and height, so it must first be resized
    // to the new text.
    tip->adjustSize();
    // Above the thumb, centred on it; below it when there is no room above.
    const QRect thumb = s->ThumbRect();
    // With the thumb's centre at x 60 and top at y 4, a tip of 40 by 18 goes to (40, -16) in
    // slider coordinates, leaving a gap of 2 pixels. These are mapped to global ones because the
    // tip is a separate window.
    QPoint at = s->mapToGlobal(QPoint(thumb.center().x() - tip->width() / 2, thumb.top() - tip->height() - 2));
    if (at.y() < 0) at = s->mapToGlobal(QPoint(thumb.center().x() - tip->width() / 2, thumb.bottom() + 2));
    tip->move(at);
    tip->show();
    tip->raise();
}

}  // namespace velnoria::ui
