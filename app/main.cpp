// velnoria: a player for practising an instrument along with recorded music.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <QApplication>
#include <QDBusConnection>

#include "app/AnalysisCommands.h"
#include "app/ChordSheetCommand.h"
#include "app/CommandLine.h"
#include "app/DetectTuningCommand.h"
#include "app/ExportCommand.h"
#include "app/LoopsCommand.h"
#include "app/desktop/MprisService.h"
#include "app/desktop/QtJapanese.h"
#include "app/desktop/SingleInstance.h"
#include "app/frmTempo.h"
#include "app/toolkit/QtPresenter.h"
#include "practice/ChordSheetPdf.h"

int main(int argc, char** argv) {
    // The command line first, before anything opens a window: a relative FILE
    // is taken from the folder the program was started in, which the start-up
    // leaves for the program's own.
    std::error_code ignored;
    const std::filesystem::path startFolder = std::filesystem::current_path(ignored);
    const velnoria::CommandLine line =
        velnoria::ParseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), startFolder);
    switch (line.action) {
        case velnoria::CommandLine::Action::Help: std::fputs(velnoria::UsageText().c_str(), stdout); return 0;
        case velnoria::CommandLine::Action::Version: std::fputs(velnoria::VersionText().c_str(), stdout); return 0;
        case velnoria::CommandLine::Action::Refuse:
            std::fprintf(stderr, "%s\n", line.message.c_str());
            return velnoria::kRefusedExitCode;
        case velnoria::CommandLine::Action::Export:
            // Before anything needs a display or a sound device.
            return velnoria::RunExportCommand(line.exportJob);
        case velnoria::CommandLine::Action::DetectTuning: return velnoria::RunDetectTuningCommand(*line.file);
        case velnoria::CommandLine::Action::ImportLoops:
            return velnoria::RunImportLoopsCommand(line.labels, *line.file);
        case velnoria::CommandLine::Action::ListLoops: return velnoria::RunListLoopsCommand(*line.file);
        case velnoria::CommandLine::Action::Beats: return velnoria::RunBeatsCommand(*line.file);
        case velnoria::CommandLine::Action::Chords: return velnoria::RunChordsCommand(*line.file);
        case velnoria::CommandLine::Action::Key: return velnoria::RunKeyCommand(*line.file);
        case velnoria::CommandLine::Action::ChordSheet:
            // The PDF drawn on Qt's offscreen platform: no display needed.
            return velnoria::RunChordSheetCommand(line.chordSheet, *line.file,
                                                  velnoria::practice::WriteChordSheetPdfAlone);
        case velnoria::CommandLine::Action::Melody:
            return velnoria::RunMelodyCommand(line.melody.input, line.melody.part);
        case velnoria::CommandLine::Action::MelodyNotes:
            return velnoria::RunMelodyNotesCommand(line.melody.input, line.melody.output, line.melody.part);
        case velnoria::CommandLine::Action::Notes: return velnoria::RunNotesCommand(*line.file);
        case velnoria::CommandLine::Action::Run: break;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velnoria"));
    QGuiApplication::setDesktopFileName(QStringLiteral("velnoria"));
    // A style that paints a button in the background colour it is given.
    QApplication::setStyle(QStringLiteral("Fusion"));
    // Qt's dialogs speak the window's language.
    velnoria::desktop::InstallQtJapanese(app);

    // One window per user session: a file goes to the window that is already
    // there. Without a file, or when no copy takes it, this copy starts.
    const QString socketPath = velnoria::desktop::InstanceSocketPath();
    // A song with settings of its own (a launcher's practice session) starts
    // a window of its own, as the hand-over carries only the file.
    if (line.file && !line.start.any() && velnoria::desktop::HandOver(socketPath, *line.file)) return 0;

    velnoria::ui::QtPresenter presenter;
    velnoria::WindowServices services;
    services.presenter = &presenter;
    services.fileToOpen = line.file.value_or(std::string());
    services.start = line.start;
    velnoria::frmTempo frm(services);
    velnoria::desktop::InstanceServer instance(socketPath, [&frm](const std::string& path) {
        frm.BringToFront();
        frm.OpenFile(path);
    });
    velnoria::desktop::MprisService mpris(frm, QDBusConnection::sessionBus());
    frm.Show();
    const int result = QApplication::exec();
    // Ended some other way than by closing the window (the session ending, say):
    // the shut-down sequence still runs.
    frm.Unload();
    return result;
}
