// How far a song's notes sit from the A440 grid of equal temperament, in
// cents: measured over its first minute from the spectral peaks of its
// sustained notes.
//
// Every spectral peak of a long window (zero-padded, Hann) between 80 Hz and
// 5 kHz that stands well above the frame's level and is as narrow as a steady
// partial is placed to a fraction of a bin (a parabola through the logarithms
// of its three highest points). Its distance from the nearest equal-tempered
// note of A440, in cents, folded into +-50, becomes an angle on a circle
// (100 cents all the way round), weighted by its magnitude; the song's offset
// is the angle of their sum. Notes a semitone or an octave apart then agree,
// whatever the key; the harmonics of a note that lie off the grid (the
// fifth's -13.7 cents, the seventh's -31) only pull a little, and alike for
// every offset, so that a song moved by a number of cents measures as moved
// by exactly that many.
//
// There is no clear pitch (nothing is measured) when the sound is too quiet,
// when too few peaks qualify, or when their angles do not agree: noise and
// drums spread their peaks round the circle.
//
// Plain C++ with FFTW; EstimateTuning runs on the calling thread, TuningJob
// on a worker of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/result.h"
#include "practice/BackgroundJob.h"

namespace velnoria::practice {

struct TuningEstimate {
    // Cents from A440's grid, -50 to +50 (the song at 435 Hz: -19.8); nothing
    // when the song has no clear pitch.
    std::optional<double> cents;
    // How closely the peaks agree, 0 (spread all round) to 1 (one place).
    double agreement = 0.0;
    // Spectral peaks that took part.
    std::size_t peaks = 0;
};

// Seconds of a song that are measured: its beginning.
inline constexpr double kTuningSeconds = 60.0;

// From mono samples at `rate` frames a second (all of them are used).
// `stop`, when given and set, ends the work early with no result.
TuningEstimate EstimateTuning(const std::vector<float>& mono, std::uint32_t rate,
                              const std::atomic<bool>* stop = nullptr);

// The song's tuning, or why it could not be measured: Failure::NoFile or
// NotASong for a song that cannot be opened or read ("cannot read 'PATH':
// ..."), Failure::Cancelled when stopped.
using SongTuning = engine::Result<TuningEstimate>;

// Opens the song at `path` as the window does (a file, else a tracker module
// rendered at `moduleRate`) and measures its first minute.
SongTuning MeasureSongTuning(const std::string& path, std::uint32_t moduleRate,
                             const std::atomic<bool>* stop = nullptr);

// MeasureSongTuning on a worker thread. The window asks done() now and then
// and never waits; the destructor stops the work (within one window of the
// song) and joins the worker.
class TuningJob {
public:
    TuningJob(std::string path, std::uint32_t moduleRate);
    ~TuningJob();
    TuningJob(const TuningJob&) = delete;
    TuningJob& operator=(const TuningJob&) = delete;

    const std::string& path() const { return path_; }
    bool done() const { return job_.done(); }
    // Once done().
    const SongTuning& result() const { return job_.result(); }

private:
    const std::string path_;
    BackgroundJob<SongTuning> job_;
};

}  // namespace velnoria::practice
