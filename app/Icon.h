// The program's icon, drawn in code: a black eighth note on a pink and white
// checked ground.
#pragma once

#include <QIcon>
#include <QImage>

namespace velnoria {

// The icon at `size` × `size` pixels (32 is the window's own size).
QImage DrawIcon(int size);

// The icon at the sizes a desktop asks for.
QIcon AppIcon();

}  // namespace velnoria
