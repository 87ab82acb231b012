#include "engine/tempo_stream.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velnoria::engine {

namespace {

using RubberBand::RubberBandStretcher;

constexpr std::size_t kFeedChunk = 1024;   // frames the feeder decodes at a time
constexpr std::size_t kRingFrames = 1 << 15;
// Room the feeder keeps free in the ring, so that after a seek it can put the
// new place in at once, behind what the audio thread has yet to throw away.
constexpr std::size_t kSeekRoom = 1 << 13;
constexpr std::size_t kMaxProcess = 4096;  // largest block handed to the stretcher
constexpr std::size_t kFade = 256;         // fade in/out and crossfade length, frames

constexpr std::uint64_t PackRequest(std::uint32_t gen, std::int64_t frame) { return MakeTag(gen, frame); }

// Generation `g` is newer than `ref` (24-bit wrapping compare).
bool Newer(std::uint32_t g, std::uint32_t ref) {
    const std::uint32_t d = (g - ref) & kGenMask;
    return d != 0 && d < (kGenMask >> 1);
}

double SpeedOf(float tempo) { return std::clamp(1.0 + static_cast<double>(tempo) / 100.0, 0.05, 50.0); }
double PitchScaleOf(float semitones) {
    return std::pow(2.0, std::clamp(static_cast<double>(semitones), -60.0, 60.0) / 12.0);
}

}  // namespace

TempoStream::TempoStream(std::unique_ptr<Source> source, std::uint32_t outputRate)
    : sourceRate_(source->rate()),
      outputRate_(outputRate),
      length_(source->length()),
      source_(std::move(source)),
      feederBuf_(kFeedChunk * 2),
      ring_(kRingFrames),
      seekRequest_(PackRequest(1, 0)),
      outTags_(new std::atomic<Tag>[kTagHistory]),
      hist_(kHistory * 2),
      histTags_(kHistory),
      planarIn_(kMaxProcess * 2),
      planarOut_(kMaxProcess * 2),
      bufA_(kBlock * 2),
      bufB_(kBlock * 2),
      chan_(kBlock * 2),
      tagsA_(kBlock),
      tagsB_(kBlock) {
    nextGen_ = 2;
    for (std::size_t i = 0; i < kTagHistory; ++i) outTags_[i].store(0, std::memory_order_relaxed);
    const auto options = RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner |
                         RubberBandStretcher::OptionPitchHighConsistency;
    stretcher_ = std::make_unique<RubberBandStretcher>(sourceRate_, 2, options,
                                                       static_cast<double>(outputRate_) / sourceRate_,
                                                       static_cast<double>(sourceRate_) / outputRate_);
    stretcher_->setMaxProcessSize(kMaxProcess);
    inc_ = pendingInc_ = static_cast<double>(sourceRate_) / outputRate_;
}

TempoStream::~TempoStream() = default;

// ---------------------------------------------------------------- window thread

void TempoStream::requestSeek(std::int64_t frame) {
    frame = std::clamp<std::int64_t>(frame, 0, std::max<std::int64_t>(length_ - 1, 0));
    seekRequest_.store(PackRequest(nextGen_, frame), std::memory_order_release);
    nextGen_ = (nextGen_ + 1) & kGenMask;
    if (nextGen_ == 0) nextGen_ = 1;
}

void TempoStream::play() { playing_.store(true, std::memory_order_release); }

void TempoStream::stop(std::int64_t heard) {
    if (!playing()) return;
    requestSeek(position(heard));
    playing_.store(false, std::memory_order_release);
}

void TempoStream::seek(std::int64_t frame) { requestSeek(frame); }

std::int64_t TempoStream::position(std::int64_t heard) const {
    const std::uint64_t request = seekRequest_.load(std::memory_order_acquire);
    const std::int64_t target = TagPos(request);
    if (!playing() || heard <= 0) return target;
    // The frame just heard; the position is the one after it.
    const Tag tag = outTags_[static_cast<std::uint64_t>(heard - 1) & (kTagHistory - 1)].load(std::memory_order_relaxed);
    // Until the sound of the latest seek (or start) is heard, the position is
    // its target.
    if (TagGen(tag) != TagGen(request)) return target;
    const std::int64_t next = TagPos(tag) + 1;
    return next >= length_ ? 0 : next;
}

void TempoStream::setTempo(float tempo) { tempo_.store(tempo, std::memory_order_relaxed); }
void TempoStream::setPitch(float pitch) { pitch_.store(pitch, std::memory_order_relaxed); }
float TempoStream::rateRatio() const { return static_cast<float>(SpeedOf(tempo())); }

// ---------------------------------------------------------------- feeder thread

