// A playable tempo stream: a source, decoded ahead by the feeder thread (and
// converted to the output rate there when its own differs), stretched ahead
// by the render thread (Rubber Band, or a bit-exact bypass at
// normal tempo and pitch), then faded, crossfaded and equalised by the audio
// callback. It loops: at the end of the source it goes on from the start with
// no gap.
//
//   source --feeder--> decode ring --render--> segment rings --callback--> output
//
// Four threads drive it, each through an object of its own that keeps that
// thread's state as private members, and each in a file of its own:
//   window thread: TempoStream, the facade that owns the others: play, stop,
//                  seek, tempo, pitch, loop, position, loop returns,
//                  equaliser settings (tempo_stream.cpp);
//   feeder thread: tempo_stream::Feeder, decoding into the decode ring
//                  (tempo_stream_feeder.cpp);
//   render thread: tempo_stream::Renderer: segments, priming, adaptation
//                  (tempo_stream_render.cpp);
//   audio thread:  tempo_stream::Player: take, crossfade, fades, loop
//                  returns, equaliser (tempo_stream_callback.cpp).
// They meet only at tempo_stream::Shared (tempo_stream_shared.h): atomics and
// lock-free rings, each written by one thread; nobody waits for anybody.
//
// The render thread keeps a bounded lead of output ready in a segment ring.
// A segment is output made with one setting, tempo and pitch from one start
// point. A seek or stop starts a fresh segment at the new place; a tempo or
// pitch change, or a change of setting, starts a segment that continues the
// one being heard a little ahead of the listener, and the callback crossfades
// into it where the two line up (both carry the input frame they came from).
// When the render thread's lead shrinks towards nothing, the stream steps down
// to a cheaper setting in the same way, and back up after a sustained margin:
// never a gap first, best sound second.
#pragma once

#include "private.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/velnoria.h"
#include "equaliser.h"
#include "frame_ring.h"
#include "part_filter.h"
#include "rate_converter.h"
#include "segment_ring.h"
#include "source.h"
#include "stretcher.h"
#include "tempo_stream_shared.h"
#include "wakeup.h"

namespace velnoria::engine {

namespace tempo_stream {

// The feeder thread's part: decodes ahead into the decode ring, cutting and
// fading at the loop's end and going on from its start.
class Feeder {
public:
    // Takes `source` as its last step, once nothing else can throw.
    Feeder(Shared& shared, std::unique_ptr<Source>& source);
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

    // Decodes ahead into the decode ring until it is full; true if it decoded
    // anything. A source that throws leaves the stream silent at its position.
    bool feed();

private:
    // Puts `frames` frames of buf_, the first one source frame `pos`, into
    // the decode ring, converted to the output rate where the source's
    // differs; converted frames that find no room (`keepFree` kept free)
    // wait in pending.
    void put(std::size_t frames, std::int64_t pos, std::size_t keepFree);
    // Pending frames into the decode ring, as many as fit (`pushed` set when
    // any did); true when none wait.
    bool flush(std::size_t keepFree, bool& pushed);

