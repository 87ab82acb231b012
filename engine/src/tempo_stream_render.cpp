// The tempo stream's render thread: it keeps a bounded lead of stretched
// output in a segment ring ahead of the audio thread. It takes input from the
// decode ring into a history, opens segments (fresh at a new place, or going
// on from the one heard at a new tempo, pitch or setting), primes their
// stretchers, fills them, offers them to the audio thread, and steps the
// setting down when its lead runs low and back up after a sustained margin.
// Nothing here runs on the audio thread.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/bass.h"
#include "ratios.h"
#include "tempo_stream.h"

namespace velnoria::engine::tempo_stream {

namespace {

constexpr std::size_t kRenderChunk = 1024;  // output frames rendered per piece of work

}  // namespace

Renderer::Renderer(Shared& shared, const AdaptPolicy& policy)
    : shared_(shared),
      planarIn_(kMaxProcess * 2),
      planarOut_(kMaxProcess * 2),
      filterIn_(kMaxProcess * 2),
      filterOut_(kMaxProcess * 2),
      histCap_(PowerOfTwoAtLeast(std::max<std::size_t>(std::size_t{1} << 16, 2 * std::size_t{shared.outputRate}))),
      hist_(histCap_ * 2),
      histTags_(histCap_),
      upWait_(static_cast<std::uint64_t>(policy.upWaitSeconds * shared.outputRate)),
      maxUpWait_(static_cast<std::uint64_t>(policy.maxUpWaitSeconds * shared.outputRate)),
      failWindow_(static_cast<std::uint64_t>(policy.failSeconds * shared.outputRate)),
      adaptOn_(policy.adapt),
      log_(policy.log) {
    if (static_cast<int>(policy.start) < kStretchLevels)
        shared_.level.store(static_cast<int>(policy.start), std::memory_order_relaxed);
    for (int setting = 0; setting < kPlaySettings; ++setting)
        stretchers_[setting] = MakeStretcher(static_cast<StretchSetting>(setting), shared_.outputRate);
    for (auto& filter : filters_) filter = std::make_unique<PartFilter>(shared_.outputRate, PartSetting{}, true);
}

Stretcher* Renderer::stretcherFor(StretchSetting setting) { return stretchers_[static_cast<int>(setting)].get(); }

Tag Renderer::historyTag(std::uint64_t index, Tag fallback) const {
    if (histEnd_ == histStart_) return fallback;
    if (index >= histEnd_) index = histEnd_ - 1;
    if (index < histStart_ || index < genStart_) return fallback;
    return histTags_[index & (histCap_ - 1)];
}

std::size_t Renderer::pullInput(std::uint64_t until) {
    bool took = false;
    while (histEnd_ < until) {
        const std::size_t avail = shared_.decoded.readable();
        if (avail == 0) break;
        const Tag t = shared_.decoded.peekTag(0);
        const std::uint32_t g = TagGen(t);
        if (g != histGen_) {
            if (Newer(g, histGen_)) break;  // belongs to a seek not started yet
            shared_.decoded.drop(1);        // left over from before a seek
            took = true;
            continue;
        }
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(avail, until - histEnd_));
        std::size_t n = 0;
        for (; n < take; ++n) {
            const Tag tn = shared_.decoded.peekTag(n);
            if (TagGen(tn) != histGen_) break;
            const float* f = shared_.decoded.peekFrame(n);
            const std::size_t at = static_cast<std::size_t>(histEnd_ & (histCap_ - 1));
            hist_[at * 2] = f[0];
            hist_[at * 2 + 1] = f[1];
            histTags_[at] = tn;
            ++histEnd_;
        }
        shared_.decoded.drop(n);
        took = took || n > 0;
        if (histEnd_ - histStart_ > histCap_) histStart_ = histEnd_ - histCap_;
    }
    if (took && shared_.feederWake) shared_.feederWake->post();
    return static_cast<std::size_t>(histEnd_ - std::min(histEnd_, until));
}

