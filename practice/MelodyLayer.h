// The melody drawn over a view of the song: the pitch line found every
// 10 ms, thin, and each note as a bar from its start to its end at its
// semitone, on a time axis (TimeAxis) and a height of the view for each MIDI
// note (`yOf`), as the note view's overlay draws (its hook:
// void(QPainter&, const TimeAxis&, std::function<double(double midi)>)).
//
// Window thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "analysis/melody.h"
#include "practice/TimeAxis.h"

class QPainter;

namespace velnoria::practice {

using MidiToY = std::function<double(double midi)>;
using MelodyOverlay = std::function<void(QPainter&, const TimeAxis&, MidiToY)>;

// Draws `melody` of a song at `rate` frames a second: the notes within the
// axis's span, then the line over them.
void DrawMelody(QPainter& painter, const TimeAxis& axis, const MidiToY& yOf, const analysis::Melody& melody,
                std::uint32_t rate);

// The overlay that draws `melody` (kept alive by it) of a song at `rate`.
MelodyOverlay MelodyOverlayOf(std::shared_ptr<const analysis::Melody> melody, std::uint32_t rate);

}  // namespace velnoria::practice