    Shared& shared_;
    const std::size_t readChunk_;  // source frames read at a time
    std::unique_ptr<Source> source_;
    std::unique_ptr<RateConverter> convert_;  // null when the source is at the output rate
    std::vector<float> pendingFrames_;        // converted, not yet in the decode ring
    std::vector<Tag> pendingTags_;
    std::size_t pendingAt_ = 0;
    std::uint32_t gen_ = 0;
    std::int64_t pos_ = 0;
    std::uint64_t staleUntil_ = 0;  // decode ring frames before this belong to an earlier place
    std::vector<float> buf_;
    std::size_t loopFade_ = 1;    // 5 ms of the source: a loop's fade out before its end, and fade in after a wrap
    std::size_t loopFadeIn_ = 0;  // frames of a fade in after a wrap to the loop's start still to go
    bool lap_ = false;            // the lap of the frames decoded now (flips at each wrap of the loop)
    bool pushed_ = false;         // frames of this place have been decoded
};

// The render thread's part: keeps a bounded lead of stretched output in a
// segment ring ahead of the audio thread, and steps the setting down when
// that lead runs low and back up after a sustained margin. Every stretcher
// setting it may step down to is built with it.
class Renderer {
public:
    Renderer(Shared& shared, const AdaptPolicy& policy);
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Does one bounded piece of work (priming a stretcher, or up to a chunk of
    // output); true if it did something, false when there is nothing to do
    // until the callback, the feeder or the window moves on.
    bool renderAhead();

private:
    // The render thread's record of the segment in a ring.
    struct Segment {
        bool open = false;
        bool finished = false;  // a later segment goes on from it: no more frames
        SegmentInfo info;       // published to the audio thread in the ring when offered
        Stretcher* stretcher = nullptr;
        // The part filter before the stretcher (its ring's), and the next
        // history frame it takes in: it runs its latency ahead of feedPos.
        PartFilter* filter = nullptr;
        std::int64_t filterPos = 0;
        std::int64_t floor = 0;    // history frames before this are silence to it (before its place)
        std::int64_t feedPos = 0;  // next history frame fed to the stretcher
        double outPos = 0;         // history frame being output
        double inc = 1;            // history frames per output frame
        std::size_t discard = 0;   // stretcher output still to drop (start delay)
        Tag lastTag = 0;
    };

    int takeBackRing();
    void openFresh(int ring, std::uint32_t gen, std::int64_t pos, StretchSetting setting, float tempo, float pitch,
                   bool replacing = false);
    void openContinuation(int ring, int from, bool atEnd, StretchSetting setting, float tempo, float pitch);
    void startSegment(int ring, const SegmentInfo& info, Tag lastTag);
    void prime(Segment& seg, std::uint64_t start);
    void offer(int ring);
    bool fill(int ring);
    bool feedStretcher(Segment& seg);
    bool feedFiltered(Segment& seg, std::size_t want);
    std::size_t pullInput(std::uint64_t until);
    Tag historyTag(std::uint64_t index, Tag fallback) const;
    Stretcher* stretcherFor(StretchSetting setting);
    void adapt(bool playing);

    Shared& shared_;
    Segment segs_[2];
    int writing_ = -1;
    std::unique_ptr<Stretcher> stretchers_[kPlaySettings];
    std::vector<float> planarIn_, planarOut_;
    // A part filter for each ring's segment, made whole here so that a new
    // setting allocates nothing; the setting asked for last; its frames in
    // and out.
    std::unique_ptr<PartFilter> filters_[2];
    PartSetting part_;
    std::vector<float> filterIn_, filterOut_;
    // Input history: every frame taken from the decode ring (the source at
    // the output rate), addressed by an ever-growing index. It holds two
    // seconds (a power of two of frames), so that the lead, counted in output
    // time, fits in half of it at every speed.
    const std::size_t histCap_;
    std::vector<float> hist_;
    std::vector<Tag> histTags_;
    std::uint64_t histStart_ = 0, histEnd_ = 0;
    std::uint32_t histGen_ = 0;   // generation whose frames the history holds
    std::uint64_t genStart_ = 0;  // history index of that generation's first frame
    // Adapting the setting.
    std::uint64_t upWait_ = 0, maxUpWait_ = 0, failWindow_ = 0;
    int steadyRing_ = -1;
    std::uint64_t steadyFrom_ = 0, healthyFrom_ = 0, starvedSeen_ = 0;
    std::uint64_t lastUpAt_ = 0;
    bool triedUp_ = false;
    bool adaptOn_ = true, log_ = false;
    bool failed_ = false;
};

// The audio thread's part (the output's callback): takes the segments the
// render thread offers, plays them with fades in and out, crossfades from one
// into the next, runs the equaliser, and records the source frame of each
// output frame and the first output frame of each of the loop's returns.
// It never locks, allocates or waits: everything it touches was made before.
class Player {
public:
    explicit Player(Shared& shared);
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Adds `frames` (<= kBlock) stereo frames of this stream to `mix`;
    // `firstFrame` is the global output frame index of mix[0]. False when the
    // stream is stopped and has nothing more to sound (its fade-out is over).
    bool render(float* mix, std::size_t frames, std::uint64_t firstFrame);

private:
    // render's song: the stream's own sound, the click and the count-in.
    bool playSong(float* mix, std::size_t frames, std::uint64_t firstFrame);
    enum class State { Idle, Running, FadingOut };