void TempoStream::feed() {
    bool wrappedEmpty = false;
    for (;;) {
        const std::uint64_t request = seekRequest_.load(std::memory_order_acquire);
        if (TagGen(request) != feederGen_) {
            feederGen_ = TagGen(request);
            feederPos_ = TagPos(request);
            source_->seek(feederPos_);
            staleUntil_ = ring_.pushed();
        }
        // While frames of an earlier place are still in the ring, the new
        // place may use the room kept for it.
        const bool stale = ring_.dropped() < staleUntil_;
        if (ring_.writable() < kFeedChunk + (stale ? 0 : kSeekRoom)) break;
        const std::size_t got = source_->read(feederBuf_.data(), kFeedChunk);
        if (got > 0) {
            ring_.push(feederBuf_.data(), got, feederGen_, feederPos_);
            feederPos_ += static_cast<std::int64_t>(got);
            wrappedEmpty = false;
        }
        if (got < kFeedChunk) {
            // End of the track: go on from the start. A source that gives
            // nothing right after a wrap is broken; leave it for this round.
            if (wrappedEmpty) break;
            wrappedEmpty = got == 0;
            feederPos_ = 0;
            if (!source_->seek(0)) break;
        }
    }
}

// ---------------------------------------------------------------- audio thread

bool TempoStream::bypassAllowed(float tempo, float pitch) const {
    return sourceRate_ == outputRate_ && tempo == 0.0f && pitch == 0.0f;
}

Tag TempoStream::historyTag(std::uint64_t index) const {
    if (index >= histEnd_) index = histEnd_ == 0 ? 0 : histEnd_ - 1;
    if (index < histStart_ || histEnd_ - index > kHistory || histEnd_ == histStart_) return lastTag_;
    return histTags_[index & (kHistory - 1)];
}

std::size_t TempoStream::pullInput(std::uint64_t until) {
    while (histEnd_ < until) {
        const std::size_t avail = ring_.readable();
        if (avail == 0) break;
        const Tag t = ring_.peekTag(0);
        const std::uint32_t g = TagGen(t);
        if (g != curGen_) {
            if (Newer(g, curGen_)) break;  // belongs to a seek not started yet
            ring_.drop(1);                 // left over from before a seek
            continue;
        }
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(avail, until - histEnd_));
        std::size_t n = 0;
        for (; n < take; ++n) {
            const Tag tn = ring_.peekTag(n);
            if (TagGen(tn) != curGen_) break;
            const float* f = ring_.peekFrame(n);
            const std::size_t at = static_cast<std::size_t>(histEnd_ & (kHistory - 1));
            hist_[at * 2] = f[0];
            hist_[at * 2 + 1] = f[1];
            histTags_[at] = tn;
            ++histEnd_;
        }
        ring_.drop(n);
        if (histEnd_ - histStart_ > kHistory) histStart_ = histEnd_ - kHistory;
    }
    return static_cast<std::size_t>(histEnd_ - std::min(histEnd_, until));
}

void TempoStream::restart(std::uint64_t request) {
    curGen_ = TagGen(request);
    const std::int64_t start = TagPos(request);
    // Tags name the frame just played; before the first one, that is the
    // frame before the start (masked to the tag's width, it wraps to the
    // start again in position()).
    lastTag_ = MakeTag(curGen_, start - 1);
    histStart_ = histEnd_;
    bypassPos_ = stretchPos_ = histEnd_;
    crossfade_ = 0;
    eq_.clearHistory();
    appliedTempo_ = tempo_.load(std::memory_order_relaxed);
    appliedPitch_ = pitch_.load(std::memory_order_relaxed);
    if (bypassAllowed(appliedTempo_, appliedPitch_)) {
        mode_ = Mode::Bypass;
    } else {
        mode_ = Mode::Stretch;
        primeStretcher(false);
    }
    // Starting mid-track would cut into a waveform: fade in.
    gain_ = start == 0 ? 1.0f : 0.0f;
}

