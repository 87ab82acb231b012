// velnoria sound engine: everything beyond the classic BASS / BASS_FX calls.
//
// engine/bass.h holds the classic BASS 2.3 / BASS_FX calls the window makes,
// under their usual names and meanings. This header holds the rest, one
// header of engine/velnoria/ for each of these parts:
//
//   Hints       what the window tells a playing tempo stream, or asks it,
//               beyond those calls: the loop kept to the frame and its
//               passes, a play announced ahead, a song that fails as it plays
//   Quality     which stretcher setting a tempo stream plays with, and when
//               it steps down to a cheaper one
//   Reading     a song opened on its own, beside whatever plays, for the
//               analyses (overview, tuning) and the command line
//   Parts       which part of the song is heard: a place in the stereo
//               picture, a range of notes, or the voice taken away
//   Picture     where the sound of a section sits in the stereo picture and
//               in frequency, as the part filter sees it
//   The click   a tick on each of the song's beats, mixed in as it is heard
//   The count-in  a count in the song's own tempo, played by the stream, the
//               song in on the frame after it
//   Saving      a song or a section of it rendered to a file as it is heard
//   Spectra     a real transform through FFTW, planned under the program's
//               one planner lock
//   Video       the picture of a video, decoded ahead on a thread of its own
//               and handed to the window for the place heard
//
// Every other header of engine/ is private to it (engine/src/); tests and
// benchmarks also have engine/testing.h.
//
// Threads. Each call says which thread may make it. "Window thread" means
// the thread that makes the calls of bass.h (or any one thread at a time in
// their stead); none of those calls waits for the audio thread, and none
// takes a lock the audio thread takes.
//
// ---- Errors: one rule for every call in this header ----
//
// A call that can fail returns a Result<T> (its value, or an Error) or a
// Status (nothing, or an Error): engine/result.h. None throws. None reads or
// sets BASS_ErrorGetCode: those error codes belong to bass.h and to the
// window's message boxes that are worded by them (which turn a Failure into
// one at their own edge, audio/ErrorMessages.h).
#pragma once

#include "engine/bass.h"
#include "engine/result.h"
#include "engine/velnoria/click.h"
#include "engine/velnoria/countin.h"
#include "engine/velnoria/hints.h"
#include "engine/velnoria/parts.h"
#include "engine/velnoria/picture.h"
#include "engine/velnoria/quality.h"
#include "engine/velnoria/reading.h"
#include "engine/velnoria/saving.h"
#include "engine/velnoria/spectra.h"
#include "engine/velnoria/video.h"
