// The engine's picture: where the sound of a section sits in the stereo
// picture and in frequency, as the part filter sees it. Part of
// engine/velnoria.h, which says which thread may make each call and how every
// call fails.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/bass.h"
#include "engine/result.h"

namespace velnoria::engine {

// Where the sound of a section of a song sits: its energy in a grid of the
// stereo picture across (-1 hard left .. +1 hard right, in columns of equal
// width) and of frequency upwards (kLowHz .. kHighHz, in rows of equal
// ratio). Each cell of the section's short-time spectrum is placed in the
// picture as the part filter places it when it keeps or lowers that cell, so
// that a part chosen from the picture keeps what the picture shows there.

struct StereoPicture {
    static constexpr float kLowHz = 40.0f;
    static constexpr float kHighHz = 16000.0f;
    static constexpr int kColumns = 41;  // an odd number: the centre has a column of its own
    static constexpr int kRows = 44;     // about five to an octave

    int columns = 0;  // across, hard left first
    int rows = 0;     // upwards, the lowest first
    // Row by row (rows * columns values, row 0 the lowest): the energy of
    // both channels in each cell, the mean over the section's spectra. Only
    // the ratios between cells mean anything; none where nothing sounds.
    std::vector<float> energy;

    float at(int row, int column) const { return energy[static_cast<std::size_t>(row * columns + column)]; }
    // The highest energy of any cell (0 for a silent section).
    float loudest() const;
    // The column a place in the picture falls in (held within -1 .. +1),
    // and the row a frequency does (-1 outside kLowHz .. kHighHz).
    int columnOf(float pan) const;
    int rowOf(float hz) const;
    // The left edge of a column in the picture (`columns`: +1), and the
    // lower edge of a row in Hz (`rows`: kHighHz).
    float panAt(int column) const;
    float hzAt(int row) const;
};

// The picture of the section from `fromSeconds` to `toSeconds` of the song at
// `path`, opened as a load opens it (a file, else a tracker module rendered
// at `moduleRate`), `columns` by `rows` (at least 1 each). A negative end is
// the song's end; both are held within the song. Runs on the calling thread
// (a worker's), about as long as decoding the section takes; `stop`, when
// given and set, ends it within a block of the song. Errors:
// Failure::NoFile or NotASong (the song cannot be opened, or not read to the
// section's end), EmptySection (its end at or before its start), NoMemory,
// Cancelled.
Result<StereoPicture> ReadStereoPicture(const std::string& path, std::uint32_t moduleRate, double fromSeconds,
                                        double toSeconds, int columns = StereoPicture::kColumns,
                                        int rows = StereoPicture::kRows, const std::atomic<bool>* stop = nullptr);

}  // namespace velnoria::engine
