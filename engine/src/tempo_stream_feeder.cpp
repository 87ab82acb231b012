// The tempo stream's feeder thread: decoding ahead into the decode ring, up
// to the loop's end (faded out before it) and on from its start (faded in),
// and from the song's start again at its end; a song at another rate than the
// output's converted to it on the way (RateConverter), each frame still
// tagged with its source frame.
#include <algorithm>

#include "engine/bass.h"
#include "rate_converter.h"
#include "tempo_stream.h"

namespace velnoria::engine::tempo_stream {

namespace {

constexpr std::size_t kFeedChunk = 1024;  // frames the feeder decodes at a time
// Room the feeder keeps free in the decode ring, so that after a seek it can
// put the new place in at once, behind what the render thread has yet to
// throw away.
constexpr std::size_t kSeekRoom = 1 << 13;

// Source frames read at a time: about kFeedChunk frames of the output rate.
std::size_t ReadChunk(std::uint32_t sourceRate, std::uint32_t outputRate) {
    if (sourceRate == outputRate) return kFeedChunk;
    const std::uint64_t n = std::uint64_t{kFeedChunk} * sourceRate / outputRate;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(n, 64, 16 * kFeedChunk));
}

}  // namespace

Feeder::Feeder(Shared& shared, std::unique_ptr<Source>& source)
    : shared_(shared),
      readChunk_(ReadChunk(shared.sourceRate, shared.outputRate)),
      buf_(readChunk_ * 2),
      loopFade_(LoopFadeFrames(shared.sourceRate)) {
    if (shared.sourceRate != shared.outputRate) {
        convert_ = std::make_unique<RateConverter>(shared.sourceRate, shared.outputRate);
        pendingFrames_.reserve(4 * kFeedChunk * 2);
        pendingTags_.reserve(4 * kFeedChunk);
    }
    source_ = std::move(source);
}

void Feeder::put(std::size_t frames, std::int64_t pos, std::size_t keepFree) {
    if (!convert_) {
        shared_.decoded.push(buf_.data(), frames, gen_, pos, lap_);
        return;
    }
    convert_->convert(buf_.data(), frames, gen_, pos, lap_, pendingFrames_, pendingTags_);
    bool pushed = false;
    flush(keepFree, pushed);
}

bool Feeder::flush(std::size_t keepFree, bool& pushed) {
    const std::size_t left = pendingTags_.size() - pendingAt_;
    if (left == 0) return true;
    const std::size_t writable = shared_.decoded.writable();
    const std::size_t n = std::min(left, writable > keepFree ? writable - keepFree : 0);
    shared_.decoded.pushTagged(pendingFrames_.data() + pendingAt_ * 2, pendingTags_.data() + pendingAt_, n);
    pendingAt_ += n;
    pushed = pushed || n > 0;
    if (pendingAt_ < pendingTags_.size()) return false;
    pendingFrames_.clear();
    pendingTags_.clear();
    pendingAt_ = 0;
    return true;
}

bool Feeder::feed() {
    Shared& s = shared_;
    if (s.failure.load(std::memory_order_acquire) != 0) return false;
    bool any = false;
    try {
        bool wrappedEmpty = false;
        for (;;) {
            const std::uint64_t c = s.control.load(std::memory_order_acquire);
            if (ControlGen(c) != gen_) {
                gen_ = ControlGen(c);
                pos_ = ControlPos(c);
                source_->seek(pos_);
                staleUntil_ = s.decoded.pushed();
                if (convert_) {
                    // What is still inside, or converted and not yet in the
                    // ring, belongs to the earlier place.
                    convert_->reset();
                    pendingFrames_.clear();
                    pendingTags_.clear();
                    pendingAt_ = 0;
                }
                loopFadeIn_ = 0;
                lap_ = false;
                pushed_ = false;
            }
            // While frames of an earlier place are still in the ring, the new
            // place may use the room kept for it.
            const bool stale = s.decoded.dropped() < staleUntil_;
            const std::size_t keepFree = stale ? 0 : kSeekRoom;
            // Converted frames that did not fit go first.
            if (!flush(keepFree, any)) break;
            if (s.decoded.writable() < kFeedChunk + keepFree) break;
            // The loop: up to its end, faded out before it; then its start
            // again, faded in, or silence.
            s.fed.store(MakeTag(gen_, pos_ + static_cast<std::int64_t>(readChunk_), lap_), std::memory_order_seq_cst);
            const std::uint64_t loop = s.loop.load(std::memory_order_seq_cst);
            const std::int64_t loopEnd = LoopEnd(loop);
            const bool looping = loop != 0 && loopEnd < s.length;
            if (looping && pos_ >= loopEnd) {
                // A loop that does not wrap goes back too when a count-in
                // is to come before its start: the audio thread holds its
                // start back behind it.
                if (LoopWraps(loop) || s.returnCounted.load(std::memory_order_acquire)) {
                    pos_ = LoopStart(loop);
                    if (!source_->seek(pos_)) break;
                    loopFadeIn_ = loopFade_;
                    // A return, told by the lap of the frames from here on;
                    // not at a new place that begins past the loop's end
                    // (nothing of it is heard before the start).
                    if (pushed_) lap_ = !lap_;
                } else {
                    std::fill(buf_.begin(), buf_.end(), 0.0f);
                    put(readChunk_, pos_, keepFree);
                    pushed_ = true;
                    pos_ += static_cast<std::int64_t>(readChunk_);
                    any = true;
                    continue;
                }
            }
            const std::size_t want =
                looping ? static_cast<std::size_t>(std::min<std::int64_t>(readChunk_, loopEnd - pos_)) : readChunk_;
            const std::size_t got = source_->read(buf_.data(), want);
            if (looping) {
                for (std::size_t i = 0; i < got; ++i) {
                    float g = 1.0f;
                    const std::int64_t left = loopEnd - (pos_ + static_cast<std::int64_t>(i));
                    if (left <= static_cast<std::int64_t>(loopFade_)) g = static_cast<float>(left - 1) / loopFade_;
                    if (loopFadeIn_ > 0) {
                        g *= 1.0f - static_cast<float>(loopFadeIn_) / (loopFade_ + 1);
                        --loopFadeIn_;
                    }
                    buf_[i * 2] *= g;
                    buf_[i * 2 + 1] *= g;
                }
                if (got == want && pos_ + static_cast<std::int64_t>(got) >= loopEnd) {
                    put(got, pos_, keepFree);
                    pushed_ = pushed_ || got > 0;
                    pos_ += static_cast<std::int64_t>(got);
                    any = true;
                    continue;
                }
            } else {
                loopFadeIn_ = 0;
            }
            if (got > 0) {
                put(got, pos_, keepFree);
                pushed_ = true;
                pos_ += static_cast<std::int64_t>(got);
                wrappedEmpty = false;
                any = true;
            }
            if (got < readChunk_) {
                // End of the track: go on from the start. A source that gives
                // nothing right after a wrap, or cannot go back to its start,
                // is broken (a file cut short while it played, a module that
                // stopped decoding).
                if (wrappedEmpty || !source_->seek(0)) {
                    s.fail(BASS_ERROR_FILEFORM);
                    break;
                }
                wrappedEmpty = got == 0;
                pos_ = 0;
            }
        }
    } catch (...) {
        // The decoder gave up for good.
        s.fail(BASS_ERROR_FILEFORM);
    }
    if (any && s.renderWake) s.renderWake->post();
    return any;
}

}  // namespace velnoria::engine::tempo_stream
