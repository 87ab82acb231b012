// The stereo map of the practice panel, on its own (no window, no sound): a
// box dragged on it gives the panel's onPart the range of the stereo picture
// and of frequency it covers, with the rest level kept, an edge reached
// leaving that side open; a click or a sliver of a box changes nothing; and
// the part heard is drawn as the box of what it keeps (and of the voice it
// takes away). The scales are read here from their definition: pan linear
// across, -1 at the left edge; frequency 40 Hz at the bottom to 16 kHz at the
// top, on a log scale.
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "practice/PracticePanel.h"
#include "practice/PracticeSession.h"
#include "practice/StereoMap.h"

namespace velnoria::practice {
namespace {

using engine::PartSetting;

class StereoMapTest : public ::testing::Test {
protected:
    StereoMapTest() {
        panel_ = std::make_unique<PracticePanel>(session_, nullptr);
        panel_->resize(381, PracticePanel::kHeight);
        panel_->show();
        // As the practice wing does: the part set, heard and shown.
        panel_->onPart = [this](const PartSetting& part) {
            chosen_.push_back(part);
            session_.setPart(part);
            panel_->showPart();
        };
        QApplication::processEvents();
    }

    StereoMap* Map() { return panel_->stereoMap(); }
    double W() { return Map()->width(); }
    double H() { return Map()->height(); }
    void SetPart(const char* text) {
        session_.setPart(*engine::ParsePartSetting(text));
        panel_->showPart();
    }
    void Drag(QPoint from, QPoint to) {
        QTest::mousePress(Map(), Qt::LeftButton, {}, from);
        QTest::mouseMove(Map(), to);
        QTest::mouseRelease(Map(), Qt::LeftButton, {}, to);
    }
    // The pixels of a point given as shares of the map's width and height.
    QPoint At(double x, double y) {
        return QPoint(static_cast<int>(std::lround(x * W())), static_cast<int>(std::lround(y * H())));
    }

    // The map's scales by their definition.
    static double PanOfX(double x, double w) { return 2 * x / w - 1; }
    static double HzOfY(double y, double h) { return 40.0 * std::pow(400.0, (h - y) / h); }
    static double XOfPan(double pan, double w) { return (pan + 1) / 2 * w; }
    static double YOfHz(double hz, double h) {
        const double up = hz <= 40 ? 0.0 : std::min(std::log(hz / 40) / std::log(400.0), 1.0);
        return (1 - up) * h;
    }

