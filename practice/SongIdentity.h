// What a song is known by in the song library: its content, not its name,
// so that a renamed or moved file keeps its memory.
//
// Plain C++, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velnoria::practice {

// What a song is known by.
struct SongIdentity {
    std::int64_t size = 0;
    std::uint64_t head = 0;  // hash of the first 64 KiB (the whole file when shorter)
    std::uint64_t tail = 0;  // hash of the last 64 KiB
    bool operator==(const SongIdentity&) const = default;
};

// The identity of the file at `path`, or nothing (and `error`, one line, set)
// when it cannot be read.
std::optional<SongIdentity> IdentifySong(const std::string& path, std::string* error = nullptr);

}  // namespace velnoria::practice
