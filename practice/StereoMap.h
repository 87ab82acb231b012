// The stereo map of the practice panel: where the song's sound sits, across
// the stereo picture (hard left at the left edge, hard right at the right)
// and up in frequency (kLowHz at the bottom, kHighHz at the top, on a log
// scale), the brighter the more energy there over the loop (the whole song
// when there is none): engine::StereoPicture, drawn as it is given.
//
// A box dragged on it chooses the part heard: on release the box is a range
// of the stereo picture and of frequency (onBox), a box that reaches an edge
// of the map leaving that side open (hard left or right, everything below or
// above). A box under kClick pixels either way is a click and chooses
// nothing. The part heard is drawn on the map as a box: where it keeps sound
// (its range of the stereo picture and of frequency), and where it takes the
// voice away.
//
// Window thread only.
#pragma once

#include <functional>
#include <optional>

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include "engine/velnoria.h"

namespace velnoria::practice {

class StereoMap : public QWidget {
public:
    // A box smaller than this either way (pixels) is a click.
    static constexpr double kClick = 4.0;
    // A box edge this close to the map's edge (pixels) reaches it.
    static constexpr double kSnap = 3.0;
    // The frequency band left open at either end of the scale: everything
    // below (0 Hz) and everything above (the top of hearing).
    static constexpr float kBottomHz = 0.0f;
    static constexpr float kTopHz = 20000.0f;

    explicit StereoMap(QWidget* parent);

    // The picture drawn (none: an empty map, while it is being read).
    void setPicture(std::optional<engine::StereoPicture> picture);
    const std::optional<engine::StereoPicture>& picture() const { return picture_; }
    // The part heard, drawn as its boxes.
    void setPart(const engine::PartSetting& part);

    // Where the part heard keeps sound, and where it takes the voice away,
    // in the map's pixels; none when the part has no such range.
    std::optional<QRectF> keptBox() const;
    std::optional<QRectF> awayBox() const;
    // The box being dragged (none: no drag).
    std::optional<QRectF> dragBox() const;

    // The map's scales: x for a place in the stereo picture and back, y for a
    // frequency and back (held within the map).
    double xOf(float pan) const;
    float panAt(double x) const;
    double yOf(float hz) const;
    float hzAt(double y) const;

    // The part a box of the map's pixels chooses: its range of the stereo
    // picture and of frequency (each left out when the box spans the whole
    // map that way), at the default rest level; none for a click.
    std::optional<engine::PartSetting> partOf(const QRectF& box) const;

    // A box was dragged: the part it chooses (partOf).
    std::function<void(const engine::PartSetting&)> onBox;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRectF boxOf(std::pair<float, float> pan, std::pair<float, float> band) const;
    void drawPicture();

    std::optional<engine::StereoPicture> picture_;
    QImage image_;  // the picture, a pixel a cell, row 0 at the bottom
    engine::PartSetting part_;
    std::optional<QPointF> pressed_;
    QPointF dragTo_;
};

}  // namespace velnoria::practice
