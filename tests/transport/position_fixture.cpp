#include "tests/transport/position_fixture.h"

#include <algorithm>
#include <cmath>

#include "engine/testing.h"
#include "tests/support/signals.h"

namespace velnoria::testing {

double SecondHz(int second) { return 300.0 + 100.0 * second; }

void PositionTest::SetUp() {
    frmTempo& f = Open();
    f.Form_Activate();
    ASSERT_EQ(f.bassReady, kTrue);
}

std::string PositionTest::WriteSteppedSong(const std::string& name, ts::AudioFormat format, int seconds) const {
    std::vector<double> hz;
    for (int k = 0; k < seconds; ++k) hz.push_back(SecondHz(k));
    const std::vector<float> samples = ts::MakeToneSteps(hz, 0.3, 1.0, kRate, 2);
    const std::string path = (folder / (name + ts::Extension(format))).string();
    ts::WriteFrames(path, format, kRate, 2, samples);
    return path;
}

std::string PositionTest::WriteModuleSong(const std::string& name, ts::ModuleFormat format, double seconds) const {
    ts::ModuleSong song;
    song.rows = std::clamp(static_cast<int>(std::lround(seconds / ts::SongSeconds(ts::ModuleSong{.rows = 1}))), 1, 64);
    const std::string path = (folder / (name + ts::ModuleExtension(format))).string();
    ts::WriteModule(path, format, song);
    return path;
}

void PositionTest::Load(const std::string& path) {
    F().CMD.SetFileName(path);
    FormAccess::LoadFile(F());
    ASSERT_EQ(F().fileLoaded, kTrue) << "cannot load " << path;
    ASSERT_TRUE(presenter.boxes.empty()) << presenter.boxes.front().text;
}

void PositionTest::LoadAndPlay(const std::string& path) {
    F().Check1.SetValue(0);
    Load(path);
    ASSERT_EQ(PlayCaption(), "再生中");
}

void PositionTest::Pull() {
    std::vector<float> out(kStepFrames * 2);
    ASSERT_EQ(engine::testing::PullFrames(out.data(), kStepFrames), kStepFrames);
    heard.insert(heard.end(), out.begin(), out.end());
}

void PositionTest::Tick() {
    F().Timer1.Tick();
    F().Timer2.Tick();
}

double PositionTest::StreamSeconds() const {
    return BASS_ChannelBytes2Seconds(frm->chan, BASS_ChannelGetPosition(frm->chan));
}

QWORD PositionTest::BytesOf(std::int32_t seconds) const {
    return BASS_ChannelSeconds2Bytes(frm->chan, static_cast<float>(seconds));
}

void PositionTest::Drag(std::int32_t value) {
    F().sldPosition_MouseDown(1, 0, 0, 0);
    F().sldPosition.SetValue(value);
    F().sldPosition_Scroll();
    F().sldPosition_MouseUp(1, 0, 0, 0);
}

}  // namespace velnoria::testing
