// The frames of an MPEG audio file (layers I to III), counted by walking its
// frame headers without decoding. A header's length (the Xing or Info frame
// that encoders put first) is only what the encoder wrote: a download cut
// short keeps the header of the whole song. The walk reads the file once in
// large blocks and looks at four bytes per frame, so an hour of audio takes a
// few milliseconds once the file is in the page cache.
#pragma once

#include "private.h"

#include <cstdint>
#include <string>

namespace velnoria::engine {

struct MpegFrames {
    bool ok = false;               // a run of frame headers was found and walked
    int samplesPerFrame = 0;       // 384 (layer I), 1152 (II, and III of MPEG-1) or 576
    std::int64_t frames = 0;       // audio frames lying whole in the file, the info frame not counted
    bool hasInfo = false;          // the first frame is a Xing or Info frame
    std::int64_t infoFrames = -1;  // its count of audio frames; -1 when it gives none
    int encoderDelay = -1;         // from its LAME tag: samples the encoder put before the audio,
    int encoderPadding = -1;       // and after it; -1 when there is no tag
};

// Walks the frame headers of the file at `path`. `ok` is false when the file
// cannot be read or holds no run of valid headers (or one of free-format bit
// rate, whose frame lengths the headers do not give).
MpegFrames CountMpegFrames(const std::string& path);

// The frames that libmpg123 (through libsndfile) decodes from a file of which
// `scan` was made and for which libsndfile reported `reported` frames: the
// header's length where the file holds all of it, else what the frames in
// the file give. -1 when the scan does not explain `reported` (the file is
// then not understood well enough to say).
std::int64_t PlayableMpegFrames(const MpegFrames& scan, std::int64_t reported);

}  // namespace velnoria::engine