int Renderer::takeBackRing() {
    // What is being written belongs to an earlier place: take that ring back
    // first, if the callback does not hold it.
    const int order[2] = {writing_ >= 0 ? writing_ : 0, writing_ >= 0 ? 1 - writing_ : 1};
    for (const int r : order) {
        int expected = kOffered;
        if (shared_.owner[r].load(std::memory_order_acquire) == kFree ||
            shared_.owner[r].compare_exchange_strong(expected, kFree, std::memory_order_acq_rel)) {
            segs_[r].open = false;
            if (writing_ == r) writing_ = -1;
            return r;
        }
    }
    return -1;
}

void Renderer::prime(Segment& seg, std::uint64_t start) {
    // The history is at the output rate already: the ratios are the
    // musician's alone.
    const double speed = SpeedOf(seg.info.tempo);
    const double timeRatio = 1.0 / speed;
    const double pitchScale = PitchScaleOf(seg.info.pitch);
    Stretcher& st = *seg.stretcher;
    st.reset(timeRatio, pitchScale);
    seg.discard = st.startDelay();
    seg.outPos = static_cast<double>(start);
    seg.inc = speed;
    if (seg.filter->on()) {
        // Through the part filter the stretcher is primed as it is fed
        // (feedFiltered): from the audio just before the start point, with
        // the filter warmed up on the audio before that.
        seg.feedPos = static_cast<std::int64_t>(start) - static_cast<std::int64_t>(st.startPad());
        seg.filterPos = seg.feedPos - static_cast<std::int64_t>(seg.filter->lag());
        return;
    }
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
    seg.feedPos = static_cast<std::int64_t>(start);
}

void Renderer::offer(int ring) {
    shared_.rings[ring].info = segs_[ring].info;
    writing_ = ring;
    shared_.owner[ring].store(kOffered, std::memory_order_release);
}

void Renderer::startSegment(int ring, const SegmentInfo& info, Tag lastTag) {
    Segment& seg = segs_[ring];
    seg = Segment{};
    seg.open = true;
    seg.stretcher = stretcherFor(info.setting);
    seg.filter = filters_[ring].get();
    seg.filter->configure(part_);
    seg.floor = static_cast<std::int64_t>(genStart_);
    seg.info = info;
    seg.lastTag = lastTag;
    shared_.rings[ring].reset();
    prime(seg, info.startIndex);
    offer(ring);
}

