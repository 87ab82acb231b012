// The tempo stream's window thread: the facade that builds the stream's parts
// and the state they share, and play, stop, seek, position, loop, loop
// returns, tempo and pitch as the window thread sets and reads them. The
// feeder thread's part is in tempo_stream_feeder.cpp, the render thread's in
// tempo_stream_render.cpp, the audio thread's in tempo_stream_callback.cpp.
#include "tempo_stream.h"

#include <algorithm>

#include "internal.h"
#include "ratios.h"

namespace velnoria::engine {

using namespace tempo_stream;

namespace {

constexpr std::size_t kDecodedFrames = 1 << 15;
constexpr unsigned kAwaitTempo = 1, kAwaitPitch = 2;

}  // namespace

namespace tempo_stream {

Shared::Shared(std::uint32_t rateOfSource, std::uint32_t rateOfOutput, std::int64_t frames, Wakeup* feeder,
               Wakeup* render)
    : sourceRate(rateOfSource),
      outputRate(rateOfOutput),
      length(frames),
      feederWake(feeder),
      renderWake(render),
      targetLead(rateOfOutput / 4),
      lowWater(rateOfOutput / 10),
      changeMargin(rateOfOutput * 20 / 1000),
      control(PackControl(1, false, 0)),
      click(rateOfOutput),
      tone(rateOfOutput),
      decoded(PowerOfTwoAtLeast(std::max<std::size_t>(kDecodedFrames, rateOfOutput / 2))),
      rings{SegmentRing(PowerOfTwoAtLeast(rateOfOutput / 2 + 4 * kBlock)),
            SegmentRing(PowerOfTwoAtLeast(rateOfOutput / 2 + 4 * kBlock))},
      outTags(new std::atomic<Tag>[kTagHistory]),
      returnFrames(new std::atomic<std::uint64_t>[kTagHistory]) {
    for (std::size_t i = 0; i < kTagHistory; ++i) {
        outTags[i].store(0, std::memory_order_relaxed);
        returnFrames[i].store(0, std::memory_order_relaxed);
    }
    for (auto& o : owner) o.store(kFree, std::memory_order_relaxed);
}

}  // namespace tempo_stream

TempoStream::TempoStream(std::unique_ptr<Source>& source, std::uint32_t outputRate, Wakeup* feederWake,
                         Wakeup* renderWake, const AdaptPolicy& policy)
    : shared_(source->rate(), outputRate, source->length(), feederWake, renderWake),
      renderer_(shared_, policy),
      player_(shared_),
      feeder_(shared_, source) {}

TempoStream::~TempoStream() = default;

void TempoStream::wakeWorkers() {
    if (shared_.feederWake) shared_.feederWake->post();
    if (shared_.renderWake) shared_.renderWake->post();
}

void TempoStream::publish(std::uint32_t gen, bool playing, std::int64_t pos) {
    shared_.control.store(PackControl(gen, playing, pos), std::memory_order_release);
    NoteMixEdit();
    wakeWorkers();
}

bool TempoStream::playing() const { return ControlPlaying(shared_.control.load(std::memory_order_acquire)); }

void TempoStream::awaitTempoAndPitch() {
    if (!playing()) shared_.awaiting.store(kAwaitTempo | kAwaitPitch, std::memory_order_relaxed);
}

void TempoStream::play() {
    const std::uint64_t c = shared_.control.load(std::memory_order_relaxed);
    if (!ControlPlaying(c)) countAsked_ = 0;
    publish(ControlGen(c), true, ControlPos(c));
}

void TempoStream::playAfterCount(CountPlan plan) {
    if (playing()) return;
    const std::uint64_t c = shared_.control.load(std::memory_order_relaxed);
    countSerial_ = countSerial_ + 1 == 0 ? 1 : countSerial_ + 1;
    plan.serial = countSerial_;
    plan.gen = ControlGen(c);
    shared_.count.back() = plan;
    shared_.count.publish();
    countAsked_ = countSerial_;
    countLength_ = plan.length;
    publish(ControlGen(c), true, ControlPos(c));
}

std::uint64_t TempoStream::countLeft(std::int64_t heard) const {
    if (countAsked_ == 0 || !playing()) return 0;
    if (shared_.countBegun.load(std::memory_order_acquire) != countAsked_) return countLength_;
    const std::uint64_t end = shared_.countEndsAt.load(std::memory_order_acquire);
    const std::uint64_t now = heard > 0 ? static_cast<std::uint64_t>(heard) : 0;
    return end > now ? end - now : 0;
}

void TempoStream::endCount() {
    if (countAsked_ != 0) shared_.countCut.store(countAsked_, std::memory_order_release);
}

void TempoStream::setReturnCount(const CountPlan* plan, std::int64_t heard) {
    CountPlan& back = shared_.returnCount.back();
    back = plan != nullptr ? *plan : CountPlan{};
    back.serial = plan != nullptr ? 1 : 0;
    shared_.returnCount.publish();
    const bool was = shared_.returnCounted.exchange(plan != nullptr, std::memory_order_seq_cst);
    const std::uint64_t loop = shared_.loop.load(std::memory_order_relaxed);
    if (plan != nullptr && !was && loop != 0 && !LoopWraps(loop) && loopEndAhead(loop, heard)) seek(position(heard));
}

void TempoStream::stop(std::int64_t heard) {
    if (!playing()) return;
    const std::int64_t at = position(heard);
    const std::uint32_t gen = nextGen_;
    nextGen_ = (nextGen_ + 1) & kGenMask;
    if (nextGen_ == 0) nextGen_ = 1;
    publish(gen, false, at);
}

void TempoStream::seek(std::int64_t frame) {
    frame = std::clamp<std::int64_t>(frame, 0, std::max<std::int64_t>(shared_.length - 1, 0));
    const std::uint32_t gen = nextGen_;
    nextGen_ = (nextGen_ + 1) & kGenMask;
    if (nextGen_ == 0) nextGen_ = 1;
    publish(gen, playing(), frame);
}

std::int64_t TempoStream::position(std::int64_t heard) const {
    const std::uint64_t c = shared_.control.load(std::memory_order_acquire);
    const std::int64_t target = ControlPos(c);
    if (!ControlPlaying(c) || heard <= 0) return target;
    // The frame just heard; the position is the one after it.
    const Tag tag =
        shared_.outTags[static_cast<std::uint64_t>(heard - 1) & (kTagHistory - 1)].load(std::memory_order_relaxed);
    // Until the sound of the latest seek (or start) is heard, the position is
    // its target.
    if (TagGen(tag) != ControlGen(c)) return target;
    const std::int64_t next = TagPos(tag) + 1;
    return next >= shared_.length ? 0 : next;
}

std::uint64_t TempoStream::loopReturns(std::int64_t heard) {
    if (heard <= 0) return returnsHeard_;
    const auto seen = static_cast<std::uint64_t>(heard);
    const std::uint64_t made = shared_.returnsMade.load(std::memory_order_acquire);
    // The count goes on from the one read last, forward only: a frame heard a
    // little earlier than the last one read (the output's clock corrected)
    // takes nothing back.
    std::uint64_t n = returnsHeard_;
    if (made - n > kTagHistory) {
        // More returns since the last read than are kept: those no longer
        // kept came before the oldest kept, and are heard if it is; else
        // `heard` is older than what is kept and tells nothing.
        n = made - kTagHistory;
        if (shared_.returnFrames[n & (kTagHistory - 1)].load(std::memory_order_relaxed) >= seen) return returnsHeard_;
    }
    // A record the audio thread has written over meanwhile holds a later
    // frame, so that it is never counted too soon.
    while (n < made && shared_.returnFrames[n & (kTagHistory - 1)].load(std::memory_order_relaxed) < seen) ++n;
    returnsHeard_ = n;
    return returnsHeard_;
}

bool TempoStream::loopEndAhead(std::uint64_t loop, std::int64_t heard) const {
    const Tag fed = shared_.fed.load(std::memory_order_seq_cst);
    const std::uint32_t gen = ControlGen(shared_.control.load(std::memory_order_acquire));
    if (TagGen(fed) != gen) return false;  // nothing of this place decoded yet
    // The lap heard; a place not heard yet begins on the first.
    bool lap = false;
    if (heard > 0) {
        const Tag tag =
            shared_.outTags[static_cast<std::uint64_t>(heard - 1) & (kTagHistory - 1)].load(std::memory_order_relaxed);
        if (TagGen(tag) == gen) lap = TagLap(tag);
    }
    // A return decoded and not yet heard, or the fade before the end (and
    // what follows it) decoded.
    return TagLap(fed) != lap ||
           TagPos(fed) > LoopEnd(loop) - static_cast<std::int64_t>(LoopFadeFrames(shared_.sourceRate));
}

void TempoStream::setLoop(std::int64_t start, std::int64_t end, bool wrap, std::int64_t heard) {
    const bool on = start >= 0 && start < end && end < shared_.length;
    const std::uint64_t was = shared_.loop.load(std::memory_order_relaxed);
    const std::uint64_t now = on ? PackLoop(start, end, wrap) : 0;
    if (now == was) return;
    shared_.loop.store(now, std::memory_order_seq_cst);
    const std::int64_t at = position(heard);
    // What is decoded ahead was cut at the old end, or not at all: where it
    // would now play past the new end, start afresh.
    const std::int64_t oldEnd = LoopEnd(was);
    if (on && at >= end) {
        seek(start);
        return;
    }
    if (on && (was == 0 || end < oldEnd)) {
        if (playing()) seek(at);
        return;
    }
    // No loop now, or one that ends later, or the same end with another
    // start or way of going on: what was decoded ahead of the listener
    // under the old loop, its fade, its return to A or its silence, is not
    // to be heard. Start afresh where the song is heard.
    if (was != 0 && loopEndAhead(was, heard)) seek(at);
}

void TempoStream::setTempo(float tempo) {
    shared_.tempo.store(tempo, std::memory_order_relaxed);
    shared_.awaiting.fetch_and(~kAwaitTempo, std::memory_order_release);
    if (shared_.renderWake) shared_.renderWake->post();
}
void TempoStream::setPitch(float pitch) {
    shared_.pitch.store(pitch, std::memory_order_relaxed);
    shared_.awaiting.fetch_and(~kAwaitPitch, std::memory_order_release);
    if (shared_.renderWake) shared_.renderWake->post();
}
void TempoStream::setPart(const PartSetting& part) {
    part_ = part;
    shared_.part.back() = part;
    shared_.part.publish();
    if (shared_.renderWake) shared_.renderWake->post();
}
float TempoStream::rateRatio() const { return static_cast<float>(SpeedOf(tempo())); }

StretchSetting TempoStream::setting() const {
    if (shared_.bypassAllowed(tempo(), pitch())) return StretchSetting::Bypass;
    return static_cast<StretchSetting>(shared_.level.load(std::memory_order_relaxed));
}

}  // namespace velnoria::engine
