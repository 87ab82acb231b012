// The program as a person uses it: a real window on a virtual display, real
// sound through a sound server, checked on a recording of what it played.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/support/analysis.h"
#include "tests/support/audio_files.h"

namespace velnoria::e2e {
namespace {

using namespace std::chrono_literals;
namespace ts = velnoria::testsupport;

// Text without any white space, for comparing what OCR reads (which puts
// spaces between Japanese characters) with what was meant.
std::string Squeezed(const std::string& text) {
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Points of the window's client area, in pixels.
constexpr int kEndButton[2] = {342, 28};

TEST(EndToEnd, StartsWithTheSoundOutputAndEndsByItsButton) {
    Desktop desktop;
    Program program(desktop);
    program.Start();
    const std::string window = program.WaitForWindow();
    EXPECT_FALSE(program.WaitForTitle("Error", 1500ms)) << "an error box at start-up";
    program.Click(window, kEndButton[0], kEndButton[1]);
    EXPECT_EQ(program.Wait(10s), 0);
}

TEST(EndToEnd, WithoutASoundServerTheBoxSaysSoAndTheProgramEnds) {
    Desktop desktop;
    // The program is pointed at a server that is not there.
    Program program(desktop);
    program.Start({{"PULSE_SERVER", "unix:" + desktop.Dir().File("no-such-server")}});
    const auto box = program.WaitForTitle("Error", 15s);
    ASSERT_TRUE(box) << "no error box";
    // No sound server: the device cannot be opened (code 23).
    const std::string text = Squeezed(program.BoxText(*box));
    EXPECT_NE(text.find(Squeezed("Can't initialize device")), std::string::npos) << text;
    EXPECT_NE(text.find(Squeezed("エラー: 23:デバイス番号がおかしいです")), std::string::npos) << text;
    program.Key(*box, "Return");
    EXPECT_EQ(program.Wait(10s), 0);
    EXPECT_FALSE(std::ifstream(program.SettingsPath())) << "a failed start writes no settings";
}

}  // namespace
}  // namespace velnoria::e2e