void Renderer::openFresh(int ring, std::uint32_t gen, std::int64_t pos, StretchSetting setting, float tempo,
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

void Renderer::openContinuation(int ring, int from, bool atEnd, StretchSetting setting, float tempo, float pitch) {
    Segment& old = segs_[from];
    const SegmentRing& src = shared_.rings[from];
    // Start a little ahead of the listener (a change is heard soon), or where
    // the old segment's output ends less a crossfade (when it is the render
    // thread that is behind, every frame already made is worth keeping).
    const std::size_t queued = src.queued();
    std::uint64_t startAt = static_cast<std::uint64_t>(old.outPos);
    if (queued > 0) {
        const std::size_t room = queued > kFade ? queued - kFade : 0;
        startAt = src.queuedIndex(atEnd ? room : std::min(room, shared_.changeMargin));
    }
    startAt = std::max(startAt, genStart_);
    old.finished = true;
    startSegment(ring, SegmentInfo{old.info.gen, old.info.startPos, startAt, true, false, setting, tempo, pitch},
                 historyTag(startAt, old.lastTag));
}

bool Renderer::feedStretcher(Segment& seg) {
    Stretcher& st = *seg.stretcher;
    // Feed in blocks of at least kBlock frames: many tiny calls cost more
    // than the stretching they do.
    const std::size_t want = std::clamp<std::size_t>(st.inputWanted(), kBlock, kMaxProcess);
    if (seg.filter->on()) return feedFiltered(seg, want);
    const auto feedPos = static_cast<std::uint64_t>(seg.feedPos);
    pullInput(feedPos + want);
    const std::size_t have =
        static_cast<std::size_t>(std::min<std::uint64_t>(want, histEnd_ - std::min(histEnd_, feedPos)));
    if (have == 0 || feedPos < histStart_) return false;
    float* l = planarIn_.data();
    float* r = planarIn_.data() + kMaxProcess;
    for (std::size_t i = 0; i < have; ++i) {
        const std::size_t at = static_cast<std::size_t>((feedPos + i) & (histCap_ - 1));
        l[i] = hist_[at * 2];
        r[i] = hist_[at * 2 + 1];
    }
    const float* in[2] = {l, r};
    st.process(in, have);
    seg.feedPos += static_cast<std::int64_t>(have);
    return true;
}

bool Renderer::feedFiltered(Segment& seg, std::size_t want) {
    // The filter's output for history frame v comes out as frame v + lag
    // goes in; frames before the segment's place are silence, and so known
    // before they are decoded.
    const auto lag = static_cast<std::int64_t>(seg.filter->lag());
    const std::int64_t reach = seg.feedPos + static_cast<std::int64_t>(want) + lag;
    if (reach > 0) pullInput(static_cast<std::uint64_t>(reach));
    const auto histStart = static_cast<std::int64_t>(histStart_), histEnd = static_cast<std::int64_t>(histEnd_);
    const std::int64_t have =
        std::min(static_cast<std::int64_t>(want), std::max(histEnd, seg.floor) - lag - seg.feedPos);
    if (have <= 0) return false;
    const std::int64_t until = seg.feedPos + have + lag;
    // Frames of its place the history no longer holds: it cannot go on.
    if (seg.filterPos >= seg.floor && seg.filterPos < histStart) return false;
    float* l = planarIn_.data();
    float* r = planarIn_.data() + kMaxProcess;
    while (seg.filterPos < until) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kMaxProcess, until - seg.filterPos));
        for (std::size_t i = 0; i < n; ++i) {
            const std::int64_t v = seg.filterPos + static_cast<std::int64_t>(i);
            if (v < seg.floor || v < histStart || v >= histEnd) {
                filterIn_[2 * i] = filterIn_[2 * i + 1] = 0.0f;
            } else {
                const std::size_t at = static_cast<std::size_t>(v) & (histCap_ - 1);
                filterIn_[2 * i] = hist_[at * 2];
                filterIn_[2 * i + 1] = hist_[at * 2 + 1];
            }
        }
        seg.filter->process(filterIn_.data(), filterOut_.data(), n);
        // What comes out before feedPos warmed the filter up.
        for (std::size_t i = 0; i < n; ++i) {
            const std::int64_t o = seg.filterPos + static_cast<std::int64_t>(i) - lag - seg.feedPos;
            if (o < 0 || o >= have) continue;
            l[o] = filterOut_[2 * i];
            r[o] = filterOut_[2 * i + 1];
        }
        seg.filterPos += static_cast<std::int64_t>(n);
    }
    const float* in[2] = {l, r};
    seg.stretcher->process(in, static_cast<std::size_t>(have));
    seg.feedPos += have;
    return true;
}

