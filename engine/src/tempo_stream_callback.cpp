// The tempo stream's audio thread (the output's callback): it takes the
// segments the render thread offers, plays them with fades in and out,
// crossfades from one into the next where their waveforms line up, runs the
// equaliser, adds the click on the song's beats (and plays the count-in before a start), and records which source frame
// each output frame came from and the first output frame of each of the loop's returns. It never locks, allocates or
// waits: everything it touches was made before.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "ratios.h"

#include "tempo_stream.h"

namespace velnoria::engine::tempo_stream {

namespace {

// A crossfade may start up to this many frames later in the new segment, where
// its waveform best matches the old one's, so that the two do not cancel out
// (a tone of 172 Hz or more is matched within a period). Where they already
// match well enough, nothing is skipped.
constexpr std::size_t kAlignSearch = 256;
constexpr double kGoodMatch = 0.5;  // normalised correlation
// After a seek heard while playing, the new place starts no sooner than this
// many frames later: the window stops a stream by seeking and then stopping,
// and nothing of a place sought just before a stop may be heard.
constexpr std::size_t kSeekGuard = 512;
// A fresh segment starts once this much of it is ready (or it cannot grow).
constexpr std::size_t kStartFrames = 1024;
// How long a start waits for the tempo and pitch it was told to expect.
constexpr std::size_t kPlaySettle = 2048;
// A segment heard ends on a fade of at least this many frames when nothing
// follows it in time: its level is never above (frames left) / kTailFade, and
// rises back by no more than 1 / kTailFade a frame.
constexpr std::size_t kTailFade = 64;

// The level of a segment's frame with `left` frames in it from this one on:
// at most `ceiling` and where the previous frame's level `last` allows.
float TailLevel(float ceiling, std::size_t left, float last) {
    const float step = 1.0f / kTailFade;
    return std::min({ceiling, static_cast<float>(left) * step, last + step});
}

}  // namespace

Player::Player(Shared& shared) : shared_(shared), chan_(kBlock * 2), tagBuf_(kBlock) {}

void Player::giveBack(int ring) {
    shared_.owner[ring].store(kFree, std::memory_order_release);
    // The render thread may be waiting for a ring to start a new place in.
    if (shared_.renderWake) shared_.renderWake->post();
}

void Player::releaseNextUnless(std::uint32_t gen) {
    // A segment of another place is given back, unless a crossfade into it is
    // under way (it ends first).
    if (next_ < 0 || crossfade_ >= 0 || shared_.rings[next_].info.gen == gen) return;
    giveBack(next_);
    next_ = -1;
}

void Player::take() {
    for (int r = 0; r < 2; ++r) {
        if (r == cur_) continue;
        int expected = kOffered;
        if (shared_.owner[r].load(std::memory_order_relaxed) == kOffered &&
            shared_.owner[r].compare_exchange_strong(expected, kHeld, std::memory_order_acq_rel)) {
            next_ = r;
            return;
        }
    }
}

void Player::start(int ring) {
    const SegmentInfo& info = shared_.rings[ring].info;
    cur_ = ring;
    next_ = -1;
    state_ = State::Running;
    playGen_ = info.gen;
    crossfade_ = -1;
    dry_ = false;
    rampIn_ = kFade;
    heardLevel_ = 1.0f;
    // Starting mid-track would cut into a waveform: fade in.
    gain_ = info.startPos == 0 && info.atPlace ? 1.0f : 0.0f;
    lastTag_ = MakeTag(info.gen, info.startPos - 1);
    shared_.eq.clearHistory();
    shared_.heardRing.store(ring, std::memory_order_release);
}

void Player::beginCount(std::uint32_t gen, std::uint64_t first) {
    shared_.count.update();
    const CountPlan& plan = shared_.count.front();
    // Only a plan made for this place and not begun before: a later start
    // of the same place (a seek while counting) keeps the count going.
    if (plan.serial == 0 || plan.serial == countSerial_ || plan.gen != gen) return;
    countSerial_ = plan.serial;
    counting_ = true;
    countEnd_ = first + plan.length;
    shared_.click.startCount(plan, first);
    shared_.countEndsAt.store(countEnd_, std::memory_order_relaxed);
    shared_.countBegun.store(plan.serial, std::memory_order_release);
}

std::size_t Player::bestMatch(const SegmentRing& a, std::size_t ia, std::size_t availA, const SegmentRing& b,
                              std::size_t ib, std::size_t availB) {
    const std::size_t window = std::min(kFade, availA - ia);
    const std::size_t reach = std::min(kAlignSearch, availB - ib - kFade);
    if (window < 16 || reach == 0) return 0;
    const auto energy = [window](const SegmentRing& r, std::size_t from) {
        double e = 0;
        for (std::size_t i = 0; i < window; ++i) {
            const float* f = r.frame(from + i);
            e += static_cast<double>(f[0]) * f[0] + static_cast<double>(f[1]) * f[1];
        }
        return e;
    };
    const auto dot = [&](std::size_t d) {
        double sum = 0;
        for (std::size_t i = 0; i < window; ++i) {
            const float* fa = a.frame(ia + i);
            const float* fb = b.frame(ib + d + i);
            sum += static_cast<double>(fa[0]) * fb[0] + static_cast<double>(fa[1]) * fb[1];
        }
        return sum;
    };
    const double energyA = energy(a, ia);
    double energyB = energy(b, ib);
    if (energyA < 1e-12 || energyB < 1e-12) return 0;
    if (dot(0) / std::sqrt(energyA * energyB) >= kGoodMatch) return 0;
    // Normalised cross-correlation of A's next frames with B's at each offset.
    std::size_t best = 0;
    double bestScore = -2;
    for (std::size_t d = 0; d <= reach; ++d) {
        const double score = energyB > 1e-12 ? dot(d) / std::sqrt(energyA * energyB) : -1;
        if (score > bestScore + 1e-9) {
            bestScore = score;
            best = d;
        }
        if (d < reach) {
            const float* out = b.frame(ib + d);
            const float* in = b.frame(ib + d + window);
            energyB += static_cast<double>(in[0]) * in[0] + static_cast<double>(in[1]) * in[1] -
                       static_cast<double>(out[0]) * out[0] - static_cast<double>(out[1]) * out[1];
            energyB = std::max(energyB, 0.0);
        }
    }
    return best;
}

std::size_t Player::produce(float* dst, Tag* tags, std::size_t n, bool stopAtReturn) {
    // A: the segment being heard; B: the one that continues it, if taken.
    SegmentRing* a = &shared_.rings[cur_];
    std::size_t ia = 0, availA = a->readable();
    SegmentRing* b = nullptr;
    std::size_t ib = 0, availB = 0;
    const auto pickB = [&] {
        b = nullptr;
        if (next_ >= 0 && shared_.rings[next_].info.gen == playGen_ && shared_.rings[next_].info.continuation &&
            (state_ == State::Running || crossfade_ >= 0)) {
            b = &shared_.rings[next_];
            ib = 0;
            availB = b->readable();
        }
    };
    const auto switchToB = [&] {
        // B becomes the segment heard; A goes back to the render thread.
        giveBack(cur_);
        cur_ = next_;
        next_ = -1;
        a = b;
        ia = ib;
        availA = availB;
        b = nullptr;
        crossfade_ = -1;
        heardLevel_ = nextHeardLevel_;
        shared_.heardRing.store(cur_, std::memory_order_release);
    };
    pickB();
    if (!b) crossfade_ = -1;
    std::size_t got = 0;
    for (; got < n; ++got) {
        if (b && crossfade_ < 0) {
            if (ia >= availA) {
                // A ran dry (fading out) before the two met: go on with B
                // from where A left off, fading in.
                while (ib < availB && b->index(ib) <= lastIndex_) ++ib;
                if (ib >= availB) break;
                nextHeardLevel_ = heardLevel_;
                switchToB();
                rampIn_ = 0;
            } else {
                const std::uint64_t at = a->index(ia);
                if (ib < availB && b->index(ib) <= at) {
                    while (ib < availB && b->index(ib) < at) ++ib;
                    if (availB - ib >= kFade) {
                        ib += bestMatch(*a, ia, availA, *b, ib, availB);
                        crossfade_ = 0;
                        nextHeardLevel_ = 0.0f;
                    }
                }
            }
        }
        float l, r;
        Tag tag;
        if (b && crossfade_ >= 0) {
            if (ib >= availB) {
                // Cannot happen with kFade frames ready; finish on A alone.
                crossfade_ = -1;
                b = nullptr;
                continue;
            }
            if (stopAtReturn && LapTurned(got > 0 ? tags[got - 1] : lastTag_, b->tag(ib))) {
                returnHeld_ = true;
                break;
            }
            // Either side that is about to run out fades on its own.
            const float x = static_cast<float>(crossfade_ + 1) / (kFade + 1);
            nextHeardLevel_ = TailLevel(x, availB - ib, nextHeardLevel_);
            const float* fb = b->frame(ib);
            l = fb[0] * nextHeardLevel_;
            r = fb[1] * nextHeardLevel_;
            if (ia < availA) {
                heardLevel_ = TailLevel(1.0f - x, availA - ia, heardLevel_);
                const float* fa = a->frame(ia);
                l += fa[0] * heardLevel_;
                r += fa[1] * heardLevel_;
                ++ia;
            } else {
                heardLevel_ = 0.0f;
            }
            tag = b->tag(ib);
            lastIndex_ = b->index(ib);
            ++ib;
            if (++crossfade_ >= static_cast<int>(kFade)) {
                a->drop(ia);
                switchToB();
            }
        } else {
            if (ia >= availA) break;
            if (stopAtReturn && LapTurned(got > 0 ? tags[got - 1] : lastTag_, a->tag(ia))) {
                returnHeld_ = true;
                break;
            }
            heardLevel_ = TailLevel(1.0f, availA - ia, heardLevel_);
            const float* fa = a->frame(ia);
            l = fa[0] * heardLevel_;
            r = fa[1] * heardLevel_;
            tag = a->tag(ia);
            lastIndex_ = a->index(ia);
            ++ia;
        }
        if (rampIn_ < kFade) {
            const float g = static_cast<float>(++rampIn_) / kFade;
            l *= g;
            r *= g;
        }
        dst[got * 2] = l;
        dst[got * 2 + 1] = r;
        tags[got] = tag;
    }
    a->drop(ia);
    if (b) b->drop(ib);
    if (got < n && state_ == State::Running && !returnHeld_) {
        // Running dry: what comes next fades in.
        if (!dry_) rampIn_ = 0;
        dry_ = true;
        shared_.starved.fetch_add(n - got, std::memory_order_relaxed);
    } else {
        dry_ = false;
    }
    shared_.consumed.fetch_add(got, std::memory_order_relaxed);
    if (shared_.renderWake && a->readable() + kBlock < shared_.targetLead) shared_.renderWake->post();
    return got;
}

bool Player::render(float* mix, std::size_t frames, std::uint64_t firstFrame) {
    // A note's tone, whether the song plays or not: into the mix before the
    // song is, so that with none a lone stream still reaches it bit for bit.
    const bool toning = shared_.tone.mix(mix, frames);
    return playSong(mix, frames, firstFrame) || toning;
}

bool Player::playSong(float* mix, std::size_t frames, std::uint64_t firstFrame) {
    const std::uint64_t c = shared_.control.load(std::memory_order_acquire);
    const std::uint32_t gen = ControlGen(c);
    const bool wantPlay = ControlPlaying(c);
    const bool newPlace = gen != seenGen_;
    if (newPlace) {
        if (state_ == State::Running) guardEnd_ = firstFrame + kSeekGuard;
        seenGen_ = gen;
    }
    // A start: a play, or a stop and a play that both came since the last
    // block (the stop made a new place).
    if (wantPlay && (!sawPlay_ || newPlace)) {
        settleEnd_ = firstFrame + kPlaySettle;
        beginCount(gen, firstFrame);
    }
    sawPlay_ = wantPlay;
    // A stop ends a count-in; the window may cut one short (the song at once).
    if (counting_ && (!wantPlay || shared_.countCut.load(std::memory_order_acquire) == countSerial_)) {
        counting_ = false;
        shared_.click.stopCount();
        shared_.countEndsAt.store(firstFrame, std::memory_order_release);
    }
    releaseNextUnless(gen);
    if (state_ == State::Running && (!wantPlay || playGen_ != gen)) state_ = State::FadingOut;
    // A loop that does not wrap, with a count-in to come before each return
    // to its start.
    const std::uint64_t loop = shared_.loop.load(std::memory_order_acquire);
    const bool looping = loop != 0 && LoopEnd(loop) < shared_.length;
    shared_.returnCount.update();
    const CountPlan& returnPlan = shared_.returnCount.front();
    const bool holdReturns = looping && !LoopWraps(loop) && returnPlan.serial != 0;
    if (holding_ && (state_ != State::Running || !holdReturns)) {
        // A stop or a seek during the count: it ends, and nothing of the
        // held start is heard.
        holding_ = false;
        shared_.click.stopCount();
        if (state_ == State::FadingOut) gain_ = 0.0f;
    }
    if (wantPlay && next_ < 0) {
        take();
        releaseNextUnless(gen);
    }

    float* chan = chan_.data();
    Tag* tagBuf = tagBuf_.data();
    std::size_t done = 0;
    while (done < frames) {
        if (state_ == State::Idle) {
            if (cur_ >= 0) {
                giveBack(cur_);
                cur_ = -1;
                shared_.heardRing.store(-1, std::memory_order_release);
            }
            if (!wantPlay) break;
            const std::uint64_t now = firstFrame + done;
            // The count-in: silence (its ticks are added below) until the
            // song's first frame, which is then heard on time.
            if (counting_ && now < countEnd_) {
                const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(countEnd_ - now, frames - done));
                std::fill(chan + done * 2, chan + (done + k) * 2, 0.0f);
                std::fill(tagBuf + done, tagBuf + done + k, lastTag_);
                done += k;
                continue;
            }
            counting_ = false;
            if (now < guardEnd_) {
                const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(guardEnd_ - now, frames - done));
                std::fill(chan + done * 2, chan + (done + k) * 2, 0.0f);
                std::fill(tagBuf + done, tagBuf + done + k, lastTag_);
                done += k;
                continue;
            }
            if (unsigned awaiting = shared_.awaiting.load(std::memory_order_acquire); awaiting != 0) {
                if (now < settleEnd_) break;
                // Waited out: the wait is over for good, not for the next
                // start too (unless the window has asked again meanwhile).
                shared_.awaiting.compare_exchange_strong(awaiting, 0, std::memory_order_acq_rel);
            }
            if (next_ < 0) break;
            const SegmentRing& ready = shared_.rings[next_];
            // Made ahead for a tempo or pitch that has changed since (the
            // window sets them just after it starts a stream): not this one.
            if (ready.info.tempo != shared_.tempo.load(std::memory_order_relaxed) ||
                ready.info.pitch != shared_.pitch.load(std::memory_order_relaxed)) {
                giveBack(next_);
                next_ = -1;
                break;
            }
            // A fresh start waits until enough of it is made, so that it does
            // not run dry at once.
            if (ready.readable() < kStartFrames) break;
            start(next_);
        }
        if (holding_) {
            // The return's count-in: silence (its ticks are added below)
            // until the loop's start is heard.
            const std::uint64_t now = firstFrame + done;
            if (now < holdEnd_) {
                const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(holdEnd_ - now, frames - done));
                std::fill(chan + done * 2, chan + (done + k) * 2, 0.0f);
                std::fill(tagBuf + done, tagBuf + done + k, holdTag_);
                done += k;
                continue;
            }
            holding_ = false;
        }
        std::size_t chunk = frames - done;
        if (state_ == State::FadingOut) chunk = std::min(chunk, static_cast<std::size_t>(std::ceil(gain_ * kFade)));
        float* out = chan + done * 2;
        Tag* tags = tagBuf + done;
        const std::size_t got = chunk > 0 ? produce(out, tags, chunk, holdReturns && state_ == State::Running) : 0;
        if (got > 0) lastTag_ = tags[got - 1];
        if (returnHeld_) {
            // The loop's end is heard: its count-in from the next frame, or,
            // with B off the song's beats, from where the beat after the
            // last one before B would be heard; the start after it.
            returnHeld_ = false;
            holding_ = true;
            std::uint64_t from = firstFrame + done + got;
            const std::int64_t end = LoopEnd(loop) - static_cast<std::int64_t>(LoopFadeFrames(shared_.sourceRate));
            const std::int64_t next = shared_.click.nextBeatAfterLast(end);
            if (next > LoopEnd(loop) && cur_ >= 0) {
                const double speed = SpeedOf(shared_.rings[cur_].info.tempo);
                const double late =
                    static_cast<double>(next - LoopEnd(loop)) / speed * shared_.outputRate / shared_.sourceRate;
                from += static_cast<std::uint64_t>(std::llround(std::min(late, 10.0 * shared_.outputRate)));
            }
            holdEnd_ = from + returnPlan.length;
            holdTag_ = MakeTag(playGen_, LoopStart(loop) - 1, !TagLap(lastTag_));
            lastTag_ = holdTag_;
            shared_.click.startCount(returnPlan, from);
            chunk = got;
        }
        for (std::size_t i = got; i < chunk; ++i) {
            out[i * 2] = out[i * 2 + 1] = 0.0f;
            tags[i] = lastTag_;
        }
        const float step = 1.0f / kFade;
        for (std::size_t i = 0; i < chunk; ++i) {
            if (state_ == State::FadingOut) {
                gain_ = std::max(0.0f, gain_ - step);
            } else if (gain_ < 1.0f) {
                gain_ = std::min(1.0f, gain_ + step);
            }
            if (gain_ != 1.0f) {
                out[i * 2] *= gain_;
                out[i * 2 + 1] *= gain_;
            }
        }
        done += chunk;
        if (state_ == State::FadingOut && (gain_ <= 0.0f || chunk == 0 || got == 0)) {
            state_ = State::Idle;
            crossfade_ = -1;
            releaseNextUnless(gen);
        }
        if (state_ == State::Running && got < chunk) break;  // ran dry
    }
    // Every frame of the call gets a tag while playing, so that the position
    // never reads one left from long ago. A change of lap within a place is
    // the loop's return, heard from that frame on: its frame is recorded.
    if (wantPlay || done > 0) {
        std::atomic<Tag>* const outTags = shared_.outTags.get();
        const std::uint64_t returnsBefore = returns_;
        const auto returned = [&](std::uint64_t frame) {
            shared_.returnFrames[returns_ & (kTagHistory - 1)].store(frame, std::memory_order_relaxed);
            ++returns_;
        };
        // The bits that changed from one frame to the next, for a look at
        // where the lap turned only in a block where it did.
        Tag lap = lapTag_, changed = 0;
        for (std::size_t i = 0; i < done; ++i) {
            const Tag t = tagBuf[i];
            outTags[(firstFrame + i) & (kTagHistory - 1)].store(t, std::memory_order_relaxed);
            changed |= lap ^ t;
            lap = t;
        }
        if (TagLap(changed)) [[unlikely]] {
            Tag before = lapTag_;
            for (std::size_t i = 0; i < done; ++i) {
                if (LapTurned(before, tagBuf[i])) returned(firstFrame + i);
                before = tagBuf[i];
            }
        }
        if (done < frames) {
            if (LapTurned(lap, lastTag_)) returned(firstFrame + done);
            lap = lastTag_;
            for (std::size_t i = done; i < frames; ++i)
                outTags[(firstFrame + i) & (kTagHistory - 1)].store(lap, std::memory_order_relaxed);
        }
        lapTag_ = lap;
        if (returns_ != returnsBefore) shared_.returnsMade.store(returns_, std::memory_order_release);
    }
    const bool busy = wantPlay || state_ != State::Idle;
    if (done == 0) return busy;
    shared_.eq.process(chan, done);
    // The click on what is heard: the stretcher's attacks come a little
    // before their frames when slowed, and nothing from the loop's fade out
    // before its end on is heard (after it, only its start again, or
    // silence).
    if (cur_ >= 0) {
        const SegmentInfo& heard = shared_.rings[cur_].info;
        tickLead_ = TickLead(heard.setting, SpeedOf(heard.tempo), shared_.sourceRate);
    }
    const std::int64_t quietFrom = looping
                                       ? LoopEnd(loop) - static_cast<std::int64_t>(LoopFadeFrames(shared_.sourceRate))
                                       : std::numeric_limits<std::int64_t>::max();
    shared_.click.mix(chan, tagBuf, done, tickLead_, quietFrom);
    shared_.click.mixCount(chan, firstFrame, done);
    // Copy where the mix is still empty, so that a lone stream reaches the
    // output bit for bit (denormals included, which arithmetic would flush).
    for (std::size_t i = 0; i < done * 2; ++i) mix[i] = mix[i] == 0.0f ? chan[i] : mix[i] + chan[i];
    return busy;
}

}  // namespace velnoria::engine::tempo_stream
