// What a person meets, measured on the real program and a real sound server:
//   - start-up to the window shown;
//   - load to first sound with the count-in off, for a 60-minute MP3;
//   - a pitch change, a tempo change and a seek, each from the key or mouse
//     release to the moment the change is heard;
//   - how closely the position the engine reports follows what is heard;
//   - dropouts: gaps of silence in a dense song played for minutes at tempo
//     -30 / pitch +3 and -60 / +7 (and, for comparison, unchanged), on an
//     idle machine, beside a busy loop, pinned to one core with a busy loop
//     (with and without a real-time render thread) and pinned with six;
//     with the stretcher settings the engine stepped through on the way;
//   - the same gaps while the program finds a long song's beats, bars, chords
//     and key as it plays (the practice panel open, nothing in the song
//     library yet), against the gaps in the whole recording;
//   - the same gaps while a 1080p H.264 lesson video plays, its picture in
//     the program's window for it, the program pinned to one core with a busy
//     loop (mpv beside it decoding the same video);
//   - idle: the program's CPU use with nothing loaded, and with a song loaded
//     but stopped.
//
//   velnoria_e2e_bench [--hour FILE] [--song FILE] [--rounds N] [--minutes M]
//                      [--only start-up|load|pitch|tempo|seek|position|dropouts|dropouts-more|rates|
//                              analysing|video|idle[,...]]
//                      [--server-rate HZ] [--settings TEMPO/PITCH[,...]]
//                      [--song-rates HZ[,...]] [--rate-loads idle|busy|idle,busy]
//
// --minutes: how long each dropout case plays (default 2); --song: what they
// play instead of the generated 3-minute dense song. rates (only when named):
// the dense song made at 44.1 to 384 kHz, played at -30/+3, idle and beside a
// busy loop. analysing (only when named): a dense song of 9 minutes (or
// --song) played at -30/+3, idle and beside a busy loop, mpv beside it as in
// the dropout cases; the program started with VELNORIA_LOG_ANALYSIS=1 and a
// song library of its own, its practice panel opened before the song, so
// that the song's music is found while it plays. The analysis is dated by
// its "started" and "done" lines on stderr, and each case plays on until it
// has ended (the bench fails when it never does). video (only when named):
// the dense song as the sound of a 1080p H.264 video (made by the ffmpeg
// program: a moving test picture at 30 a second), played at -30/+3 beside a
// busy loop and pinned to one core with it, the practice panel open and the
// picture's window shown (the bench fails when it is not). --server-rate: the sound
// server's and its null sink's rate
// (default: PulseAudio's 44.1 kHz). --settings: the tempo and pitch pairs the
// dropout cases play (default 0/0,-30/3,-60/7). --song-rates and --rate-loads:
// the songs' rates and the loads of rates (default all six, idle and busy).
//
// Everything runs on the end-to-end harness: a virtual display, a private
// PulseAudio server with a null sink, the program driven with xdotool. What is
// heard is the null sink's monitor, recorded and dated block by block as it
// arrives (see Recorder), so times on the recording and times of the key
// presses share one clock. A 60-minute MP3 is made first, as FILE when --hour
// names one that is not there yet (so that later runs can use it).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/OpenTrack.h"
#include "engine/bass.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/listening.h"
#include "tests/support/analysis.h"
#include "tests/support/audio_files.h"
#include "tests/support/music.h"
#include "tests/support/signals.h"

