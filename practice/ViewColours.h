// The colours the panel's pictures share: the ground they are drawn on and
// the colour of the song's sound; and what the views of the song draw over
// them (ViewLayers.h).
#pragma once

#include <QColor>

namespace velnoria::practice {

inline const QColor kViewGround(0x20, 0x20, 0x28);
inline const QColor kViewSound(0x8c, 0xc8, 0xf0);

inline const QColor kViewOutside(0x08, 0x08, 0x0c);  // dims what lies outside the loop
inline const QColor kViewMarkerA(0x50, 0xdc, 0x78);
inline const QColor kViewMarkerB(0xf0, 0x50, 0x50);
inline const QColor kViewPlayhead(0xff, 0xff, 0xff);
inline const QColor kViewBeat(0xff, 0xff, 0xff, 0x50);
inline const QColor kViewBarNumber(0xe0, 0xe0, 0xe0);
// The chords' names, and the markers' letters, on a ground of their own that
// reads over the sound as over the dimmed song.
inline const QColor kViewChordText(0xff, 0xff, 0xff);
inline const QColor kViewTextGround(0x10, 0x10, 0x18);

}  // namespace velnoria::practice
