// A window under test: the recording presenter, a scratch program folder, the
// engine on its null output, manual timers. The engine and the current folder
// are put back after each test.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/frmTempo.h"
#include "app/testing.h"
#include "tests/support/temp_dir.h"

namespace velnoria::testing {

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
};

}  // namespace velnoria::testing