namespace {

using namespace std::chrono_literals;
using namespace velnoria::e2e;
namespace ts = velnoria::testsupport;

constexpr int kRate = 44100;

// Points of the window's client area, in pixels.
constexpr int kOpenButton[2] = {168, 28};
constexpr int kEndButton[2] = {342, 28};
constexpr int kCountBox[2] = {230, 100};
// The sliders: left edge, width and centre line; the thumb is kThumb wide.
struct SliderSpot {
    int left, width, y, min, max;
    int ThumbX(double value) const {
        constexpr double kThumb = 11;
        return static_cast<int>(left + kThumb / 2 + (value - min) / (max - min) * (width - kThumb));
    }
};
constexpr SliderSpot kTempoSlider{8, 169, 74, -60, 0};
constexpr SliderSpot kPitchSlider{176, 169, 74, -7, 7};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Measured values; a measurement that found nothing counts as missed.
struct Stats {
    std::vector<double> values;
    int missed = 0;
    void Add(double v) {
        if (std::isnan(v)) ++missed;
        else values.push_back(v);
    }
    double Median() const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        if (v.empty()) return NAN;
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    double Min() const { return values.empty() ? NAN : *std::min_element(values.begin(), values.end()); }
    double Max() const { return values.empty() ? NAN : *std::max_element(values.begin(), values.end()); }
};

void Row(const char* what, const Stats& s) {
    if (s.values.empty() && s.missed == 0) return;  // not measured in this run
    std::printf("%-52s %8.1f %8.1f %8.1f  ms  (%zu", what, s.Median() * 1000, s.Min() * 1000, s.Max() * 1000,
                s.values.size());
    if (s.missed > 0) std::printf(", %d missed", s.missed);
    std::printf(")\n");
}

// Keeps a recording in which something was not found, for a look by ear.
void KeepRecording(const std::vector<float>& audio, const std::string& what) {
    std::string name = "velnoria-e2e-bench-" + what + ".wav";
    std::replace(name.begin(), name.end(), ' ', '-');
    ts::WriteFrames(name, ts::AudioFormat::Wav16, kRate, 2, audio);
    std::fprintf(stderr, "%s was not heard; the recording is in %s\n", what.c_str(), name.c_str());
}

// ---------------------------------------------------------------- listening

std::vector<double> Mono(const std::vector<float>& stereo) { return ts::MixToMono(stereo, 2); }

// Power of `hz` in frames [first, first + n) of `x` (Goertzel).
double Power(const std::vector<double>& x, std::size_t first, std::size_t n, double hz) {
    const double w = 2 * M_PI * hz / kRate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = first; i < first + n && i < x.size(); ++i) {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Share of `b` in the power of `a` and `b` around each millisecond from
// `from` to `to` seconds (20 ms windows centred on it); -1 where both are
// silent.
std::vector<double> ShareOf(const std::vector<double>& x, double a, double b, double from, double to) {
    const std::size_t window = kRate / 50;
    std::vector<double> share;
    for (double t = from; t < to; t += 0.001) {
        const double first = t * kRate - window / 2.0;
        if (first < 0 || first + window > x.size()) {
            share.push_back(-1);
            continue;
        }
        const double pa = Power(x, static_cast<std::size_t>(first), window, a);
        const double pb = Power(x, static_cast<std::size_t>(first), window, b);
        share.push_back(pa + pb < 1e-3 ? -1 : pb / (pa + pb));
    }
    return share;
}

// Seconds into the recording at which `now` takes over from `was` for good,
// looking from `from` on; NaN when it never does, or when `was` is not what
// is heard at `from`.
double TakesOver(const std::vector<double>& x, double was, double now, double from, double to) {
    const std::vector<double> share = ShareOf(x, was, now, from, to);
    if (share.empty() || share[0] < 0 || share[0] > 0.5) return NAN;
    for (std::size_t i = 0; i < share.size(); ++i) {
        if (share[i] <= 0.5) continue;
        // It holds for the next 100 ms.
        bool holds = true;
        for (std::size_t j = i; j < std::min(share.size(), i + 100); ++j) holds = holds && share[j] > 0.5;
        if (holds) return from + i * 0.001;
    }
    return NAN;
}

// The moments the recording switches between two alternating tones.
std::vector<double> Switches(const std::vector<double>& x, double a, double b, double from, double to) {
    const std::vector<double> share = ShareOf(x, a, b, from, to);
    std::vector<double> at;
    int state = 0;  // 1: `a`, 2: `b`
    std::size_t lastHalf = 0;
    for (std::size_t i = 1; i < share.size(); ++i) {
        if (share[i] < 0) continue;
        if ((share[i - 1] - 0.5) * (share[i] - 0.5) <= 0) lastHalf = i;
        const int now = share[i] < 0.3 ? 1 : share[i] > 0.7 ? 2 : state;
        if (state != 0 && now != state) at.push_back(from + lastHalf * 0.001);
        state = now;
    }
    return at;
}

// A change made while the song plays: when it was sent, and what is heard
// before and after it (tones in Hz, or speeds).
struct Change {
    Clock::time_point at;
    double was, now;
};

// Seconds from each change to the moment its new tone takes over, in order;
// NaN for a change that was not heard.
std::vector<double> ToneChangesHeard(const Recorder& rec, const std::vector<float>& audio,
                                     const std::vector<Change>& changes, double within, const char* what) {
    const std::vector<double> x = Mono(audio);
    std::vector<double> delays;
    for (const Change& c : changes) {
        const double at = rec.SecondsAt(c.at);
        delays.push_back(TakesOver(x, c.was, c.now, at - 0.1, at + within) - at);
        if (std::isnan(delays.back())) KeepRecording(audio, what);
    }
    return delays;
}

// ---------------------------------------------------------------- driving

class Player {
public:
    // `env` adds to the program's environment.
    explicit Player(const Desktop& desktop, const std::map<std::string, std::string>& env = {})
        : desktop_(desktop), program_(desktop) {
        std::filesystem::remove(program_.SettingsPath());
        program_.Start(env);
        window_ = program_.WaitForWindow();
        // The sound server holds a new stream back for a moment after it
        // starts; the program opens its output at start-up.
        std::this_thread::sleep_for(2500ms);
    }
    ~Player() { End(); }

    // Ends the program by its button (it stores its settings on the way).
    void End() {
        if (ended_) return;
        ended_ = true;
        program_.Click(window_, kEndButton[0], kEndButton[1]);
        if (!program_.Wait(10s)) std::fprintf(stderr, "the program did not end by its button\n");
    }

    pid_t Pid() const { return program_.Pid(); }
    const Program& Of() const { return program_; }

    // Opens the practice panel with its key; throws when the window does
    // not grow by it.
    void OpenPanel() {
        const int closed = program_.Height(window_);
        program_.Key(window_, "p");
        if (!WaitUntil([&] { return program_.Height(window_) > closed + 200; }, 10s))
            throw std::runtime_error("the practice panel did not open");
    }

    // Stops the song with the space key.
    void Stop() {
        program_.Activate(window_);
        program_.Key("", "space");
    }

    void CountInOff() {
        program_.Click(window_, kCountBox[0], kCountBox[1]);
        std::this_thread::sleep_for(300ms);
    }

    // Opens `path` through the dialog; the moment Return was pressed in it.
    Clock::time_point Open(const std::string& path) {
        program_.Click(window_, kOpenButton[0], kOpenButton[1]);
        std::this_thread::sleep_for(1500ms);
        program_.Type("", path);
        std::this_thread::sleep_for(200ms);
        const Clock::time_point at = Clock::now();
        program_.Key("", "Return");
        return at;
    }

    // Opens `path` with the count-in off and lets it play a moment; the
    // moment Return was pressed in the dialog.
    Clock::time_point Play(const std::string& path) {
        CountInOff();
        const Clock::time_point at = Open(path);
        std::this_thread::sleep_for(1500ms);
        return at;
    }

    // Gives `slider` the focus by a click on its thumb at `value`.
    void Focus(const SliderSpot& slider, double value) {
        program_.Click(window_, slider.ThumbX(value), slider.y);
        std::this_thread::sleep_for(300ms);
    }

    // Presses `key` on the focused control; the moment it was sent.
    Clock::time_point Press(const std::string& key) {
        const Clock::time_point at = Clock::now();
        program_.Key("", key);
        return at;
    }

    // The middle of `slider`'s thumb as the window shows it now, in pixels;
    // -1 when it cannot be seen. Read off a picture of the window: just above
    // the groove only the thumb differs from the background.
    int ThumbAt(const SliderSpot& slider) {
        const std::string shot = desktop_.Dir().File("thumb.png");
        desktop_.Run({"import", "-window", window_, shot});
        std::istringstream row(desktop_.Run(
            {"convert", shot, "-crop",
             std::to_string(slider.width) + "x1+" + std::to_string(slider.left) + "+" + std::to_string(slider.y - 7),
             "txt:-"}));
        std::string line, background;
        int first = -1, last = -1;
        while (std::getline(row, line)) {
            if (line.empty() || line[0] == '#') continue;
            const int x = std::atoi(line.c_str());
            const std::string colour = line.substr(line.find('#'), 7);
            if (background.empty()) background = colour;
            if (colour != background) {
                if (first < 0) first = x;
                last = x;
            }
        }
        return first < 0 ? -1 : slider.left + (first + last) / 2;
    }

    // Drags the thumb of `slider`, seized where the window shows it, to
    // `value` and lets go; the moment of letting go.
    Clock::time_point Drag(const SliderSpot& slider, double value) {
        program_.Activate(window_);
        const int from = ThumbAt(slider);
        if (from < 0) throw std::runtime_error("the thumb of the position slider is not to be seen");
        desktop_.Run({"xdotool", "mousemove", "--window", window_, std::to_string(from), std::to_string(slider.y),
                      "mousedown", "1", "mousemove", "--window", window_, std::to_string(slider.ThumbX(value)),
                      std::to_string(slider.y)});
        std::this_thread::sleep_for(300ms);
        const Clock::time_point at = Clock::now();
        desktop_.Run({"xdotool", "mouseup", "1"});
        return at;
    }

private:
    const Desktop& desktop_;
    Program program_;
    std::string window_;
    bool ended_ = false;
};

// ---------------------------------------------------------------- the measurements

Stats StartUp(const Desktop& desktop, int rounds) {
    Stats s;
    for (int i = 0; i < rounds; ++i) {
        Program program(desktop);
        std::filesystem::remove(program.SettingsPath());
        const Clock::time_point t0 = Clock::now();
        program.Start();
        const std::string window = program.WaitForWindow(15s, 2ms);
        s.Add(Seconds(Clock::now() - t0));
        std::this_thread::sleep_for(1s);
        program.Click(window, kEndButton[0], kEndButton[1]);
        program.Wait(10s);
    }
    return s;
}

Stats LoadToSound(const Desktop& desktop, const std::string& song, int rounds) {
    Stats s;
    for (int i = 0; i < rounds; ++i) {
        Player player(desktop);
        player.CountInOff();
        Recorder rec(desktop, 2);
        const Clock::time_point pressed = player.Open(song);
        std::this_thread::sleep_for(3s);
        const std::vector<float> audio = rec.Finish();
        const double at = rec.SecondsAt(pressed);
        const auto part = ts::FrameSlice(audio, 2, static_cast<std::size_t>(at * kRate), audio.size());
        const auto first = ts::FirstNonSilentFrame(part, 2, 0.02f);
        // Much later than the output's latency: the count-in box was still ticked.
        if (!first || *first > 2 * kRate) {
            KeepRecording(audio, "the load");
            s.Add(NAN);
        } else {
            s.Add(static_cast<double>(*first) / kRate);
        }
    }
    return s;
}

Stats PitchChange(const Desktop& desktop, const std::string& tone, int rounds, Stats& fromBypass) {
    Player player(desktop);
    player.Play(tone);
    player.Focus(kPitchSlider, 0);
    Recorder rec(desktop, 2);
    std::vector<Change> changes;
    double hz = 440;
    for (int i = 0; i < rounds; ++i) {
        const bool up = i % 2 == 0;
        const double next = 440.0 * std::pow(2.0, (up ? 7 : -7) / 12.0);
        changes.push_back({player.Press(up ? "End" : "Home"), hz, next});
        hz = next;
        std::this_thread::sleep_for(1200ms);
    }
    const std::vector<double> delays = ToneChangesHeard(rec, rec.Finish(), changes, 1.0, "a pitch change");
    // The first change leaves the bypass at pitch 0.
    Stats s;
    for (std::size_t i = 0; i < delays.size(); ++i) (i == 0 ? fromBypass : s).Add(delays[i]);
    return s;
}

// Tones of 440 and 660 Hz take turns every kStep seconds of the song; a tempo
// change shows as the turns getting longer or shorter. The turn during which
// the change is heard tells when: it lasted (c - b) at the old speed and the
// rest of its kStep at the new one.
constexpr double kStep = 0.2;

Stats TempoChange(const Desktop& desktop, const std::string& turns, int rounds, Stats& fromBypass) {
    Stats s;
    Player player(desktop);
    player.Play(turns);
    player.Focus(kTempoSlider, 0);
    Recorder rec(desktop, 2);
    std::vector<Change> changes;  // speeds
    double speed = 1.0;
    for (int i = 0; i < rounds; ++i) {
        const bool slower = i % 2 == 0;
        changes.push_back({player.Press(slower ? "Home" : "End"), speed, slower ? 0.4 : 1.0});
        speed = changes.back().now;
        std::this_thread::sleep_for(2500ms);
    }
    const std::vector<float> audio = rec.Finish();
    const std::vector<double> x = Mono(audio);
    for (const Change& c : changes) {
        const double at = rec.SecondsAt(c.at);
        const std::vector<double> b = Switches(x, 440, 660, at - 1.5, at + 2.4);
        const double was = kStep / c.was, now = kStep / c.now;
        double heard = NAN;
        for (std::size_t i = 0; i + 1 < b.size(); ++i) {
            const double length = b[i + 1] - b[i];
            if (b[i] < at - 0.6 || std::abs(length - was) < 0.15 * std::abs(now - was)) continue;
            heard = b[i] + (length - now) / (1 - c.was / c.now);
            break;
        }
        if (std::isnan(heard)) KeepRecording(audio, "a tempo change");
        (c.was == 1.0 ? fromBypass : s).Add(heard - at);
    }
    return s;
}

// The song is 440 Hz for its first half and 660 Hz for its second; a drag of
// the position slider across the middle is heard as the other tone.
Stats Seek(const Desktop& desktop, const std::string& halves, double length, int rounds) {
    Player player(desktop);
    player.Play(halves);
    // The position slider: 0 .. the length in seconds.
    const SliderSpot slider{8, 345, 131, 0, static_cast<int>(length)};
    Recorder rec(desktop, 2);
    std::vector<Change> changes;
    for (int i = 0; i < rounds; ++i) {
        const bool forward = i % 2 == 0;
        changes.push_back(
            {player.Drag(slider, length * (forward ? 0.75 : 0.1)), forward ? 440.0 : 660.0, forward ? 660.0 : 440.0});
        std::this_thread::sleep_for(1500ms);
    }
    Stats s;
    for (double d : ToneChangesHeard(rec, rec.Finish(), changes, 1.2, "a seek")) s.Add(d);
    return s;
}

// The engine on the real output: the moment its reported position passes
// each click of a click track, against the moment the click is heard.
Stats PositionAgainstHearing(const Desktop& desktop, const std::string& clicks, double interval, float tempo) {
    for (const auto& [key, value] : desktop.Env()) setenv(key.c_str(), value.c_str(), 1);
    if (!BASS_Init(-1, kRate, 0, nullptr, nullptr)) throw std::runtime_error("no sound output");
    std::this_thread::sleep_for(2500ms);
    const HSTREAM chan = velnoria::audio::OpenTrack(clicks);
    BASS_FX_TempoSet(chan, tempo, 0, 0);
    Recorder rec(desktop, 2);
    BASS_ChannelPlay(chan, 0);
    // When the reported position first reaches each click.
    std::vector<Clock::time_point> reached;
    const Clock::time_point until = Clock::now() + 8s;
    while (Clock::now() < until) {
        const double pos = BASS_ChannelBytes2Seconds(chan, BASS_ChannelGetPosition(chan));
        const Clock::time_point t = Clock::now();
        while (pos >= static_cast<double>(reached.size()) * interval) reached.push_back(t);
        std::this_thread::sleep_for(200us);
    }
    BASS_ChannelStop(chan);
    const std::vector<float> audio = rec.Finish();
    BASS_Free();

    Stats s;
    const std::vector<std::size_t> onsets = ts::ClickOnsets(audio, 2, 0.1f, 2000);
    const Clock::time_point start = rec.Start();
    for (std::size_t onset : onsets) {
        const Clock::time_point heard =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(onset / double(kRate)));
        // The click whose reported moment is nearest; the first click (the
        // start) tells nothing.
        double best = 1e9;
        for (std::size_t k = 1; k < reached.size(); ++k) {
            const double d = Seconds(reached[k] - heard);
            if (std::abs(d) < std::abs(best)) best = d;
        }
        if (std::abs(best) < interval / 2) s.Add(best);
    }
    return s;
}

// ---------------------------------------------------------------- the machine

// CPU seconds (user + system) that `/proc/.../stat` reports for a process or
// a thread; NaN when it cannot be read.
double StatCpuSeconds(const std::string& statPath) {
    std::ifstream in(statPath);
    std::string line;
    if (!std::getline(in, line)) return NAN;
    // The name, in parentheses, may hold spaces; the fields after it start
    // with the state (field 3): utime and stime are fields 14 and 15.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int f = 3; f <= 15 && rest >> field; ++f) {
        if (f == 14) utime = std::atof(field.c_str());
        if (f == 15) stime = std::atof(field.c_str());
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double CpuSeconds(pid_t pid) { return StatCpuSeconds("/proc/" + std::to_string(pid) + "/stat"); }

std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// CPU seconds of each thread of `pid`, by thread id, with the thread's name
// ("main" for the main thread, "name/n" for the n-th thread of a name).
std::map<std::string, std::pair<std::string, double>> ThreadCpu(pid_t pid) {
    std::map<std::string, std::pair<std::string, double>> out;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(task, error)) {
        const std::string dir = entry.path().string();
        const std::string tid = entry.path().filename().string();
        out[tid] = {tid == std::to_string(pid) ? "main" : ReadLine(dir + "/comm"), StatCpuSeconds(dir + "/stat")};
    }
    std::map<std::string, int> count;
    for (auto& [tid, named] : out) {
        if (named.first != "main") named.first += "/" + std::to_string(++count[named.first]);
        // A real-time policy (fields 40 and 41 of stat: priority, policy).
        const std::string line = ReadLine(task + "/" + tid + "/stat");
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field, priority, policy;
        for (int f = 3; f <= 41 && rest >> field; ++f) {
            if (f == 40) priority = field;
            if (f == 41) policy = field;
        }
        if (policy == "1" || policy == "2") named.first += (policy == "1" ? " (FIFO " : " (RR ") + priority + ")";
    }
    return out;
}

// The CPUs each thread of `pid` may run on, e.g. "1" when every thread is
// pinned to CPU 1, "0-1 (3), 1 (5)" when they differ.
std::string ThreadAffinity(pid_t pid) {
    std::map<std::string, int> lists;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(entry.path() / "status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("Cpus_allowed_list:", 0) == 0) ++lists[line.substr(line.find_first_not_of(" \t", 18))];
    }
    std::string out;
    for (const auto& [cpus, threads] : lists)
        out += (out.empty() ? "" : ", ") + cpus + (lists.size() > 1 ? " (" + std::to_string(threads) + ")" : "");
    return out;
}

// The one-minute load average.
double LoadAverage() { return std::atof(ReadLine("/proc/loadavg").c_str()); }

// A process that keeps one core busy until it is stopped, pinned to `cpu`
// when one is given.
Process BusyLoop(const Desktop& desktop, int cpu = -1) {
    std::vector<std::string> argv = {"sh", "-c", "while :; do :; done"};
    if (cpu >= 0) argv.insert(argv.begin(), {"taskset", "-c", std::to_string(cpu)});
    return Process(argv, desktop.Env(), desktop.Dir().File("busy.log"));
}

// Pins every thread of `pid` (those it has now; later ones inherit it from
// the thread that makes them) to `cpu`.
void Pin(const Desktop& desktop, pid_t pid, int cpu) {
    int status = 1;
    desktop.Run({"taskset", "-a", "-p", "-c", std::to_string(cpu), std::to_string(pid)}, &status);
    if (status != 0) throw std::runtime_error("taskset could not pin the program");
}

// ---------------------------------------------------------------- dropouts

// What else the machine does while the program plays. Pinned: the program
// and the busy loops share one CPU.
enum class Load { Idle, Busy, Pinned, Crowded };

// Busy loops pinned with the program when the CPU is crowded: enough to leave
// the render thread, at nice 0 (VELNORIA_RENDER_PRIORITY=0), less time than
// the finest setting needs.
constexpr int kCrowd = 6;

const char* LoadName(Load load, bool realTime) {
    switch (load) {
        case Load::Idle: return "(a) idle";
        case Load::Busy: return "(b) a busy loop beside it";
        case Load::Pinned: return realTime ? "(c) pinned, busy loop, real-time" : "(c) pinned with a busy loop";
        case Load::Crowded: return realTime ? "(d) pinned, 6 busy loops, real-time" : "(d) pinned with 6 busy loops";
    }
    return "";
}

struct DropoutCase {
    Load load;
    bool realTime;  // the render thread asks for a real-time priority (else: as the program chooses)
    int tempo, pitch;
    bool peer = true;  // mpv plays the same song beside it
    int songRate = 0;  // the song's rate, when the case is about it
    // The practice panel open before the song, with a song library of its
    // own, so that the song's music is found from its sound while it plays;
    // the case plays on until that has ended.
    bool analysing = false;
    // The song is a video: its picture's window is shown while it plays.
    bool video = false;
};

// The case's load, the song's rate when the case is about it, and whether
// the song is analysed meanwhile.
std::string CaseName(const DropoutCase& c) {
    std::string name = LoadName(c.load, c.realTime);
    if (c.songRate > 0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, ", %g kHz song", c.songRate / 1000.0);
        name += rate;
    }
    if (c.analysing) name += ", analysing";
    if (c.video) name += ", 1080p video";
    return name;
}

