// The top-level window: a fixed dialog frame (title bar with a close button,
// no minimise or maximise, not resizable) with a given client area, shown
// centred on the screen. It sees every key press before the control that has
// the focus, and it raises Activate and Unload the way the window's start-up
// and shut-down expect.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/toolkit/Control.h"
#include "app/toolkit/Event.h"

class QMimeData;

namespace velnoria::ui {

// Shift state of key and mouse events: 1 Shift, 2 Ctrl, 4 Alt, added together.
inline constexpr std::int16_t kShiftMask = 1;
inline constexpr std::int16_t kCtrlMask = 2;
inline constexpr std::int16_t kAltMask = 4;

class Form : public Control {
public:
    // `clientArea` gives the client area's size; its left and top are unused.
    explicit Form(const Twips& clientArea);
    ~Form() override;

    std::string Caption() const;
    void SetCaption(const std::string& caption);

    // Shows the window centred on its screen and makes it the active window.
    // Activate follows, from the event loop, even where the window system does
    // not report the activation (no window manager under a bare X server).
    void Show();

    // Closes the window: raises OnUnload, and unless a handler set the cancel
    // flag, hides it for good. Closing by the title bar's button or by the
    // system takes the same path. Unloading an unloaded window does nothing.
    void Unload();
    bool Unloaded() const { return unloaded_; }

    // Brings the window to the front of the others, shown as it was before any
    // minimising, and asks for it to become the active window.
    void BringToFront();

    // The window's native handle (the X11 window id under xcb).
    void* hWnd() const;

    // Raised each time the window becomes the active window.
    Event<> OnActivate;
    // Raised with the cancel flag (0) by reference; non-zero keeps the window.
    Event<std::int16_t&> OnUnload;
    // Raised for every key press in the window before its focused control gets
    // it: key code (Windows virtual-key numbering: space 32, 'A' 65, Enter 13,
    // arrows 37-40, F1 112 ...) by reference, and the shift state. Setting the
    // key code to 0 consumes the key. Keys without such a code are not raised.
    Event<std::int16_t&, std::int16_t> OnKeyDown;
    // Raised with the path of one local file dropped on the window, from the
    // event loop after the drop has ended. While no handler is connected, and
    // for anything other than one local file that is not a folder (several
    // files, a folder, text, a URL of another kind), the drag is refused: the
    // cursor shows it, and nothing is raised.
    Event<const std::string&> OnFileDrop;

    // The one local file that a drag carries, as OnFileDrop takes it; empty
    // when the drag carries anything else.
    static std::string DraggedFile(const QMimeData* data);

private:
    class FormWidget;
    class KeyPreview;

    void Activated();
    bool Closing();  // the close event arrived; false keeps the window

    std::unique_ptr<KeyPreview> keyPreview_;
    bool unloaded_ = false;
    bool everActivated_ = false;
};

}  // namespace velnoria::ui
