/*
 * Translates the parsed export job into an engine request, runs it to the end on the calling
 * thread and maps the outcome to an exit code. The check against overwriting the song comes first,
 * before any render exists. Progress and errors share standard error, so the progress line is
 * closed before an error is printed.
 */
#include "app/ExportCommand.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "app/SaveTarget.h"
#include "app/WindowShared.h"
#include "engine/velnoria.h"
#include "practice/FineTuning.h"

namespace velnoria {

int RunExportCommand(const CommandLine::ExportJob& job) {
    if (IsTheSong(job.output, job.input)) {
        std::fprintf(stderr, "velnoria: '%s' is the song itself: save to another file\n", job.output.c_str());
        return kRefusedExitCode;
    }
    engine::ExportRequest request;
    request.input = job.input;
    request.output = job.output;
    // An output name whose format is not recognised is saved as Wav16.
    request.format = engine::ExportFormatOf(job.output).value_or(engine::ExportFormat::Wav16);
    request.tempo = static_cast<float>(job.tempo);
    request.pitch = practice::PitchWithCents(job.pitch, job.cents);
    request.fromSeconds = job.fromSeconds;
    request.toSeconds = job.toSeconds;
    request.moduleRate = kOutputRate;  // the player renders modules at its output rate
    request.rate = job.rate;
    request.part = job.part;

    engine::OfflineRender render(request);
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    int shown = -1;
    if (terminal) {
        render.onProgress([&shown](double done) {
            const int percent = static_cast<int>(std::floor(done * 100));
            // Redraws only when the whole percent changes: 0.421 and 0.429 both give 42, so the
            // second prints nothing.
            if (percent == shown) return;
            shown = percent;
            std::fprintf(stderr, "\rvelnoria: saving %3d %%", percent);
            std::fflush(stderr);
        });
    }
    const engine::Result<engine::ExportedFile> result = render.run();
    // Still -1 if no progress was drawn, and then there is no line to end.
    if (terminal && shown >= 0) std::fputs("\n", stderr);
    if (result) return 0;
    if (result.error().failure == engine::Failure::EmptySection) {
        std::fprintf(stderr, "velnoria: --from is at or past the end of '%s'\n", job.input.c_str());
        return kRefusedExitCode;
    }
    std::fprintf(stderr, "velnoria: %s\n", result.error().message.c_str());
    return kExportFailedExitCode;
}

}  // namespace velnoria
