/*
 * Turns one tuning measurement into a line of text and an exit code, keeping failure to read the
 * song apart from a song without a measurable pitch.
 */
#include "app/DetectTuningCommand.h"

#include "app/WindowShared.h"
#include "practice/FineTuning.h"
#include "practice/TuningDetector.h"

namespace velnoria {

int RunDetectTuningCommand(const std::string& path, std::FILE* out, std::FILE* err) {
    // Modules are measured as the player renders them.
    const practice::SongTuning song = practice::MeasureSongTuning(path, kOutputRate);
    if (!song) {
        std::fprintf(err, "velnoria: %s\n", song.error().message.c_str());
        return 1;
    }
    // An empty value here still counts as success.
    const std::optional<double>& cents = song->cents;
    std::fprintf(out, "%s\n", cents ? practice::CentsText(*cents).c_str() : "none");
    return 0;
}

}  // namespace velnoria
