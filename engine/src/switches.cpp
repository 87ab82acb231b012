/*
 * Turns environment variables into typed answers by way of one constant table, whose rows are
 * indexed by the Switch value. The three readers share one path: fetch the text afresh, check it
 * against the switch's row, and fall back when it does not fit. On/off switches fall back to the
 * row's default, while choices and numbers come back empty and leave the default to the caller.
 * Nothing is cached.
 */
#include "switches.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>

namespace velnoria::engine {

namespace {

using Kind = SwitchInfo::Kind;

constexpr std::array<SwitchInfo, 5> kSwitches{{
    {Switch::Output, "VELNORIA_OUTPUT", Kind::Choice, false, "pulse|portaudio", 0, 0,
     "pulse: only the desktop's sound server; portaudio: only the sound card through PortAudio",
     "the sound server, else the sound card through PortAudio"},
    {Switch::OutputPriority, "VELNORIA_OUTPUT_PRIORITY", Kind::OnOff, true, nullptr, 0, 0,
     "off: the sound server's client thread stays at normal priority (the server then holds 100 ms)",
     "on: real-time (SCHED_FIFO 15) by the process's own rights or RealtimeKit, where the system allows it"},
    {Switch::OutputBufferMs, "VELNORIA_OUTPUT_BUFFER_MS", Kind::Number, false, nullptr, 5, 2000,
     "how many milliseconds the sound server holds ahead of the listener (5 to 2000)",
     "60 ms with a real-time client thread, 100 ms without"},
    {Switch::RenderPriority, "VELNORIA_RENDER_PRIORITY", Kind::Choice, false, "0|1", 0, 0,
     "0: the render thread stays at nice 0; 1: real-time (SCHED_FIFO 10, below the output's) by the "
     "process's own rights, with a sound device",
     "nice -10 by the process's own rights or RealtimeKit, where the system allows it"},
    {Switch::LogStretcher, "VELNORIA_LOG_STRETCHER", Kind::OnOff, false, nullptr, 0, 0,
     "on: stderr tells the output chosen, the render thread's priority, each change of stretcher setting "
     "and each time the sound server found the stream empty",
     "off"},
}};

constexpr bool InOrderOfSwitch() {
    for (std::size_t i = 0; i < kSwitches.size(); ++i) {
        if (static_cast<std::size_t>(kSwitches[i].id) != i) return false;
    }
    return true;
}
// A row out of place stops the build; otherwise a lookup would silently read another switch's name
// and limits.
static_assert(InOrderOfSwitch(), "kSwitches is indexed by Switch");

// The value given, as it is; empty when unset.
std::string_view Given(Switch s) {
    const char* value = std::getenv(kSwitches[static_cast<std::size_t>(s)].name);
    return value != nullptr ? value : "";
}

bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts matter: tolower is undefined for a negative char, which a non-ASCII byte can
        // be.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::span<const SwitchInfo> Switches() { return kSwitches; }

bool SwitchOn(Switch s) {
    const std::string_view given = Given(s);
    for (std::string_view on : {"1", "yes", "true", "on"}) {
        if (SameWord(given, on)) return true;
    }
    for (std::string_view off : {"0", "no", "false", "off"}) {
        if (SameWord(given, off)) return false;
    }
    return kSwitches[static_cast<std::size_t>(s)].onByDefault;
}

// Only for Choice switches, since the other rows hold a null `choices`, which no string_view may
// be built from. The match is case-sensitive, and the view returned points into the environment,
// so it must not outlive a change there.
std::string_view SwitchChoice(Switch s) {
    const std::string_view given = Given(s);
    std::string_view choices = kSwitches[static_cast<std::size_t>(s)].choices;
    while (!given.empty()) {
        const std::size_t bar = choices.find('|');
        if (choices.substr(0, bar) == given) return given;
        if (bar == std::string_view::npos) break;
        // For "portaudio", the first pass compares "pulse" (bar at 5), drops 6 characters, and the
        // second compares the rest.
        choices.remove_prefix(bar + 1);
    }
    return {};
}

std::optional<double> SwitchNumber(Switch s) {
    const std::string_view given = Given(s);
    const SwitchInfo& info = kSwitches[static_cast<std::size_t>(s)];
    double value = 0;
    const auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), value);
    // The whole text must be the number: "60ms" parses as 60 but leaves "ms" over, so it counts as
    // not given.
    if (given.empty() || error != std::errc() || end != given.data() + given.size()) return std::nullopt;
    // Negated this way round, the test also turns away "nan", which from_chars accepts.
    if (!(value >= info.low && value <= info.high)) return std::nullopt;
    return value;
}

}  // namespace velnoria::engine
