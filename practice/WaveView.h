// A view of the song in the practice panel: its layers (ViewLayers.h) drawn
// in order on its time axis (TimeAxis.h), the whole song or a window of it.
//
// A press on a marker (A or B) selects it and takes hold of it; dragged, the
// point follows the mouse (with Shift, onto the nearest beat), while a window
// holds still. A click away from the markers seeks there. Keys: Left and
// Right nudge the selected point by 10 ms, with Shift (or Page Up and Page
// Down) by 100 ms; Up and Down select the other point.
//
// A view of a window of the song also zooms and pans, as in an audio
// editor: the wheel (with Ctrl or without: there is nothing else for it to
// scroll) zooms around the mouse, + and - around the middle; a drag on the
// ground away from the markers, Shift with the wheel, or a sideways wheel
// pans. There a click seeks when the button is let go without a drag, and a
// press with Ctrl on a beat takes hold of the beat: let go, it is moved
// there (onBeatMoved). The context menu, where asked for, is the owner's
// (onContextMenu).
//
// Window thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QWidget>

#include "practice/TimeAxis.h"
#include "practice/ViewLayers.h"

namespace velnoria::practice {

class PracticeSession;

class WaveView : public QWidget {
public:
    // How close to a marker (pixels) a press takes hold of it.
    static constexpr double kGrip = 5.0;
    // How far (pixels) the mouse goes with the button down before a press on
    // the ground of a window pans it rather than seeking.
    static constexpr double kPanSlack = 3.0;
    // A notch of the wheel (or a key) zooms by this much.
    static constexpr double kZoomStep = 0.8;

    // A view of what `shown` shows, on `axis`, moving the points of
    // `session` (the session of `shown`). Not owned: they outlive the view.
    WaveView(PracticeSession& session, const SongShown& shown, TimeAxis& axis, QWidget* parent);
    ~WaveView() override;

    // The view's axis, as it stands now (its width, the song, the selected
    // point and the position heard).
    const TimeAxis& axis() const;

    // `layer` is drawn over those before it.
    void addLayer(std::unique_ptr<ViewLayer> layer);
    const std::vector<std::unique_ptr<ViewLayer>>& layers() const { return layers_; }
    // What the layers keep drawn is out of date (more of the overview
    // filled, another song, the window moved): all is drawn again.
    void invalidateLayers();
    // The playhead moved from `from` to `to`: repaints only where it was and is.
    void playheadMoved(std::int64_t from, std::int64_t to);

    // A click away from the markers: seek to this source frame.
    std::function<void(std::int64_t)> onSeek;
    // Another point was selected (a press on its marker, Up or Down).
    std::function<void()> onSelected;
    // A point was dragged or nudged.
    std::function<void()> onPointsMoved;
    // A beat (its frame) dragged with Ctrl to another frame.
    std::function<void(std::int64_t, std::int64_t)> onBeatMoved;
    // The context menu asked for at this frame, at this point of the screen.
    std::function<void(std::int64_t, QPoint)> onContextMenu;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int markerNear(double x) const;  // 0 A, 1 B, -1 none

    PracticeSession& session_;
    const SongShown& shown_;
    TimeAxis& axis_;
    std::vector<std::unique_ptr<ViewLayer>> layers_;
    void zoomBy(double factor, double x);
    void panBy(double pixels);

    int dragging_ = -1;  // the marker being dragged: 0 A, 1 B, -1 none
    // A press on the ground of a window: where it was, and the last place the
    // window was panned from (none: no press there).
    double pressX_ = -1.0;
    double panX_ = -1.0;
    bool panning_ = false;
    std::int64_t beatHeld_ = -1;  // the beat taken with Ctrl (its frame); -1: none
    double beatX_ = -1.0;         // where the mouse holds it
};

}  // namespace velnoria::practice