bool Renderer::fill(int ring) {
    Segment& seg = segs_[ring];
    SegmentRing& out = shared_.rings[ring];
    if (!seg.open || seg.finished) return false;
    const std::size_t queued = out.queued();
    if (queued >= shared_.targetLead) return false;
    // Keep what is rendered ahead within reach of the history, so that a
    // segment continuing this one can be primed from it.
    const std::uint64_t heardAt = queued > 0 ? out.queuedIndex(0) : static_cast<std::uint64_t>(seg.outPos);
    if (seg.feedPos > static_cast<std::int64_t>(heardAt + histCap_ / 2)) return false;
    const std::size_t room = std::min(out.writable(), shared_.targetLead - queued);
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

void Renderer::adapt(bool playing) {
    const int w = writing_;
    if (!adaptOn_ || !playing || w < 0 || segs_[w].info.setting == StretchSetting::Bypass ||
        shared_.heardRing.load(std::memory_order_acquire) != w ||
        shared_.owner[w].load(std::memory_order_acquire) != kHeld) {
        steadyRing_ = -1;
        return;
    }
    const std::uint64_t consumed = shared_.consumed.load(std::memory_order_acquire);
    const std::uint64_t starved = shared_.starved.load(std::memory_order_acquire);
    if (steadyRing_ != w) {
        // The listener has just reached this segment: judge it from now on.
        steadyRing_ = w;
        steadyFrom_ = healthyFrom_ = consumed;
        starvedSeen_ = starved;
        return;
    }
    const std::size_t lead = shared_.rings[w].queued();
    const bool ranDry = starved != starvedSeen_;
    starvedSeen_ = starved;
    const bool behind = ranDry || (lead < shared_.lowWater && consumed - steadyFrom_ >= 2 * shared_.targetLead);
    int level = shared_.level.load(std::memory_order_relaxed);
    if (behind) {
        healthyFrom_ = consumed;
        if (level + 1 < kStretchLevels) {
            if (triedUp_ && consumed - lastUpAt_ < failWindow_) upWait_ = std::min(upWait_ * 2, maxUpWait_);
            triedUp_ = false;
            shared_.level.store(level + 1, std::memory_order_relaxed);
        }
        return;
    }
    if (lead < shared_.targetLead * 3 / 4) {
        healthyFrom_ = consumed;
    } else if (level > 0 && consumed - healthyFrom_ >= upWait_) {
        shared_.level.store(level - 1, std::memory_order_relaxed);
        triedUp_ = true;
        lastUpAt_ = healthyFrom_ = consumed;
    }
}

bool Renderer::renderAhead() {
    // What was decoded before a source failed is still played.
    if (failed_) return false;
    try {
        if (shared_.part.update()) part_ = shared_.part.front();
        const std::uint64_t c = shared_.control.load(std::memory_order_acquire);
        const std::uint32_t gen = ControlGen(c);
        const float tempo = shared_.tempo.load(std::memory_order_relaxed);
        const float pitch = shared_.pitch.load(std::memory_order_relaxed);
        const int levelBefore = shared_.level.load(std::memory_order_relaxed);
        adapt(ControlPlaying(c));
        const int level = shared_.level.load(std::memory_order_relaxed);
        if (log_ && level != levelBefore) {
            std::fprintf(stderr, "velnoria: stretcher %s -> %s\n",
                         SettingName(static_cast<StretchSetting>(levelBefore)),
                         SettingName(static_cast<StretchSetting>(level)));
        }
        const StretchSetting want =
            shared_.bypassAllowed(tempo, pitch) ? StretchSetting::Bypass : static_cast<StretchSetting>(level);

        const int w = writing_;
        if (w < 0 || !segs_[w].open || segs_[w].info.gen != gen ||
            shared_.owner[w].load(std::memory_order_acquire) == kFree) {
            // A new place (a seek, a stop, the first start).
            const int r = takeBackRing();
            if (r < 0) return false;  // the callback lets one go once it has faded out
            openFresh(r, gen, ControlPos(c), want, tempo, pitch);
            return true;
        }
        Segment& seg = segs_[w];
        if (seg.info.tempo != tempo || seg.info.pitch != pitch || seg.info.setting != want ||
            !(seg.filter->setting() == part_)) {
            const int o = 1 - w;
            const int heard = shared_.heardRing.load(std::memory_order_acquire);
            // A new tempo or pitch goes on from the segment being heard, which
            // stops growing once the next one starts: first give it the lead
            // to outlast priming that one (keys pressed in quick succession
            // would otherwise each start from a segment just begun). A step
            // down, for a render thread that is behind, does not wait.
            if (level == levelBefore && heard == w && shared_.owner[w].load(std::memory_order_acquire) == kHeld &&
                shared_.rings[w].queued() < shared_.lowWater && fill(w))
                return true;
            int expected = kOffered;
            if (shared_.owner[w].load(std::memory_order_acquire) != kHeld &&
                (shared_.owner[w].load(std::memory_order_acquire) == kFree ||
                 shared_.owner[w].compare_exchange_strong(expected, kFree, std::memory_order_acq_rel))) {
                // Nobody plays it yet: make it again. If the listener is on
                // the other ring, go on from there.
                if (heard == o && shared_.owner[o].load(std::memory_order_acquire) == kHeld && segs_[o].open &&
                    segs_[o].info.gen == gen) {
                    segs_[o].finished = false;
                    openContinuation(w, o, false, want, tempo, pitch);
                } else {
                    openFresh(w, gen, seg.info.startPos, want, tempo, pitch, true);
                }
                return true;
            }
            if (shared_.owner[o].load(std::memory_order_acquire) == kFree) {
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
        failed_ = true;  // out of memory: the stream goes silent
        shared_.fail(BASS_ERROR_MEM);
        return false;
    }
}

}  // namespace velnoria::engine::tempo_stream
