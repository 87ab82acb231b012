// The engine's calls beyond the classic ones (engine/velnoria.h): the hints
// the window gives (the output woken ahead of a start, a start waiting for its
// tempo and pitch, the loop kept to the frame) and what it reads back (the
// loop's returns, a stream's health, the stretcher setting in use). They leave
// the thread's BASS_ErrorGetCode alone and answer with a Result or Status.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine.h"
#include "engine/velnoria.h"

namespace velnoria::engine {

// The hold is clamped to 0 to 60 seconds before it becomes output frames, so 0.5 seconds at 48000
// frames a second asks for 24000. Without a device the call does nothing.
void WakeOutput(double playWithinSeconds) {
    Engine& e = E();
    std::lock_guard lock(e.apiMutex);
    const double hold = std::clamp(playWithinSeconds, 0.0, 60.0) * e.outputRate;
    if (e.device) e.device->wake(static_cast<std::uint64_t>(hold));
}

// An open device answers for itself; the null output's flag counts only when there is no device.
bool OutputWaiting() {
    Engine& e = E();
    std::lock_guard lock(e.apiMutex);
    if (e.device) return e.device->waiting();
    return e.nullOutput && e.nullWaiting.load();
}

namespace {

// The tempo stream of `handle` for a call of velnoria.h (which leaves the
// thread's BASS_ErrorGetCode alone), or null.
TempoStream* HintTarget(DWORD handle) {
    // Every caller holds apiMutex across this lookup and its use of the returned pointer. A handle
    // that is unknown and one of another kind both give null.
    Slot* s = Find(handle);
    return s && s->kind == SlotKind::Tempo ? s->tempo : nullptr;
}

Error NoTempoStream(DWORD handle) {
    return Error{Failure::NotATempoStream, "handle " + std::to_string(handle) + " is no tempo stream"};
}

}  // namespace

Status AwaitTempoAndPitch(DWORD handle) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = HintTarget(handle);
    if (!t) return NoTempoStream(handle);
    t->awaitTempoAndPitch();
    return {};
}

Status StreamHealth(DWORD handle) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = HintTarget(handle);
    if (!t) return NoTempoStream(handle);
    // The stream's failure code sorts into three answers: 0 is healthy, BASS_ERROR_MEM is lack of
    // memory, and any other code is reported as the decoder having given up.
    switch (t->failure()) {
        case 0: return {};
        case BASS_ERROR_MEM: return Error{Failure::NoMemory, "the song stopped: out of memory for its stretcher"};
        default: return Error{Failure::NotASong, "the song stopped: its decoder gave up"};
    }
}

Status SetLoop(DWORD handle, SongFrame start, SongFrame end, bool wrap) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = HintTarget(handle);
    if (!t) return NoTempoStream(handle);
    // FramesHeard() reads the engine's device, so it is called while the lock is held. It gives
    // the stream the listener's position in output frames, while start and end are song frames.
    t->setLoop(start.value, end.value, wrap, FramesHeard());
    return {};
}

Result<std::uint64_t> LoopReturns(DWORD handle) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = HintTarget(handle);
    if (!t) return NoTempoStream(handle);
    return t->loopReturns(FramesHeard());
}

Status SetPart(DWORD handle, const PartSetting& part) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = HintTarget(handle);
    if (!t) return NoTempoStream(handle);
    t->setPart(part);
    return {};
}

// Turns beat times into source frames and replaces the stream's whole list; an empty `seconds`
// hands over an empty one.
Status SetClickBeats(DWORD handle, const std::vector<double>& seconds, const std::vector<bool>& accents) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = HintTarget(handle);
    if (!t) return NoTempoStream(handle);
    std::vector<std::pair<std::int64_t, bool>> beats;
    beats.reserve(seconds.size());
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        // A time that is not finite or is negative is skipped, yet accents are still looked up by
        // the original index, so the pairs stay matched. Times {-1, 0.5} with accents {false,
        // true} at 44100 Hz leave one beat, (22050, true). A beat beyond the end of `accents` is
        // unaccented.
        if (std::isfinite(seconds[i]) && seconds[i] >= 0)
            beats.emplace_back(std::llround(seconds[i] * t->sourceRate()), i < accents.size() && accents[i]);
    }
    t->click().setBeats(std::move(beats));
    return {};
}

Status SetClickVolume(DWORD handle, float volume) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = HintTarget(handle);
    if (!t) return NoTempoStream(handle);
    // Only a volume that is not finite is replaced here, by silence; a finite one goes on as
    // given, with no clamping.
    t->click().setVolume(std::isfinite(volume) ? volume : 0.0f);
    return {};
}

