// The loop from A to B, held in one place, in frames of the song.
//
// Every other form of the loop is read from here: the window's whole seconds
// (ABPos), the practice panel's markers, the range the engine keeps to the
// frame, and the passes made of it. Nothing keeps a copy beside it.
//
// Two hands move the points:
//   * the window's A and B buttons, in whole seconds (setSeconds): a point is
//     kept as the window has it, B below A included; B at the song's end as the
//     position slider has it (its maximum) is the song's end;
//   * the practice panel, and the buttons on a loop finer than whole seconds,
//     to the frame (move): A stays before B, the loop at least kMinLengthMs
//     long, a point pushed onto or past the other stopping that far from it.
// Read in frames, the points lie within the song. Read in whole seconds, they
// are what the window stored, or the frame rounded to the nearest second (a
// half to the even neighbour), and the song's end reads as the slider's end.
//
// Window thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace velnoria {

// A position in a song, in frames of its own rate.
using FramePos = std::int64_t;

// A stretch of a song: from `start` up to (not including) `end`.
struct FrameRange {
    FramePos start = 0;
    FramePos end = 0;
    FramePos length() const { return end - start; }
    bool operator==(const FrameRange&) const = default;
};

enum class LoopPoint { A = 0, B = 1 };

class ABLoop {
public:
    // A new song of `length` frames at `rate` frames a second, whose end the
    // position slider shows as `endSeconds`: A at its start, B at its end, no
    // passes yet. A rate of 0 is no song.
    void load(FramePos length, std::uint32_t rate, std::int32_t endSeconds);
    // The song is gone: read in frames every point is 0; read in whole seconds
    // the points stay what they were (a failed load keeps the points shown).
    void unload();

    bool loaded() const { return loaded_; }
    FramePos length() const { return loaded_ ? length_ : 0; }
    std::uint32_t rate() const { return loaded_ ? rate_ : 0; }

    // The points in frames, within the song.
    FramePos a() const { return at(LoopPoint::A); }
    FramePos b() const { return at(LoopPoint::B); }
    FramePos at(LoopPoint p) const;
    // Puts a point at `frame`, as it is: no rule keeps A before B here.
    void place(LoopPoint p, FramePos frame);
    // The shortest loop that moves to the frame make: still heard as a loop.
    static constexpr int kMinLengthMs = 50;
    // Frames in kMinLengthMs at the song's rate (at least one, at most the song).
    FramePos minLength() const;
    // Moves a point to `frame` within the song, A kept at least minLength()
    // before B: a point pushed onto or past the other stops that far from it,
    // and the other point stays (unless a B below A, from the window's whole
    // seconds, has to make room). Returns where the point went.
    FramePos move(LoopPoint p, FramePos frame);

    // The points in whole seconds, as the window keeps them.
    std::int32_t seconds(LoopPoint p) const;
    void setSeconds(LoopPoint p, std::int32_t seconds);
    // True when a point lies off a whole second (B at the song's end counts as
    // whole), so that the whole seconds do not say exactly where the loop is.
    bool finerThanSeconds() const;
    // Seconds of the song at `frame`.
    double secondsAt(FramePos frame) const;

    // The loop that only frames can hold (a point between whole seconds, B
    // before the song's end): the engine keeps it to the frame. Nothing when
    // the window's whole seconds say where the loop is, unless every loop is
    // kept to the frame (below): then any loop that ends before the song's end.
    std::optional<FrameRange> frameExact() const;
    // The practice wing is in use: from now on, for every song, the engine
    // keeps every loop to the frame (it returns exactly at B whatever A and B
    // are), and the window's A and B buttons mark where the song is heard.
    // Until then the window's whole seconds rule the loop, as the window has
    // them.
    void keepToTheFrame() { toTheFrame_ = true; }
    bool keptToTheFrame() const { return toTheFrame_; }
    // The song heard at `heard` has passed a frame-exact B. (The engine, which
    // keeps such a loop, goes back to A by itself unless a count-in is to come
    // first: only then does the window return.)
    bool pastB(FramePos heard) const;

    // Passes of the loop since the song was loaded or a point last moved. A
    // pass ends when the song goes back to A: by the window's return, or by
    // the engine's own loop, of which `engineReturns` is given the total count
    // for the current stream (only what is new counts).
    int passes() const { return passes_; }
    void passDone();
    void engineReturns(std::uint64_t total);
    // Told after each pass is counted.
    std::function<void()> onPass;

private:
    // Frames in a whole second: the song's rate, or 1 before any song, so that
    // whole seconds set then read back as they were.
    std::int64_t unit() const { return rate_ == 0 ? 1 : rate_; }
    FramePos raw(LoopPoint p) const { return p == LoopPoint::A ? a_ : b_; }

    bool loaded_ = false;
    FramePos length_ = 0;
    std::uint32_t rate_ = 0;
    std::int32_t endSeconds_ = 0;
    // As set: possibly beyond the song, or before it.
    FramePos a_ = 0;
    FramePos b_ = 0;
    int passes_ = 0;
    std::uint64_t engineReturns_ = 0;
    bool toTheFrame_ = false;
};

// The window's view of the loop in whole seconds: ABPos[0] is A, ABPos[1] is
// B, read and written as 32-bit whole seconds.
class LoopSeconds {
public:
    explicit LoopSeconds(ABLoop& loop) : loop_(loop) {}
    LoopSeconds(const LoopSeconds&) = delete;
    LoopSeconds& operator=(const LoopSeconds&) = delete;

    class Ref {
    public:
        Ref(ABLoop& loop, LoopPoint p) : loop_(loop), p_(p) {}
        operator std::int32_t() const { return loop_.seconds(p_); }
        Ref& operator=(std::int32_t seconds) {
            loop_.setSeconds(p_, seconds);
            return *this;
        }
        Ref& operator=(const Ref& other) { return *this = static_cast<std::int32_t>(other); }

    private:
        ABLoop& loop_;
        LoopPoint p_;
    };

    Ref operator[](int index) { return Ref(loop_, index == 0 ? LoopPoint::A : LoopPoint::B); }
    std::int32_t operator[](int index) const { return loop_.seconds(index == 0 ? LoopPoint::A : LoopPoint::B); }

private:
    ABLoop& loop_;
};

}  // namespace velnoria
