// A window under test: the recording presenter, a scratch program folder, a
// scratch data folder (XDG_DATA_HOME, where the song library goes), the engine
// on its null output, manual timers. The engine, the current folder and the
// environment are put back after each test.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/frmTempo.h"
#include "app/testing.h"
#include "tests/support/temp_dir.h"

namespace velnoria::testing {

// The first line of `box` (its title included) that is not in the window's
// Japanese: neither Japanese nor one of the sound library's own texts that
// the window shows as they are ("Can't initialize device", the title
// "Error"...); empty when there is none.
std::string ForeignLine(const RecordingPresenter::Box& box);

// Every box a window test sees speaks Japanese (checked as the test ends).
class WindowTest : public ::testing::Test {
protected:
    WindowTest();
    ~WindowTest() override;

    // Creates the window (the Initialize handler runs) with `services`, or
    // with TestServices when none are given.
    frmTempo& Open();
    frmTempo& Open(const WindowServices& services);

    // Writes a 16-bit stereo WAV of `seconds` of a quiet 440 Hz tone.
    std::string WriteWav(const std::string& name, double seconds) const;

    RecordingPresenter presenter;
    std::filesystem::path folder;  // the program's folder for this test
    std::unique_ptr<frmTempo> frm;

private:
    testsupport::TempDir scratch_;  // holds `folder`
    std::filesystem::path previousCurrent_;
    // The user's data folder (the song library's), one of the test's own.
    testsupport::TempDir data_;
    std::optional<std::string> previousData_;
};

}  // namespace velnoria::testing