struct DropoutResult {
    DropoutCase what{};
    std::size_t dropouts = 0;
    std::size_t whileSetting = 0;                         // of them, before tempo and pitch were set
    std::size_t rampedIn = 0;                             // of them, those after which the sound fades in
    std::size_t underruns = 0;                            // ALSA's "underrun occurred" lines in the program's log
    double longest = 0;                                   // seconds
    std::vector<double> at;                               // seconds after the settings were made
    std::string endedOn = "finer";                        // the stretcher setting at the end
    std::vector<std::pair<double, std::string>> changes;  // when (seconds after the settings), "from -> to"
    double cpu = NAN;                                     // the program's share of one core while it played
    double loadAverage = NAN;                             // at the end
    double played = 0;                                    // seconds of recording analysed
    double lost = 0;                                      // seconds the recording is shorter than the time it ran
    std::string settings;                                 // tempo and pitch as the program stored them
    std::string affinity;                                 // the CPUs its threads may use, at the end
    std::string output;                                   // the output the program chose, as it told on stderr
    // The peer (mpv) playing the same song the same way beside it.
    std::size_t peerDropouts = 0;
    double peerLongest = 0;
    double peerPlayed = 0;
    std::vector<double> peerAt;
    // The analysis (DropoutCase::analysing): when it was seen to start and
    // end (seconds after the settings), how long it took and the beats it
    // found as the program told them, the gaps from its start to a moment
    // after its end, and the program's share of one core meanwhile.
    double analysisFrom = NAN, analysisTo = NAN;
    double analysisSeconds = NAN;
    std::size_t analysisBeats = 0;
    std::size_t analysisDropouts = 0;
    double analysisLongest = 0;
    double analysisCpu = NAN;
    std::size_t analysisPeerDropouts = 0;  // the peer's gaps meanwhile
};

