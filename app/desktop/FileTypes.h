// The kinds of file the program opens, by their MIME types in the shared
// MIME-info database, aliases included: what the desktop entry
// (app/velnoria.desktop, whose MimeType line lists the same) and the
// media-player interface offer. Each type is that of a file the program
// plays: MPEG layer III and II, Ogg Vorbis, WAV, AIFF, the tracker modules
// (audio/x-mod covers MOD, MTM and the older module kinds), and through
// FFmpeg M4A (AAC, Apple Lossless), WebM, Matroska, WMA and the sound of MP4
// and QuickTime videos. MPEG layer I has no type of its own there.
#pragma once

#include <array>

namespace velnoria::desktop {

inline constexpr std::array kMimeTypes{
    "audio/mpeg",         "audio/x-mp3",      "audio/x-mpeg",                                  // MP3
    "audio/mp2",          "audio/x-mp2",                                                       // MP2
    "audio/x-vorbis+ogg", "audio/vorbis",     "audio/x-vorbis",                                // Ogg Vorbis
    "audio/x-wav",        "audio/wav",        "audio/vnd.wave",                                // WAV
    "audio/x-aiff",                                                                            // AIFF
    "audio/x-mod",        "audio/x-xm",       "audio/x-s3m",     "audio/x-it", "audio/x-mo3",  // modules
    "audio/mp4",          "audio/x-m4a",      "audio/m4a",                                     // M4A
    "video/mp4",          "video/x-m4v",      "video/quicktime",                               // MP4, QuickTime
    "video/webm",                                                                              // WebM
    "audio/x-matroska",   "video/x-matroska",                                                  // Matroska
    "audio/x-ms-wma",     "audio/wma",                                                         // WMA
};

}  // namespace velnoria::desktop
