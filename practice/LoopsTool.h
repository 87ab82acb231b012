// The loops and the song library as a tool of the practice wing: the song
// library's keeper (opened with the panel the first time), what each song
// remembers (its named loops, each with its trainer and part; its speed,
// pitch, fine tuning and place, brought back when the user asks for it;
// label files), and its row of the panel (LoopsRow).
//
// A loop picked sets the trainer and the part of the song it was left with,
// through their tools.
//
// Window thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "practice/PracticeTool.h"
#include "practice/SongLibrary.h"

namespace velnoria::practice {

class PartTool;
class TrainerTool;

class LoopsTool final : public PracticeTool {
public:
    LoopsTool(PracticeHost& host, TrainerTool& trainer, PartTool& part);
    ~LoopsTool() override;

    // The keeper (null until the panel has been open).
    LibraryKeeper* library() const { return library_.get(); }
    // What the library remembers of the song loaded (nothing: not known yet).
    const std::optional<SongMemory>& songMemory() const { return songMemory_; }

    void readSettings() override;
    void startWith(const PracticeStart& start) override;
    void writeSettings(std::vector<settings::SettingsStore::Now>& now) override;
    void songLoaded() override;
    void songLeaving() override;
    void stopped() override;
    void panelOpened(PracticePanel& panel) override;

private:
    void start();
    void keepLoopState();
    void showSong(std::optional<SongMemory> song);
    void addLoop();
    void overwriteLoop(const LoopMemory& loop);
    void deleteLoop(const LoopMemory& loop);
    void undoDelete();
    void pickLoop(const LoopMemory& loop);

    PracticeHost& host_;
    TrainerTool& trainer_;
    PartTool& part_;
    bool rememberSpeed_ = false;
    std::unique_ptr<LibraryKeeper> library_;
    std::optional<SongMemory> songMemory_;
    std::optional<std::int64_t> pickedLoop_;  // the library's id of the loop picked last
    std::optional<LoopMemory> deleted_;       // the loop deleted last, while its undo is offered
    std::optional<std::int64_t> placeLeft_;   // where a stop left the song
    bool recallPending_ = false;              // the song's first memory is still to come
    bool skipRememberOnce_ = false;           // the program was started with its own settings
};

}  // namespace velnoria::practice
