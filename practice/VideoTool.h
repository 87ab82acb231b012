// The song's picture and its own words as a tool of the practice wing: for a
// video, the window of its picture (VideoWindow) beside the program's, shown
// unless the musician hid it (remembered), in the size and place it was last
// left (held on a screen), mirrored when asked (remembered); the song's title
// and artist from its tags on the panel; its key: W (the video's window
// shown / hidden), and the panel's box that does the same. The video is
// opened on a job (the window comes at the poll after it is open), and a job
// for a song left is dropped without waiting for it.
//
// Window thread only.
#pragma once

#include <memory>
#include <optional>

#include <QPoint>
#include <QPointer>
#include <QSize>

#include "engine/velnoria.h"
#include "practice/BackgroundJob.h"
#include "practice/PracticeTool.h"

namespace velnoria::practice {

class VideoWindow;

class VideoTool final : public PracticeTool {
public:
    // The largest picture made (its shape kept): a 1080p video is shown at 720p.
    static constexpr int kMostWidth = 1280;
    static constexpr int kMostHeight = 720;

    explicit VideoTool(PracticeHost& host);
    ~VideoTool() override;

    // The video's window shown or hidden by the musician (kept for the next
    // video, and in the settings file).
    void setShown(bool shown);
    bool shown() const { return wanted_; }
    // The window, once a video has come (null before).
    VideoWindow* window() const;
    const engine::SongTags& tags() const { return tags_; }

    void readSettings() override;
    void writeSettings(std::vector<settings::SettingsStore::Now>& now) override;
    void songLoaded() override;
    void songLeaving() override;
    void loopChanged() override;
    void poll() override;
    bool key(KeyAction action) override;
    void panelOpened(PracticePanel& panel) override;

private:
    // The window shown for the video (or hidden), where it was last left.
    void showWindow();
    void keepGeometry();
    void showOnPanel();
    // The video opened: its window made, or given the new video.
    void adopt(std::shared_ptr<engine::Video> video);

    PracticeHost& host_;
    bool wanted_ = true;
    bool mirror_ = false;
    std::optional<QSize> size_;
    std::optional<QPoint> place_;
    std::shared_ptr<engine::Video> video_;
    using OpenJob = BackgroundJob<std::shared_ptr<engine::Video>>;
    std::unique_ptr<OpenJob> opening_;
    std::vector<std::unique_ptr<OpenJob>> dropped_;  // for songs left, ended when done
    QPointer<VideoWindow> window_;
    engine::SongTags tags_;
};

}  // namespace velnoria::practice
