// The notes of the song under the zoomed view, as a piano roll on its time
// axis: a row a note from A0 to C8, brighter where the note sounds more
// strongly (analysis::NoteSalience), with a keyboard drawn at its left edge
// whose keys light while their notes sound at the position heard.
//
// The rows sit where the notes are heard: a row of the song's notes moves
// with the pitch slider, the fine tuning and the song's own tuning (measured
// with its notes), so that a note drawn on the C key is heard as C. The
// keys are the notes heard at A440.
//
// It spans what the zoomed view spans (the axis they share), so it follows
// the position heard, zooms and pans with it. In pitch: the wheel scrolls
// it, Ctrl with the wheel zooms it around the mouse; Shift with the wheel (or
// a sideways wheel) pans the time, as on the zoomed view. Under the mouse the
// note heard there and its frequency are shown ("A4 440.0 Hz +3 c"); a press
// on a key or a note sounds it as a short tone at the pitch heard (onTone).
//
// The roll is drawn once a song into an image a pixel a frame and a note,
// and each redraw scales what is in view of it onto the view.
//
// Window thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QImage>
#include <QString>
#include <QWidget>

#include "analysis/notes.h"
#include "practice/TimeAxis.h"
#include "practice/ViewLayers.h"

namespace velnoria::practice {

class WaveView;

class NoteView : public QWidget {
public:
    static constexpr int kKeyboardWidth = 38;
    static constexpr int kMinHeight = 96;
    // The notes in view at first around the song's own, and the fewest and
    // most it shows.
    static constexpr double kMargin = 2.0;
    static constexpr double kFewest = 12.0;
    static constexpr double kMost = 88.0;
    // A notch of the wheel with Ctrl zooms by this much.
    static constexpr double kZoomStep = 0.85;

    // Draws over the roll: with the painter, the axis, and where a pitch of
    // the song's sound (MIDI, fractional, at A440) is drawn (y, pixels).
    using Overlay = std::function<void(QPainter&, const TimeAxis&, std::function<double(double midiNote)> yOf)>;

    // On the axis of `zoom` (it keeps it up to date), drawing what `shown`
    // shows. Not owned: they outlive the view.
    NoteView(const SongShown& shown, WaveView& zoom, TimeAxis& axis, QWidget* parent);
    ~NoteView() override;

    // The song's notes (null or empty: none). Not owned; kept until replaced.
    // The pitches in view go to the song's range.
    void setNotes(const analysis::NoteSalience* notes);
    // The song is heard `semitones` up from its own sound (the pitch slider
    // and the fine tuning).
    void setHeardShift(double semitones);
    double heardShift() const { return soundShift_; }
    // The pitches in view (heard, MIDI) from the foot to the top.
    void setPitchRange(double low, double high);
    double lowPitch() const { return low_; }
    double highPitch() const { return high_; }

    // Where a heard pitch is drawn (y, pixels), and the heard pitch at `y`.
    double yOfHeard(double midi) const;
    double heardAt(double y) const;
    // Where a row of the song's notes is heard (its note, at A440).
    double rowHeard(int note) const;
    // The keys lit: the notes heard at the position heard (MIDI, rising).
    std::vector<int> litKeys() const;
    // The note and frequency under the mouse as shown ("A4 440.0 Hz +3 c");
    // empty away from the view.
    QString readout() const { return readout_; }
    // What the mouse at `pos` reads: the pitch heard (on a key, its note; on
    // the roll, the row's note as heard); nothing outside the notes.
    std::optional<double> pitchAt(QPointF pos) const;
    static QString ReadoutText(double heardMidi);

    void setOverlay(Overlay overlay);
    // Whether something is drawn over the roll.
    bool overlaid() const { return static_cast<bool>(overlay_); }

    // A press on a key or a note: its tone at `hz`, the pitch heard.
    std::function<void(double hz)> onTone;
    // The time axis was panned from this view: the zoomed view draws again.
    std::function<void()> onAxisMoved;

    // For the benchmark and tests: the image of the roll.
    const QImage& rollImage() const { return roll_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void drawRoll();
    double rowShift() const;
    void fitRange();

    const SongShown& shown_;
    WaveView& zoom_;
    TimeAxis& axis_;
    const analysis::NoteSalience* notes_ = nullptr;
    double soundShift_ = 0.0;
    double low_ = 36.0, high_ = 84.0;
    QImage roll_;  // a column a frame, a row a note from C8 down
    QString readout_;
    Overlay overlay_;
};

}  // namespace velnoria::practice