constexpr float kSilence = 1e-4f;
constexpr double kDropoutSeconds = 0.001;

// What follows `mark` on each line of the program's log that holds it.
std::vector<std::string> MarkedLines(const std::string& log, const std::string& mark) {
    std::vector<std::string> out;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const auto at = line.find(mark);
        if (at != std::string::npos) out.push_back(line.substr(at + mark.size()));
    }
    return out;
}

// How often a LineWatch reads the log: its dates are late by up to this.
constexpr auto kLookEvery = 100ms;

// Reads the program's log every kLookEvery from its construction until Stop()
// and dates each line holding `mark` (the stretcher's setting changes, the
// analysis starting and ending) by when it was first seen there, with the
// program's CPU seconds at that moment.
class LineWatch {
public:
    struct Seen {
        Clock::time_point at;
        std::string text;  // what follows the mark
        double cpu;
    };
    LineWatch(const Program& program, std::string mark)
        : program_(program), mark_(std::move(mark)), thread_([this] { Run(); }) {}
    ~LineWatch() { Stop(); }
    LineWatch(const LineWatch&) = delete;
    LineWatch& operator=(const LineWatch&) = delete;

    // The lines seen so far, in order.
    std::vector<Seen> Lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    // Stops watching (after a last look); the lines seen, in order.
    std::vector<Seen> Stop() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
            Look();
        }
        return Lines();
    }

private:
    void Run() {
        while (!stop_) {
            Look();
            std::this_thread::sleep_for(kLookEvery);
        }
    }
    void Look() {
        const std::vector<std::string> lines = MarkedLines(program_.Log(), mark_);
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = seen_.size(); i < lines.size(); ++i)
            seen_.push_back({Clock::now(), lines[i], CpuSeconds(program_.Pid())});
    }

    const Program& program_;
    const std::string mark_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
    std::thread thread_;
};

// `key` of the [Save] section of the settings file the program wrote.
std::string StoredValue(const std::string& settingsFile, const std::string& key) {
    std::ifstream in(settingsFile);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "?";
}

// The largest step from one frame to the next in frames [first, first +
// count) of a stereo recording: a measure of level that depends little on
// where in a low tone's cycle the frames lie.
double LargestStep(const std::vector<float>& audio, std::size_t first, std::size_t count) {
    double step = 0;
    for (std::size_t n = std::max<std::size_t>(first, 1); n < first + count && n < audio.size() / 2; ++n)
        for (int c = 0; c < 2; ++c) step = std::max(step, std::abs(double(audio[n * 2 + c]) - audio[(n - 1) * 2 + c]));
    return step;
}

// Whether the sound after the gap [first, end) fades in. The engine, when it
// has run dry, fades back in over 256 frames, so its first 32 frames are at
// most an eighth of the level; a gap made further on (the sound server's
// stream running empty) ends at full level at once. The level to compare
// with is the lower of that just before the gap and that after the fade.
bool RampsIn(const std::vector<float>& audio, std::size_t first, std::size_t end) {
    const double onset = LargestStep(audio, end, 32);
    double level = 0;
    for (const double around : {LargestStep(audio, first >= 32 ? first - 32 : 0, first >= 32 ? 32 : first),
                                LargestStep(audio, end + 256, 32)})
        if (around > 1e-4 && (level == 0 || around < level)) level = around;
    return level > 0 && onset < 0.3 * level;
}

// The gaps in a recording from its first sound at or after frame `from` on.
struct Gaps {
    std::size_t start = 0;  // the first sound
    std::vector<ts::SilentRun> runs;
};
std::optional<Gaps> FindGaps(const std::vector<float>& audio, std::size_t from, int rate) {
    const auto part = ts::FrameSlice(audio, 2, from, audio.size());
    const auto first = ts::FirstNonSilentFrame(part, 2, kSilence);
    if (!first) return std::nullopt;
    Gaps g;
    g.start = from + *first;
    g.runs = ts::SilentRuns(ts::FrameSlice(audio, 2, g.start, audio.size()), 2, kSilence,
                            static_cast<std::size_t>(std::ceil(kDropoutSeconds * rate)));
    return g;
}

// The peer: mpv playing the same song at the same speed and pitch (through
// Rubber Band's finer engine, as the program's default) on a null sink of its
// own, started with the program and under the same load.
constexpr const char* kPeerSink = "vpeer";
Process Peer(const Desktop& desktop, const std::string& song, int tempo, int pitch, bool video = false) {
    char speed[32], scale[32];
    std::snprintf(speed, sizeof speed, "%.4f", 1.0 + tempo / 100.0);
    std::snprintf(scale, sizeof scale, "%.6f", std::pow(2.0, pitch / 12.0));
    std::vector<std::string> argv = {"mpv", "--no-config",
                                     // A video's pictures decoded, not drawn.
                                     video ? "--vo=null" : "--no-video", "--no-terminal", "--ao=pulse",
                                     std::string("--audio-device=pulse/") + kPeerSink, "--speed=" + std::string(speed)};
    if (tempo != 0 || pitch != 0) argv.push_back("--af=rubberband=engine=finer:pitch-scale=" + std::string(scale));
    argv.push_back(song);
    return Process(argv, desktop.Env(), desktop.Dir().File("mpv.log"));
}

// What the window does once the analysis has ended (the click's beats, the
// panel's names of the music, the library's write) is heard within this many
// seconds of the line that tells the end: the gaps up to then count as the
// analysis's.
constexpr double kAfterAnalysis = 0.5;

// The analysis's two lines ("started", then "done in X.X s (N beats)") as
// the watch dated them, into `r`; throws when they are not those.
void ReadAnalysis(const std::vector<LineWatch::Seen>& lines, Clock::time_point set, DropoutResult& r) {
    double seconds = 0;
    unsigned long beats = 0;
    if (lines.size() != 2 || lines[0].text != "started" ||
        std::sscanf(lines[1].text.c_str(), "done in %lf s (%lu beats)", &seconds, &beats) != 2) {
        std::string told;
        for (const LineWatch::Seen& line : lines) told += "\n  velnoria: analysis " + line.text;
        throw std::runtime_error("the analysis did not run as it should; the program told:" +
                                 (told.empty() ? std::string(" nothing") : told));
    }
    r.analysisFrom = Seconds(lines[0].at - set);
    r.analysisTo = Seconds(lines[1].at - set);
    r.analysisSeconds = seconds;
    r.analysisBeats = beats;
    r.analysisCpu = (lines[1].cpu - lines[0].cpu) / Seconds(lines[1].at - lines[0].at) * 100;
}

// The peer's null sink, made unless it is there already.
void MakePeerSink(const Desktop& desktop) {
    if (desktop.Run({"pactl", "list", "short", "sinks"}).find(kPeerSink) != std::string::npos) return;
    int status = 1;
    desktop.Run({"pactl", "load-module", "module-null-sink", std::string("sink_name=") + kPeerSink,
                 "rate=" + std::to_string(desktop.Rate())},
                &status);
    if (status != 0) throw std::runtime_error("no null sink for the peer");
}

