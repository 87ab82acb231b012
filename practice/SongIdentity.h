// What a song is known by in the song library: its content, not its name,
// so that a renamed or moved file keeps its memory. Its size and the hashes
// of its ends find it quickly; the hash of the whole file tells apart songs
// whose ends are the same (stems and backing tracks rendered from one
// project, with silence at both ends).
//
// Plain C++, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/result.h"

namespace velnoria::practice {

// What a song is known by.
struct SongIdentity {
    std::int64_t size = 0;
    std::uint64_t head = 0;  // hash of the first 64 KiB (the whole file when shorter)
    std::uint64_t tail = 0;  // hash of the last 64 KiB
    std::uint64_t body = 0;  // hash of the whole file
    bool operator==(const SongIdentity&) const = default;
};

// The identity of the file at `path`, or Failure::NoFile (its message naming
// the file) when it cannot be read. Reads the whole file: called off the window's
// thread (the library's keeper, a command).
engine::Result<SongIdentity> IdentifySong(const std::string& path);

}  // namespace velnoria::practice