    void take();
    void releaseNextUnless(std::uint32_t gen);
    void giveBack(int ring);
    void start(int ring);
    // A start at output frame `first` of place `gen`: its count-in, when the
    // window gave one for it.
    void beginCount(std::uint32_t gen, std::uint64_t first);
    // Up to `n` frames of the segments heard; with `stopAtReturn`, stops
    // before the first frame after a return of the loop (returnHeld_ set).
    std::size_t produce(float* dst, Tag* tags, std::size_t n, bool stopAtReturn);
    static std::size_t bestMatch(const SegmentRing& a, std::size_t ia, std::size_t availA, const SegmentRing& b,
                                 std::size_t ib, std::size_t availB);

    Shared& shared_;
    State state_ = State::Idle;
    int cur_ = -1, next_ = -1;
    std::uint32_t playGen_ = 0;
    std::uint32_t seenGen_ = 0;
    std::uint64_t guardEnd_ = 0;   // a new place is not started before this output frame
    std::uint64_t settleEnd_ = 0;  // a start waits for its tempo and pitch until this output frame
    bool sawPlay_ = false;
    float gain_ = 1.0f;
    int crossfade_ = -1;           // frames done of a crossfade into next_, -1 when none
    float heardLevel_ = 1.0f;      // level of the heard segment's last frame (fading as it runs out)
    float nextHeardLevel_ = 0.0f;  // the same for the segment being crossfaded into
    std::size_t rampIn_ = 0;       // frames done of a fade in after running dry
    bool dry_ = false;
    Tag lastTag_ = 0;
    Tag lapTag_ = 0;             // tag of the last frame recorded, for its lap
    std::uint64_t returns_ = 0;  // the loop's returns in what has been output
    std::uint64_t lastIndex_ = 0;
    // The count-in: the last one begun, and while it runs, the output frame
    // its song starts on.
    std::uint32_t countSerial_ = 0;
    bool counting_ = false;
    std::uint64_t countEnd_ = 0;
    std::int64_t tickLead_ = 0;  // the click's lead (TickLead) for the segment heard last
    // A return from the end of a loop that does not wrap, held back behind
    // its count-in: until holdEnd_ the output is silence tagged holdTag_
    // (the frame before the loop's start, on the new lap).
    bool returnHeld_ = false;
    bool holding_ = false;
    std::uint64_t holdEnd_ = 0;
    Tag holdTag_ = 0;
    std::vector<float> chan_;
    std::vector<Tag> tagBuf_;
};

}  // namespace tempo_stream

// The window thread's side of a tempo stream, owning the parts the other
// threads drive: the feeder thread calls feeder().feed(), the render thread
// renderer().renderAhead(), the audio thread player().render().
class TempoStream {
public:
    // Frames the audio thread renders per call at most.
    static constexpr std::size_t kBlock = tempo_stream::kBlock;

    // `feederWake` and `renderWake` (either may be null) are posted when the
    // stream has work for those threads. Every stretcher setting the stream
    // may step down to is built here, never at the moment of falling behind.
    // Takes `source` only once the stream is whole: when building it throws
    // (std::bad_alloc, or a stretcher that cannot be built), the caller keeps
    // its source.
    TempoStream(std::unique_ptr<Source>& source, std::uint32_t outputRate, Wakeup* feederWake = nullptr,
                Wakeup* renderWake = nullptr, const AdaptPolicy& policy = AdaptPolicy{});
    ~TempoStream();
    TempoStream(const TempoStream&) = delete;
    TempoStream& operator=(const TempoStream&) = delete;

    // ---- the other threads' parts ----
    tempo_stream::Feeder& feeder() { return feeder_; }
    tempo_stream::Renderer& renderer() { return renderer_; }
    tempo_stream::Player& player() { return player_; }

