// An FFmpeg container of the kinds the engine takes, opened from a file
// through the engine's own reads: the sound's source (source_ffmpeg.cpp)
// and the picture of a video (video.cpp) open files the same way.
#pragma once

#include "private.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace velnoria::engine::ffmpeg {

// FFmpeg's log goes to stderr from any of its calls: nothing of it is wanted.
inline void QuietFfmpeg() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// The containers taken from FFmpeg. What libsndfile reads (WAV, AIFF, FLAC,
// MP3 and the other MPEG layers) stays with it, so that a file it refuses as
// damaged is not taken up again here; Ogg is tried here after libsndfile, for
// what it does not read in one (a video's sound, Speex). Modules stay with
// libopenmpt; raw streams, pictures and text, which a random file can pass
// for, are never taken.
inline constexpr std::array<std::string_view, 26> kContainers = {
    "mov,mp4,m4a,3gp,3g2,mj2",
    "matroska,webm",
    "ogg",
    "asf",
    "avi",
    "flv",
    "mpeg",
    "mpegts",
    "aac",
    "ac3",
    "eac3",
    "dts",
    "truehd",
    "mlp",
    "ape",
    "wv",
    "tta",
    "mpc",
    "mpc8",
    "tak",
    "caf",
    "amr",
    "amrnb",
    "amrwb",
    "dsf",
    "nut",
};
// Tags are also read from the files libsndfile plays.
inline constexpr std::array<std::string_view, 5> kTagContainers = {"mp3", "flac", "wav", "aiff", "w64"};

template <std::size_t N>
inline bool Listed(const std::array<std::string_view, N>& list, const char* name) {
    return name && std::find(list.begin(), list.end(), std::string_view(name)) != list.end();
}

// A damaged float stream can give samples that are not numbers, or are far
// beyond any real signal: as libsndfile's, they become silence or are held
// within +-8.
inline float Sane(float x) {
    if (!std::isfinite(x)) return 0.0f;
    return std::clamp(x, -8.0f, 8.0f);
}

// The file read through our own callbacks, never through FFmpeg's
// protocols: a name is only ever a local file.
inline int ReadFile(void* opaque, std::uint8_t* buf, int size) {
    const std::size_t got = std::fread(buf, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(opaque));
    return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

inline std::int64_t SeekFile(void* opaque, std::int64_t offset, int whence) {
    std::FILE* f = static_cast<std::FILE*>(opaque);
    if (whence & AVSEEK_SIZE) {
        const off_t here = ftello(f);
        if (fseeko(f, 0, SEEK_END) != 0) return -1;
        const off_t size = ftello(f);
        fseeko(f, here, SEEK_SET);
        return size;
    }
    if (fseeko(f, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE) != 0) return -1;
    return ftello(f);
}

// An opened container: the file, FFmpeg's reader over it and the demuxer.
class Container {
public:
    ~Container() {
        avformat_close_input(&format_);
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
        if (file_) std::fclose(file_);
    }

    // Opens `path` when its content shows, with confidence, a container
    // named in `a` or `b`.
    template <std::size_t N, std::size_t M>
    bool open(const std::string& path, const std::array<std::string_view, N>& a,
              const std::array<std::string_view, M>& b, bool streams = true) {
        QuietFfmpeg();
        file_ = std::fopen(path.c_str(), "rb");
        if (!file_) return false;
        constexpr int kBuffer = 1 << 16;
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBuffer));
        if (!buffer) return false;
        io_ = avio_alloc_context(buffer, kBuffer, 0, file_, ReadFile, nullptr, SeekFile);
        if (!io_) {
            av_free(buffer);
            return false;
        }
        // The content alone decides (no name is given, so no extension
        // counts), and only a sure match: more than the score at which
        // FFmpeg itself would look further.
        const AVInputFormat* probed = nullptr;
        const int score = av_probe_input_buffer2(io_, &probed, "", nullptr, 0, 1 << 20);
        if (score <= AVPROBE_SCORE_RETRY || !probed || !(Listed(a, probed->name) || Listed(b, probed->name)))
            return false;
        format_ = avformat_alloc_context();
        if (!format_) return false;
        format_->pb = io_;
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&format_, "", probed, nullptr) < 0) {
            format_ = nullptr;  // freed by the failed open
            return false;
        }
        // The streams' shapes, where the header leaves them out, from their
        // first packets; the tags need none of it.
        return !streams || avformat_find_stream_info(format_, nullptr) >= 0;
    }

    AVFormatContext* format() const { return format_; }

    // The default audio stream, else the first; -1 if there is none.
    int audioStream() const {
        int first = -1;
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            const AVStream* s = format_->streams[i];
            if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            if (s->disposition & AV_DISPOSITION_DEFAULT) return static_cast<int>(i);
            if (first < 0) first = static_cast<int>(i);
        }
        return first;
    }

private:
    std::FILE* file_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
};

}  // namespace velnoria::engine::ffmpeg
