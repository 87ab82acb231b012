// 32-bit position helpers over the engine. The window works with 32-bit byte
// positions: only the low half of the engine's 64-bit positions is read, and 0
// is passed as the high half.
#pragma once

#include <cstdint>

#include "engine/bass.h"

namespace modBass {

// Seconds of the 32-bit byte position `bytePos` of channel `handle`.
float Bytes2Seconds32(DWORD handle, std::int32_t bytePos);

// Moves channel `handle` to the 32-bit byte position `bytePos`.
BOOL SetPosition32(DWORD handle, std::int32_t bytePos);

// Upper and lower 16 bits of a 32-bit value.
constexpr WORD HiWord(DWORD v) { return static_cast<WORD>(v >> 16); }
constexpr WORD LoWord(DWORD v) { return static_cast<WORD>(v & 0xFFFFu); }

}  // namespace modBass
