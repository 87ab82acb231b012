// The melody of the part heard as a tool of the practice wing: on request
// (its control on the part row, or O) the melody of the part of the song
// heard is found on a worker at the lowest priority (MelodyJob) and its notes
// kept for the song; then the note heard, or the note at the selected point,
// is looped (its start and end become A and B), and the notes are saved as a
// MIDI file or a label file through the window's dialog. Another song, or
// another part heard, asks for the melody afresh; a job for a song left is
// stopped and ended once done, never waited for.
//
// Its key: O (the melody note heard looped; the melody found first when it is
// not known).
//
// Window thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/melody.h"
#include "practice/BackgroundJob.h"
#include "practice/PracticeTool.h"

namespace velnoria::practice {

class MelodyControl;
class MelodyJob;

class MelodyTool final : public PracticeTool {
public:
    explicit MelodyTool(PracticeHost& host);
    ~MelodyTool() override;

    // What the tool knows of the song loaded.
    enum class State { None, Finding, Found };
    State state() const;
    // The melody found, and the part it is of (null before one is found for
    // the song loaded).
    const analysis::Melody* melody() const { return melody_ ? &*melody_ : nullptr; }
    const engine::PartSetting& melodyPart() const { return melodyPart_; }

    // The melody of the part heard found, unless it is known already (or
    // being found).
    void find();
    // The note sounding at `frame` of the song (else the next one after it,
    // else the last before) looped: its start A, its end B. False when no
    // melody is known, or it has no note.
    bool loopNoteAt(std::int64_t frame);
    // The note heard (the selected point's while nothing is heard), and the
    // note at the selected point.
    bool loopNoteHeard();
    bool loopNoteAtPoint();
    // The notes saved to a file the window's dialog asks for: a MIDI file
    // (`midi`) or a label file, written on a worker; what came of it told
    // at a later poll.
    void saveNotes(bool midi);
    // For tests: a save under way or its word not yet told.
    bool saving() const { return save_ != nullptr; }

    void songLoaded() override;
    void songLeaving() override;
    void poll() override;
    bool key(KeyAction action) override;
    void panelOpened(PracticePanel& panel) override;
    void panelClosed() override;

private:
    void show();
    // The melody drawn over the piano roll of the notes, or nothing drawn.
    void drawOnRoll();
    void tellOnPanel(const std::string& text);
    // Where the song is heard, or the selected point while nothing is.
    std::int64_t heardOrPoint() const;

    PracticeHost& host_;
    std::unique_ptr<MelodyJob> job_;
    std::vector<std::unique_ptr<MelodyJob>> dropped_;  // asked to stop, ended when done
    std::optional<analysis::Melody> melody_;
    std::string melodyPath_;
    engine::PartSetting melodyPart_;
    MelodyControl* control_ = nullptr;  // on the panel's part row while it is open
    struct Saved {
        std::string path;
        engine::Status status;
    };
    std::unique_ptr<BackgroundJob<Saved>> save_;
};

}  // namespace velnoria::practice
