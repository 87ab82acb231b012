// Base of the toolkit's controls: a wrapper around one Qt widget that offers
// the properties the window's procedures read and write, in plain C++ types.
// Texts are UTF-8. Every control lives on the window's thread.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

namespace velnoria::ui {

// A rectangle in twips (1/1440 inch), as a window description holds them.
// At 96 dots per inch one pixel is 15 twips.
struct Twips {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

inline constexpr int kTwipsPerPixel = 15;

// Colour values of the window description: 0x00BBGGRR for a plain colour, or a
// system colour with the high bit set and the colour's index in the low byte.
inline constexpr std::uint32_t kButtonFace = 0x8000000F;
inline constexpr std::uint32_t kRed = 0x000000FF;

class Control {
public:
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual ~Control();

    bool Enabled() const;
    void SetEnabled(bool enabled);

    // The control's own visibility flag: true for a shown control even while its
    // window is not on screen yet.
    bool Visible() const;
    void SetVisible(bool visible);

    // The Qt widget behind the control, for the window's own set-up and for
    // tests that drive it with mouse and keys.
    QWidget* Widget() const { return widget_; }

protected:
    // Takes ownership of `widget`; it is deleted with the control. A control is
    // destroyed before the control that contains it.
    explicit Control(QWidget* widget);

    // Places the widget at `rect` of its parent, converted to pixels.
    void Place(const Twips& rect);

private:
    QWidget* widget_;
};

}  // namespace velnoria::ui
