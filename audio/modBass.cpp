#include "audio/modBass.h"

namespace modBass {

// The 32-bit value is taken as an unsigned low half with a zero high half.
static QWORD Widen(std::int32_t bytePos) { return static_cast<QWORD>(static_cast<std::uint32_t>(bytePos)); }

float Bytes2Seconds32(DWORD handle, std::int32_t bytePos) { return BASS_ChannelBytes2Seconds(handle, Widen(bytePos)); }

BOOL SetPosition32(DWORD handle, std::int32_t bytePos) { return BASS_ChannelSetPosition(handle, Widen(bytePos)); }

}  // namespace modBass
