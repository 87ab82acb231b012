// The built program run as a user runs it from a terminal: in a folder of
// the test's, with no display named in its environment, its standard output
// and error read back.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace velnoria::testing {

struct ProgramRun {
    int exitCode = -1;  // 128 + the signal for a program that was killed
    std::string out;
    std::string err;
};

// Runs `program` with `args` in `folder`, with the test's environment less
// DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM, and `env` added to it (an
// empty value removes the variable); waits for its end.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                      const std::map<std::string, std::string>& env = {});

// The lines of `text` ("a\nb\n" is two lines, "a" one, "" none).
int LineCount(const std::string& text);

}  // namespace velnoria::testing
