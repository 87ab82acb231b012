// The click: a short tick on each of the song's beats, higher on the bar's
// first, mixed into a tempo stream's output after the stretcher, so that it
// falls on the beats as they are heard at any tempo, on every pass of a loop
// and after every seek. And the count-in before a start: the same ticks at
// output frames counted from the start, before the song is heard.
//
// The beats are source frames. The audio thread knows the source frame each
// output frame came from (its tag); a tick starts at the output frame whose
// source frame reaches a beat, less a lead where the stretcher sounds an
// attack before its frame (TickLead). A jump in the tags (a seek, a new
// start, the loop's return) looks the next beat up afresh, and a beat exactly
// where playback lands ticks. Only frames of the song heard tick: a tag that
// stands still (the silence of a count-in or of a start) reaches no beat, and
// beats from the loop's fade before its end on are never heard.
//
// The window thread hands a new list of beats over whole; the audio thread
// takes it at its next block and hands the old one back, for the window
// thread to free the next time it hands one over (or with the click). The
// audio thread never locks, allocates or frees.
#pragma once

#include "private.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/velnoria.h"
#include "frame_ring.h"

namespace velnoria::engine {

// A count-in before a start: ticks at output frames counted from the start's
// first frame, and the song heard from `length` frames on. Fixed in size, so
// that it is handed over whole without allocating.
struct CountPlan {
    static constexpr std::size_t kMaxTicks = 32;
    std::uint32_t serial = 0;  // each plan its own; 0: none
    std::uint32_t gen = 0;     // the place (seek generation) it starts
    std::uint64_t length = 0;
    std::uint32_t ticks = 0;
    std::array<std::uint64_t, kMaxTicks> at{};
    std::array<bool, kMaxTicks> accented{};
    float volume = 0.0f;
};

// Source frames by which a tick comes before its beat's frame at `speed`
// (playback speed, 1 normal) with stretcher `setting`, at `sourceRate`: the
// stretcher sounds an attack this much before the output frame its frame is
// put at (by about 6 ms for each unit the time is stretched by with the finer
// engine, 7 with its short window, 10 with the faster engine; measured on
// sharp attacks). None at normal speed, or bypassed.
std::int64_t TickLead(StretchSetting setting, double speed, std::uint32_t sourceRate);

class Click {
public:
    explicit Click(std::uint32_t outputRate);
    ~Click();
    Click(const Click&) = delete;
    Click& operator=(const Click&) = delete;

    // ---- window thread ----
    // Source frames, each with whether it is accented, in any order.
    void setBeats(std::vector<std::pair<std::int64_t, bool>> beats);
    // 0 (off: the output untouched) to 1.
    void setVolume(float volume);
    float volume() const { return volume_.load(std::memory_order_relaxed); }

    // ---- audio thread ----
    // Adds the ticks due in `frames` stereo frames whose source frames are
    // `tags`: a beat is due `lead` source frames before its own; beats at or
    // after `quietFrom` are passed over unheard.
    void mix(float* stereo, const Tag* tags, std::size_t frames, std::int64_t lead, std::int64_t quietFrom);
    // Where the beat after the last one before source frame `end` falls (a
    // beat's spacing, that of the two before `end`, after it); -1 with fewer
    // than two beats before `end`.
    std::int64_t nextBeatAfterLast(std::int64_t end) const;
    // The count `plan` from output frame `first` on; until stopCount(),
    // mixCount adds its ticks where they fall.
    void startCount(const CountPlan& plan, std::uint64_t first);
    void stopCount() {
        counting_ = false;
        countSounding_ = nullptr;
    }
    void mixCount(float* stereo, std::uint64_t firstFrame, std::size_t frames);

private:
    struct Beats {
        std::vector<std::int64_t> frames;
        std::vector<unsigned char> accented;
    };
    // The next beat is the first at or after `pos`.
    void lookUp(std::int64_t pos);

    const std::vector<float> tick_;    // a beat
    const std::vector<float> accent_;  // the bar's first beat
    std::atomic<float> volume_{0.0f};
    std::atomic<Beats*> incoming_{nullptr};  // from the window thread
    std::atomic<Beats*> retired_{nullptr};   // back to it
    // Audio thread's own.
    Beats* beats_ = nullptr;
    std::size_t next_ = 0;  // the first beat not ticked yet
    bool placed_ = false;   // next_ belongs to lastTag_'s place
    Tag lastTag_ = 0;
    const std::vector<float>* sounding_ = nullptr;
    std::size_t at_ = 0;  // frames of `sounding_` played
    // The count-in's: a tick is heard whole, even past the count's end.
    CountPlan count_;
    std::uint64_t countFirst_ = 0;
    std::size_t countNext_ = 0;
    bool counting_ = false;
    const std::vector<float>* countSounding_ = nullptr;
    std::size_t countAt_ = 0;
};

// A short tone of a note, for a note of the song clicked on the panel: a
// sine with two of its harmonics, a 5 ms attack and a decay to silence in
// kSeconds, mixed into the output as the click is, whether the song plays or
// not. A new tone replaces the one sounding (from its own attack on).
//
// The window thread hands its frequency and level over in one atomic word;
// the audio thread makes the sound as it goes, so it never locks or allocates.
class Tone {
public:
    static constexpr double kSeconds = 0.6;

    explicit Tone(std::uint32_t outputRate) : rate_(outputRate) {}

    // ---- window thread ----
    // `hz` (20 Hz to the output's half rate) at `volume` 0 to 1 (its peak at
    // -6 dBFS at 1, as the click's).
    void play(double hz, float volume);

    // ---- audio thread ----
    // Adds the tone due into `frames` stereo frames; whether it still sounds
    // after them.
    bool mix(float* stereo, std::size_t frames);

private:
    const std::uint32_t rate_;
    // The serial (high 32 bits) and the tone: its frequency in tenths of a
    // hertz (20 bits) and its level in thousandths (12 bits).
    std::atomic<std::uint64_t> request_{0};
    std::uint32_t serial_ = 0;  // window thread's
    // Audio thread's own.
    std::uint32_t heard_ = 0;  // the serial sounding, or last sounded
    double phase_ = 0.0;       // of the fundamental, in turns
    double step_ = 0.0;        // turns a frame
    float level_ = 0.0f;
    std::size_t at_ = 0;      // frames of it played
    std::size_t length_ = 0;  // 0: none sounds
};

}  // namespace velnoria::engine
