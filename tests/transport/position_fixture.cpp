/*
 * Drives the window's own handlers in the order a user's action would reach them, and asks BASS
 * itself for positions, so that tests can compare the thumb with the stream.
 */
#include "tests/transport/position_fixture.h"

namespace velnoria::testing {

void PositionTest::Load(const std::string& path) {
    F().CMD.SetFileName(path);
    FormAccess::LoadFile(F());
    ASSERT_EQ(F().fileLoaded, kTrue) << "cannot load " << path;
    // The message is built only when the assertion fails, so front() is not called on an empty
    // list.
    ASSERT_TRUE(presenter.boxes.empty()) << presenter.boxes.front().text;
}

void PositionTest::LoadAndPlay(const std::string& path) {
    F().Check1.SetValue(0);
    Load(path);
    ASSERT_EQ(PlayCaption(), "再生中");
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