void TempoStream::primeStretcher(bool fromHistory) {
    const double speed = SpeedOf(appliedTempo_);
    const double timeRatio = static_cast<double>(outputRate_) / sourceRate_ / speed;
    const double pitchScale = static_cast<double>(sourceRate_) / outputRate_ * PitchScaleOf(appliedPitch_);
    stretcher_->reset();
    stretcher_->setTimeRatio(timeRatio);
    stretcher_->setPitchScale(pitchScale);
    // Prime with the audio just before the start point (silence where there
    // is none), then drop the stretcher's delay: its first output frame is
    // then the start point itself.
    std::size_t pad = stretcher_->getPreferredStartPad();
    std::uint64_t from = stretchPos_ >= pad ? stretchPos_ - pad : 0;
    std::size_t zeros = static_cast<std::size_t>(pad - (stretchPos_ - from));
    while (pad > 0) {
        const std::size_t k = std::min(pad, kMaxProcess);
        float* l = planarIn_.data();
        float* r = planarIn_.data() + kMaxProcess;
        for (std::size_t i = 0; i < k; ++i) {
            if (zeros > 0 || !fromHistory || from < histStart_ || histEnd_ - from > kHistory) {
                l[i] = r[i] = 0.0f;
            } else {
                const std::size_t at = static_cast<std::size_t>(from & (kHistory - 1));
                l[i] = hist_[at * 2];
                r[i] = hist_[at * 2 + 1];
            }
            if (zeros > 0) --zeros; else ++from;
        }
        const float* in[2] = {l, r};
        stretcher_->process(in, k, false);
        pad -= k;
    }
    discard_ = stretcher_->getStartDelay();
    virtualPos_ = static_cast<double>(stretchPos_);
    inc_ = pendingInc_ = speed * sourceRate_ / outputRate_;
    pendingIncAt_ = 0;
}

bool TempoStream::feedStretcherOnce() {
    // Feed in blocks of at least kBlock frames: many tiny calls cost more
    // than the stretching they do.
    const std::size_t want = std::clamp<std::size_t>(stretcher_->getSamplesRequired(), kBlock, kMaxProcess);
    pullInput(stretchPos_ + want);
    const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(want, histEnd_ - stretchPos_));
    if (have == 0) return false;
    float* l = planarIn_.data();
    float* r = planarIn_.data() + kMaxProcess;
    for (std::size_t i = 0; i < have; ++i) {
        const std::size_t at = static_cast<std::size_t>((stretchPos_ + i) & (kHistory - 1));
        l[i] = hist_[at * 2];
        r[i] = hist_[at * 2 + 1];
    }
    const float* in[2] = {l, r};
    stretcher_->process(in, have, false);
    stretchPos_ += have;
    return true;
}

std::size_t TempoStream::produceStretch(float* dst, Tag* tags, std::size_t n) {
    std::size_t got = 0;
    float* outL = planarOut_.data();
    float* outR = planarOut_.data() + kMaxProcess;
    float* outs[2] = {outL, outR};
    int stalls = 0;
    while (got < n) {
        const int avail = stretcher_->available();
        if (avail <= 0) {
            if (!feedStretcherOnce() || ++stalls > 64) break;
            continue;
        }
        if (discard_ > 0) {
            const std::size_t k = std::min({discard_, static_cast<std::size_t>(avail), kMaxProcess});
            stretcher_->retrieve(outs, k);
            discard_ -= k;
            continue;
        }
        const std::size_t k = std::min(n - got, static_cast<std::size_t>(avail));
        const std::size_t r = stretcher_->retrieve(outs, k);
        for (std::size_t i = 0; i < r; ++i) {
            dst[(got + i) * 2] = outL[i];
            dst[(got + i) * 2 + 1] = outR[i];
            if (pendingIncAt_ != 0 && produced_ + got + i >= pendingIncAt_) {
                inc_ = pendingInc_;
                pendingIncAt_ = 0;
            }
            const double vp = std::max(virtualPos_, 0.0);
            tags[got + i] = historyTag(static_cast<std::uint64_t>(vp));
            virtualPos_ += inc_;
        }
        got += r;
        if (r == 0) break;
    }
    return got;
}

std::size_t TempoStream::produceBypass(float* dst, Tag* tags, std::size_t n) {
    pullInput(bypassPos_ + n);
    std::size_t got = 0;
    for (; got < n && bypassPos_ < histEnd_; ++got, ++bypassPos_) {
        if (bypassPos_ < histStart_ || histEnd_ - bypassPos_ > kHistory) break;
        const std::size_t at = static_cast<std::size_t>(bypassPos_ & (kHistory - 1));
        dst[got * 2] = hist_[at * 2];
        dst[got * 2 + 1] = hist_[at * 2 + 1];
        tags[got] = histTags_[at];
    }
    return got;
}

