// What a person meets, measured on the real program and a real sound server:
//   - start-up to the window shown;
//   - load to first sound with the count-in off, for a 60-minute MP3;
//   - a pitch change, a tempo change and a seek, each from the key or mouse
//     release to the moment the change is heard;
//   - how closely the position the engine reports follows what is heard.
//
//   velnoria_e2e_bench [--hour FILE] [--rounds N] [--only start-up|load|pitch|tempo|seek|position]
//
// Everything runs on the end-to-end harness: a virtual display, a private
// PulseAudio server with a null sink, the program driven with xdotool. What is
// heard is the null sink's monitor, recorded and dated block by block as it
// arrives (see Recorder), so times on the recording and times of the key
// presses share one clock. A 60-minute MP3 is made first, as FILE when --hour
// names one that is not there yet (so that later runs can use it).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/bass.h"
#include "tests/e2e/harness.h"
#include "tests/support/analysis.h"
#include "tests/support/audio_files.h"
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
    explicit Player(const Desktop& desktop) : desktop_(desktop), program_(desktop) {
        std::filesystem::remove(program_.SettingsPath());
        program_.Start();
        window_ = program_.WaitForWindow();
        // The sound server holds a new stream back for a moment after it
        // starts; the program opens its output at start-up.
        std::this_thread::sleep_for(2500ms);
    }
    ~Player() {
        program_.Click(window_, kEndButton[0], kEndButton[1]);
        if (!program_.Wait(10s)) std::fprintf(stderr, "the program did not end by its button\n");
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
        std::istringstream row(desktop_.Run({"convert", shot, "-crop",
                                             std::to_string(slider.width) + "x1+" + std::to_string(slider.left) + "+" +
                                                 std::to_string(slider.y - 7),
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
        changes.push_back({player.Drag(slider, length * (forward ? 0.75 : 0.1)), forward ? 440.0 : 660.0,
                           forward ? 660.0 : 440.0});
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
    const DWORD source = BASS_StreamCreateFile(0, clicks.c_str(), 0, 0, BASS_STREAM_DECODE);
    const HSTREAM chan = BASS_FX_TempoCreate(source, BASS_FX_FREESOURCE);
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

// A 60-minute MP3 of a 440 Hz tone.
void WriteHour(const std::string& path) {
    ts::WriteFrames(path, ts::AudioFormat::Mp3Cbr, kRate, 2, ts::MakeSine(440.0, 0.5, 3600.0, kRate, 2));
}

}  // namespace

int main(int argc, char** argv) {
    std::string hour, only;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--hour") == 0) hour = argv[i + 1];
        else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(2, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    }
    auto runs = [&](const char* name) {
        if (!only.empty() && only != name) return false;
        std::fprintf(stderr, "%s ...\n", name);
        return true;
    };
    try {
        Desktop desktop;
        // The program runs in a folder of its own: it gets whole paths.
        hour = hour.empty() ? desktop.Dir().File("hour.mp3") : std::filesystem::absolute(hour).string();
        if ((only.empty() || only == "load") && !std::filesystem::exists(hour)) {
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
        ts::WriteFrames(halves, ts::AudioFormat::Wav16, kRate, 2, ts::MakeToneSteps({440.0, 660.0}, 0.5, 30.0, kRate, 2));
        ts::ClickTrack track;
        track.interval = 0.25;
        track.seconds = 30;
        const std::string clicks = desktop.Dir().File("clicks.wav");
        ts::WriteFrames(clicks, ts::AudioFormat::Wav16, kRate, 2, ts::MakeClickTrack(track));

        Stats startUp, load, pitch, pitchFromBypass, tempo, tempoFromBypass, seek, at0, at30;
        if (runs("start-up")) startUp = StartUp(desktop, rounds);
        if (runs("load")) load = LoadToSound(desktop, hour, std::max(3, rounds / 2));
        if (runs("pitch")) pitch = PitchChange(desktop, tone, rounds + 1, pitchFromBypass);
        if (runs("tempo")) tempo = TempoChange(desktop, turns, rounds * 2, tempoFromBypass);
        if (runs("seek")) seek = Seek(desktop, halves, 60.0, rounds);
        if (runs("position")) {
            at0 = PositionAgainstHearing(desktop, clicks, track.interval, 0);
            at30 = PositionAgainstHearing(desktop, clicks, track.interval, -30);
        }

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
        std::printf("\nTimes from the key or mouse event sent with xdotool to the change on the recording;\n"
                    "positive position errors: the position reaches a click after it is heard.\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velnoria_e2e_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
