// A song's sound through the part filter, read offline: the part of it that
// is heard, for what is found of that part (its melody).
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "part_filter.h"
#include "source.h"

namespace velnoria::engine {

namespace {

// The frames of the source filtered, the filter's latency made up for: the
// first latency() frames out are dropped and as many of silence put in after
// the end, so that a frame comes out where it went in and the length stays.
class PartSource final : public Source {
public:
    PartSource(std::unique_ptr<Source> inner, const PartSetting& part)
        : inner_(std::move(inner)), filter_(inner_->rate(), part), block_(kBlock * 2) {
        restart();
    }

    std::uint32_t rate() const override { return inner_->rate(); }
    std::int64_t length() const override { return inner_->length(); }
    int channels() const override { return inner_->channels(); }

    std::size_t read(float* out, std::size_t frames) override {
        std::size_t done = 0;
        while (done < frames) {
            const std::size_t want = std::min(kBlock, frames - done + toSkip_);
            std::size_t got = ended_ ? 0 : inner_->read(block_.data(), want);
            if (got < want) {
                ended_ = true;
                const std::size_t silence = std::min(want - got, toFlush_);
                std::fill(block_.begin() + static_cast<std::ptrdiff_t>(2 * got),
                          block_.begin() + static_cast<std::ptrdiff_t>(2 * (got + silence)), 0.0f);
                toFlush_ -= silence;
                got += silence;
            }
            if (got == 0) break;
            filter_.process(block_.data(), block_.data(), got);
            const std::size_t skip = std::min(toSkip_, got);
            toSkip_ -= skip;
            std::copy(block_.begin() + static_cast<std::ptrdiff_t>(2 * skip),
                      block_.begin() + static_cast<std::ptrdiff_t>(2 * got), out + 2 * done);
            done += got - skip;
        }
        return done;
    }

    bool seek(std::int64_t frame) override {
        if (!inner_->seek(frame)) return false;
        restart();
        return true;
    }

private:
    static constexpr std::size_t kBlock = 4096;

    void restart() {
        filter_.reset();
        toSkip_ = filter_.latency();
        toFlush_ = filter_.latency();
        ended_ = false;
    }

    std::unique_ptr<Source> inner_;
    PartFilter filter_;
    std::vector<float> block_;
    std::size_t toSkip_ = 0, toFlush_ = 0;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<Source> PartOfSource(std::unique_ptr<Source> source, const PartSetting& part) {
    if (!part.on()) return source;
    return std::make_unique<PartSource>(std::move(source), part);
}

}  // namespace velnoria::engine
