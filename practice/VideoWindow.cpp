/*
 * Shows the picture for the place heard, fetched by a timer that runs only while the window is
 * shown. On each tick poll() reads the place, has the video fill image_, wraps those pixels as
 * picture_ and asks the view to repaint. picture_ owns no pixels of its own, so the two must
 * change together. Mirroring is done in painting and leaves the picture as decoded.
 */
#include "practice/VideoWindow.h"

#include <algorithm>
#include <utility>

#include <QCheckBox>
#include <QCloseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace velnoria::practice {

namespace {

// The timer's interval where the screen tells no rate.
constexpr int kDefaultIntervalMs = 16;
constexpr int kLeastWidth = 160;
constexpr int kLeastHeight = 90;

}  // namespace

// The picture in its own shape, as large as fits, on black.
class VideoWindow::View : public QWidget {
public:
    explicit View(VideoWindow& window) : QWidget(&window), window_(window) {
        // Qt no longer clears the background, so paintEvent() has to cover the whole view; its
        // black fill does that.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMinimumSize(kLeastWidth, kLeastHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        const QImage& picture = window_.picture_;
        if (picture.isNull()) return;
        // A 1280x720 picture in a 480x300 view becomes 480x270, with 15 black rows above and
        // below.
        const QSize shown = picture.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(),
                           shown.height());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (window_.mirrored_) {
            // Sends x to width() - x. The target is centred, so the picture keeps its place and
            // only its content is flipped.
            p.translate(width(), 0);
            p.scale(-1, 1);
        }
        p.drawImage(target, picture);
    }

private:
    VideoWindow& window_;
};

VideoWindow::VideoWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName(QStringLiteral("videoWindow"));
    setWindowTitle(QStringLiteral("映像"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 4);
    column->setSpacing(4);
    view_ = new View(*this);
    column->addWidget(view_, 1);
    mirrorBox_ = new QCheckBox(QStringLiteral("左右反転"), this);
    mirrorBox_->setToolTip(QStringLiteral("鏡のように左右を入れ替えて映す (先生の手を追うとき)"));
    // clicked fires for the user alone, not for setChecked(), so setMirrored() called from code
    // does not set off onMirror.
    connect(mirrorBox_, &QCheckBox::clicked, this, [this](bool on) {
        setMirrored(on);
        if (onMirror) onMirror(on);
    });
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(6, 0, 6, 0);
    bar->addWidget(mirrorBox_);
    bar->addStretch(1);
    column->addLayout(bar);
    timer_ = new QTimer(this);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, [this] { poll(); });
    resize(480, 300);
}

VideoWindow::~VideoWindow() = default;

QWidget* VideoWindow::view() const { return view_; }

void VideoWindow::setVideo(std::shared_ptr<engine::Video> video, std::function<std::int64_t()> heard) {
    video_ = std::move(video);
    heard_ = std::move(heard);
    image_ = {};
    // The old picture_ points into the pixels just given up, so it is emptied before the view can
    // paint again.
    picture_ = QImage();
    view_->update();
}

void VideoWindow::setMirrored(bool on) {
    mirrored_ = on;
    mirrorBox_->setChecked(on);
    view_->update();
}

void VideoWindow::poll() {
    if (!video_ || !heard_) return;
    const std::int64_t heard = heard_();
    if (heard < 0) return;
    if (!video_->PictureFor(heard, image_)) return;
    // This constructor copies nothing and takes 4 bytes a pixel, 5120 a row at width 1280. It is
    // made anew after each fill, as the buffer may have moved.
    picture_ = QImage(reinterpret_cast<const uchar*>(image_.pixels.data()), image_.width, image_.height,
                      image_.width * 4, QImage::Format_RGB32);
    view_->update();
}

void VideoWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const QScreen* s = screen();
    const double hz = s ? s->refreshRate() : 0.0;
    // 60 Hz gives 16 ms and 144 Hz gives 6; the floor of 4 ms holds for faster screens. A rate
    // below 20, or no screen, takes the default.
    timer_->start(hz >= 20.0 ? std::max(4, static_cast<int>(1000.0 / hz)) : kDefaultIntervalMs);
    // Fetches a picture at once instead of leaving the view to wait for the first tick.
    poll();
}

void VideoWindow::hideEvent(QHideEvent* event) {
    timer_->stop();
    QWidget::hideEvent(event);
}

void VideoWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // Qt hides the window only after this event, so the callback still finds it visible and can
    // read its size and place.
    if (onClosed) onClosed();
}

}  // namespace velnoria::practice
