// A song read whole (or its first part) and mixed to mono, for the analyses
// that look at its sound: its tuning, its beats.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/velnoria.h"

namespace velnoria::practice {

struct MonoSong {
    std::vector<float> samples;  // the mean of both channels
    std::uint32_t rate = 0;      // frames a second
};

// The song at `path` (a module rendered at `moduleRate`) block by block,
// mixed to mono, into `take`, after `start` has been told its rate and
// the frames it is expected to give; its first `maxSeconds` (0: all of it), on the calling thread. Stops
// early once `stop` is set. Errors as engine::OpenSong, and the decoder's
// when it gives up on the way.
engine::Status ReadMonoBlocks(const std::string& path, std::uint32_t moduleRate, double maxSeconds,
                              const std::atomic<bool>* stop,
                              const std::function<void(std::uint32_t rate, std::size_t frames)>& start,
                              const std::function<void(const float* mono, std::size_t frames)>& take);

// The song at `path` (a module rendered at `moduleRate`), its first
// `maxSeconds` (0: all of it), on the calling thread. Stops early, with what
// it has read, once `stop` is set. Errors as engine::OpenSong, and the
// decoder's when it gives up on the way.
engine::Result<MonoSong> ReadMonoSong(const std::string& path, std::uint32_t moduleRate, double maxSeconds = 0,
                                      const std::atomic<bool>* stop = nullptr);

}  // namespace velnoria::practice