// Whether a gap `at` seconds after the settings came while the analysis ran
// (never in a case without one): from its start, as the watch may have seen
// it late, to kAfterAnalysis after its end.
bool WhileAnalysing(const DropoutResult& r, double at) {
    return at >= r.analysisFrom - Seconds(kLookEvery) && at <= r.analysisTo + kAfterAnalysis;
}

DropoutResult PlayForDropouts(const Desktop& desktop, const std::string& song, const DropoutCase& c, double minutes) {
    DropoutResult r;
    r.what = c;
    const int cpu = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN))) - 1;
    const bool pinned = c.load == Load::Pinned || c.load == Load::Crowded;
    std::vector<Process> busy;
    if (c.load == Load::Busy) busy.push_back(BusyLoop(desktop));
    if (c.load == Load::Pinned) busy.push_back(BusyLoop(desktop, cpu));
    for (int i = 0; c.load == Load::Crowded && i < kCrowd; ++i) busy.push_back(BusyLoop(desktop, cpu));
    std::map<std::string, std::string> env = {{"VELNORIA_LOG_STRETCHER", "1"}};
    // The output's and the render thread's settings, when the bench is run
    // with them (VELNORIA_RENDER_PRIORITY=0: the render thread at nice 0).
    for (const char* name :
         {"VELNORIA_OUTPUT", "VELNORIA_OUTPUT_BUFFER_MS", "VELNORIA_OUTPUT_PRIORITY", "VELNORIA_RENDER_PRIORITY"})
        if (const char* value = std::getenv(name)) env[name] = value;
    if (c.realTime) env["VELNORIA_RENDER_PRIORITY"] = "1";
    if (c.analysing) {
        // A song library with nothing in it: the music is found, not recalled.
        const std::string data = desktop.Dir().File("analysing-data");
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data);
        env["XDG_DATA_HOME"] = data;
        env["VELNORIA_LOG_ANALYSIS"] = "1";
    }
    Player player(desktop, env);
    if (pinned) Pin(desktop, player.Pid(), cpu);
    if (c.analysing || c.video) player.OpenPanel();
    player.CountInOff();
    Recorder rec(desktop);
    std::optional<Recorder> peerRec;
    if (c.peer) peerRec.emplace(desktop, 10, std::string(kPeerSink) + ".monitor");
    LineWatch watch(player.Of(), "velnoria: stretcher ");
    std::optional<LineWatch> analysis;
    if (c.analysing) analysis.emplace(player.Of(), "velnoria: analysis ");
    const Clock::time_point pressed = player.Open(song);
    Process peer = c.peer ? Peer(desktop, song, c.tempo, c.pitch, c.video) : Process();
    const Clock::time_point peerStarted = Clock::now();
    if (pinned && c.peer) Pin(desktop, peer.Pid(), cpu);
    std::this_thread::sleep_for(1500ms);
    if (pinned) {
        Pin(desktop, player.Pid(), cpu);  // threads the song brought along
        if (c.peer) Pin(desktop, peer.Pid(), cpu);
    }
    // Tempo in steps of 5 from 0 (Home: all the way down), pitch in steps of 1.
    if (c.tempo != 0) {
        player.Focus(kTempoSlider, 0);
        if (c.tempo == kTempoSlider.min) player.Press("Home");
        else
            for (int t = 0; t > c.tempo; t -= 5) player.Press("Page_Down");
    }
    if (c.pitch != 0) {
        player.Focus(kPitchSlider, 0);
        if (c.pitch == kPitchSlider.max) player.Press("End");
        else
            for (int p = 0; p < c.pitch; ++p) player.Press("Right");
    }
    const Clock::time_point set = Clock::now();
    if (c.video) {
        // The picture's window, "映像", shown for the video.
        const auto shown = [&] {
            return !desktop.Run({"xdotool", "search", "--onlyvisible", "--name", "^映像"}).empty();
        };
        if (!WaitUntil(shown, 10s)) throw std::runtime_error("the video's picture was not shown");
    }

    const double cpu0 = CpuSeconds(player.Pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(minutes * 60));
    if (analysis) {
        // On until the analysis has ended and the window has done what
        // follows it.
        const auto ended = [&] { return analysis->Lines().size() >= 2; };
        if (!WaitUntil(ended, 10min))
            throw std::runtime_error("the analysis of the song did not end within 10 minutes of playing (" +
                                     std::to_string(analysis->Lines().size()) + " of its two lines on stderr)");
        std::this_thread::sleep_for(std::chrono::duration<double>(kAfterAnalysis + 0.5));
    }
    r.cpu = (CpuSeconds(player.Pid()) - cpu0) / Seconds(Clock::now() - set) * 100;
    const Clock::time_point stopped = Clock::now();
    const int rate = rec.Rate();
    const std::vector<float> audio = rec.Finish();
    const std::vector<float> peerAudio = peerRec ? peerRec->Finish() : std::vector<float>();
    peer.Stop();
    for (const LineWatch::Seen& change : watch.Stop()) r.changes.push_back({Seconds(change.at - set), change.text});
    if (analysis) ReadAnalysis(analysis->Stop(), set, r);
    {
        std::istringstream lines(player.Of().Log());
        std::string line;
        while (std::getline(lines, line)) {
            r.underruns += line.find("underrun occurred") != std::string::npos ||
                           line.find("underflow at the sound server") != std::string::npos;
            if (const auto at = line.find("velnoria: output: "); at != std::string::npos && r.output.empty())
                r.output = line.substr(at + 18);
        }
    }
    if (!r.changes.empty()) r.endedOn = r.changes.back().second.substr(r.changes.back().second.rfind(" -> ") + 4);
    r.lost = Seconds(stopped - rec.Start()) - static_cast<double>(audio.size() / 2) / rate;
    r.loadAverage = LoadAverage();
    r.affinity = ThreadAffinity(player.Pid());
    player.End();
    busy.clear();
    r.settings = "tempo " + StoredValue(player.Of().SettingsPath(), "tempo") + ", pitch " +
                 StoredValue(player.Of().SettingsPath(), "tune");

    // Gaps from the first sound after the Return key on.
    const auto gaps = FindGaps(audio, static_cast<std::size_t>(std::max(0.0, rec.SecondsAt(pressed)) * rate), rate);
    if (!gaps) {
        KeepRecording(audio, "the dense song");
        throw std::runtime_error("the dense song was not heard");
    }
    const std::size_t start = gaps->start;
    r.played = static_cast<double>(audio.size() / 2 - start) / rate;
    const double setAt = rec.SecondsAt(set);
    // The recorder lost what it was sent, or stopped before the case did:
    // the gaps are counted on less than was played.
    if (r.lost > 1)
        std::fprintf(stderr, "    the recording is %.1f s shorter than the case: its gaps are of %.1f s heard only\n",
                     r.lost, r.played);
    if (c.analysing && static_cast<double>(audio.size() / 2) / rate < setAt + r.analysisTo + kAfterAnalysis)
        throw std::runtime_error("the recording ended before the analysis did");
    // The first few gaps with half a second around each are kept, for a
    // look or a listen.
    std::vector<float> around;
    for (const ts::SilentRun& gap : gaps->runs) {
        if (WhileAnalysing(r, static_cast<double>(start + gap.frame) / rate - setAt)) {
            ++r.analysisDropouts;
            r.analysisLongest = std::max(r.analysisLongest, static_cast<double>(gap.frames) / rate);
        }
        ++r.dropouts;
        r.whileSetting += static_cast<double>(start + gap.frame) / rate < setAt;
        r.longest = std::max(r.longest, static_cast<double>(gap.frames) / rate);
        r.at.push_back(static_cast<double>(start + gap.frame) / rate - setAt);
        if (RampsIn(audio, start + gap.frame, start + gap.frame + gap.frames)) ++r.rampedIn;
        if (r.dropouts <= 10) {
            const std::size_t half = rate / 2, first = start + gap.frame;
            const auto piece = ts::FrameSlice(audio, 2, first > half ? first - half : 0, gap.frames + 2 * half);
            around.insert(around.end(), piece.begin(), piece.end());
        }
    }
    if (!around.empty()) {
        const char letter[] = {'a', 'b', 'c', 'd'};
        const std::string name = std::string("velnoria-e2e-bench-dropouts-") + letter[static_cast<int>(c.load)] +
                                 (c.realTime ? "-realtime" : "") + "-tempo" + std::to_string(c.tempo) + "-pitch" +
                                 std::to_string(c.pitch) + (c.songRate ? "-" + std::to_string(c.songRate) : "") +
                                 (c.analysing ? "-analysing" : "") + ".wav";
        ts::WriteFrames(name, ts::AudioFormat::Wav16, rate, 2, around);
    }
    // The peer's gaps, from its first sound after it started on.
    if (!peerRec) return r;
    if (const auto peerGaps = FindGaps(
            peerAudio, static_cast<std::size_t>(std::max(0.0, peerRec->SecondsAt(peerStarted)) * rate), rate)) {
        r.peerPlayed = static_cast<double>(peerAudio.size() / 2 - peerGaps->start) / rate;
        const double peerSetAt = peerRec->SecondsAt(set);
        for (const ts::SilentRun& gap : peerGaps->runs) {
            ++r.peerDropouts;
            r.peerLongest = std::max(r.peerLongest, static_cast<double>(gap.frames) / rate);
            r.peerAt.push_back(static_cast<double>(peerGaps->start + gap.frame) / rate - peerSetAt);
            r.analysisPeerDropouts += WhileAnalysing(r, r.peerAt.back());
        }
    } else {
        KeepRecording(peerAudio, "the peer's song");
        std::fprintf(stderr, "the peer (mpv) was not heard; see %s\n", desktop.Dir().File("mpv.log").c_str());
    }
    return r;
}

