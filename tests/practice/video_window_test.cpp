// The video's window in the program (Qt's offscreen platform, the engine on
// its null output): shown for a video and not for a song, hidden and shown
// again by the panel's box and the W key, its size, place and mirror kept in
// the settings file; the picture drawn mirrored; the song's title and artist
// on the panel.
#include <QApplication>
#include <QCheckBox>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "practice/PracticePanel.h"
#include "practice/VideoWindow.h"
#include "tests/app/window_fixture.h"
#include "tests/support/audio_files.h"
#include "tests/support/encoded_files.h"
#include "tests/support/signals.h"

namespace velnoria::testing {
namespace {

namespace ts = velnoria::testsupport;

constexpr int kRate = 44100;
constexpr int kFps = 25;
constexpr std::int16_t kPKey = 'P';
constexpr std::int16_t kWKey = 'W';

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class VideoWindowTest : public WindowTest {
protected:
    // The window started with `ini`'s lines under [Save].
    frmTempo& Start(const std::string& ini = "") {
        {
            std::ofstream file(folder / "velnoria.ini");
            file << "[Save]\ntempo=0\n" << ini;
        }
        frmTempo& f = Open();
        f.Form_Activate();
        EXPECT_EQ(f.bassReady, kTrue);
        return f;
    }
    std::string Video(const std::string& name = "clip.mkv") {
        const std::string path = (folder / name).string();
        ts::WriteNumberedVideo(path, 2.0, kFps, kRate);
        return path;
    }
    std::string Song() {
        const std::string path = (folder / "song.wav").string();
        ts::WriteFrames(path, ts::AudioFormat::Wav16, kRate, 2, ts::MakeSine(440.0, 0.3, 2.0, kRate, 2));
        return path;
    }
    void Choose(const std::string& path) {
        presenter.dialogAnswers.push_back(path);
        frm->cmdOpenFP_Click();
        ASSERT_EQ(frm->fileLoaded, kTrue) << path;
    }
    static practice::VideoWindow* Shown() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = dynamic_cast<practice::VideoWindow*>(w); v && v->isVisible()) return v;
        return nullptr;
    }
    // The window's polls, as real time passes for the video's opening job,
    // until `done` holds (a minute at most), or for `ms` milliseconds.
    template <class Done>
    bool PollUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            frm->Timer2.Tick();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void PollFor(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            frm->Timer2.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The video just chosen is open: its window shown, or the panel's box there.
    bool VideoOpen() {
        return PollUntil([this] { return Shown() != nullptr || (Panel() && !Panel()->videoBox()->isHidden()); });
    }
    void Press(std::int16_t key) { frm->form.OnKeyDown.Raise(key, 0); }
    practice::PracticePanel* Panel() { return FormAccess::PracticePanel(*frm); }
};

TEST_F(VideoWindowTest, ShownForAVideoNotForASongAndHiddenAndShownAgain) {
    Start();
    Choose(Song());
    PollFor(50);
    EXPECT_EQ(Shown(), nullptr) << "a song with no picture";
    Choose(Video());
    ASSERT_TRUE(VideoOpen());
    practice::VideoWindow* window = Shown();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("映像"));
    EXPECT_TRUE(window->timer()->isActive()) << "polled while shown";
    // Beside the program's window, on the screen.
    const QRect main = frm->form.Widget()->window()->frameGeometry();
    EXPECT_GE(window->x(), main.left());
    EXPECT_TRUE(window->screen()->availableGeometry().contains(window->frameGeometry().topLeft()));

    // The panel's box and the W key hide it and show it again.
    Press(kPKey);
    ASSERT_NE(Panel(), nullptr);
    ASSERT_FALSE(Panel()->videoBox()->isHidden());
    EXPECT_TRUE(Panel()->videoBox()->isChecked());
    Panel()->videoBox()->click();
    EXPECT_EQ(Shown(), nullptr);
    EXPECT_FALSE(window->timer()->isActive()) << "hidden, nothing is polled";
    Press(kWKey);
    EXPECT_EQ(Shown(), window);
    EXPECT_TRUE(Panel()->videoBox()->isChecked());
    Press(kWKey);
    EXPECT_EQ(Shown(), nullptr);
    EXPECT_FALSE(Panel()->videoBox()->isChecked());
    // Hidden stays hidden for the next video, until shown again.
    Choose(Video("other.mkv"));
    ASSERT_TRUE(VideoOpen());
    EXPECT_EQ(Shown(), nullptr);
    Press(kWKey);
    EXPECT_NE(Shown(), nullptr);
    // A song without a picture: no window, no box.
    Choose(Song());
    PollFor(50);
    EXPECT_EQ(Shown(), nullptr);
    EXPECT_TRUE(Panel()->videoBox()->isHidden());
}