    // ---- window thread ----
    std::uint32_t sourceRate() const { return shared_.sourceRate; }
    std::uint32_t outputRate() const { return shared_.outputRate; }
    std::int64_t length() const { return shared_.length; }
    bool playing() const;
    // The next start waits (briefly) until both tempo and pitch have been set.
    void awaitTempoAndPitch();
    void play();
    // Plays after the count-in `plan` (its serial and place are filled in
    // here): its ticks at their output frames from the first frame played,
    // the song from `plan.length` frames on, to the frame. While playing, as
    // play() (no count).
    void playAfterCount(CountPlan plan);
    // Output frames of the count-in of the current play still to be heard once
    // `heard` global output frames have reached the listener: its whole
    // length until the audio thread has begun it, 0 once the song is heard,
    // the play stopped, or with no count.
    std::uint64_t countLeft(std::int64_t heard) const;
    // Cuts the count-in short: the song at once.
    void endCount();
    // The count-in `plan` (ticks and length from the return's first frame;
    // none: null) played before each return of a loop that does not wrap:
    // the song goes on from the loop's start at its end as with a wrap, held
    // back behind the count.
    // Where the silence after the end is already decoded ahead of the
    // listener (`heard` as for position()), the stream starts afresh where
    // it is heard, so that the first return has its count too.
    void setReturnCount(const CountPlan* plan, std::int64_t heard);
    // Stops; the position becomes the one heard after `heard` output frames.
    // Stopping and the new place are one change, seen whole by the other threads.
    void stop(std::int64_t heard);
    // Frame-accurate seek to a source frame (clamped into the track).
    void seek(std::int64_t frame);
    // Source frame about to be heard once `heard` global output frames have
    // reached the listener (0 or less: nothing yet).
    std::int64_t position(std::int64_t heard) const;
    // Times the heard output has gone back from the loop's end to its start
    // by the loop itself (a wrap), once `heard` global output frames have
    // reached the listener (as for position()): the returns whose first
    // output frame those frames include. Counted at the first frame after
    // the return, as it is heard; a seek, a stop, a new loop and the song
    // going on from its start at its end are not returns. Never goes down;
    // exact while `heard` is within the last 65536 output frames.
    std::uint64_t loopReturns(std::int64_t heard);
    // The loop from source frame `start` to `end` (0 <= start < end < length;
    // anything else: no loop). The feeder fades the song out over the 5 ms
    // before `end`, so that nothing after it is heard, and then goes on from
    // `start`, fading in, when `wrap` is set, or gives silence (the position
    // running on past `end`) for the window to return with a count-in. Where
    // what is already decoded would play past a new `end` (B moved earlier,
    // or the loop set while the song is beyond it), the stream starts afresh
    // where it is heard (`heard` as for position()), or at `start` beyond `end`;
    // so it does where the old loop's end (its fade, its return, its silence)
    // is decoded and not yet heard when the loop goes, or ends later, or
    // goes on from its end another way.
    void setLoop(std::int64_t start, std::int64_t end, bool wrap, std::int64_t heard);
    // Tempo in percent change, pitch in semitones.
    void setTempo(float tempo);
    void setPitch(float pitch);
    // The part of the song heard: a change goes on from what is heard, as a
    // new tempo does, crossfaded in. Off is the song untouched.
    void setPart(const PartSetting& part);
    const PartSetting& part() const { return part_; }
    float tempo() const { return shared_.tempo.load(std::memory_order_relaxed); }
    float pitch() const { return shared_.pitch.load(std::memory_order_relaxed); }
    // Playback speed relative to the source.
    float rateRatio() const;
    Equaliser& equaliser() { return shared_.eq; }
    Click& click() { return shared_.click; }
    Tone& tone() { return shared_.tone; }
    // The stretcher setting of what is played now (or next, when stopped).
    StretchSetting setting() const;
    // 0, or the engine error code of a worker's failure for good (a decoder
    // that threw or stopped giving frames: BASS_ERROR_FILEFORM; a stretcher
    // that threw: BASS_ERROR_MEM). The stream is silent from then on.
    int failure() const { return shared_.failure.load(std::memory_order_acquire); }
    // Output frames left silent so far because the segment heard ran dry
    // (the render thread behind).
    std::uint64_t framesRunDry() const { return shared_.starved.load(std::memory_order_relaxed); }

private:
    void publish(std::uint32_t gen, bool playing, std::int64_t pos);
    // The end of `loop` (the fade before it, the return or silence after it)
    // is decoded at the place playing and not yet heard, `heard` as for
    // position().
    bool loopEndAhead(std::uint64_t loop, std::int64_t heard) const;
    void wakeWorkers();

    tempo_stream::Shared shared_;
    tempo_stream::Renderer renderer_;
    tempo_stream::Player player_;
    tempo_stream::Feeder feeder_;  // last: it takes the source once the rest is built
    std::uint32_t nextGen_ = 2;
    std::uint64_t returnsHeard_ = 0;  // the count last read
    std::uint32_t countSerial_ = 0;   // the last count-in's serial
    std::uint32_t countAsked_ = 0;    // the current play's count-in, or 0
    std::uint64_t countLength_ = 0;
    PartSetting part_;
};

}  // namespace velnoria::engine
