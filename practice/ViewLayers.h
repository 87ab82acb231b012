// What the song's views draw, in layers: each draws one thing of the song on
// the view's time axis, over the layers before it. A view holds a list of
// them (WaveView); a new lane of the song (the notes, a video's frames...) is
// a new layer on a view, or a new view on the same axis.
//
// The layers every view of the practice panel draws, bottom to top
// (AddSongLayers):
//   PeaksLayer      the song's overview, both channels, as far as it is read;
//   LoopShadeLayer  what lies outside the loop, dimmed;
//   BeatsLayer      a tick for each beat, a line for each bar, bars numbered;
//   ChordsLayer     the chords' names below the bar numbers, where they fit;
//   MarkersLayer    A and B, the selected one thicker, with their letters;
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

#include <QImage>
#include <QRect>
#include <QString>

class QPainter;
class QWidget;

namespace velnoria::practice {

class Overview;
class PracticeSession;
class TimeAxis;
class WaveView;

// What the views draw from: the practice session (its song, loop, points and
// music), the song's overview (null: none), the position heard (negative:
// none) and the chords' names as heard (each chord's first frame, its name).
struct SongShown {
    explicit SongShown(const PracticeSession& s) : session(s) {}
    const PracticeSession& session;
    const Overview* overview = nullptr;
    std::int64_t playhead = -1;
    std::vector<std::pair<std::int64_t, QString>> chordNames;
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

class BeatsLayer : public ViewLayer {
public:
    explicit BeatsLayer(const SongShown& shown) : shown_(shown) {}
    void paint(QPainter& painter, const TimeAxis& axis, const QRect& area) override;

private:
    const SongShown& shown_;
};

// Named under the bar numbers, so only once the bars are known.
class ChordsLayer : public ViewLayer {
public:
    explicit ChordsLayer(const SongShown& shown) : shown_(shown) {}
    void paint(QPainter& painter, const TimeAxis& axis, const QRect& area) override;

private:
    const SongShown& shown_;
};

class MarkersLayer : public ViewLayer {
public:
    // The width a marker's letter takes (pixels).
    static constexpr double kLetterWidth = 8.0;
    explicit MarkersLayer(const SongShown& shown) : shown_(shown) {}
    void paint(QPainter& painter, const TimeAxis& axis, const QRect& area) override;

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