TEST_F(VideoWindowTest, ItsSizePlaceAndMirrorAreKept) {
    Start("videoHidden=0\nvideoMirror=1\nvideoSize=300x200\nvideoPlace=40,30\n");
    Choose(Video());
    ASSERT_TRUE(VideoOpen());
    practice::VideoWindow* window = Shown();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->mirrored());
    EXPECT_TRUE(window->mirrorBox()->isChecked());
    EXPECT_EQ(window->size(), QSize(300, 200));
    EXPECT_EQ(window->pos(), QPoint(40, 30));
    window->resize(320, 220);
    window->move(50, 60);
    window->mirrorBox()->click();
    EXPECT_FALSE(window->mirrored());
    window->close();
    EXPECT_EQ(Shown(), nullptr);
    frm->Unload();
    const std::string text = ReadText(folder / "velnoria.ini");
    for (const char* line : {"videoHidden=1", "videoMirror=0", "videoSize=320x220", "videoPlace=50,60"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

TEST_F(VideoWindowTest, APlaceOffTheScreenIsBroughtOntoIt) {
    Start("videoSize=300x200\nvideoPlace=-5000,90000\n");
    Choose(Video());
    ASSERT_TRUE(VideoOpen());
    practice::VideoWindow* window = Shown();
    ASSERT_NE(window, nullptr);
    const QRect area = window->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(QRect(window->pos(), window->size()))) << window->pos().x() << "," << window->pos().y();
}

TEST_F(VideoWindowTest, NoVideoSettingsAreWrittenForSomeoneWhoNeverHadOne) {
    Start();
    Choose(Song());
    PollFor(50);
    frm->Unload();
    const std::string text = ReadText(folder / "velnoria.ini");
    EXPECT_EQ(text.find("video"), std::string::npos) << text;
}

TEST_F(VideoWindowTest, TheSongsTitleAndArtistAreOnThePanel) {
    Start();
    const std::string tagged = (folder / "tagged.mka").string();
    ts::EncodedExtras extras;
    extras.title = "練習曲 No. 3";
    extras.artist = "Someone";
    ts::WriteEncoded(tagged, ts::EncodedFormat::FloatMka, kRate, 2, ts::MakeSine(440.0, 0.3, 1.0, kRate, 2), extras);
    Press(kPKey);
    ASSERT_NE(Panel(), nullptr);
    Choose(tagged);
    EXPECT_EQ(Panel()->songTagsText(), QStringLiteral("練習曲 No. 3 — Someone"));
    Choose(Song());
    EXPECT_EQ(Panel()->songTagsText(), QString());
}

// The picture for the place heard, drawn as it is or mirrored: picture 1
// has its first block (top left) white and its eighth (top right) black.
TEST_F(VideoWindowTest, ThePictureIsDrawnMirroredWhenAsked) {
    const std::string path = Video();
    auto opened = engine::Video::Open(path, 640, 360, false);
    ASSERT_TRUE(opened);
    std::shared_ptr<engine::Video> video = std::move(*opened);
    practice::VideoWindow window(nullptr);
    window.resize(ts::kNumberedWidth, ts::kNumberedHeight + 40);
    window.setVideo(video, [] { return std::int64_t{kRate / kFps + 10}; });
    window.poll();  // the place told
    while (video->Work()) {
    }
    window.poll();
    ASSERT_FALSE(window.picture().isNull());
    EXPECT_EQ(ts::ReadPictureNumber(reinterpret_cast<const std::uint32_t*>(window.picture().constBits()),
                                    window.picture().width(), window.picture().height()),
              1);
    for (const bool mirrored : {false, true}) {
        window.setMirrored(mirrored);
        const QImage drawn = window.view()->grab().toImage();
        const QSize shown = QSize(ts::kNumberedWidth, ts::kNumberedHeight).scaled(drawn.size(), Qt::KeepAspectRatio);
        const int y = (drawn.height() - shown.height()) / 2 + shown.height() / 4;
        const int left = qGray(drawn.pixel(drawn.width() / 2 - shown.width() * 7 / 16, y));
        const int right = qGray(drawn.pixel(drawn.width() / 2 + shown.width() * 7 / 16, y));
        EXPECT_EQ(left > 128, !mirrored) << "mirrored " << mirrored;
        EXPECT_EQ(right > 128, mirrored) << "mirrored " << mirrored;
    }
}

}  // namespace
}  // namespace velnoria::testing
