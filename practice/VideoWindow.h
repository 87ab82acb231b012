// The window of a video's picture ("映像"), beside the program's window: the
// picture for the place heard, as large as the window lets it be in its own
// shape, mirrored left to right when asked (to follow a teacher's hands as in
// a mirror), and the box that mirrors it. While it is shown, a timer at the
// screen's rate asks the video for the picture of the source frame heard;
// hidden, it asks nothing.
//
// Window thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QImage>
#include <QWidget>

#include "engine/velnoria.h"

class QCheckBox;
class QTimer;

namespace velnoria::practice {

class VideoWindow : public QWidget {
public:
    // A window of its own, kept with `owner` (above it, closed with it).
    explicit VideoWindow(QWidget* owner);
    ~VideoWindow() override;

    // The video shown and where the place heard is read (a negative answer:
    // nothing heard); null: none (the window shows black).
    void setVideo(std::shared_ptr<engine::Video> video, std::function<std::int64_t()> heard);
    void setMirrored(bool on);
    bool mirrored() const { return mirrored_; }

    // The user ticked or cleared the mirror's box; the user closed the window.
    std::function<void(bool)> onMirror;
    std::function<void()> onClosed;

    // One tick of the timer: the picture for the place heard.
    void poll();
    // For tests: the picture as decoded (not mirrored), the timer, the box,
    // and the view drawing it.
    const QImage& picture() const { return picture_; }
    QTimer* timer() const { return timer_; }
    QCheckBox* mirrorBox() const { return mirrorBox_; }
    QWidget* view() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class View;

    std::shared_ptr<engine::Video> video_;
    std::function<std::int64_t()> heard_;
    engine::VideoImage image_;
    QImage picture_;  // over image_'s pixels
    bool mirrored_ = false;
    View* view_ = nullptr;
    QCheckBox* mirrorBox_ = nullptr;
    QTimer* timer_ = nullptr;
};

}  // namespace velnoria::practice
