/*
 * Feeds blocks of samples through a libsoxr stream and works out, for each frame that comes out,
 * which input frame it stands at. convert() notes a block as a piece in a ring before converting
 * it; collect() turns the running output count into an input index, which tagOf() looks up in that
 * ring. Both counts run from the last reset(), so a run is some convert() calls, then finish(),
 * then reset().
 */
#include "rate_converter.h"

#include <soxr.h>

#include <algorithm>
#include <new>

namespace velnoria::engine {

namespace {

constexpr std::size_t kOutFrames = 8192;  // output frames taken from libsoxr per call
constexpr std::size_t kFirstPieces = 256;

soxr_t Soxr(void* p) { return static_cast<soxr_t>(p); }

}  // namespace

RateConverter::RateConverter(std::uint32_t inRate, std::uint32_t outRate, int channels)
    : inRate_(inRate),
      outRate_(outRate),
      channels_(channels),
      buf_(kOutFrames * static_cast<std::size_t>(channels)),
      pieces_(kFirstPieces) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // Very high quality: 28-bit precision, a passband to 0.913 of the lower
    // Nyquist frequency, everything above the lower rate's Nyquist frequency
    // removed (nothing folds back into the audible band); linear phase.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_ = soxr_create(inRate, outRate, static_cast<unsigned>(channels), &error, &io, &quality, &runtime);
    if (soxr_ == nullptr || error != nullptr) {
        // A constructor that throws gets no destructor call, so a handle made despite an error is
        // freed here.
        if (soxr_ != nullptr) soxr_delete(Soxr(soxr_));
        throw std::bad_alloc();
    }
}

RateConverter::~RateConverter() { soxr_delete(Soxr(soxr_)); }

void RateConverter::reset() {
    soxr_clear(Soxr(soxr_));
    pieceHead_ = pieceCount_ = 0;
    inFrames_ = outFrames_ = 0;
}

std::int64_t RateConverter::outputFramesOf(std::int64_t frames) const {
    if (frames <= 0) return 0;
    const auto n = static_cast<std::uint64_t>(frames);
    // Half the divisor is added to round to nearest: 100 frames from 44100 to 48000 come to
    // 108.84, which gives 109.
    return static_cast<std::int64_t>((n * outRate_ + inRate_ / 2) / inRate_);
}

Tag RateConverter::tagOf(std::uint64_t inputIndex) {
    // Pieces wholly before this frame no longer come out: let them go.
    while (pieceCount_ > 1) {
        const Piece& p = pieces_[pieceHead_];
        if (inputIndex < p.first + p.count) break;
        pieceHead_ = (pieceHead_ + 1) % pieces_.size();
        --pieceCount_;
    }
    if (pieceCount_ == 0) return 0;
    const Piece& p = pieces_[pieceHead_];
    // Kept within the piece: with first 441 and count 100, index 500 gives 59 and index 600 gives
    // 99.
    const std::uint64_t into = std::min(inputIndex - std::min(inputIndex, p.first), p.count - 1);
    return MakeTag(TagGen(p.tag), TagPos(p.tag) + static_cast<std::int64_t>(into), TagLap(p.tag));
}

std::size_t RateConverter::collect(std::size_t made, std::vector<float>& out, std::vector<Tag>& tags) {
    const std::size_t ch = static_cast<std::size_t>(channels_);
    out.insert(out.end(), buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(made * ch));
    // Worked out afresh from the total count, so rounding does not build up: from 44100 to 48000,
    // output frame 160 stands at input frame 147.
    for (std::size_t i = 0; i < made; ++i, ++outFrames_) tags.push_back(tagOf(outFrames_ * inRate_ / outRate_));
    return made;
}

std::size_t RateConverter::convert(const float* in, std::size_t frames, std::uint32_t gen, std::int64_t pos, bool lap,
                                   std::vector<float>& out, std::vector<Tag>& tags) {
    // A piece of no frames would make count - 1 wrap round in tagOf().
    if (frames == 0) return 0;
    if (pieceCount_ == pieces_.size()) {
        // More pieces inside than ever before (a very short loop): room for
        // twice as many, in order from the oldest.
        std::vector<Piece> more(pieces_.size() * 2);
        for (std::size_t i = 0; i < pieceCount_; ++i) more[i] = pieces_[(pieceHead_ + i) % pieces_.size()];
        pieces_.swap(more);
        pieceHead_ = 0;
    }
    pieces_[(pieceHead_ + pieceCount_) % pieces_.size()] = Piece{inFrames_, frames, MakeTag(gen, pos, lap)};
    ++pieceCount_;
    inFrames_ += frames;
    const std::size_t ch = static_cast<std::size_t>(channels_);
    std::size_t done = 0, appended = 0;
    for (;;) {
        std::size_t used = 0, made = 0;
        soxr_process(Soxr(soxr_), in + done * ch, frames - done, &used, buf_.data(), kOutFrames, &made);
        done += used;
        appended += collect(made, out, tags);
        // A full buffer may mean more is waiting, so libsoxr is called again even when all input
        // is used.
        if (done >= frames && made < kOutFrames) break;
        if (used == 0 && made == 0) break;
    }
    return appended;
}

std::size_t RateConverter::finish(std::vector<float>& out, std::vector<Tag>& tags) {
    const std::uint64_t total = static_cast<std::uint64_t>(outputFramesOf(static_cast<std::int64_t>(inFrames_)));
    std::size_t appended = 0;
    while (outFrames_ < total) {
        std::size_t used = 0, made = 0;
        // A null input tells libsoxr that the input has ended, so it gives up what its filter
        // still holds.
        soxr_process(Soxr(soxr_), nullptr, 0, &used, buf_.data(), kOutFrames, &made);
        if (made == 0) break;
        // Cuts the last block so that the run ends at exactly total frames.
        made = static_cast<std::size_t>(std::min<std::uint64_t>(made, total - outFrames_));
        appended += collect(made, out, tags);
    }
    return appended;
}

}  // namespace velnoria::engine
