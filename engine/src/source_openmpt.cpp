#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "engine/bass.h"
#include "source.h"

namespace velnoria::engine {

namespace {

// Frames in `seconds` at `rate`, to the nearest; -1 when that is not a count
// (not a number, negative, or beyond what a position can hold).
std::int64_t FramesIn(double seconds, std::uint32_t rate) {
    const double frames = std::round(seconds * rate);
    if (!(frames >= 0 && frames < 0x1p62)) return -1;
    return static_cast<std::int64_t>(frames);
}

// Renders a tracker module at the output rate. The song is played once
// (repeat count 0) so that the end is a real end and the tempo stream's loop
// takes over; a song that loops forever is cut where libopenmpt's length
// analysis says it starts repeating. The length is the one libopenmpt states,
// and it is what plays: a render that ends a little before it (as a tempo
// slide can make it) is made up with silence, one that runs past it is cut.
class ModuleSource final : public Source {
public:
    ModuleSource(std::unique_ptr<openmpt::module> mod, std::uint32_t rate) : mod_(std::move(mod)), rate_(rate) {
        mod_->set_repeat_count(0);
        length_ = FramesIn(mod_->get_duration_seconds(), rate_);
    }

    std::uint32_t rate() const override { return rate_; }
    std::int64_t length() const override { return length_; }

    std::size_t read(float* out, std::size_t frames) override {
        const std::int64_t left = std::max<std::int64_t>(length_ - at_, 0);
        frames = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(frames), left));
        std::size_t done = 0;
        while (done < frames && !ended_) {
            const std::size_t got =
                mod_->read_interleaved_stereo(static_cast<std::int32_t>(rate_), frames - done, out + done * 2);
            if (got == 0) ended_ = true;
            done += got;
        }
        std::fill(out + done * 2, out + frames * 2, 0.0f);  // the short tail: silence
        at_ += static_cast<std::int64_t>(frames);
        return frames;
    }

    bool seek(std::int64_t frame) override {
        // libopenmpt seeks to the start of a row; render on to the exact frame.
        const double reached = mod_->set_position_seconds(static_cast<double>(frame) / rate_);
        std::int64_t at = FramesIn(reached, rate_);
        if (at < 0) return false;
        float scratch[512 * 2];
        while (at < frame) {
            const std::size_t step = static_cast<std::size_t>(std::min<std::int64_t>(512, frame - at));
            const std::size_t got = mod_->read_interleaved_stereo(static_cast<std::int32_t>(rate_), step, scratch);
            if (got == 0) break;
            at += static_cast<std::int64_t>(got);
        }
        ended_ = at < frame;
        at_ = frame;
        return true;
    }

private:
    std::unique_ptr<openmpt::module> mod_;
    std::uint32_t rate_;
    std::int64_t length_ = 0;
    std::int64_t at_ = 0;  // frames into the song
    bool ended_ = false;   // the render has no more: silence to the length
};

constexpr std::size_t kMaxModuleBytes = 512u << 20;

}  // namespace

OpenResult OpenModule(const std::string& path, std::uint32_t outputRate) {
    OpenResult r;
    if ((r.error = CheckReadableFile(path)) != 0) return r;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        r.error = BASS_ERROR_FILEOPEN;
        return r;
    }
    std::vector<std::uint8_t> data;
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    if (size <= 0 || static_cast<std::size_t>(size) > kMaxModuleBytes) {
        r.error = BASS_ERROR_FILEFORM;
        return r;
    }
    in.seekg(0, std::ios::beg);
    data.resize(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(data.data()), size)) {
        r.error = BASS_ERROR_FILEOPEN;
        return r;
    }
    try {
        std::ostringstream quiet;  // libopenmpt's log would otherwise go to stderr
        auto mod = std::make_unique<openmpt::module>(data, quiet);
        try {
            mod->ctl_set_boolean("seek.sync_samples", true);
            // End exactly where the song ends (no fade-out tail), so that the
            // tempo stream's loop carries on from the start without a gap.
            mod->ctl_set_text("play.at_end", "stop");
        } catch (...) {
        }
        mod->set_render_param(openmpt::module::RENDER_VOLUMERAMPING_STRENGTH, -1);
        auto src = std::make_unique<ModuleSource>(std::move(mod), outputRate);
        if (src->length() <= 0 || src->length() > kMaxTrackFrames) {
            r.error = BASS_ERROR_FILEFORM;
            return r;
        }
        r.source = std::move(src);
    } catch (...) {
        r.error = BASS_ERROR_FILEFORM;
    }
    return r;
}

}  // namespace velnoria::engine
