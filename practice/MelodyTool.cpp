/*
 * Finds the melody of the part heard in a background job, keeps the result with the song path and
 * part it belongs to, and loops or saves its notes. find starts the job, and poll, which has to be
 * called repeatedly, takes its result, tells the panel and refreshes the control and the drawing.
 * A melody counts as current only while its path and part match those of the session, so the
 * methods compare them before using it. Jobs no longer wanted are stopped and kept aside until
 * they are done.
 */
#include "practice/MelodyTool.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <utility>

#include "analysis/midi_file.h"
#include "practice/LabelFile.h"
#include "practice/MelodyControl.h"
#include "practice/MelodyLayer.h"
#include "practice/NoteView.h"
#include "practice/PartRow.h"
#include "practice/PracticePanel.h"
#include "practice/SongMelody.h"

namespace velnoria::practice {

MelodyTool::MelodyTool(PracticeHost& host) : host_(host) {}

MelodyTool::~MelodyTool() = default;

// A running search comes before a melody already held, so a search for another part reads as
// Finding though the earlier result is still there.
MelodyTool::State MelodyTool::state() const {
    if (job_) return State::Finding;
    return melody_ ? State::Found : State::None;
}

void MelodyTool::find() {
    const std::optional<std::string> song = host_.port().song();
    if (!song || !host_.loaded()) return;
    const engine::PartSetting& part = host_.session().part();
    // Asking again for the same song and part neither restarts a running search nor repeats a
    // finished one.
    if (job_ && job_->path() == *song && job_->part() == part) return;
    if (melody_ && melodyPath_ == *song && melodyPart_ == part) return;
    // The melody of the part heard before is no longer wanted.
    if (job_) {
        job_->stop();
        // The stopped job may still be running, so it is held here until poll sees it done. The
        // move leaves job_ null for the next one.
        dropped_.push_back(std::move(job_));
    }
    job_ = std::make_unique<MelodyJob>(*song, host_.moduleRate(), part);
    show();
}

// A negative heard position means there is none to use, and the selected point stands in for it.
std::int64_t MelodyTool::heardOrPoint() const {
    const std::int64_t heard = host_.port().heard();
    const PracticeSession& session = host_.session();
    return heard >= 0 ? heard : session.at(session.selected());
}

// Sets A and B to one note's start and end. With notes at 1.0 to 1.5 s and 2.0 to 2.4 s, a frame
// at 1.7 s picks the second, as does one at exactly 1.5 s because an end is exclusive; one at 3 s
// falls back to the last. Returns false, with the points untouched, when there is no melody, no
// loaded song or no usable note.
bool MelodyTool::loopNoteAt(std::int64_t frame) {
    if (!melody_ || !host_.loaded() || melody_->notes.empty()) return false;
    PracticeSession& session = host_.session();
    const double t = session.seconds(frame);
    const std::vector<analysis::MelodyNote>& notes = melody_->notes;
    // The note sounding, else the next, else the last.
    auto it = std::find_if(notes.begin(), notes.end(), [t](const analysis::MelodyNote& n) { return n.end > t; });
    if (it == notes.end()) it = std::prev(notes.end());
    const auto frameOf = [&](double seconds) {
        return std::clamp<std::int64_t>(std::llround(seconds * static_cast<double>(session.rate())), 0,
                                        session.length());
    };
    const std::int64_t from = frameOf(it->start), to = frameOf(it->end);
    // Rounding and clamping to the song's length can leave a note with no frames, which cannot be
    // a loop.
    if (to <= from) return false;
    // A to the start first, so that B can go anywhere after it.
    session.set(Point::A, 0);
    session.set(Point::B, to);
    session.set(Point::A, from);
    host_.pointsMoved();
    if (PracticePanel* panel = host_.panel()) panel->showPoints();
    const std::int64_t heard = host_.port().heard();
    // Playback already inside the note goes on undisturbed. A negative heard position is below any
    // from, so it also goes to A.
    if (heard < from || heard >= to) host_.goTo(session.a());
    return true;
}

bool MelodyTool::loopNoteHeard() { return loopNoteAt(heardOrPoint()); }

bool MelodyTool::loopNoteAtPoint() {
    const PracticeSession& session = host_.session();
    return loopNoteAt(session.at(session.selected()));
}

void MelodyTool::saveNotes(bool midi) {
    // One save at a time: a request made while another is being written is ignored.
    if (!melody_ || save_) return;
    const std::filesystem::path song = melodyPath_;
    // The suggestion lies beside the song: music/take.wav gives "music/take melody.mid" or
    // "music/take melody.txt".
    const std::string suggested =
        (song.parent_path() / (song.stem().string() + (midi ? " melody.mid" : " melody.txt"))).string();
    const std::optional<std::string> file = host_.port().askNotesFile(midi, suggested);
    if (!file) return;
    // The notes are turned into bytes or labels here, before the job starts, and moved into it.
    // The job then never reads melody_, which a song change may reset while the file is being
    // written.
    std::string bytes = midi ? analysis::MidiFileOfNotes(melody_->notes) : std::string();
    std::vector<Label> labels = midi ? std::vector<Label>{} : analysis::MelodyNoteLabelList(melody_->notes);
    save_ = std::make_unique<BackgroundJob<Saved>>(
        [path = *file, midi, bytes = std::move(bytes), labels = std::move(labels)](const std::atomic<bool>&) {
            return Saved{path, midi ? WriteWholeFile(path, bytes) : WriteLabelFile(path, labels)};
        });
}

void MelodyTool::songLoaded() {
    // The melody of the song before is no longer of the song heard.
    if (job_) {
        job_->stop();
        dropped_.push_back(std::move(job_));
    }
    melody_.reset();
    melodyPath_.clear();
    show();
    drawOnRoll();
}

void MelodyTool::songLeaving() {
    if (job_) {
        job_->stop();
        dropped_.push_back(std::move(job_));
    }
}

// Refreshes the control first, since the part heard can change without a call to this tool;
// showState makes an unchanged state cheap.
void MelodyTool::poll() {
    show();
    std::erase_if(dropped_, [](const std::unique_ptr<MelodyJob>& job) { return job->done(); });
    if (job_ && job_->done()) {
        const std::optional<std::string> song = host_.port().song();
        // A result is taken only if its song is still the one heard. An empty result for that song
        // is told as a failure, and one for another song is dropped silently.
        if (song && *song == job_->path() && job_->result()) {
            melody_ = *job_->result();
            melodyPath_ = job_->path();
            melodyPart_ = job_->part();
            tellOnPanel("旋律: " + std::to_string(melody_->notes.size()) + " 音 (O で聞いている音をループ)");
            drawOnRoll();
        } else if (song && *song == job_->path()) {
            tellOnPanel("旋律を読めませんでした");
        }
        job_.reset();
        // The show at the top still saw the job and said it was being found, so the caption is set
        // again now that it is gone.
        show();
    }
    if (save_ && save_->done()) {
        const Saved& saved = save_->result();
        if (saved.status) {
            tellOnPanel("保存しました: " + std::filesystem::path(saved.path).filename().string());
        } else {
            host_.port().tell(saved.status.error().message);
        }
        save_.reset();
    }
}

// The first press starts the search and a later one, once the melody is found, loops the note. The
// key counts as handled even when neither was possible.
bool MelodyTool::key(KeyAction action) {
    if (action != KeyAction::MelodyNote) return false;
    const engine::PartSetting& part = host_.session().part();
    const std::optional<std::string> song = host_.port().song();
    if (melody_ && song && melodyPath_ == *song && melodyPart_ == part) {
        if (!loopNoteHeard()) tellOnPanel("旋律に音がありません");
    } else {
        find();
        // find starts nothing without a loaded song, so the message depends on a job being there.
        if (job_) tellOnPanel("旋律を探しています… 見つかったらもう一度 O");
    }
    return true;
}

void MelodyTool::panelOpened(PracticePanel& panel) {
    control_ = new MelodyControl(panel.partRow());
    panel.partRow()->addControl(control_);
    control_->onFind = [this] { find(); };
    control_->onLoopHeard = [this] { loopNoteHeard(); };
    control_->onLoopPoint = [this] { loopNoteAtPoint(); };
    control_->onSave = [this](bool midi) { saveNotes(midi); };
    // A new control knows nothing of a melody found or a search begun earlier, so both it and the
    // note view are brought up to date.
    show();
    drawOnRoll();
}

void MelodyTool::drawOnRoll() {
    PracticePanel* panel = host_.panel();
    if (panel == nullptr || panel->noteView() == nullptr) return;
    // The melody found for the song heard, over its notes; none for another.
    const std::optional<std::string> song = host_.port().song();
    // Only the song is compared, not the part: the melody stays drawn when another part of the
    // same song is heard.
    if (!melody_ || !song || *song != melodyPath_) {
        panel->noteView()->setOverlay({});
        return;
    }
    // The overlay gets its own copy, so it stays valid when melody_ is reset or replaced.
    panel->noteView()->setOverlay(
        MelodyOverlayOf(std::make_shared<const analysis::Melody>(*melody_), host_.session().rate()));
}

// The control is a child of the panel's part row, which deletes it. Only the pointer is cleared,
// and show then does nothing until a panel opens again.
void MelodyTool::panelClosed() { control_ = nullptr; }

void MelodyTool::show() {
    if (control_ == nullptr) return;
    const std::optional<std::string> song = host_.port().song();
    const bool known = melody_ && song && melodyPath_ == *song;
    const bool samePart = known && melodyPart_ == host_.session().part();
    // -1 stands for no melody of this song, while 0 is a melody found without notes.
    control_->showState(job_ != nullptr, known ? static_cast<int>(melody_->notes.size()) : -1, samePart);
}

void MelodyTool::tellOnPanel(const std::string& text) {
    if (PracticePanel* panel = host_.panel()) panel->showNote(QString::fromStdString(text));
}

}  // namespace velnoria::practice
