// The practice session: the song being practised and the rules for moving the
// loop on it, in frames of the song's own rate. The loop itself is held by an
// ABLoop (the window's, or the session's own when it stands alone), which the
// window reads its whole seconds from. Plain C++, no widgets: the panel shows
// it and forwards what the user does, and tests drive it without a display.
//
// Rules:
//   * A and B lie within the song: 0 <= A, B <= length.
//   * Points moved here (dragged, nudged, set from the panel) keep A before B,
//     the loop at least ABLoop::kMinLengthMs long: a point pushed onto or past
//     the other stops that far from it.
//   * Points taken from the window's whole seconds are kept as the window has
//     them, B below A included, only brought into the song.
//   * A nudge moves the selected point by a number of milliseconds, rounded to
//     the nearest frame, and stops at the song's ends and at the other point.
//
// Beside the loop, the session holds what is practised on it whatever the
// song: the speed trainer, the fine tuning in cents chosen by hand and the
// part of the song heard (all kept when the song changes; the trainer counts
// its passes afresh); and the song's own tuning correction and its music
// (beats, bars, chords, key), which go with their song.
//
// Window thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/velnoria.h"
#include "loop/ABLoop.h"
#include "practice/SongBars.h"
#include "practice/SongMusic.h"
#include "practice/SpeedTrainer.h"

namespace velnoria::practice {

// The part presets, as --part writes them, in the order the panel's row shows
// them: the whole song, the voice away, the centre alone, the left, the right.
enum class PartPreset { Whole, VoiceAway, Centre, Left, Right };
inline constexpr const char* kPartPresetSettings[] = {"off", "voice-away", "centre", "pan=-1..-0.3", "pan=0.3..1"};
inline engine::PartSetting PartPresetSetting(PartPreset p) {
    return *engine::ParsePartSetting(kPartPresetSettings[static_cast<int>(p)]);
}

using Point = LoopPoint;

class PracticeSession {
public:
    // A session over a loop of its own.
    PracticeSession() : loop_(own_) {}
    // A session over `loop`, which must outlive it.
    explicit PracticeSession(ABLoop& loop) : loop_(loop) {}
    PracticeSession(const PracticeSession&) = delete;
    PracticeSession& operator=(const PracticeSession&) = delete;

    // Nudges of the selected point, in milliseconds.
    static constexpr int kFineNudgeMs = 10;
    static constexpr int kCoarseNudgeMs = 100;

    // A new song of `lengthFrames` at `rate` frames a second: A at its start,
    // B at its end, A selected, no passes yet. A rate of 0 is taken as no song.
    void load(std::int64_t lengthFrames, std::uint32_t rate);
    // No song: every point at 0.
    void unload();
    // The loop was loaded with a new song by its owner: A selected, the
    // trainer's passes counted afresh, no correction of the song's own yet.
    void songChanged();

    ABLoop& loop() { return loop_; }
    const ABLoop& loop() const { return loop_; }

    // The speed trainer (off until started).
    SpeedTrainer& trainer() { return trainer_; }
    const SpeedTrainer& trainer() const { return trainer_; }
    // The fine tuning on top of the pitch slider, held to a tenth of a cent
    // within +-50 (FineTuning.h): the song's own correction when it has one,
    // else the tuning chosen by hand for every song.
    double cents() const { return songCents_.value_or(handCents_); }
    // Sets the tuning in force: the song's correction when it has one, else
    // the tuning for every song.
    void setCents(double cents);
    double handCents() const { return handCents_; }
    void setHandCents(double cents);
    // The correction that belongs to the current song (to A440), or none.
    std::optional<double> songCents() const { return songCents_; }
    void setSongCents(std::optional<double> cents);

    // The part of the song heard (engine::PartSetting): kept when the song
    // changes, as the tuning chosen by hand is.
    const engine::PartSetting& part() const { return part_; }
    void setPart(const engine::PartSetting& part) { part_ = part; }

    // What the song's sound says of its music, once found (nothing until
    // then, and again with the next song), and its bars in frames.
    void setMusic(std::optional<SongMusic> music);
    const std::optional<SongMusic>& music() const { return music_; }
    // Counts every setMusic(): what shows the music knows when it changed,
    // another song's or a new finding for the same song.
    std::uint64_t musicChanges() const { return musicChanges_; }
    const SongBars& bars() const { return bars_; }

    bool loaded() const { return loop_.loaded(); }
    std::int64_t length() const { return loop_.length(); }
    std::uint32_t rate() const { return loop_.rate(); }

    std::int64_t a() const { return loop_.a(); }
    std::int64_t b() const { return loop_.b(); }
    std::int64_t at(Point p) const { return loop_.at(p); }

    // Moves a point to `frame` under the rules above; returns where it went.
    std::int64_t set(Point p, std::int64_t frame);
    // Moves the selected point by `milliseconds` (negative: earlier).
    std::int64_t nudge(int milliseconds);

    Point selected() const { return selected_; }
    void select(Point p) { selected_ = p; }

    // The window's whole-second points: A and B at those seconds, as they are;
    // with `bAtEnd`, B at the song's end (the window's unmarked B, its slider's
    // maximum, is the end of the song rounded to a second).
    void takeWholeSeconds(std::int32_t aSeconds, std::int32_t bSeconds, bool bAtEnd = false);
    // A point in whole seconds as the window keeps it: rounded to the nearest,
    // a half to the even neighbour.
    std::int32_t wholeSeconds(Point p) const { return loaded() ? loop_.seconds(p) : 0; }
    // True when a point lies off a whole second, so that the window's
    // whole-second points do not say exactly where the loop is.
    bool finerThanSeconds() const { return loop_.finerThanSeconds(); }

    // Frames in `milliseconds` at the song's rate, rounded to the nearest frame.
    std::int64_t framesIn(int milliseconds) const;
    // Seconds of the song at `frame`.
    double seconds(std::int64_t frame) const { return loop_.secondsAt(frame); }

    // Passes of the loop since the song was loaded or the points last moved
    // (the loop counts them).
    int passes() const { return loop_.passes(); }
    void passDone() { loop_.passDone(); }

private:
    std::int64_t clampToSong(std::int64_t frame) const;

    ABLoop own_;
    ABLoop& loop_;
    Point selected_ = Point::A;
    SpeedTrainer trainer_;
    double handCents_ = 0.0;
    std::optional<double> songCents_;
    engine::PartSetting part_;
    std::uint64_t musicChanges_ = 0;
    std::optional<SongMusic> music_;
    SongBars bars_;
};

}  // namespace velnoria::practice
