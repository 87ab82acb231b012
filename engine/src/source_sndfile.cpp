#include <dlfcn.h>
#include <mpg123.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/bass.h"
#include "mpeg_frames.h"
#include "source.h"

// libsndfile decodes MPEG audio through libmpg123, whose handle it keeps to
// itself, and libmpg123 tells of every damaged frame on stderr ("Note:
// Illegal Audio-MPEG-Header ...", "Trying to resync...", up to a line a
// frame) unless the handle is made quiet. The program answers for what it
// says there, so each handle that libmpg123 makes in this process is made
// quiet as it is made: this definition comes before the library's own, which
// it calls.
extern "C" mpg123_handle* mpg123_new(const char* decoder, int* error) {
    using New = mpg123_handle* (*)(const char*, int*);
    using Param = int (*)(mpg123_handle*, int, long, double);
    static const auto made = reinterpret_cast<New>(::dlsym(RTLD_NEXT, "mpg123_new"));
    // mpg123_param2 in newer libmpg123, mpg123_param (the same call, with
    // its type an enum) in older ones.
    static const auto param = [] {
        void* f = ::dlsym(RTLD_NEXT, "mpg123_param2");
        return reinterpret_cast<Param>(f != nullptr ? f : ::dlsym(RTLD_NEXT, "mpg123_param"));
    }();
    if (made == nullptr) {
        if (error != nullptr) *error = MPG123_ERR;
        return nullptr;
    }
    mpg123_handle* handle = made(decoder, error);
    if (handle != nullptr && param != nullptr) param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    return handle;
}

namespace velnoria::engine {

int CheckReadableFile(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return BASS_ERROR_FILEOPEN;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return BASS_ERROR_FILEOPEN;
    std::fclose(f);
    return 0;
}

namespace {

// A damaged float file can hold samples that are not numbers, or are far
// beyond any real signal; either would poison the stretcher and the filters
// for good. They become silence, and the rest is held within +-8 (+18 dB),
// which leaves every real recording untouched.
inline float Sane(float x) {
    if (!std::isfinite(x)) return 0.0f;
    return std::clamp(x, -8.0f, 8.0f);
}

// Reads through libsndfile as float, folding mono to both sides and any extra
// channels away. The file stays on disk; only one block is decoded at a time.
// Nothing past the length is read, so the length is what plays.
class SndfileSource final : public Source {
public:
    SndfileSource(SNDFILE* file, const SF_INFO& info) : file_(file), info_(info) {
        scratch_.resize(kBlock * static_cast<std::size_t>(info_.channels));
    }
    ~SndfileSource() override { sf_close(file_); }

    std::uint32_t rate() const override { return static_cast<std::uint32_t>(info_.samplerate); }
    std::int64_t length() const override { return info_.frames; }
    int channels() const override { return info_.channels == 1 ? 1 : 2; }

    std::size_t read(float* out, std::size_t frames) override {
        const std::size_t ch = static_cast<std::size_t>(info_.channels);
        frames = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(frames), std::max<std::int64_t>(info_.frames - at_, 0)));
        std::size_t done = 0;
        while (done < frames) {
            const std::size_t want = std::min(kBlock, frames - done);
            const sf_count_t got = sf_readf_float(file_, scratch_.data(), static_cast<sf_count_t>(want));
            if (got <= 0) break;
            for (sf_count_t i = 0; i < got; ++i) {
                const float* in = &scratch_[static_cast<std::size_t>(i) * ch];
                float* o = out + (done + static_cast<std::size_t>(i)) * 2;
                o[0] = Sane(in[0]);
                o[1] = Sane(ch > 1 ? in[1] : in[0]);
            }
            done += static_cast<std::size_t>(got);
            if (static_cast<std::size_t>(got) < want) break;
        }
        at_ += static_cast<std::int64_t>(done);
        return done;
    }

    bool seek(std::int64_t frame) override {
        if (sf_seek(file_, static_cast<sf_count_t>(frame), SEEK_SET) < 0) return false;
        at_ = frame;
        return true;
    }

private:
    static constexpr std::size_t kBlock = 1024;
    SNDFILE* file_;
    SF_INFO info_;
    std::int64_t at_ = 0;  // the next frame read
    std::vector<float> scratch_;
};

}  // namespace

namespace {

// Positions travel with 40 bits of frame number; a track may be shorter than
// that by far, but never longer.
constexpr sf_count_t kMaxFrames = sf_count_t{1} << 40;

sf_count_t CountFrames(SNDFILE* f, int channels) {
    std::vector<float> block(4096 * static_cast<std::size_t>(channels));
    sf_count_t total = 0;
    for (sf_count_t got; (got = sf_readf_float(f, block.data(), 4096)) > 0 && total < kMaxFrames;) total += got;
    return total;
}

// The frames of an MPEG file that the decoder will give. The decoder takes
// its length from the Xing or Info frame (or estimates it from the file's
// size) and decodes up to it, or up to the last whole frame in the file if
// that comes first: a partial download keeps the header of the whole song.
// The frame headers tell which; where they do not explain the decoder's
// length, the frames are counted by decoding them. -1 if that fails.
sf_count_t MpegLength(const std::string& path, SNDFILE* f, const SF_INFO& info, int& samplesPerFrame) {
    const MpegFrames scan = CountMpegFrames(path);
    samplesPerFrame = scan.ok ? scan.samplesPerFrame : 1152;
    const std::int64_t playable = PlayableMpegFrames(scan, info.frames);
    if (playable >= 0) return playable;
    const sf_count_t counted = CountFrames(f, info.channels);
    return sf_seek(f, 0, SEEK_SET) == 0 ? counted : -1;
}

}  // namespace

OpenResult OpenSndfile(const std::string& path) {
    OpenResult r;
    if ((r.error = CheckReadableFile(path)) != 0) return r;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        r.error = BASS_ERROR_FILEFORM;
        return r;
    }
    if (info.channels < 1 || info.channels > 64 || info.samplerate < 1000 || info.samplerate > 384000 ||
        info.frames <= 0 || !info.seekable) {
        sf_close(f);
        r.error = BASS_ERROR_FILEFORM;
        return r;
    }
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        // Less than one frame of sound is no song.
        int samplesPerFrame = 0;
        info.frames = MpegLength(path, f, info, samplesPerFrame);
        if (info.frames < samplesPerFrame || info.frames >= kMaxFrames) {
            sf_close(f);
            r.error = BASS_ERROR_FILEFORM;
            return r;
        }
    }
    // A stream whose header tells no length comes back as "as long as can
    // be": count its frames once by decoding it, then start over.
    if (info.frames >= kMaxFrames) {
        info.frames = CountFrames(f, info.channels);
        if (info.frames <= 0 || info.frames >= kMaxFrames || sf_seek(f, 0, SEEK_SET) != 0) {
            sf_close(f);
            r.error = BASS_ERROR_FILEFORM;
            return r;
        }
    }
    if (info.frames > kMaxTrackFrames) {
        sf_close(f);
        r.error = BASS_ERROR_FILEFORM;
        return r;
    }
    // Decode through a float conversion that keeps integer PCM exact
    // (16-bit x becomes x / 32768).
    sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    r.source = std::make_unique<SndfileSource>(f, info);
    return r;
}

}  // namespace velnoria::engine
