#include "engine/tempo_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/bass.h"
#include "engine/ratios.h"

namespace velnoria::engine {

namespace {

constexpr std::size_t kFeedChunk = 1024;  // frames the feeder decodes at a time
constexpr std::size_t kDecodedFrames = 1 << 15;
// Room the feeder keeps free in the decode ring, so that after a seek it can
// put the new place in at once, behind what the render thread has yet to
// throw away.
constexpr std::size_t kSeekRoom = 1 << 13;
constexpr std::size_t kMaxProcess = Stretcher::kMaxProcess;
constexpr std::size_t kRenderChunk = 1024;  // output frames rendered per piece of work
constexpr std::size_t kFade = 256;          // fade in/out and crossfade length, frames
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
constexpr unsigned kAwaitTempo = 1, kAwaitPitch = 2;

// The control word: generation (23 bits) | playing (1 bit) | frame (40 bits).
constexpr int kPlayBit = kTagPosBits;
constexpr std::uint64_t PackControl(std::uint32_t gen, bool playing, std::int64_t pos) {
    return (static_cast<std::uint64_t>(gen & kGenMask) << (kPlayBit + 1)) |
           (static_cast<std::uint64_t>(playing ? 1 : 0) << kPlayBit) | (static_cast<std::uint64_t>(pos) & kTagPosMask);
}
constexpr std::uint32_t ControlGen(std::uint64_t c) {
    return static_cast<std::uint32_t>(c >> (kPlayBit + 1)) & kGenMask;
}
constexpr bool ControlPlaying(std::uint64_t c) { return ((c >> kPlayBit) & 1) != 0; }
constexpr std::int64_t ControlPos(std::uint64_t c) { return static_cast<std::int64_t>(c & kTagPosMask); }

// Generation `g` is newer than `ref` (wrapping compare).
bool Newer(std::uint32_t g, std::uint32_t ref) {
    const std::uint32_t d = (g - ref) & kGenMask;
    return d != 0 && d < (kGenMask >> 1);
}

std::size_t PowerOfTwoAtLeast(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

}  // namespace

TempoStream::TempoStream(std::unique_ptr<Source>& source, std::uint32_t outputRate, Wakeup* feederWake,
                         Wakeup* renderWake, const AdaptPolicy& policy)
    : sourceRate_(source->rate()),
      outputRate_(outputRate),
      length_(source->length()),
      feederWake_(feederWake),
      renderWake_(renderWake),
      targetLead_(outputRate / 4),
      lowWater_(outputRate / 10),
      changeMargin_(outputRate * 20 / 1000),
      feederBuf_(kFeedChunk * 2),
      decoded_(PowerOfTwoAtLeast(std::max<std::size_t>(kDecodedFrames, sourceRate_ / 2))),
      control_(PackControl(1, false, 0)),
      outTags_(new std::atomic<Tag>[kTagHistory]),
      rings_{SegmentRing(PowerOfTwoAtLeast(outputRate / 2 + 4 * kBlock)),
             SegmentRing(PowerOfTwoAtLeast(outputRate / 2 + 4 * kBlock))},
      planarIn_(kMaxProcess * 2),
      planarOut_(kMaxProcess * 2),
      histCap_(PowerOfTwoAtLeast(std::max<std::size_t>(std::size_t{1} << 16, 2 * std::size_t{sourceRate_}))),
      hist_(histCap_ * 2),
      histTags_(histCap_),
      chan_(kBlock * 2),
      tagBuf_(kBlock) {
    nextGen_ = 2;
    loopFade_ = std::max<std::size_t>(sourceRate_ * 5 / 1000, 1);
    for (std::size_t i = 0; i < kTagHistory; ++i) outTags_[i].store(0, std::memory_order_relaxed);
    for (auto& o : owner_) o.store(kFree, std::memory_order_relaxed);
    upWait_ = static_cast<std::uint64_t>(policy.upWaitSeconds * outputRate);
    maxUpWait_ = static_cast<std::uint64_t>(policy.maxUpWaitSeconds * outputRate);
    failWindow_ = static_cast<std::uint64_t>(policy.failSeconds * outputRate);
    adaptOn_ = policy.adapt;
    log_ = policy.log;
    if (policy.start != StretchSetting::Bypass) level_.store(static_cast<int>(policy.start), std::memory_order_relaxed);
    for (int setting = 0; setting <= static_cast<int>(StretchSetting::Bypass); ++setting)
        stretchers_[setting] = MakeStretcher(static_cast<StretchSetting>(setting), sourceRate_);
    source_ = std::move(source);
}

TempoStream::~TempoStream() = default;

// ---------------------------------------------------------------- window thread

void TempoStream::wakeWorkers() {
    if (feederWake_) feederWake_->post();
    if (renderWake_) renderWake_->post();
}

void TempoStream::publish(std::uint32_t gen, bool playing, std::int64_t pos) {
    control_.store(PackControl(gen, playing, pos), std::memory_order_release);
    wakeWorkers();
}

bool TempoStream::playing() const { return ControlPlaying(control_.load(std::memory_order_acquire)); }

void TempoStream::awaitTempoAndPitch() {
    if (!playing()) awaiting_.store(kAwaitTempo | kAwaitPitch, std::memory_order_relaxed);
}

void TempoStream::play() {
    const std::uint64_t c = control_.load(std::memory_order_relaxed);
    publish(ControlGen(c), true, ControlPos(c));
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
    frame = std::clamp<std::int64_t>(frame, 0, std::max<std::int64_t>(length_ - 1, 0));
    const std::uint32_t gen = nextGen_;
    nextGen_ = (nextGen_ + 1) & kGenMask;
    if (nextGen_ == 0) nextGen_ = 1;
    publish(gen, playing(), frame);
}

std::int64_t TempoStream::position(std::int64_t heard) const {
    const std::uint64_t c = control_.load(std::memory_order_acquire);
    const std::int64_t target = ControlPos(c);
    if (!ControlPlaying(c) || heard <= 0) return target;
    // The frame just heard; the position is the one after it.
    const Tag tag = outTags_[static_cast<std::uint64_t>(heard - 1) & (kTagHistory - 1)].load(std::memory_order_relaxed);
    // Until the sound of the latest seek (or start) is heard, the position is
    // its target.
    if (TagGen(tag) != ControlGen(c)) return target;
    const std::int64_t next = TagPos(tag) + 1;
    return next >= length_ ? 0 : next;
}

namespace {

// The loop as one word: end (31 bits), start (31 bits), wrap (1 bit).
// Frames fit in 30 bits (kMaxTrackFrames).
constexpr std::uint64_t kLoopBits = 31;
constexpr std::uint64_t kLoopMask = (std::uint64_t{1} << kLoopBits) - 1;
std::uint64_t PackLoop(std::int64_t start, std::int64_t end, bool wrap) {
    return (static_cast<std::uint64_t>(end) & kLoopMask) << (kLoopBits + 1) |
           (static_cast<std::uint64_t>(start) & kLoopMask) << 1 | (wrap ? 1u : 0u);
}
std::int64_t LoopEnd(std::uint64_t w) { return static_cast<std::int64_t>((w >> (kLoopBits + 1)) & kLoopMask); }
std::int64_t LoopStart(std::uint64_t w) { return static_cast<std::int64_t>((w >> 1) & kLoopMask); }
bool LoopWraps(std::uint64_t w) { return (w & 1u) != 0; }

}  // namespace

void TempoStream::setLoop(std::int64_t start, std::int64_t end, bool wrap, std::int64_t heard) {
    const bool on = start >= 0 && start < end && end < length_;
    const std::uint64_t was = loop_.load(std::memory_order_relaxed);
    const std::uint64_t now = on ? PackLoop(start, end, wrap) : 0;
    if (now == was) return;
    loop_.store(now, std::memory_order_release);
    if (!on) return;
    // What is decoded ahead was cut at the old end, or not at all: where it
    // would now play past the new end, start afresh.
    const std::int64_t oldEnd = LoopEnd(was);
    const std::int64_t at = position(heard);
    if (was != 0 && end >= oldEnd && at < end) return;
    if (at >= end) {
        seek(start);
    } else if (playing()) {
        seek(at);
    }
}

void TempoStream::setTempo(float tempo) {
    tempo_.store(tempo, std::memory_order_relaxed);
    awaiting_.fetch_and(~kAwaitTempo, std::memory_order_release);
    if (renderWake_) renderWake_->post();
}
void TempoStream::setPitch(float pitch) {
    pitch_.store(pitch, std::memory_order_relaxed);
    awaiting_.fetch_and(~kAwaitPitch, std::memory_order_release);
    if (renderWake_) renderWake_->post();
}
float TempoStream::rateRatio() const { return static_cast<float>(SpeedOf(tempo())); }

StretchSetting TempoStream::setting() const {
    if (bypassAllowed(tempo(), pitch())) return StretchSetting::Bypass;
    return static_cast<StretchSetting>(level_.load(std::memory_order_relaxed));
}

// ---------------------------------------------------------------- feeder thread

void TempoStream::fail(int code) {
    int none = 0;
    failure_.compare_exchange_strong(none, code, std::memory_order_acq_rel);
}

bool TempoStream::feed() {
    if (failure_.load(std::memory_order_acquire) != 0) return false;
    bool any = false;
    try {
        bool wrappedEmpty = false;
        for (;;) {
            const std::uint64_t c = control_.load(std::memory_order_acquire);
            if (ControlGen(c) != feederGen_) {
                feederGen_ = ControlGen(c);
                feederPos_ = ControlPos(c);
                source_->seek(feederPos_);
                staleUntil_ = decoded_.pushed();
                loopFadeIn_ = 0;
            }
            // While frames of an earlier place are still in the ring, the new
            // place may use the room kept for it.
            const bool stale = decoded_.dropped() < staleUntil_;
            if (decoded_.writable() < kFeedChunk + (stale ? 0 : kSeekRoom)) break;
            // The loop: up to its end, faded out before it; then its start
            // again, faded in, or silence.
            const std::uint64_t loop = loop_.load(std::memory_order_acquire);
            const std::int64_t loopEnd = LoopEnd(loop);
            const bool looping = loop != 0 && loopEnd < length_;
            if (looping && feederPos_ >= loopEnd) {
                if (LoopWraps(loop)) {
                    feederPos_ = LoopStart(loop);
                    if (!source_->seek(feederPos_)) break;
                    loopFadeIn_ = loopFade_;
                } else {
                    std::fill(feederBuf_.begin(), feederBuf_.end(), 0.0f);
                    decoded_.push(feederBuf_.data(), kFeedChunk, feederGen_, feederPos_);
                    feederPos_ += static_cast<std::int64_t>(kFeedChunk);
                    any = true;
                    continue;
                }
            }
            const std::size_t want =
                looping ? static_cast<std::size_t>(std::min<std::int64_t>(kFeedChunk, loopEnd - feederPos_))
                        : kFeedChunk;
            const std::size_t got = source_->read(feederBuf_.data(), want);
            if (looping) {
                for (std::size_t i = 0; i < got; ++i) {
                    float g = 1.0f;
                    const std::int64_t left = loopEnd - (feederPos_ + static_cast<std::int64_t>(i));
                    if (left <= static_cast<std::int64_t>(loopFade_)) g = static_cast<float>(left - 1) / loopFade_;
                    if (loopFadeIn_ > 0) {
                        g *= 1.0f - static_cast<float>(loopFadeIn_) / (loopFade_ + 1);
                        --loopFadeIn_;
                    }
                    feederBuf_[i * 2] *= g;
                    feederBuf_[i * 2 + 1] *= g;
                }
                if (got == want && feederPos_ + static_cast<std::int64_t>(got) >= loopEnd) {
                    decoded_.push(feederBuf_.data(), got, feederGen_, feederPos_);
                    feederPos_ += static_cast<std::int64_t>(got);
                    any = true;
                    continue;
                }
            } else {
                loopFadeIn_ = 0;
            }
            if (got > 0) {
                decoded_.push(feederBuf_.data(), got, feederGen_, feederPos_);
                feederPos_ += static_cast<std::int64_t>(got);
                wrappedEmpty = false;
                any = true;
            }
            if (got < kFeedChunk) {
                // End of the track: go on from the start. A source that gives
                // nothing right after a wrap, or cannot go back to its start,
                // is broken (a file cut short while it played, a module that
                // stopped decoding).
                if (wrappedEmpty || !source_->seek(0)) {
                    fail(BASS_ERROR_FILEFORM);
                    break;
                }
                wrappedEmpty = got == 0;
                feederPos_ = 0;
            }
        }
    } catch (...) {
        // The decoder gave up for good.
        fail(BASS_ERROR_FILEFORM);
    }
    if (any && renderWake_) renderWake_->post();
    return any;
}

// ---------------------------------------------------------------- render thread

bool TempoStream::bypassAllowed(float tempo, float pitch) const {
    return sourceRate_ == outputRate_ && tempo == 0.0f && pitch == 0.0f;
}

Stretcher* TempoStream::stretcherFor(StretchSetting setting) { return stretchers_[static_cast<int>(setting)].get(); }

Tag TempoStream::historyTag(std::uint64_t index, Tag fallback) const {
    if (histEnd_ == histStart_) return fallback;
    if (index >= histEnd_) index = histEnd_ - 1;
    if (index < histStart_ || index < genStart_) return fallback;
    return histTags_[index & (histCap_ - 1)];
}

std::size_t TempoStream::pullInput(std::uint64_t until) {
    bool took = false;
    while (histEnd_ < until) {
        const std::size_t avail = decoded_.readable();
        if (avail == 0) break;
        const Tag t = decoded_.peekTag(0);
        const std::uint32_t g = TagGen(t);
        if (g != histGen_) {
            if (Newer(g, histGen_)) break;  // belongs to a seek not started yet
            decoded_.drop(1);               // left over from before a seek
            took = true;
            continue;
        }
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(avail, until - histEnd_));
        std::size_t n = 0;
        for (; n < take; ++n) {
            const Tag tn = decoded_.peekTag(n);
            if (TagGen(tn) != histGen_) break;
            const float* f = decoded_.peekFrame(n);
            const std::size_t at = static_cast<std::size_t>(histEnd_ & (histCap_ - 1));
            hist_[at * 2] = f[0];
            hist_[at * 2 + 1] = f[1];
            histTags_[at] = tn;
            ++histEnd_;
        }
        decoded_.drop(n);
        took = took || n > 0;
        if (histEnd_ - histStart_ > histCap_) histStart_ = histEnd_ - histCap_;
    }
    if (took && feederWake_) feederWake_->post();
    return static_cast<std::size_t>(histEnd_ - std::min(histEnd_, until));
}

int TempoStream::takeBackRing() {
    // What is being written belongs to an earlier place: take that ring back
    // first, if the callback does not hold it.
    const int order[2] = {writing_ >= 0 ? writing_ : 0, writing_ >= 0 ? 1 - writing_ : 1};
    for (const int r : order) {
        int expected = kOffered;
        if (owner_[r].load(std::memory_order_acquire) == kFree ||
            owner_[r].compare_exchange_strong(expected, kFree, std::memory_order_acq_rel)) {
            segs_[r].open = false;
            if (writing_ == r) writing_ = -1;
            return r;
        }
    }
    return -1;
}

void TempoStream::prime(Segment& seg, std::uint64_t start) {
    const double speed = SpeedOf(seg.info.tempo);
    const double timeRatio = static_cast<double>(outputRate_) / sourceRate_ / speed;
    const double pitchScale = static_cast<double>(sourceRate_) / outputRate_ * PitchScaleOf(seg.info.pitch);
    Stretcher& st = *seg.stretcher;
    st.reset(timeRatio, pitchScale);
    // Prime with the audio just before the start point (silence where there
    // is none of this place), then drop the stretcher's delay: its first
    // output frame is then the start point itself.
    std::size_t pad = st.startPad();
    std::uint64_t from = start >= pad ? start - pad : 0;
    std::size_t zeros = static_cast<std::size_t>(pad - (start - from));
    while (pad > 0) {
        const std::size_t k = std::min(pad, kMaxProcess);
        float* l = planarIn_.data();
        float* r = planarIn_.data() + kMaxProcess;
        for (std::size_t i = 0; i < k; ++i) {
            if (zeros > 0 || from < histStart_ || from < genStart_ || from >= histEnd_) {
                l[i] = r[i] = 0.0f;
            } else {
                const std::size_t at = static_cast<std::size_t>(from & (histCap_ - 1));
                l[i] = hist_[at * 2];
                r[i] = hist_[at * 2 + 1];
            }
            if (zeros > 0) --zeros;
            else ++from;
        }
        const float* in[2] = {l, r};
        st.process(in, k);
        pad -= k;
    }
    seg.discard = st.startDelay();
    seg.feedPos = start;
    seg.outPos = static_cast<double>(start);
    seg.inc = speed * sourceRate_ / outputRate_;
}

void TempoStream::offer(int ring) {
    rings_[ring].info = segs_[ring].info;
    writing_ = ring;
    owner_[ring].store(kOffered, std::memory_order_release);
}

void TempoStream::startSegment(int ring, const SegmentInfo& info, Tag lastTag) {
    Segment& seg = segs_[ring];
    seg = Segment{};
    seg.open = true;
    seg.stretcher = stretcherFor(info.setting);
    seg.info = info;
    seg.lastTag = lastTag;
    rings_[ring].reset();
    prime(seg, info.startIndex);
    offer(ring);
}

void TempoStream::openFresh(int ring, std::uint32_t gen, std::int64_t pos, StretchSetting setting, float tempo,
                            float pitch, bool replacing) {
    if (gen != histGen_) {
        // A new place: the history starts again with its frames.
        histGen_ = gen;
        histStart_ = histEnd_;
        genStart_ = histEnd_;
    }
    // One that replaces a segment of the same place (made for another tempo
    // or pitch) also lines up with it: should the callback have begun that
    // one after all, it crossfades into this one where the two meet.
    startSegment(ring, SegmentInfo{gen, pos, genStart_, replacing, true, setting, tempo, pitch}, MakeTag(gen, pos - 1));
}

void TempoStream::openContinuation(int ring, int from, bool atEnd, StretchSetting setting, float tempo, float pitch) {
    Segment& old = segs_[from];
    const SegmentRing& src = rings_[from];
    // Start a little ahead of the listener (a change is heard soon), or where
    // the old segment's output ends less a crossfade (when it is the render
    // thread that is behind, every frame already made is worth keeping).
    const std::size_t queued = src.queued();
    std::uint64_t startAt = static_cast<std::uint64_t>(old.outPos);
    if (queued > 0) {
        const std::size_t room = queued > kFade ? queued - kFade : 0;
        startAt = src.queuedIndex(atEnd ? room : std::min(room, changeMargin_));
    }
    startAt = std::max(startAt, genStart_);
    old.finished = true;
    startSegment(ring, SegmentInfo{old.info.gen, old.info.startPos, startAt, true, false, setting, tempo, pitch},
                 historyTag(startAt, old.lastTag));
}

bool TempoStream::feedStretcher(Segment& seg) {
    Stretcher& st = *seg.stretcher;
    // Feed in blocks of at least kBlock frames: many tiny calls cost more
    // than the stretching they do.
    const std::size_t want = std::clamp<std::size_t>(st.inputWanted(), kBlock, kMaxProcess);
    pullInput(seg.feedPos + want);
    const std::size_t have =
        static_cast<std::size_t>(std::min<std::uint64_t>(want, histEnd_ - std::min(histEnd_, seg.feedPos)));
    if (have == 0 || seg.feedPos < histStart_) return false;
    float* l = planarIn_.data();
    float* r = planarIn_.data() + kMaxProcess;
    for (std::size_t i = 0; i < have; ++i) {
        const std::size_t at = static_cast<std::size_t>((seg.feedPos + i) & (histCap_ - 1));
        l[i] = hist_[at * 2];
        r[i] = hist_[at * 2 + 1];
    }
    const float* in[2] = {l, r};
    st.process(in, have);
    seg.feedPos += have;
    return true;
}

bool TempoStream::fill(int ring) {
    Segment& seg = segs_[ring];
    SegmentRing& out = rings_[ring];
    if (!seg.open || seg.finished) return false;
    const std::size_t queued = out.queued();
    if (queued >= targetLead_) return false;
    // Keep what is rendered ahead within reach of the history, so that a
    // segment continuing this one can be primed from it.
    const std::uint64_t heardAt = queued > 0 ? out.queuedIndex(0) : static_cast<std::uint64_t>(seg.outPos);
    if (seg.feedPos > heardAt + histCap_ / 2) return false;
    const std::size_t room = std::min(out.writable(), targetLead_ - queued);
    const std::size_t want = std::min(room, kRenderChunk);
    Stretcher& st = *seg.stretcher;
    float* outL = planarOut_.data();
    float* outR = planarOut_.data() + kMaxProcess;
    float* outs[2] = {outL, outR};
    std::size_t made = 0;
    int rounds = 0;
    while (made < want && ++rounds < 256) {
        const std::size_t avail = st.available();
        if (avail == 0) {
            if (!feedStretcher(seg)) break;  // waiting for the feeder
            continue;
        }
        if (seg.discard > 0) {
            const std::size_t k = std::min({seg.discard, avail, kMaxProcess});
            st.retrieve(outs, k);
            seg.discard -= k;
            continue;
        }
        const std::size_t k = std::min({want - made, avail, kMaxProcess});
        const std::size_t got = st.retrieve(outs, k);
        if (got == 0) break;
        for (std::size_t i = 0; i < got; ++i) {
            const auto index = static_cast<std::uint64_t>(std::max(seg.outPos, 0.0));
            seg.lastTag = historyTag(index, seg.lastTag);
            out.put(outL[i], outR[i], seg.lastTag, index);
            seg.outPos += seg.inc;
        }
        made += got;
    }
    if (made > 0) out.publish();
    return made > 0;
}

void TempoStream::adapt(bool playing) {
    const int w = writing_;
    if (!adaptOn_ || !playing || w < 0 || segs_[w].info.setting == StretchSetting::Bypass ||
        heardRing_.load(std::memory_order_acquire) != w || owner_[w].load(std::memory_order_acquire) != kHeld) {
        steadyRing_ = -1;
        return;
    }
    const std::uint64_t consumed = consumed_.load(std::memory_order_acquire);
    const std::uint64_t starved = starved_.load(std::memory_order_acquire);
    if (steadyRing_ != w) {
        // The listener has just reached this segment: judge it from now on.
        steadyRing_ = w;
        steadyFrom_ = healthyFrom_ = consumed;
        starvedSeen_ = starved;
        return;
    }
    const std::size_t lead = rings_[w].queued();
    const bool ranDry = starved != starvedSeen_;
    starvedSeen_ = starved;
    const bool behind = ranDry || (lead < lowWater_ && consumed - steadyFrom_ >= 2 * targetLead_);
    int level = level_.load(std::memory_order_relaxed);
    if (behind) {
        healthyFrom_ = consumed;
        if (level + 1 < kStretchLevels) {
            if (triedUp_ && consumed - lastUpAt_ < failWindow_) upWait_ = std::min(upWait_ * 2, maxUpWait_);
            triedUp_ = false;
            level_.store(level + 1, std::memory_order_relaxed);
        }
        return;
    }
    if (lead < targetLead_ * 3 / 4) {
        healthyFrom_ = consumed;
    } else if (level > 0 && consumed - healthyFrom_ >= upWait_) {
        level_.store(level - 1, std::memory_order_relaxed);
        triedUp_ = true;
        lastUpAt_ = healthyFrom_ = consumed;
    }
}

bool TempoStream::renderAhead() {
    // What was decoded before a source failed is still played.
    if (renderFailed_) return false;
    try {
        const std::uint64_t c = control_.load(std::memory_order_acquire);
        const std::uint32_t gen = ControlGen(c);
        const float tempo = tempo_.load(std::memory_order_relaxed);
        const float pitch = pitch_.load(std::memory_order_relaxed);
        const int levelBefore = level_.load(std::memory_order_relaxed);
        adapt(ControlPlaying(c));
        const int level = level_.load(std::memory_order_relaxed);
        if (log_ && level != levelBefore) {
            std::fprintf(stderr, "velnoria: stretcher %s -> %s\n",
                         SettingName(static_cast<StretchSetting>(levelBefore)),
                         SettingName(static_cast<StretchSetting>(level)));
        }
        const StretchSetting want =
            bypassAllowed(tempo, pitch) ? StretchSetting::Bypass : static_cast<StretchSetting>(level);

        const int w = writing_;
        if (w < 0 || !segs_[w].open || segs_[w].info.gen != gen || owner_[w].load(std::memory_order_acquire) == kFree) {
            // A new place (a seek, a stop, the first start).
            const int r = takeBackRing();
            if (r < 0) return false;  // the callback lets one go once it has faded out
            openFresh(r, gen, ControlPos(c), want, tempo, pitch);
            return true;
        }
        Segment& seg = segs_[w];
        if (seg.info.tempo != tempo || seg.info.pitch != pitch || seg.info.setting != want) {
            const int o = 1 - w;
            const int heard = heardRing_.load(std::memory_order_acquire);
            // A new tempo or pitch goes on from the segment being heard, which
            // stops growing once the next one starts: first give it the lead
            // to outlast priming that one (keys pressed in quick succession
            // would otherwise each start from a segment just begun). A step
            // down, for a render thread that is behind, does not wait.
            if (level == levelBefore && heard == w && owner_[w].load(std::memory_order_acquire) == kHeld &&
                rings_[w].queued() < lowWater_ && fill(w))
                return true;
            int expected = kOffered;
            if (owner_[w].load(std::memory_order_acquire) != kHeld &&
                (owner_[w].load(std::memory_order_acquire) == kFree ||
                 owner_[w].compare_exchange_strong(expected, kFree, std::memory_order_acq_rel))) {
                // Nobody plays it yet: make it again. If the listener is on
                // the other ring, go on from there.
                if (heard == o && owner_[o].load(std::memory_order_acquire) == kHeld && segs_[o].open &&
                    segs_[o].info.gen == gen) {
                    segs_[o].finished = false;
                    openContinuation(w, o, false, want, tempo, pitch);
                } else {
                    openFresh(w, gen, seg.info.startPos, want, tempo, pitch, true);
                }
                return true;
            }
            if (owner_[o].load(std::memory_order_acquire) == kFree) {
                // The callback holds this one: go on from where it is heard,
                // or, before the listener has begun on it (a start waiting for
                // its tempo), make the place again from its first frame.
                if (heard == w) openContinuation(o, w, level != levelBefore && level > levelBefore, want, tempo, pitch);
                else openFresh(o, gen, seg.info.startPos, want, tempo, pitch, true);
                return true;
            }
            // The listener still holds both rings (a crossfade to come):
            // go on with this one until it lets the older one go.
        }
        return fill(writing_);
    } catch (...) {
        renderFailed_ = true;  // out of memory: the stream goes silent
        fail(BASS_ERROR_MEM);
        return false;
    }
}

// ---------------------------------------------------------------- audio thread

void TempoStream::giveBack(int ring) {
    owner_[ring].store(kFree, std::memory_order_release);
    // The render thread may be waiting for a ring to start a new place in.
    if (renderWake_) renderWake_->post();
}

void TempoStream::releaseNextUnless(std::uint32_t gen) {
    // A segment of another place is given back, unless a crossfade into it is
    // under way (it ends first).
    if (next_ < 0 || crossfade_ >= 0 || rings_[next_].info.gen == gen) return;
    giveBack(next_);
    next_ = -1;
}

void TempoStream::take() {
    for (int r = 0; r < 2; ++r) {
        if (r == cur_) continue;
        int expected = kOffered;
        if (owner_[r].load(std::memory_order_relaxed) == kOffered &&
            owner_[r].compare_exchange_strong(expected, kHeld, std::memory_order_acq_rel)) {
            next_ = r;
            return;
        }
    }
}

void TempoStream::start(int ring) {
    const SegmentInfo& info = rings_[ring].info;
    cur_ = ring;
    next_ = -1;
    state_ = State::Running;
    playGen_ = info.gen;
    crossfade_ = -1;
    dry_ = false;
    rampIn_ = kFade;
    // Starting mid-track would cut into a waveform: fade in.
    gain_ = info.startPos == 0 && info.atPlace ? 1.0f : 0.0f;
    lastTag_ = MakeTag(info.gen, info.startPos - 1);
    eq_.clearHistory();
    heardRing_.store(ring, std::memory_order_release);
}

std::size_t TempoStream::bestMatch(const SegmentRing& a, std::size_t ia, std::size_t availA, const SegmentRing& b,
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

std::size_t TempoStream::produce(float* dst, Tag* tags, std::size_t n) {
    // A: the segment being heard; B: the one that continues it, if taken.
    SegmentRing* a = &rings_[cur_];
    std::size_t ia = 0, availA = a->readable();
    SegmentRing* b = nullptr;
    std::size_t ib = 0, availB = 0;
    const auto pickB = [&] {
        b = nullptr;
        if (next_ >= 0 && rings_[next_].info.gen == playGen_ && rings_[next_].info.continuation &&
            (state_ == State::Running || crossfade_ >= 0)) {
            b = &rings_[next_];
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
        heardRing_.store(cur_, std::memory_order_release);
    };
    pickB();
    if (!b) crossfade_ = -1;
    std::size_t got = 0;
    for (; got < n; ++got) {
        if (b && crossfade_ < 0) {
            if (ia >= availA) {
                // A ran dry before the two met: go on with B from where A
                // left off, fading in.
                while (ib < availB && b->index(ib) <= lastIndex_) ++ib;
                if (ib >= availB) break;
                switchToB();
                rampIn_ = 0;
            } else {
                const std::uint64_t at = a->index(ia);
                if (ib < availB && b->index(ib) <= at) {
                    while (ib < availB && b->index(ib) < at) ++ib;
                    if (availB - ib >= kFade) {
                        ib += bestMatch(*a, ia, availA, *b, ib, availB);
                        crossfade_ = 0;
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
            const float x = static_cast<float>(crossfade_ + 1) / (kFade + 1);
            const float* fb = b->frame(ib);
            l = fb[0] * x;
            r = fb[1] * x;
            if (ia < availA) {
                const float* fa = a->frame(ia);
                l += fa[0] * (1.0f - x);
                r += fa[1] * (1.0f - x);
                ++ia;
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
            const float* fa = a->frame(ia);
            l = fa[0];
            r = fa[1];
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
    if (got < n && state_ == State::Running) {
        // Running dry: what comes next fades in.
        if (!dry_) rampIn_ = 0;
        dry_ = true;
        starved_.fetch_add(n - got, std::memory_order_relaxed);
    } else {
        dry_ = false;
    }
    consumed_.fetch_add(got, std::memory_order_relaxed);
    if (renderWake_ && a->readable() + kBlock < targetLead_) renderWake_->post();
    return got;
}

bool TempoStream::render(float* mix, std::size_t frames, std::uint64_t firstFrame) {
    const std::uint64_t c = control_.load(std::memory_order_acquire);
    const std::uint32_t gen = ControlGen(c);
    const bool wantPlay = ControlPlaying(c);
    const bool newPlace = gen != seenGen_;
    if (newPlace) {
        if (state_ == State::Running) guardEnd_ = firstFrame + kSeekGuard;
        seenGen_ = gen;
    }
    // A start: a play, or a stop and a play that both came since the last
    // block (the stop made a new place).
    if (wantPlay && (!sawPlay_ || newPlace)) settleEnd_ = firstFrame + kPlaySettle;
    sawPlay_ = wantPlay;
    releaseNextUnless(gen);
    if (state_ == State::Running && (!wantPlay || playGen_ != gen)) state_ = State::FadingOut;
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
                heardRing_.store(-1, std::memory_order_release);
            }
            if (!wantPlay) break;
            const std::uint64_t now = firstFrame + done;
            if (now < guardEnd_) {
                const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(guardEnd_ - now, frames - done));
                std::fill(chan + done * 2, chan + (done + k) * 2, 0.0f);
                std::fill(tagBuf + done, tagBuf + done + k, lastTag_);
                done += k;
                continue;
            }
            if (unsigned awaiting = awaiting_.load(std::memory_order_acquire); awaiting != 0) {
                if (now < settleEnd_) break;
                // Waited out: the wait is over for good, not for the next
                // start too (unless the window has asked again meanwhile).
                awaiting_.compare_exchange_strong(awaiting, 0, std::memory_order_acq_rel);
            }
            if (next_ < 0) break;
            const SegmentRing& ready = rings_[next_];
            // Made ahead for a tempo or pitch that has changed since (the
            // window sets them just after it starts a stream): not this one.
            if (ready.info.tempo != tempo_.load(std::memory_order_relaxed) ||
                ready.info.pitch != pitch_.load(std::memory_order_relaxed)) {
                giveBack(next_);
                next_ = -1;
                break;
            }
            // A fresh start waits until enough of it is made, so that it does
            // not run dry at once.
            if (ready.readable() < kStartFrames) break;
            start(next_);
        }
        std::size_t chunk = frames - done;
        if (state_ == State::FadingOut) chunk = std::min(chunk, static_cast<std::size_t>(std::ceil(gain_ * kFade)));
        float* out = chan + done * 2;
        Tag* tags = tagBuf + done;
        const std::size_t got = chunk > 0 ? produce(out, tags, chunk) : 0;
        if (got > 0) lastTag_ = tags[got - 1];
        if (state_ == State::Running && got < chunk) {
            // Running dry: end on a short fade rather than a cut.
            const std::size_t k = std::min<std::size_t>(got, 64);
            for (std::size_t i = 0; i < k; ++i) {
                const float g = static_cast<float>(i) / static_cast<float>(k);
                out[(got - 1 - i) * 2] *= g;
                out[(got - 1 - i) * 2 + 1] *= g;
            }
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
    // never reads one left from long ago.
    if (wantPlay || done > 0) {
        for (std::size_t i = 0; i < frames; ++i) {
            const Tag t = i < done ? tagBuf[i] : lastTag_;
            outTags_[(firstFrame + i) & (kTagHistory - 1)].store(t, std::memory_order_relaxed);
        }
    }
    const bool busy = wantPlay || state_ != State::Idle;
    if (done == 0) return busy;
    eq_.process(chan, done);
    // Copy where the mix is still empty, so that a lone stream reaches the
    // output bit for bit (denormals included, which arithmetic would flush).
    for (std::size_t i = 0; i < done * 2; ++i) mix[i] = mix[i] == 0.0f ? chan[i] : mix[i] + chan[i];
    return busy;
}

}  // namespace velnoria::engine
