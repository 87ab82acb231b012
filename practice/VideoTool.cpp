/*
 * Opens a loaded song's video on a background job, gives it to a window made when first needed,
 * and remembers whether that window is wanted, its mirroring, size and place. songLoaded() starts
 * the job, poll() takes its result and adopt() passes it to the window; songLeaving() undoes this.
 * showWindow() works out visibility from video_ and wanted_, so it is called after either of them
 * is changed for a loaded song.
 */
#include "practice/VideoTool.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <QWidget>

#include "practice/PracticePanel.h"
#include "practice/PracticeSession.h"
#include "practice/VideoWindow.h"

namespace velnoria::practice {

namespace {

constexpr const settings::Setting& kVideoSetting = settings::SettingOf("videoHidden");
constexpr const settings::Setting& kMirrorSetting = settings::SettingOf("videoMirror");
constexpr const settings::Setting& kSizeSetting = settings::SettingOf("videoSize");
constexpr const settings::Setting& kPlaceSetting = settings::SettingOf("videoPlace");

// The window's width at first, and its gap from the program's window.
constexpr int kFirstWidth = 480;
constexpr int kGap = 8;
// The narrowest it is made at first to fit beside it.
constexpr int kLeastBeside = 240;
// The mirror's row below the picture, at first.
constexpr int kBarHeight = 28;

// "WIDTHxHEIGHT" and "X,Y" as the settings file keeps them.
std::optional<QSize> SizeOf(const std::string& text) {
    int w = 0, h = 0;
    char end = 0;
    // The last %c catches trailing text: "480x300" converts two fields and is taken, "480x300px"
    // converts three and is refused.
    if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &end) != 2 || w < 1 || h < 1 || w > 100000 || h > 100000)
        return std::nullopt;
    return QSize(w, h);
}

std::optional<QPoint> PlaceOf(const std::string& text) {
    int x = 0, y = 0;
    char end = 0;
    // Negative coordinates are allowed, because a screen left of or above the main one has them:
    // "-1200,40" is a valid place.
    if (std::sscanf(text.c_str(), "%d,%d%c", &x, &y, &end) != 2 || std::abs(x) > 100000 || std::abs(y) > 100000)
        return std::nullopt;
    return QPoint(x, y);
}

}  // namespace

VideoTool::VideoTool(PracticeHost& host) : host_(host) {}

VideoWindow* VideoTool::window() const { return window_.data(); }

VideoTool::~VideoTool() {
    // The window is the program window's child: it goes first, if it is still there.
    delete window_.data();
}

void VideoTool::readSettings() {
    settings::SettingsStore& store = host_.store();
    // The setting says hidden while the member says wanted, so it is turned round here and again
    // in writeSettings().
    wanted_ = !store.flag(kVideoSetting);
    mirror_ = store.flag(kMirrorSetting);
    if (const std::optional<std::string> size = store.text(kSizeSetting)) size_ = SizeOf(*size);
    if (const std::optional<std::string> place = store.text(kPlaceSetting)) place_ = PlaceOf(*place);
}

void VideoTool::writeSettings(std::vector<settings::SettingsStore::Now>& now) {
    // Takes the geometry of a window that is still open, which no hide has recorded yet.
    keepGeometry();
    now.push_back({kVideoSetting, wanted_ ? "0" : "1"});
    now.push_back({kMirrorSetting, mirror_ ? "1" : "0"});
    if (size_ && place_) {
        now.push_back({kSizeSetting, std::to_string(size_->width()) + "x" + std::to_string(size_->height())});
        now.push_back({kPlaceSetting, std::to_string(place_->x()) + "," + std::to_string(place_->y())});
    }
}

void VideoTool::keepGeometry() {
    // A hidden window is skipped, so the values from when it was last seen stay. pos() and size()
    // are what move() and resize() take back in showWindow().
    if (!window_ || !window_->isVisible()) return;
    size_ = window_->size();
    place_ = window_->pos();
    host_.store().use(kSizeSetting);
}

void VideoTool::setShown(bool shown) {
    if (shown != wanted_) host_.store().use(kVideoSetting);
    // Must come before showWindow(), which hides the window; keepGeometry() ignores a hidden one.
    if (!shown) keepGeometry();
    wanted_ = shown;
    showWindow();
    showOnPanel();
}

void VideoTool::songLoaded() {
    const std::optional<std::string> song = host_.port().song();
    tags_ = song ? engine::ReadSongTags(*song) : engine::SongTags{};
    video_.reset();
    // A job still at work is set aside instead of destroyed, so that changing songs need not wait
    // for it; poll() destroys it once it is done.
    if (opening_) dropped_.push_back(std::move(opening_));
    if (song) {
        // The job has its own copy of the path and touches nothing of this tool. It ignores the
        // stop flag, so an opening once begun runs to its end. A file that does not open as a
        // video gives null, which adopt() treats as no picture.
        opening_ = std::make_unique<OpenJob>([path = *song](const std::atomic<bool>&) {
            auto opened = engine::Video::Open(path, kMostWidth, kMostHeight);
            return opened ? std::shared_ptr<engine::Video>(std::move(*opened)) : nullptr;
        });
    }
    showWindow();
    showOnPanel();
}

