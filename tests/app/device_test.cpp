// The program's own way of opening the sound output, on whatever this machine
// has: a sound server, or nothing at all.
#include <string>

#include "tests/app/window_fixture.h"

namespace velnoria::testing {
namespace {

// The program's own way of opening the output, on whatever this machine has:
// either it opens, or the window reports the failure and ends. Never a hang.
class DefaultOutput : public WindowTest {};

TEST_F(DefaultOutput, OpensOrEndsWithTheBox) {
    WindowServices services = TestServices(presenter, folder.string());
    services.openOutput = &BASS_Init;
    frmTempo& f = Open(services);
    f.Form_Activate();
    if (f.bassReady != kFalse) {
        EXPECT_TRUE(presenter.boxes.empty());
        EXPECT_FALSE(f.form.Unloaded());
    } else {
        ASSERT_EQ(presenter.boxes.size(), 1u);
        EXPECT_EQ(presenter.boxes[0].text.rfind("Can't initialize device\r\n\r\nエラー: ", 0), 0u)
            << presenter.boxes[0].text;
        EXPECT_EQ(presenter.boxes[0].title, "Error");
        EXPECT_TRUE(f.form.Unloaded());
    }
}

}  // namespace
}  // namespace velnoria::testing