    PracticeSession session_;
    std::unique_ptr<PracticePanel> panel_;
    std::vector<PartSetting> chosen_;
};

TEST_F(StereoMapTest, TheMapSitsInThePanelAsWideAsItsRows) {
    ASSERT_TRUE(Map()->isVisible());
    EXPECT_GT(W(), 300);
    EXPECT_GE(H(), 50);
    EXPECT_NE(Map()->toolTip().indexOf(QStringLiteral("ドラッグ")), -1);
}

struct DragCase {
    double x0, y0, x1, y1;  // shares of the map; below 0 or above 1: beyond its edge
    // The part expected: a pan range (nullopt: none); its ends open at the
    // map's edges (-1, +1); a band likewise, open ends 0 and 20000 Hz.
    std::optional<std::pair<double, double>> pan;
    std::optional<std::pair<double, double>> band;
};

TEST_F(StereoMapTest, ABoxDraggedChoosesItsRangesWithTheRestLevelKept) {
    // The band's ends as the map's scale has them at these heights.
    const auto hz = [this](double y) { return HzOfY(y * H(), H()); };
    const auto pan = [this](double x) { return PanOfX(std::lround(x * W()), W()); };
    const DragCase cases[] = {
        // The middle half across, the whole height: no band.
        {0.25, 0.0, 0.75, 1.0, std::pair{pan(0.25), pan(0.75)}, std::nullopt},
        // From the left edge, in the middle of the frequencies.
        {0.0, 0.5, 0.3, 0.2, std::pair{-1.0, pan(0.3)}, std::pair{hz(0.5), hz(0.2)}},
        // Dragged back up to the left from the bottom right corner.
        {1.0, 1.0, 0.6, 0.7, std::pair{pan(0.6), 1.0}, std::pair{0.0, hz(0.7)}},
        // Beyond both sides: the whole width, a band reaching the top.
        {-0.1, -0.2, 1.1, 0.6, std::nullopt, std::pair{hz(0.6), 20000.0}},
    };
    SetPart("centre,rest=-20");
    for (const DragCase& c : cases) {
        chosen_.clear();
        Drag(At(c.x0, c.y0), At(c.x1, c.y1));
        ASSERT_EQ(chosen_.size(), 1u) << c.x0 << "," << c.y0;
        const PartSetting& p = chosen_.front();
        EXPECT_FALSE(p.voiceAway);
        EXPECT_EQ(p.restDb, -20.0f) << "the rest level kept";
        ASSERT_EQ(p.pan.has_value(), c.pan.has_value()) << engine::PartSettingText(p);
        if (c.pan) {
            EXPECT_NEAR(p.pan->first, c.pan->first, 0.006) << engine::PartSettingText(p);
            EXPECT_NEAR(p.pan->second, c.pan->second, 0.006) << engine::PartSettingText(p);
        }
        ASSERT_EQ(p.band.has_value(), c.band.has_value()) << engine::PartSettingText(p);
        if (c.band) {
            // To three significant digits.
            EXPECT_NEAR(p.band->first, c.band->first, c.band->first * 0.006) << engine::PartSettingText(p);
            EXPECT_NEAR(p.band->second, c.band->second, c.band->second * 0.006) << engine::PartSettingText(p);
        }
        // Chosen, it is the part heard, drawn where the box was dragged.
        EXPECT_EQ(session_.part(), p);
        const std::optional<QRectF> kept = Map()->keptBox();
        ASSERT_TRUE(kept.has_value());
        const QRectF dragged =
            QRectF(QPointF(At(c.x0, c.y0)), QPointF(At(c.x1, c.y1))).normalized() & QRectF(Map()->rect());
        EXPECT_NEAR(kept->left(), dragged.left(), 1.5);
        EXPECT_NEAR(kept->right(), dragged.right(), 1.5);
        EXPECT_NEAR(kept->top(), dragged.top(), 1.5);
        EXPECT_NEAR(kept->bottom(), dragged.bottom(), 1.5);
    }
}

TEST_F(StereoMapTest, TheWholeMapDraggedIsTheWholeSong) {
    SetPart("pan=-1..-0.3,rest=-12");
    Drag(At(-0.1, -0.1), At(1.1, 1.1));
    ASSERT_EQ(chosen_.size(), 1u);
    EXPECT_FALSE(chosen_.front().on());
    EXPECT_EQ(chosen_.front().restDb, -12.0f);
    EXPECT_TRUE(panel_->partButton(0)->isChecked());
    EXPECT_FALSE(Map()->keptBox().has_value());
}

TEST_F(StereoMapTest, AClickOrASliverChangesNothing) {
    SetPart("pan=0.3..1");
    const PartSetting before = session_.part();
    const QRectF box = *Map()->keptBox();
    const int sliver = static_cast<int>(StereoMap::kClick) - 1;
    struct Press {
        QPoint from, to;
    };
    for (const Press& p :
         {Press{At(0.5, 0.5), At(0.5, 0.5)}, Press{At(0.2, 0.2), At(0.2, 0.2) + QPoint(sliver, sliver)},
          Press{At(0.1, 0.5), At(0.9, 0.5) + QPoint(0, sliver)},
          Press{At(0.5, 0.1), At(0.5, 0.9) + QPoint(sliver, 0)}}) {
        Drag(p.from, p.to);
        EXPECT_TRUE(chosen_.empty()) << engine::PartSettingText(chosen_.front());
        EXPECT_FALSE(Map()->dragBox().has_value()) << "no box left behind";
    }
    QTest::mouseClick(Map(), Qt::LeftButton, {}, At(0.4, 0.6));
    EXPECT_TRUE(chosen_.empty());
    EXPECT_EQ(session_.part(), before);
    EXPECT_EQ(*Map()->keptBox(), box);
}

struct BoxCase {
    const char* part;
    // The kept box: pan from .. to, Hz from .. to (0 .. 20000 the whole
    // height); none when `keeps` is false.
    bool keeps;
    double panFrom, panTo, hzFrom, hzTo;
    bool away;  // the voice taken away: its box at the centre above 150 Hz
};
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.part; }

class PartDrawn : public StereoMapTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(PartDrawn, AsTheBoxOfWhatItKeeps) {
    const BoxCase& c = GetParam();
    SetPart(c.part);
    const std::optional<QRectF> kept = Map()->keptBox();
    ASSERT_EQ(kept.has_value(), c.keeps);
    if (c.keeps) {
        EXPECT_NEAR(kept->left(), XOfPan(c.panFrom, W()), 0.5);
        EXPECT_NEAR(kept->right(), XOfPan(c.panTo, W()), 0.5);
        EXPECT_NEAR(kept->top(), YOfHz(c.hzTo, H()), 0.5);
        EXPECT_NEAR(kept->bottom(), YOfHz(c.hzFrom, H()), 0.5);
    }
    const std::optional<QRectF> away = Map()->awayBox();
    ASSERT_EQ(away.has_value(), c.away);
    if (c.away) {
        EXPECT_NEAR(away->left(), XOfPan(-0.15, W()), 0.5);
        EXPECT_NEAR(away->right(), XOfPan(0.15, W()), 0.5);
        EXPECT_NEAR(away->top(), 0.0, 0.5);
        EXPECT_NEAR(away->bottom(), YOfHz(150, H()), 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Parts, PartDrawn,
    ::testing::Values(BoxCase{"off", false, 0, 0, 0, 0, false}, BoxCase{"rest=-10", false, 0, 0, 0, 0, false},
                      BoxCase{"centre", true, -0.15, 0.15, 0, 20000, false},
                      BoxCase{"pan=-1..-0.3", true, -1, -0.3, 0, 20000, false},
                      BoxCase{"pan=0.3..1", true, 0.3, 1, 0, 20000, false},
                      BoxCase{"band=200..1500", true, -1, 1, 200, 1500, false},
                      BoxCase{"pan=-0.5..0.25,band=80..5000,rest=-20", true, -0.5, 0.25, 80, 5000, false},
                      BoxCase{"voice-away", false, 0, 0, 0, 0, true},
                      BoxCase{"voice-away,band=1000..3000", true, -1, 1, 1000, 3000, true}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(StereoMapTest, ThePictureShownIsTheOneGivenAndGoesWithNone) {
    engine::StereoPicture picture;
    picture.columns = 3;
    picture.rows = 2;
    picture.energy = {0, 1, 0, 0, 0, 4};
    panel_->showStereoPicture(picture);
    ASSERT_TRUE(Map()->picture().has_value());
    EXPECT_EQ(Map()->picture()->energy, picture.energy);
    // Drawn: the loudest cell (top right) brighter than a quiet one, and an
    // empty cell the ground.
    const QImage shot = Map()->grab().toImage();
    const auto brightness = [&](double x, double y) { return qGray(shot.pixel(At(x, y))); };
    EXPECT_GT(brightness(0.9, 0.2), brightness(0.45, 0.7));
    EXPECT_GT(brightness(0.45, 0.7), brightness(0.1, 0.7));
    panel_->showStereoPicture(std::nullopt);
    EXPECT_FALSE(Map()->picture().has_value());
}

}  // namespace
}  // namespace velnoria::practice
