// The colours the panel's pictures share: the ground they are drawn on and
// the colour of the song's sound.
#pragma once

#include <QColor>

namespace velnoria::practice {

inline const QColor kViewGround(0x20, 0x20, 0x28);
inline const QColor kViewSound(0x8c, 0xc8, 0xf0);

}  // namespace velnoria::practice