void TempoStream::applyControls() {
    const float tempo = tempo_.load(std::memory_order_relaxed);
    const float pitch = pitch_.load(std::memory_order_relaxed);
    if (tempo == appliedTempo_ && pitch == appliedPitch_) return;
    if (mode_ == Mode::ToStretch || mode_ == Mode::ToBypass) return;  // after the crossfade
    appliedTempo_ = tempo;
    appliedPitch_ = pitch;
    const bool bypass = bypassAllowed(tempo, pitch);
    if (mode_ == Mode::Bypass) {
        if (bypass) return;
        // Start the stretcher at the frame the bypass plays next, primed with
        // what was just played, and crossfade into it.
        stretchPos_ = bypassPos_;
        primeStretcher(true);
        mode_ = Mode::ToStretch;
        crossfade_ = 0;
        return;
    }
    // Stretching.
    if (bypass) {
        bypassPos_ = static_cast<std::uint64_t>(std::max(virtualPos_, static_cast<double>(histStart_)));
        if (bypassPos_ + kHistory < histEnd_ || bypassPos_ < histStart_) bypassPos_ = histStart_;
        mode_ = Mode::ToBypass;
        crossfade_ = 0;
        return;
    }
    const double speed = SpeedOf(tempo);
    stretcher_->setTimeRatio(static_cast<double>(outputRate_) / sourceRate_ / speed);
    stretcher_->setPitchScale(static_cast<double>(sourceRate_) / outputRate_ * PitchScaleOf(pitch));
    // The stretcher's output follows a new ratio after about its own delay.
    pendingInc_ = speed * sourceRate_ / outputRate_;
    pendingIncAt_ = produced_ + std::max<std::size_t>(stretcher_->getStartDelay(), 1);
}

void TempoStream::produce(float* dst, Tag* tags, std::size_t n) {
    std::size_t got = 0;
    switch (mode_) {
        case Mode::Bypass:
            got = produceBypass(dst, tags, n);
            break;
        case Mode::Stretch:
            got = produceStretch(dst, tags, n);
            break;
        case Mode::ToStretch:
        case Mode::ToBypass: {
            const std::size_t gb = produceBypass(bufB_.data(), tagsB_.data(), n);
            const std::size_t gs = produceStretch(bufA_.data(), tagsA_.data(), n);
            std::fill(bufB_.begin() + static_cast<std::ptrdiff_t>(gb * 2), bufB_.begin() + static_cast<std::ptrdiff_t>(n * 2), 0.0f);
            std::fill(bufA_.begin() + static_cast<std::ptrdiff_t>(gs * 2), bufA_.begin() + static_cast<std::ptrdiff_t>(n * 2), 0.0f);
            const bool toStretch = mode_ == Mode::ToStretch;
            got = std::max(gb, gs);
            for (std::size_t i = 0; i < got; ++i) {
                const float x = std::min(1.0f, static_cast<float>(crossfade_ + i) / kFade);
                const float wS = toStretch ? x : 1.0f - x;
                dst[i * 2] = bufA_[i * 2] * wS + bufB_[i * 2] * (1.0f - wS);
                dst[i * 2 + 1] = bufA_[i * 2 + 1] * wS + bufB_[i * 2 + 1] * (1.0f - wS);
                tags[i] = i < gb ? tagsB_[i] : tagsA_[i];
            }
            crossfade_ += got;
            if (crossfade_ >= kFade) mode_ = toStretch ? Mode::Stretch : Mode::Bypass;
            break;
        }
    }
    if (got > 0) lastTag_ = tags[got - 1];
    // The decoder fell behind (or the source is broken): silence, holding the
    // position.
    for (std::size_t i = got; i < n; ++i) {
        dst[i * 2] = dst[i * 2 + 1] = 0.0f;
        tags[i] = lastTag_;
    }
    produced_ += n;
}

void TempoStream::render(float* mix, std::size_t frames, std::uint64_t firstFrame) {
    const bool wantPlay = playing_.load(std::memory_order_acquire);
    const std::uint64_t request = seekRequest_.load(std::memory_order_acquire);
    std::size_t done = 0;
    while (done < frames) {
        if (state_ == State::Idle) {
            if (!wantPlay) break;
            restart(request);
            state_ = State::Running;
        }
        if (state_ == State::Running && (!wantPlay || TagGen(request) != curGen_)) state_ = State::FadingOut;
        if (state_ == State::Running) applyControls();

        std::size_t chunk = frames - done;
        std::size_t fadeLeft = 0;
        if (state_ == State::FadingOut) {
            fadeLeft = static_cast<std::size_t>(std::ceil(gain_ * kFade));
            chunk = std::min(chunk, fadeLeft);
        }
        float* out = chan_.data() + done * 2;
        Tag tagBuf[kBlock];
        produce(out, tagBuf, chunk);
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
            outTags_[(firstFrame + done + i) & (kTagHistory - 1)].store(tagBuf[i], std::memory_order_relaxed);
        }
        done += chunk;
        if (state_ == State::FadingOut && gain_ <= 0.0f) state_ = State::Idle;
        if (state_ == State::FadingOut && chunk == 0) state_ = State::Idle;
    }
    if (done == 0) return;
    eq_.process(chan_.data(), done);
    // Copy where the mix is still empty, so that a lone stream reaches the
    // output bit for bit (denormals included, which arithmetic would flush).
    for (std::size_t i = 0; i < done * 2; ++i) mix[i] = mix[i] == 0.0f ? chan_[i] : mix[i] + chan_[i];
}

}  // namespace velnoria::engine