void DropoutTable(const std::vector<DropoutResult>& results, double minutes) {
    if (results.empty()) return;
    std::printf(
        "\ndropouts: runs of |x| < %g in both channels lasting >= %g ms, from the first sound on;\n"
        "each case plays %.1f min after tempo and pitch are set (their setting included)\n",
        kSilence, kDropoutSeconds * 1000, minutes);
    std::printf("%-38s %5s %5s %8s %5s %6s %9s  %-20s %7s %6s %5s %5s %5s %9s\n", "load", "tempo", "pitch", "dropouts",
                "(set)", "(ramp)", "longest", "stretcher at the end", "changes", "xruns", "CPU", "load", "mpv",
                "longest");
    for (const DropoutResult& r : results) {
        char longest[32] = "-";
        if (r.dropouts > 0) std::snprintf(longest, sizeof longest, "%.1f ms", r.longest * 1000);
        char peerLongest[32] = "-";
        if (r.peerDropouts > 0) std::snprintf(peerLongest, sizeof peerLongest, "%.1f ms", r.peerLongest * 1000);
        std::printf("%-38s %5d %+5d %8zu %5zu %6zu %9s  %-20s %7zu %5zu %5.1f%% %5.2f %5zu %9s\n",
                    CaseName(r.what).c_str(), r.what.tempo, r.what.pitch, r.dropouts, r.whileSetting, r.rampedIn,
                    longest, r.what.tempo == 0 && r.what.pitch == 0 ? "(unchanged)" : r.endedOn.c_str(),
                    r.changes.size(), r.underruns, r.cpu, r.loadAverage, r.peerDropouts, peerLongest);
    }
    std::printf(
        "((set): of the dropouts, those while tempo and pitch were being set by keys; (ramp): those after\n"
        " which the sound fades back in, as the engine's output does when it has run dry (the others end\n"
        " at full level at once: the sound server's stream ran empty); xruns: the sound server's\n"
        " underflows (or ALSA's \"underrun occurred\") in the program's stderr; CPU: the program's share of\n"
        " one core while it played; load: the 1-minute load average at the end; mpv: the gaps of mpv\n"
        " playing the same song the same way beside it, on a sink of its own)\n");
    for (const DropoutResult& r : results) {
        std::printf(
            "  %s, tempo %d pitch %+d: stored %s; %.1f s heard (mpv %.1f s), recording %.3f s short; threads "
            "on CPU %s; output: %s\n",
            CaseName(r.what).c_str(), r.what.tempo, r.what.pitch, r.settings.c_str(), r.played, r.peerPlayed, r.lost,
            r.affinity.c_str(), r.output.empty() ? "(not told)" : r.output.c_str());
        for (std::size_t i = 0; i < r.changes.size() && i < 12; ++i)
            std::printf("      %7.1f s  %s\n", r.changes[i].first, r.changes[i].second.c_str());
        if (r.changes.size() > 12) std::printf("      ... %zu more\n", r.changes.size() - 12);
        if (!r.at.empty()) {
            std::printf("      dropouts at (s after the settings):");
            for (std::size_t i = 0; i < r.at.size() && i < 12; ++i) std::printf(" %.2f", r.at[i]);
            std::printf(r.at.size() > 12 ? " ...\n" : "\n");
        }
        if (!r.peerAt.empty()) {
            std::printf("      mpv's dropouts at (s after the settings):");
            for (std::size_t i = 0; i < r.peerAt.size() && i < 12; ++i) std::printf(" %.2f", r.peerAt[i]);
            std::printf(r.peerAt.size() > 12 ? " ...\n" : "\n");
        }
    }
}

// The program as it starts (its render thread at the priority it chooses) under the three
// loads; with `more`, also a real-time render thread pinned with a busy loop,
// and a CPU crowded enough to make the stream step down.
std::vector<DropoutResult> Dropouts(const Desktop& desktop, const std::string& song, double minutes, bool more,
                                    const std::vector<std::pair<int, int>>& settings) {
    std::vector<DropoutResult> results;
    MakePeerSink(desktop);
    std::vector<std::pair<Load, bool>> loads = {{Load::Idle, false}, {Load::Busy, false}, {Load::Pinned, false}};
    if (more) loads = {{Load::Pinned, true}, {Load::Crowded, false}};
    for (const auto& [load, realTime] : loads) {
        for (const auto& [tempo, pitch] : settings) {
            std::fprintf(stderr, "  %s, tempo %d pitch %+d, load average %.2f ...\n", LoadName(load, realTime), tempo,
                         pitch, LoadAverage());
            results.push_back(PlayForDropouts(desktop, song, {load, realTime, tempo, pitch}, minutes));
            const DropoutResult& r = results.back();
            std::fprintf(stderr,
                         "    %zu gaps (%zu while setting, %zu fading in, longest %.1f ms, %zu underflows); mpv %zu "
                         "(longest %.1f ms)\n",
                         r.dropouts, r.whileSetting, r.rampedIn, r.longest * 1000, r.underruns, r.peerDropouts,
                         r.peerLongest * 1000);
        }
    }
    return results;
}

// The same dense song at each rate a musician's files come in, slowed to -30
// and raised +3, idle and beside a busy loop (no peer: mpv's own resampling
// is not what is measured). Each song is made just before its cases and
// removed after them (a 384 kHz one is half a gigabyte).
std::vector<DropoutResult> RateDropouts(const Desktop& desktop, double minutes, const std::vector<int>& rates,
                                        const std::vector<Load>& loads) {
    std::vector<DropoutResult> results;
    const double seconds = std::max(120.0, minutes * 60 + 60);
    for (const int rate : rates) {
        std::fprintf(stderr, "making the %.0f-second dense song at %d Hz ...\n", seconds, rate);
        const std::string song = desktop.Dir().File("dense-" + std::to_string(rate) + ".wav");
        ts::WriteFrames(song, ts::AudioFormat::Wav16, rate, 2, ts::MakeDenseMusic(seconds, rate, 1));
        for (const Load load : loads) {
            DropoutCase c{load, false, -30, 3, false, rate};
            std::fprintf(stderr, "  %s, tempo -30 pitch +3, load average %.2f ...\n", CaseName(c).c_str(),
                         LoadAverage());
            results.push_back(PlayForDropouts(desktop, song, c, minutes));
            const DropoutResult& r = results.back();
            std::fprintf(stderr, "    %zu gaps (longest %.1f ms, %zu underflows), %zu stretcher changes, CPU %.1f %%\n",
                         r.dropouts, r.longest * 1000, r.underruns, r.changes.size(), r.cpu);
        }
        std::filesystem::remove(song);
    }
    return results;
}

// The long dense song at -30/+3, idle and beside a busy loop, with the
// practice panel open before it is opened and a song library of its own: the
// song's music (beats, bars, chords and key) is found from its sound while it
// plays, on the program's worker at the lowest priority, beside the panel's
// overview and stereo map. The peer plays beside it: a gap of both at once is
// the machine's, not the analysis's.
std::vector<DropoutResult> AnalysingDropouts(const Desktop& desktop, const std::string& song, double minutes) {
    std::vector<DropoutResult> results;
    MakePeerSink(desktop);
    for (const Load load : {Load::Idle, Load::Busy}) {
        DropoutCase c{load, false, -30, 3, true, 0, true};
        std::fprintf(stderr, "  %s, tempo -30 pitch +3, load average %.2f ...\n", CaseName(c).c_str(), LoadAverage());
        results.push_back(PlayForDropouts(desktop, song, c, minutes));
        const DropoutResult& r = results.back();
        std::fprintf(stderr,
                     "    the analysis took %.1f s (%zu beats): %zu gaps while it ran (longest %.1f ms), %zu in all; "
                     "CPU %.1f %% while it ran, %.1f %% in all; mpv %zu gaps while it ran, %zu in all\n",
                     r.analysisSeconds, r.analysisBeats, r.analysisDropouts, r.analysisLongest * 1000, r.dropouts,
                     r.analysisCpu, r.cpu, r.analysisPeerDropouts, r.peerDropouts);
    }
    return results;
}