Status PlayTone(DWORD handle, double hz, float volume) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = HintTarget(handle);
    if (!t) return NoTempoStream(handle);
    // Both bounds are allowed: at an output rate of 48000, 20 Hz and 24000 Hz pass.
    if (!std::isfinite(hz) || hz < 20.0 || hz > t->outputRate() / 2.0)
        return Error{Failure::BadSetting, "tone: not 20 Hz to half the output's rate"};
    if (!std::isfinite(volume) || volume < 0.0f || volume > 1.0f)
        return Error{Failure::BadSetting, "tone: its volume not 0 to 1"};
    t->tone().play(hz, volume);
    // The tone is set before the wake, so an output starting again finds it there to play.
    if (E().device) E().device->wake();
    return {};
}

namespace {

// `count` as the audio thread plays it, its ticks and the song `lead`
// seconds later than asked; Failure::BadSetting for one that cannot be.
Result<CountPlan> PlanOf(const CountIn& count, double rate, double lead) {
    const auto bad = [](const std::string& why) { return Error{Failure::BadSetting, "count-in: " + why}; };
    if (!std::isfinite(count.seconds) || count.seconds < 0 || count.seconds > 120) return bad("not 0 to 120 seconds");
    static_assert(CountIn::kMaxTicks == CountPlan::kMaxTicks);
    // This check keeps the copy into the plan's arrays below within their bounds; the assertion
    // above ties the two limits together.
    if (count.ticks.size() > CountPlan::kMaxTicks) return bad("more than 32 ticks");
    // In time order, for the audio thread to take one after the other.
    std::vector<std::pair<std::uint64_t, bool>> ticks;
    for (std::size_t i = 0; i < count.ticks.size(); ++i) {
        // A tick exactly at the count's end is refused too, so a count of 0 seconds can only have
        // an empty tick list.
        if (!std::isfinite(count.ticks[i]) || count.ticks[i] < 0 || count.ticks[i] >= count.seconds)
            return bad("a tick outside the count");
        // The lead is added before rounding to frames: with a lead of 0.1 and a rate of 48000, a
        // tick at 0.5 falls on frame 28800. The accent is paired here, before sorting, so it moves
        // with its tick.
        ticks.emplace_back(std::llround((lead + count.ticks[i]) * rate), i < count.accents.size() && count.accents[i]);
    }
    // Ticks that fall on the same frame keep the order they were given in.
    std::stable_sort(ticks.begin(), ticks.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    CountPlan plan;
    // The length includes the lead, as the ticks do, so no tick lies past it.
    plan.length = static_cast<std::uint64_t>(std::llround((lead + count.seconds) * rate));
    plan.ticks = static_cast<std::uint32_t>(ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) std::tie(plan.at[i], plan.accented[i]) = ticks[i];
    // Unlike a bad time, a bad volume does not fail the count: it is clamped to 0 to 1, or
    // silenced when not finite.
    plan.volume = std::isfinite(count.volume) ? std::clamp(count.volume, 0.0f, 1.0f) : 0.0f;
    return plan;
}

}  // namespace

Status PlayAfterCount(DWORD handle, const CountIn& count) {
    std::lock_guard lock(E().apiMutex);
    Reclaim();
    TempoStream* t = HintTarget(handle);
    if (!t) return NoTempoStream(handle);
    const Result<CountPlan> plan = PlanOf(count, t->outputRate(), CountIn::kLeadSeconds);
    // A refused count returns before the stream is touched, so whatever it was doing goes on.
    if (!plan) return plan.error();
    t->playAfterCount(*plan);
    if (E().device) E().device->wake();
    return {};
}

Status SetReturnCount(DWORD handle, const std::optional<CountIn>& count) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = HintTarget(handle);
    if (!t) return NoTempoStream(handle);
    // An empty optional takes the return count away, passed on as a null plan.
    if (!count) {
        t->setReturnCount(nullptr, FramesHeard());
        return {};
    }
    // The output runs: no lead.
    const Result<CountPlan> plan = PlanOf(*count, t->outputRate(), 0.0);
    if (!plan) return plan.error();
    // The pointer is to a local plan and is valid only until this function returns.
    t->setReturnCount(&*plan, FramesHeard());
    return {};
}

Result<double> CountInLeft(DWORD handle) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = HintTarget(handle);
    if (!t) return NoTempoStream(handle);
    // The frames left are divided by the output's rate, not the song's: 24000 frames at 48000 are
    // 0.5 seconds.
    return static_cast<double>(t->countLeft(FramesHeard())) / t->outputRate();
}

Status EndCountIn(DWORD handle) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = HintTarget(handle);
    if (!t) return NoTempoStream(handle);
    t->endCount();
    return {};
}

Result<StretchSetting> TempoStretchSetting(DWORD handle) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = HintTarget(handle);
    if (!t) return NoTempoStream(handle);
    return t->setting();
}

}  // namespace velnoria::engine
