// A time axis of the song for its views: which frames a view spans, from its
// left edge to its right, and where a frame falls in its pixels (and back).
// Every view of the song places what it draws, and reads where the mouse is,
// through one; views that show the same stretch of the song share one (and are
// as wide as each other).
//
// An axis spans the whole song, or a window of some seconds that sits around
// a point of the song: the selected point, or, while it follows, the position
// heard (when there is one). While held (a point being dragged in the view)
// the window stays where it was.
//
// A window zooms, from the whole song down to kFinestSecondsPerPixel, around
// a pixel that keeps its frame; and pans, by pixels. Zoomed or panned, it
// keeps its place beside the point it sits around, and so still moves with
// the position heard while it follows; it comes back onto the point
// (recentre) when another point is selected or the following is turned.
//
// Plain C++, window thread.
#pragma once

#include <cstdint>

namespace velnoria::practice {

class TimeAxis {
public:
    // The whole song, from its start to its end.
    static TimeAxis Whole() { return TimeAxis(0.0); }
    // A window of `seconds` of the song.
    static TimeAxis Window(double seconds) { return TimeAxis(seconds); }

    // The finest a window zooms in: seconds of the song a pixel.
    static constexpr double kFinestSecondsPerPixel = 0.002;

    bool whole() const { return seconds_ <= 0.0; }
    double windowSeconds() const { return seconds_; }

    // The window's span multiplied by `factor` (below 1 zooms in), within
    // kFinestSecondsPerPixel and the whole song (or the span it had, for a
    // song shorter than it), so that the frame at pixel `x` stays at `x`.
    // Nothing for the whole song, or with no song.
    void zoom(double factor, double x);
    // The window moved by `pixels` (positive: later in the song).
    void pan(double pixels);
    // The window back on the point it sits around (unpanned, its span kept).
    void recentre() { offset_ = 0; }
    // How far the window was panned off its point (frames).
    std::int64_t offset() const { return offset_; }

    // The song: `length` frames at `rate` frames a second (rate 0: no song;
    // the axis then spans its first frame).
    void setSong(std::int64_t length, std::uint32_t rate);
    // The pixels the axis spans, from the view's left edge.
    void setWidth(double pixels) { width_ = pixels; }
    double width() const { return width_; }

    // The window sits around the position heard (true), or the selected point.
    void setFollow(bool follow) {
        if (follow != follow_) offset_ = 0;
        follow_ = follow;
    }
    bool following() const { return follow_; }
    // Where the selected point is, and the position heard (negative: none).
    void centreOn(std::int64_t point, std::int64_t heard);
    // Whether a move of the position heard moves the window (the whole view
    // is then drawn again, not only where the playhead was and is).
    bool movesWithHeard() const { return !whole() && follow_; }
    // The window stays where it is until let go; let go, it is back on its
    // point.
    void hold();
    void letGo() {
        held_ = false;
        offset_ = 0;
    }
    bool held() const { return held_; }

    // The frames spanned: the first at the left edge, the last at the right.
    std::int64_t from() const;
    std::int64_t to() const;
    // The pixel from the left edge where `frame` falls, and the frame at `x`
    // pixels (the nearest).
    double toPixel(std::int64_t frame) const;
    std::int64_t toFrame(double x) const;
    // Whether `frame` falls within the width, or `margin` pixels beside it.
    bool shows(std::int64_t frame, double margin = 0.0) const;

private:
    explicit TimeAxis(double seconds) : seconds_(seconds) {}
    std::int64_t centre() const { return follow_ && heard_ >= 0 ? heard_ : point_; }

    double seconds_ = 0.0;  // 0: the whole song
    std::int64_t length_ = 0;
    std::uint32_t rate_ = 0;
    double width_ = 0.0;
    bool follow_ = false;
    std::int64_t point_ = 0;
    std::int64_t heard_ = -1;
    std::int64_t offset_ = 0;  // panned off the centre, in frames
    bool held_ = false;
    std::int64_t heldFrom_ = 0;
};

}  // namespace velnoria::practice