// The dense song as the sound of a 1080p H.264 video at -30/+3, beside a busy
// loop and pinned to one core with it, its picture shown; mpv beside it
// decodes the same video's pictures and sound.
std::vector<DropoutResult> VideoDropouts(const Desktop& desktop, double minutes) {
    const double seconds = std::max(180.0, minutes * 60 + 60);
    std::fprintf(stderr, "making the %.0f-second dense song as a 1080p video ...\n", seconds);
    const std::string sound = desktop.Dir().File("video-sound.wav");
    ts::WriteFrames(sound, ts::AudioFormat::Wav16, kRate, 2, ts::MakeDenseMusic(seconds, kRate, 1));
    const std::string video = desktop.Dir().File("lesson-1080p.mp4");
    // Longer than the harness's commands may take: a process of its own.
    Process encode({"ffmpeg",   "-v",      "error",   "-y",
                    "-f",       "lavfi",   "-i",      "testsrc2=size=1920x1080:rate=30",
                    "-i",       sound,     "-t",      std::to_string(static_cast<int>(seconds)),
                    "-c:v",     "libx264", "-preset", "veryfast",
                    "-crf",     "23",      "-g",      "250",
                    "-pix_fmt", "yuv420p", "-c:a",    "aac",
                    "-b:a",     "192k",    video},
                   desktop.Env(), desktop.Dir().File("ffmpeg.log"));
    if (encode.Wait(20min).value_or(-1) != 0) throw std::runtime_error("ffmpeg could not make the video");
    std::vector<DropoutResult> results;
    MakePeerSink(desktop);
    for (const Load load : {Load::Busy, Load::Pinned}) {
        DropoutCase c{load, false, -30, 3};
        c.video = true;
        std::fprintf(stderr, "  %s, tempo -30 pitch +3, load average %.2f ...\n", CaseName(c).c_str(), LoadAverage());
        results.push_back(PlayForDropouts(desktop, video, c, minutes));
    }
    return results;
}

void AnalysisTable(const std::vector<DropoutResult>& results) {
    bool any = false;
    for (const DropoutResult& r : results) any = any || r.what.analysing;
    if (!any) return;
    std::printf(
        "\nanalysing: the song's beats, bars, chords and key found while it plays (the practice panel open,\n"
        "a song library with nothing in it); gaps as in the dropouts table, while the analysis ran (from its\n"
        "\"started\" line to %.1f s after its \"done\" line) and in the whole recording\n",
        kAfterAnalysis);
    std::printf("%-38s %5s %5s %9s %7s %6s %9s %9s %9s %9s %6s %6s %5s %5s %6s %7s\n", "load", "tempo", "pitch",
                "analysis", "(seen)", "beats", "gaps in", "longest", "gaps all", "longest", "CPU in", "all", "xruns",
                "load", "mpv in", "mpv all");
    for (const DropoutResult& r : results) {
        if (!r.what.analysing) continue;
        char longestIn[32] = "-", longestAll[32] = "-";
        if (r.analysisDropouts > 0) std::snprintf(longestIn, sizeof longestIn, "%.1f ms", r.analysisLongest * 1000);
        if (r.dropouts > 0) std::snprintf(longestAll, sizeof longestAll, "%.1f ms", r.longest * 1000);
        std::printf("%-38s %5d %+5d %7.1f s %5.1f s %6zu %9zu %9s %9zu %9s %5.1f%% %5.1f%% %5zu %5.2f %6zu %7zu\n",
                    CaseName(r.what).c_str(), r.what.tempo, r.what.pitch, r.analysisSeconds,
                    r.analysisTo - r.analysisFrom, r.analysisBeats, r.analysisDropouts, longestIn, r.dropouts,
                    longestAll, r.analysisCpu, r.cpu, r.underruns, r.loadAverage, r.analysisPeerDropouts,
                    r.peerDropouts);
    }
    std::printf(
        "(analysis: its wall time as the program told it; (seen): from its first line to its last as read\n"
        " off stderr every %.0f ms; gaps in: while it ran; gaps all: in the whole recording, as in the dropouts\n"
        " table; CPU in: the program's share of one core while it ran; all: over the whole case, which plays\n"
        " on until the analysis has ended; xruns and load as in the dropouts table; mpv in, mpv all: the gaps\n"
        " of mpv playing the same song the same way beside it, while the analysis ran and in all)\n",
        Seconds(kLookEvery) * 1000);
    for (const DropoutResult& r : results)
        if (r.what.analysing)
            std::printf("  %s: the analysis from %.1f s to %.1f s after the settings, %.1f s heard\n",
                        CaseName(r.what).c_str(), r.analysisFrom, r.analysisTo, r.played);
}

// ---------------------------------------------------------------- idle

struct IdleResult {
    std::string what;
    double percent = NAN;                                 // of one core
    std::vector<std::pair<std::string, double>> threads;  // the busiest, in % of one core
    double loadAverage = NAN;
};

constexpr double kIdleSeconds = 20;

IdleResult MeasureIdle(const Player& player, const std::string& what) {
    IdleResult r;
    r.what = what;
    const auto before = ThreadCpu(player.Pid());
    const double cpu0 = CpuSeconds(player.Pid());
    const Clock::time_point t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSeconds));
    const double cpu1 = CpuSeconds(player.Pid());
    const double wall = Seconds(Clock::now() - t0);
    const auto after = ThreadCpu(player.Pid());
    r.percent = (cpu1 - cpu0) / wall * 100;
    r.loadAverage = LoadAverage();
    for (const auto& [tid, named] : after) {
        const auto b = before.find(tid);
        const double used = named.second - (b == before.end() ? 0.0 : b->second.second);
        if (used > 0) r.threads.push_back({named.first, used / wall * 100});
    }
    std::sort(r.threads.begin(), r.threads.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return r;
}

std::vector<IdleResult> Idle(const Desktop& desktop, const std::string& song) {
    std::vector<IdleResult> results;
    Player player(desktop);
    results.push_back(MeasureIdle(player, "(a) nothing loaded"));
    player.CountInOff();
    player.Open(song);
    std::this_thread::sleep_for(2s);
    player.Stop();
    std::this_thread::sleep_for(2s);
    {
        // It has to be stopped for this to mean anything.
        Recorder rec(desktop);
        std::this_thread::sleep_for(1s);
        if (ts::Peak(rec.Finish()) > 1e-3f) throw std::runtime_error("the song did not stop for the idle measurement");
    }
    results.push_back(MeasureIdle(player, "(b) a song loaded and stopped"));
    player.Focus(kTempoSlider, 0);
    for (int i = 0; i < 6; ++i) player.Press("Page_Down");
    player.Focus(kPitchSlider, 0);
    for (int i = 0; i < 3; ++i) player.Press("Right");
    std::this_thread::sleep_for(2s);
    results.push_back(MeasureIdle(player, "(c) as (b), tempo -30 pitch +3 set"));
    return results;
}

void IdleTable(const std::vector<IdleResult>& results) {
    if (results.empty()) return;
    std::printf("\nidle: the program's CPU (utime + stime of all its threads) over %.0f s, %% of one core\n",
                kIdleSeconds);
    for (const IdleResult& r : results) {
        std::printf("%-40s %6.2f %%   load %.2f   busiest:", r.what.c_str(), r.percent, r.loadAverage);
        for (std::size_t i = 0; i < r.threads.size() && i < 3; ++i)
            std::printf(" %s %.2f %%", r.threads[i].first.c_str(), r.threads[i].second);
        std::printf("\n");
    }
}

// The items of a list separated by commas.
std::vector<std::string> Items(const std::string& list) {
    std::vector<std::string> items;
    std::istringstream in(list);
    for (std::string one; std::getline(in, one, ',');) items.push_back(one);
    return items;
}

// A 60-minute MP3 of a 440 Hz tone.
void WriteHour(const std::string& path) {
    ts::WriteFrames(path, ts::AudioFormat::Mp3Cbr, kRate, 2, ts::MakeSine(440.0, 0.5, 3600.0, kRate, 2));
}

}  // namespace

