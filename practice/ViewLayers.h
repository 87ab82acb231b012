// What the song's views draw, in layers: each draws one thing of the song on
// the view's time axis, over the layers before it. A view holds a list of
// them (WaveView); a new lane of the song (the notes, a video's frames...) is
// a new layer on a view, or a new view on the same axis.
//
// The layers every view of the practice panel draws, bottom to top
// (AddSongLayers):
//   PeaksLayer      the song's overview, both channels, as far as it is read;
//   LoopShadeLayer  what lies outside the loop, dimmed;
//   BeatsLayer      a tick for each beat, a line for each bar, bars numbered,
//                   and where the key changes, the new key beside the bar's number;
//   ChordsLayer     the chords' names at the foot, below the bar numbers, each
//                   on a ground of its own, where they fit (none while the
//                   chord lanes show them);
//   MarkersLayer    A and B, the selected one thicker, with their letters at
//                   the top, each on a ground of its own, never over another;
//   PlayheadLayer   the position heard;
//   FocusLayer      a dotted frame while the view has the keyboard.
// All but the peaks draw only while a song is loaded.
//
// Window thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <array>

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QString>

#include "practice/ChordSheet.h"

class QFontMetricsF;

class QPainter;
class QWidget;

namespace velnoria::practice {

class Overview;
class PracticeSession;
class TimeAxis;
class WaveView;

// What the views draw from: the practice session (its song, loop, points and
// music), the song's overview (null: none), the position heard (negative:
// none) and the chords' names as heard (each chord's first frame, its name);
// the chords as heard for the chord lanes (ChordLane.h), counted each time
// they change, and whether the lanes are shown (the views then name no chord).
struct SongShown {
    explicit SongShown(const PracticeSession& s) : session(s) {}
    const PracticeSession& session;
    const Overview* overview = nullptr;
    std::int64_t playhead = -1;
    std::vector<std::pair<std::int64_t, QString>> chordNames;
    std::vector<HeardChord> heardChords;
    std::uint64_t chordChanges = 0;
    bool chordLanes = false;
    // Where the key changes (the bar's first frame) and to what, as heard: "→ A".
    std::vector<std::pair<std::int64_t, QString>> keyChanges;
};

class ViewLayer {
public:
    virtual ~ViewLayer() = default;
    // Draws on `area`, the view's rectangle, at the pixels `axis` gives.
    virtual void paint(QPainter& painter, const TimeAxis& axis, const QRect& area) = 0;
    // What the layer keeps drawn ahead is out of date.
    virtual void invalidate() {}
};

// The song's peaks, drawn once into an image of the view's size and kept
// until the view's size, its first frame or the overview's filled part changes.
class PeaksLayer : public ViewLayer {
public:
    explicit PeaksLayer(const SongShown& shown) : shown_(shown) {}
    void paint(QPainter& painter, const TimeAxis& axis, const QRect& area) override;
    void invalidate() override { filled_ = static_cast<std::size_t>(-1); }

private:
    void draw(const TimeAxis& axis, const QSize& size);

    const SongShown& shown_;
    QImage peaks_;
    std::size_t filled_ = static_cast<std::size_t>(-1);
    std::int64_t from_ = -1;
};

class LoopShadeLayer : public ViewLayer {
public:
    explicit LoopShadeLayer(const SongShown& shown) : shown_(shown) {}
    void paint(QPainter& painter, const TimeAxis& axis, const QRect& area) override;

private:
    const SongShown& shown_;
};

// Where the texts of the views go, from the top: the markers' letters; from
// the foot: the chords' names, then above them the bar numbers. Each text's
// box is its ground, a pixel round it.
struct ViewTextRows {
    explicit ViewTextRows(const QFontMetricsF& metrics, const QRect& area);
    double lineHeight;  // a box's height
    double letterTop;   // the letters' boxes from here down (a second row below, if needed)
    double numberTop;   // the bar numbers'
    double chordTop;    // the chords'
};

class BeatsLayer : public ViewLayer {
public:
    explicit BeatsLayer(const SongShown& shown) : shown_(shown) {}
    void paint(QPainter& painter, const TimeAxis& axis, const QRect& area) override;
    // The bar numbers drawn, each in its box.
    std::vector<std::pair<QRectF, QString>> numbers(const QFontMetricsF& metrics, const TimeAxis& axis,
                                                    const QRect& area) const;
    // The key changes drawn, each in its box beside the bar's number.
    std::vector<std::pair<QRectF, QString>> keyChanges(const QFontMetricsF& metrics, const TimeAxis& axis,
                                                       const QRect& area) const;

private:
    const SongShown& shown_;
};

// Named under the bar numbers, so only once the bars are known. A name is
// left out where it would meet the name before it or a marker's letter.
class ChordsLayer : public ViewLayer {
public:
    explicit ChordsLayer(const SongShown& shown) : shown_(shown) {}
    void paint(QPainter& painter, const TimeAxis& axis, const QRect& area) override;
    // The names drawn, each in its box.
    std::vector<std::pair<QRectF, QString>> names(const QFontMetricsF& metrics, const TimeAxis& axis,
                                                  const QRect& area) const;

private:
    const SongShown& shown_;
};

class MarkersLayer : public ViewLayer {
public:
    explicit MarkersLayer(const SongShown& shown) : shown_(shown) {}
    void paint(QPainter& painter, const TimeAxis& axis, const QRect& area) override;
    // The boxes of A's and B's letters for markers at pixels `xa` and `xb` in
    // `area`: beside their lines inside the loop, or outside it when the loop
    // is too short for both, inside the view at either edge; where they
    // would still meet, B's goes a row lower. An empty box: the marker is
    // outside the view.
    static std::array<QRectF, 2> letterBoxes(const QFontMetricsF& metrics, double xa, double xb, const QRect& area);

private:
    const SongShown& shown_;
};

class PlayheadLayer : public ViewLayer {
public:
    explicit PlayheadLayer(const SongShown& shown) : shown_(shown) {}
    void paint(QPainter& painter, const TimeAxis& axis, const QRect& area) override;

private:
    const SongShown& shown_;
};

class FocusLayer : public ViewLayer {
public:
    FocusLayer(const SongShown& shown, const QWidget& view) : shown_(shown), view_(view) {}
    void paint(QPainter& painter, const TimeAxis& axis, const QRect& area) override;

private:
    const SongShown& shown_;
    const QWidget& view_;
};

// Gives `view` the layers above, in their order.
void AddSongLayers(WaveView& view, const SongShown& shown);

}  // namespace velnoria::practice
