// The practice panel's row for the part of the song heard ("パート"): the
// whole song, the voice away, the centre alone, the left or the right side,
// and how loud the rest stays; below them the stereo map (StereoMap) of the
// loop, where a box dragged chooses a part by place and frequency, and the
// part heard is drawn as a box. The row shows the session's part and asks
// the panel's owner for another (onPart).
//
// Window thread only.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

#include <QString>
#include <QWidget>

#include "engine/velnoria.h"
#include "practice/PracticeSession.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpinBox;

namespace velnoria::practice {

class ElidedLabel;
class StereoMap;

class PartRow : public QWidget {
public:
    // The stereo map's least height (pixels).
    static constexpr int kMapHeight = 60;

    // The row for the part heard in `session` (not owned; it outlives the row).
    PartRow(const PracticeSession& session, QWidget* parent);

    // The stereo map's least height made `given` pixels less than its own
    // (0 gives it all back), for views the panel shows beside it.
    void giveMapHeight(int given);

    // The session's part of the song.
    void showPart();
    // The stereo picture of the loop (none: not read yet, or not readable).
    void showStereoPicture(std::optional<engine::StereoPicture> picture);

    // The user chose a part of the song to hear (a preset, a box on the
    // stereo map, or another rest level).
    std::function<void(const engine::PartSetting&)> onPart;

    // The presets (0 the whole song, then voice away, centre, left, right),
    // the rest level, and the part's name when no preset is it (whole; the
    // row shows as much of it as fits, and the whole in its tooltip).
    QPushButton* button(int i) const { return buttons_[static_cast<std::size_t>(i)]; }
    QSpinBox* restBox() const { return rest_; }
    QString text() const;
    StereoMap* map() const { return map_; }
    // A control of another tool about the part heard (the melody of the
    // part), at the end of the line under the presets; the row owns it.
    void addControl(QWidget* control);

private:
    const PracticeSession& session_;
    bool showing_ = false;  // the row is writing its own controls
    std::array<QPushButton*, std::size(kPartPresetSettings)> buttons_{};
    QSpinBox* rest_ = nullptr;
    ElidedLabel* text_ = nullptr;
    QHBoxLayout* second_ = nullptr;  // the line under the presets
    StereoMap* map_ = nullptr;
};

}  // namespace velnoria::practice