int main(int argc, char** argv) {
    std::string hour, song, only;
    int rounds = 5;
    double minutes = 2;
    int serverRate = 0;
    std::vector<int> songRates = {44100, 48000, 96000, 192000, 352800, 384000};
    std::vector<Load> rateLoads = {Load::Idle, Load::Busy};
    // Tempo 0, pitch 0 plays the file as it is: what the sound path drops
    // without the stretcher's work.
    std::vector<std::pair<int, int>> settings = {{0, 0}, {-30, 3}, {-60, 7}};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--hour") == 0) hour = argv[i + 1];
        else if (std::strcmp(argv[i], "--song") == 0) song = argv[i + 1];
        else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(2, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--minutes") == 0) minutes = std::max(0.05, std::atof(argv[i + 1]));
        else if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
        else if (std::strcmp(argv[i], "--server-rate") == 0) serverRate = std::max(0, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--song-rates") == 0) {
            songRates.clear();
            for (const std::string& one : Items(argv[i + 1]))
                if (const int rate = std::atoi(one.c_str()); rate >= 8000 && rate <= 768000) songRates.push_back(rate);
            if (songRates.empty()) {
                std::fprintf(stderr, "velnoria_e2e_bench: --song-rates wants HZ[,HZ...]\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--rate-loads") == 0) {
            rateLoads.clear();
            const std::string which = argv[i + 1];
            if (which.find("idle") != std::string::npos) rateLoads.push_back(Load::Idle);
            if (which.find("busy") != std::string::npos) rateLoads.push_back(Load::Busy);
            if (rateLoads.empty()) {
                std::fprintf(stderr, "velnoria_e2e_bench: --rate-loads wants idle, busy or idle,busy\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--settings") == 0) {
            settings.clear();
            int tempo = 0, pitch = 0;
            char slash = 0;
            for (const std::string& one : Items(argv[i + 1]))
                if (std::istringstream(one) >> tempo >> slash >> pitch && slash == '/')
                    settings.push_back({tempo, pitch});
            if (settings.empty()) {
                std::fprintf(stderr, "velnoria_e2e_bench: --settings wants TEMPO/PITCH[,TEMPO/PITCH...]\n");
                return 2;
            }
        }
    }
    // --only takes one name or several separated by commas.
    auto chosen = [&](const std::string& name) {
        return only.empty() || ("," + only + ",").find("," + name + ",") != std::string::npos;
    };
    auto runs = [&](const char* name) {
        if (!chosen(name)) return false;
        std::fprintf(stderr, "%s ...\n", name);
        return true;
    };
    try {
        Desktop desktop(serverRate);
        // The program runs in a folder of its own: it gets whole paths.
        hour = hour.empty() ? desktop.Dir().File("hour.mp3") : std::filesystem::absolute(hour).string();
        if (chosen("load") && !std::filesystem::exists(hour)) {
            std::fprintf(stderr, "making a 60-minute MP3 (%s) ...\n", hour.c_str());
            WriteHour(hour);
        }
        const std::string tone = desktop.Dir().File("tone.wav");
        ts::WriteSine(tone, ts::AudioFormat::Wav16, 440.0, 0.5, 60.0, kRate, 2);
        const std::string turns = desktop.Dir().File("turns.wav");
        std::vector<double> steps;
        for (int i = 0; i < 300; ++i) steps.push_back(i % 2 ? 660.0 : 440.0);
        ts::WriteFrames(turns, ts::AudioFormat::Wav16, kRate, 2, ts::MakeToneSteps(steps, 0.5, kStep, kRate, 2));
        const std::string halves = desktop.Dir().File("halves.wav");
        ts::WriteFrames(halves, ts::AudioFormat::Wav16, kRate, 2,
                        ts::MakeToneSteps({440.0, 660.0}, 0.5, 30.0, kRate, 2));
        ts::ClickTrack track;
        track.interval = 0.25;
        track.seconds = 30;
        const std::string clicks = desktop.Dir().File("clicks.wav");
        ts::WriteFrames(clicks, ts::AudioFormat::Wav16, kRate, 2, ts::MakeClickTrack(track));

        // The dense song, as a WAV and as the MP3 that is played.
        const bool dense = chosen("dropouts") || chosen("dropouts-more") || chosen("idle");
        if (dense && song.empty()) {
            // Long enough that no case reaches its end (where a player may
            // pause to go round).
            const double seconds = std::max(180.0, minutes * 60 + 60);
            std::fprintf(stderr, "making the %.0f-second dense song ...\n", seconds);
            const std::vector<float> music = ts::MakeDenseMusic(seconds, kRate, 1);
            ts::WriteFrames(desktop.Dir().File("dense.wav"), ts::AudioFormat::Wav16, kRate, 2, music);
            song = desktop.Dir().File("dense.mp3");
            ts::WriteFrames(song, ts::AudioFormat::Mp3Cbr, kRate, 2, music);
        } else if (dense) {
            song = std::filesystem::absolute(song).string();
        }

        Stats startUp, load, pitch, pitchFromBypass, tempo, tempoFromBypass, seek, at0, at30;
        std::vector<DropoutResult> dropouts;
        std::vector<IdleResult> idle;
        if (runs("start-up")) startUp = StartUp(desktop, rounds);
        if (runs("load")) load = LoadToSound(desktop, hour, std::max(3, rounds / 2));
        if (runs("pitch")) pitch = PitchChange(desktop, tone, rounds + 1, pitchFromBypass);
        if (runs("tempo")) tempo = TempoChange(desktop, turns, rounds * 2, tempoFromBypass);
        if (runs("seek")) seek = Seek(desktop, halves, 60.0, rounds);
        if (runs("position")) {
            at0 = PositionAgainstHearing(desktop, clicks, track.interval, 0);
            at30 = PositionAgainstHearing(desktop, clicks, track.interval, -30);
        }
        if (runs("idle")) idle = Idle(desktop, song);
        if (runs("dropouts")) dropouts = Dropouts(desktop, song, minutes, false, settings);
        if (only.find("dropouts-more") != std::string::npos && runs("dropouts-more")) {
            const auto more = Dropouts(desktop, song, minutes, true, settings);
            dropouts.insert(dropouts.end(), more.begin(), more.end());
        }
        if (!only.empty() && chosen("rates") && runs("rates")) {
            const auto rates = RateDropouts(desktop, minutes, songRates, rateLoads);
            dropouts.insert(dropouts.end(), rates.begin(), rates.end());
        }
        if (!only.empty() && chosen("analysing") && runs("analysing")) {
            // Long enough that its analysis takes seconds, and that no case
            // reaches its end.
            std::string analysed = song.empty() ? "" : std::filesystem::absolute(song).string();
            if (analysed.empty()) {
                const double seconds = std::max(540.0, minutes * 60 + 60);
                std::fprintf(stderr, "making the %.0f-second dense song ...\n", seconds);
                analysed = desktop.Dir().File("dense-long.mp3");
                ts::WriteFrames(analysed, ts::AudioFormat::Mp3Cbr, kRate, 2, ts::MakeDenseMusic(seconds, kRate, 1));
            }
            const auto analysing = AnalysingDropouts(desktop, analysed, minutes);
            dropouts.insert(dropouts.end(), analysing.begin(), analysing.end());
        }

        if (!only.empty() && chosen("video") && runs("video")) {
            const auto videos = VideoDropouts(desktop, minutes);
            dropouts.insert(dropouts.end(), videos.begin(), videos.end());
        }

        if (startUp.values.size() + load.values.size() + pitch.values.size() + pitchFromBypass.values.size() +
                tempo.values.size() + tempoFromBypass.values.size() + seek.values.size() + at0.values.size() +
                at30.values.size() >
            0) {
            std::printf("\n%-52s %8s %8s %8s\n", "what", "median", "min", "max");
            Row("start-up to window shown", startUp);
            Row("load (Return in the dialog) to first sound, 60-min MP3", load);
            Row("pitch change (key) heard, from tempo 0 pitch 0", pitchFromBypass);
            Row("pitch change (key) heard, +7 <-> -7", pitch);
            Row("tempo change (key) heard, 100 % -> 40 %", tempoFromBypass);
            Row("tempo change (key) heard, 40 % -> 100 %", tempo);
            Row("seek (release of the thumb) heard", seek);
            Row("reported position minus heard, tempo 0", at0);
            Row("reported position minus heard, tempo -30", at30);
            std::printf(
                "\nTimes from the key or mouse event sent with xdotool to the change on the recording;\n"
                "positive position errors: the position reaches a click after it is heard.\n");
        }
        IdleTable(idle);
        DropoutTable(dropouts, minutes);
        AnalysisTable(dropouts);
        std::printf("\nload average at the end: %s\n", ReadLine("/proc/loadavg").c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velnoria_e2e_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