void VideoTool::poll() {
    std::erase_if(dropped_, [](const std::unique_ptr<OpenJob>& job) { return job->done(); });
    if (!opening_ || !opening_->done()) return;
    std::shared_ptr<engine::Video> video = opening_->result();
    opening_.reset();
    adopt(std::move(video));
}

void VideoTool::adopt(std::shared_ptr<engine::Video> video) {
    video_ = std::move(video);
    if (video_) {
        // Loop points set while the video was still opening found no video to go to, so the
        // session's present ones are passed on now.
        loopChanged();
        if (!window_) {
            window_ = new VideoWindow(host_.port().panelHost());
            window_->onMirror = [this](bool on) {
                mirror_ = on;
                host_.store().use(kMirrorSetting);
            };
            window_->onClosed = [this] { setShown(false); };
        }
        window_->setMirrored(mirror_);
        // The window takes -1 as nothing heard and keeps its picture, so the place is not asked
        // for while no song is loaded.
        window_->setVideo(video_, [this] { return host_.loaded() ? host_.port().heard() : -1; });
    }
    showWindow();
    showOnPanel();
}

void VideoTool::songLeaving() {
    if (opening_) dropped_.push_back(std::move(opening_));
    keepGeometry();
    if (window_) {
        // Hidden only after keepGeometry() has read it; then the window gives up its share of the
        // video, so that it does not keep the old one alive.
        window_->hide();
        window_->setVideo(nullptr, nullptr);
    }
    video_.reset();
    tags_ = {};
}

void VideoTool::loopChanged() {
    if (video_) video_->SetLoop(host_.session().a(), host_.session().b());
}

bool VideoTool::key(KeyAction action) {
    if (action != KeyAction::Video) return false;
    if (video_) setShown(!wanted_);  // for a song with no picture, nothing
    return true;
}

void VideoTool::panelOpened(PracticePanel& panel) {
    panel.onVideo = [this](bool on) { setShown(on); };
    showOnPanel();
}

void VideoTool::showOnPanel() {
    if (PracticePanel* panel = host_.panel()) {
        panel->showSongTags(QString::fromStdString(tags_.title), QString::fromStdString(tags_.artist));
        panel->showVideo(video_ != nullptr, video_ && wanted_);
    }
}

void VideoTool::showWindow() {
    if (!window_) return;
    if (!video_ || !wanted_) {
        window_->hide();
        return;
    }
    // A window already on screen stays where the musician has it; the placing below is only for
    // one coming into view.
    if (window_->isVisible()) return;
    // Where it was last left, else beside the program's window (right, else
    // left, made narrower to the room there, in the video's shape), held on
    // the screen it falls on.
    QWidget* owner = host_.port().panelHost()->window();
    const QRect main = owner->frameGeometry();
    const auto shaped = [this](int width) {
        // A 1280x720 video at width 480 gives 480 * 720 / 1280 = 270, plus 28 for the bar:
        // 480x298. The max keeps a width of zero from dividing.
        return QSize(width, width * video_->height() / std::max(1, video_->width()) + kBarHeight);
    };
    QSize size = size_.value_or(shaped(kFirstWidth));
    QPoint at = place_.value_or(QPoint(main.right() + 1 + kGap, main.top()));
    // A remembered place may lie on a screen that is gone; screenAt() then gives null and the
    // owner's screen is used.
    QScreen* screen = place_ ? QGuiApplication::screenAt(QRect(at, size).center()) : owner->screen();
    if (!screen) screen = owner->screen();
    if (screen && !place_) {
        const QRect area = screen->availableGeometry();
        // QRect::right() is the last pixel inside, hence the + 1. On a screen 1920 wide with the
        // program from 400 up to 1800, the right has 1920 - 1808 = 112 and the left 400 - 8 = 392.
        // The window is narrowed to 392 and goes to the left, at x = 0.
        const int right = area.right() + 1 - (main.right() + 1 + kGap);
        const int left = main.left() - kGap - area.left();
        if (!size_ && std::max(right, left) < size.width())
            size = shaped(std::max(kLeastBeside, std::min(kFirstWidth, std::max(right, left))));
        if (right < size.width() && left >= size.width()) at.setX(main.left() - kGap - size.width());
    }
    if (screen) {
        const QRect area = screen->availableGeometry();
        // Bounding the size first keeps each clamp's upper limit from falling below its lower one,
        // which std::clamp does not allow.
        size = size.boundedTo(area.size());
        at.setX(std::clamp(at.x(), area.left(), area.right() + 1 - size.width()));
        at.setY(std::clamp(at.y(), area.top(), area.bottom() + 1 - size.height()));
    }
    window_->resize(size);
    window_->move(at);
    window_->show();
}

}  // namespace velnoria::practice
