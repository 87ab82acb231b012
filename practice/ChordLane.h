// A lane of the song's chords under a view of the song (WaveView), on the
// view's time axis, so that it zooms and pans with it: a box for each chord
// held, named as heard (SongShown::heardChords), the chord heard lit and the
// next one framed. The large lane (under the zoomed view) names them in a
// bold type to be read from a music stand, and shows the next chord in a
// box of its own at its right ("次"), wherever the view is.
//
// A click on a box seeks to the chord's start; the context menu's request on
// a box asks for the chord's menu (onChordMenu, with the chord's place in the
// song's chord segments).
//
// The lane draws again whenever its view has drawn something else than it
// drew: another stretch of the song, other chords, another chord heard.
//
// Window thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QFont>
#include <QPoint>
#include <QRectF>
#include <QString>
#include <QWidget>

#include "practice/ViewLayers.h"

namespace velnoria::practice {

class WaveView;

class ChordLane : public QWidget {
public:
    // The lanes' heights, and their type's pixel sizes.
    static constexpr int kSmallHeight = 20;
    static constexpr int kLargeHeight = 34;
    static constexpr int kSmallType = 11;
    static constexpr int kLargeType = 22;

    // A lane under `view`, drawing what `shown` holds. Not owned.
    ChordLane(const SongShown& shown, WaveView& view, bool large, QWidget* parent);
    ~ChordLane() override;

    bool large() const { return large_; }
    // The type the chords are named in.
    const QFont& nameFont() const { return font_; }

    struct Box {
        QRectF rect;         // in the lane
        std::size_t chord;   // index in shown.heardChords
        QString name;        // the name drawn in it (empty: no room)
        bool heard = false;  // the chord heard, lit
        bool next = false;   // the next one, framed
    };
    // The boxes of the chords the view shows, in order.
    std::vector<Box> boxes() const;
    // The large lane's box of the next chord at its right, and its chord's
    // name (nothing: no next chord, or the small lane).
    std::optional<std::pair<QRectF, QString>> nextBox() const;

    // A click on a chord's box: seek to this source frame.
    std::function<void(std::int64_t)> onSeek;
    // The context menu asked for on a chord's box: its place in the song's
    // chord segments (SongMusic::chords), and where the mouse is on the screen.
    std::function<void(std::size_t, QPoint)> onChordMenu;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // What the lane drew last: drawn again when any of it changes.
    struct Drawn {
        std::int64_t from = -1, to = -1;
        int width = -1;
        std::uint64_t chords = 0;  // SongShown::chordChanges
        std::optional<std::size_t> now, next;
        bool operator==(const Drawn&) const = default;
    };
    Drawn drawnNow() const;
    // The chord box at `x`, if any.
    std::optional<std::size_t> boxAt(double x) const;

    const SongShown& shown_;
    const WaveView& view_;
    const bool large_;
    QFont font_;
    QFont smallFont_;
    Drawn drawn_;
};

}  // namespace velnoria::practice
