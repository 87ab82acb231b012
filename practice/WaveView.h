// One view of the song in the practice panel: the whole of it, or three
// seconds around the selected point (PracticePanel says what each shows and
// how it is worked).
//
// Window thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include <QImage>
#include <QWidget>

namespace velnoria::practice {

class PracticePanel;

// One view of the song: the whole of it, or three seconds around the selected
// point.
class WaveView : public QWidget {
public:
    enum class Span { Whole, Zoom };
    static constexpr double kZoomSeconds = 3.0;

    WaveView(PracticePanel& panel, Span span, QWidget* parent);

    // The frames the view spans, from its left edge to its right.
    std::int64_t firstFrame() const;
    std::int64_t lastFrame() const;
    // The frame at x pixels from the left edge, and back.
    std::int64_t frameAt(double x) const;
    double xOf(std::int64_t frame) const;

    // The peaks drawn are out of date (more of the overview filled, another song).
    void invalidatePeaks();
    // The playhead moved from `from` to `to`: repaints only where it was and is.
    void playheadMoved(std::int64_t from, std::int64_t to);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void drawPeaks();
    int markerNear(double x) const;  // 0 A, 1 B, -1 none

    PracticePanel& panel_;
    const Span span_;
    QImage peaks_;
    std::size_t peaksFilled_ = static_cast<std::size_t>(-1);
    std::int64_t peaksFrom_ = -1;
    int dragging_ = -1;  // the marker being dragged: 0 A, 1 B, -1 none
    // The zoomed view holds still while a point is dragged in it.
    std::int64_t heldFirst_ = 0;
};

}  // namespace velnoria::practice
