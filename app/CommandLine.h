// The program's command line:
//   velnoria [FILE]      start, and open FILE once the window is up
//   velnoria [--tempo T] [--pitch P] [--cents C] [--part SPEC] [--from SECONDS]
//            [--to SECONDS] [--trainer STEP[/PASSES[/CEILING]]] FILE
//                        the same, with the sliders at T and P, the fine
//                        tuning at C cents, only the part SPEC heard, the
//                        loop from A at --from to B at --to, to the
//                        millisecond, and the speed trainer on
//   velnoria --help      print the usage and end
//   velnoria --version   print the version and end
//   velnoria --export OUT [--part SPEC] [--rate HZ] [--tempo T] [--pitch P] [--cents C]
//            [--from SECONDS] [--to SECONDS] IN
//                        save IN as heard at tempo T and pitch P (only the
//                        part SPEC keeps, at HZ) to OUT and end, with no
//                        window and no sound device
//   velnoria --detect-tuning FILE
//                        print how far FILE's notes sit from A440, in cents
//   velnoria --import-loops LABELS SONG
//                        add the loops of the label file LABELS to SONG's
//                        memory in the song library
//   velnoria --list-loops SONG
//                        print SONG's loops as a label file
//   velnoria --beats SONG
//                        print SONG's beats as a label file (bar.beat)
//   velnoria --chords SONG
//                        print SONG's chords as a label file (MIREX labels)
//   velnoria --key SONG  print SONG's key ("G major", "F# minor" or "none")
//   velnoria --chord-sheet OUT SONG
//                        write SONG's chord sheet to OUT (PDF or ChordPro)
//   velnoria --melody SONG [--part SPEC]
//                        print the melody of SONG (or of the part SPEC keeps):
//                        a time and a frequency every 10 ms
//   velnoria --melody-notes OUT [--part SPEC] SONG
//                        save the melody's notes to OUT, a MIDI file (.mid)
//                        or a label file (.txt, .lab)
// Anything else that begins with "-" is refused. "--" ends the options, so that
// a file whose name begins with "-" can be given after it.
//
// Qt's QCommandLineParser reads the line and writes --help and the refusals of
// what it cannot read (an unknown option, a missing value); the ranges, the
// combinations and the exit codes are ours. Parsing needs no QCoreApplication,
// so that the commands that end at once run without a window. The options live
// in one table (CommandLine.cpp): a new option is a new line there, with the
// text that --help prints for it. An option that sets a setting the file keeps
// (--tempo, --pitch, --cents, --part) takes its range, its refusal's words and
// its help from the settings' table (settings/SettingsTable.h). The manual page
// (docs/velnoria.1.in) lists the options too, and tests keep it in agreement
// with --help and the settings' ranges.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/StartOptions.h"
#include "engine/velnoria.h"
#include "practice/SpeedTrainer.h"

namespace velnoria {

struct CommandLine {
    enum class Action {
        Run,           // start the window (with `file`, when one was given)
        Help,          // print UsageText() on standard output, end with 0
        Version,       // print VersionText() on standard output, end with 0
        Refuse,        // print `message` on standard error, end with kRefusedExitCode
        Export,        // save `exportJob` (RunExportCommand), no window
        DetectTuning,  // measure `file`'s tuning (RunDetectTuningCommand), no window
        ImportLoops,   // add `labels`' loops to `file`'s memory (RunImportLoopsCommand), no window
        ListLoops,     // print `file`'s loops (RunListLoopsCommand), no window
        Beats,         // print `file`'s beats (RunBeatsCommand), no window
        Chords,        // print `file`'s chords (RunChordsCommand), no window
        Key,           // print `file`'s key (RunKeyCommand), no window
        ChordSheet,    // write `file`'s chord sheet to `chordSheet` (RunChordSheetCommand), no window
        Melody,        // print the melody of `melody` (RunMelodyCommand), no window
        MelodyNotes,   // save the notes of `melody` (RunMelodyNotesCommand), no window
        Notes,         // print `file`'s notes (RunNotesCommand), no window
    };
    // --export: what to save. Paths are absolute, as `file`.
    struct ExportJob {
        std::string input;
        std::string output;
        int tempo = 0;       // percent change, -60 .. 0, as the tempo slider
        int pitch = 0;       // semitones, -7 .. 7, as the pitch slider
        double cents = 0.0;  // fine tuning on top of the pitch, -50 .. 50
        double fromSeconds = 0.0;
        double toSeconds = -1.0;   // negative: to the song's end
        unsigned rate = 0;         // the file's sample rate; 0: the song's own
        engine::PartSetting part;  // the part of the song kept; off: all of it
    };
    // --melody and --melody-notes: the song, the part of it heard, and for
    // the notes the file to write. Paths are absolute.
    struct MelodyRequest {
        std::string input;
        std::string output;
        engine::PartSetting part;  // off: all of it
    };
    // Run with FILE: the settings it starts with; unset, as the last run left them.
    using Start = StartOptions;
    Action action = Action::Run;
    // The file to open (or to measure), as an absolute path: a relative one is
    // taken from the folder the program was started in; a file:// URL becomes
    // its path.
    std::optional<std::string> file;
    ExportJob exportJob;
    MelodyRequest melody;
    // --import-loops: the label file, as an absolute path.
    std::string labels;
    // --chord-sheet: the file to write, as an absolute path.
    std::string chordSheet;
    Start start;
    // Refuse: one line, without its line end.
    std::string message;
};

inline constexpr int kRefusedExitCode = 2;

// `args` are the arguments after the program's name; `startFolder` is the
// current folder when the program was started.
CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::filesystem::path& startFolder);

// What --help and --version print, each ending with a line end.
std::string UsageText();
std::string VersionText();

}  // namespace velnoria
