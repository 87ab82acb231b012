// A practice tool and the host it plugs into. Each tool of the practice wing
// (the trainer, the fine tuning, the part of the song, the song's music, the
// loops and the library) is one unit: its plain model, the row of the panel
// it connects, its keys of the settings file and of the key table, and the
// hooks below. The host (PracticeController) owns what the tools share and
// calls each hook on every tool in the order the tools were added.
//
// Window thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "practice/PracticeKeys.h"
#include "practice/WindowPort.h"
#include "settings/SettingsStore.h"

namespace velnoria::practice {

class LibraryKeeper;
class PracticePanel;
class PracticeSession;

// What the tools share, held by the host.
class PracticeHost {
public:
    virtual WindowPort& port() = 0;
    virtual PracticeSession& session() = 0;
    // The wing's keys of the settings file.
    virtual settings::SettingsStore& store() = 0;
    // The panel while it is open, else null.
    virtual PracticePanel* panel() const = 0;
    virtual void setPanelOpen(bool open) = 0;
    // The song library's keeper, once the panel has been open (null before).
    virtual LibraryKeeper* library() const = 0;
    // The rate modules are rendered at.
    virtual std::uint32_t moduleRate() const = 0;
    // A song is loaded, in the window and in the session.
    virtual bool loaded() const = 0;

    // The loop's points were moved here: the window and every tool told.
    virtual void pointsMoved() = 0;
    // A seek, held within A to B.
    virtual void seek(std::int64_t frame) = 0;
    // The song to `frame`: waiting there while stopped, else a seek.
    virtual void goTo(std::int64_t frame) = 0;
    // A slider moved (every tool told), or stepped within its range.
    virtual void setSlider(WindowHolds::Slider which, int value) = 0;
    virtual void stepSlider(WindowHolds::Slider which, int by) = 0;
    // The fine tuning in force changed: heard, and shown.
    virtual void centsShown() = 0;

protected:
    ~PracticeHost() = default;
};

class PracticeTool {
public:
    virtual ~PracticeTool() = default;

    // The start-up: the tool's settings read from the store.
    virtual void readSettings() {}
    // What the program was started with, for the song it opens next.
    virtual void startWith(const PracticeStart& /*start*/) {}
    // The shut-down: the tool's settings as they are now, added to those the
    // host writes.
    virtual void writeSettings(std::vector<settings::SettingsStore::Now>& /*now*/) {}
    // A song was loaded (the session has it), or none is.
    virtual void songLoaded() {}
    // The current song is about to be replaced or dropped.
    virtual void songLeaving() {}
    // The loop's points moved, from here or from the window.
    virtual void loopChanged() {}
    // A slider was moved from the wing.
    virtual void sliderSet(WindowHolds::Slider /*which*/) {}
    // A stop.
    virtual void stopped() {}
    // The window's poll (every 100 ms).
    virtual void poll() {}
    // A key of the key table, while the wing takes it: true when this tool did.
    virtual bool key(KeyAction /*action*/) { return false; }
    // The panel was made: the tool connects its row and shows what it has.
    virtual void panelOpened(PracticePanel& /*panel*/) {}
    // The panel is gone.
    virtual void panelClosed() {}
};

}  // namespace velnoria::practice
