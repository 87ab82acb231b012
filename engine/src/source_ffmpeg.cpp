// Files that libsndfile does not read, through FFmpeg: AAC and ALAC in MP4,
// Opus and Vorbis in WebM and Matroska, WMA, the sound of videos.
//
// The length is what plays, to the frame: the file's frames are counted when
// it is opened (from the packets where they tell it: an MP4's index, an Opus
// packet's first bytes; else by decoding it once), the encoder's delay and
// padding taken off as the container tells it (an MP4's edit list, Opus's
// pre-skip, WebM's discard padding). That pass also notes where each decoded
// block of frames starts, by its time stamp, so that a seek goes to a packet
// a little before the place, decodes, knows the frame it has reached from
// that note (never from the time stamp, which a container may round to the
// millisecond) and drops what lies before the place.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/bass.h"
#include "ffmpeg_container.h"
#include "source.h"

namespace velnoria::engine {

namespace {

using ffmpeg::Container;
using ffmpeg::kContainers;
using ffmpeg::kTagContainers;
using ffmpeg::Sane;

// Where a decoded block of frames starts in the song, by its time stamp.
struct Mark {
    std::int64_t pts;
    std::int64_t frame;
};

// Why a file cannot be taken: not one of ours, or one with no sound.
enum class Refusal { None, NotOurs, NoSound };

// The container and the decoder of its sound, opened afresh.
struct Opened {
    std::unique_ptr<Container> container;
    int stream = -1;
    AVCodecContext* decoder = nullptr;
    Refusal refusal = Refusal::NotOurs;
};

Opened OpenDecoder(const std::string& path) {
    Opened o;
    o.container = std::make_unique<Container>();
    if (!o.container->open(path, kContainers, std::array<std::string_view, 0>{})) return o;
    AVFormatContext* format = o.container->format();
    o.stream = o.container->audioStream();
    if (o.stream < 0) {
        o.refusal = Refusal::NoSound;
        return o;
    }
    const AVCodecParameters* par = format->streams[o.stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return o;
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    if (!decoder) return o;
    decoder->thread_count = 1;
    if (avcodec_parameters_to_context(decoder, par) < 0 ||
        (decoder->pkt_timebase = format->streams[o.stream]->time_base, avcodec_open2(decoder, codec, nullptr) < 0) ||
        decoder->sample_rate < 1000 || decoder->sample_rate > 384000 || decoder->ch_layout.nb_channels < 1 ||
        decoder->ch_layout.nb_channels > 64) {
        avcodec_free_context(&decoder);
        return o;
    }
    // Only the sound's packets are wanted from the demuxer.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != o.stream) format->streams[i]->discard = AVDISCARD_ALL;
    o.decoder = decoder;
    o.refusal = Refusal::None;
    return o;
}

class FfmpegSource final : public Source {
public:
    FfmpegSource(std::string path, Opened opened) : path_(std::move(path)) {
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        adopt(std::move(opened));
        rate_ = static_cast<std::uint32_t>(decoder_->sample_rate);
        channels_ = decoder_->ch_layout.nb_channels;
    }
    ~FfmpegSource() override {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&decoder_);
    }

    bool ready() const { return packet_ && frame_; }

    // The counting pass: the frames the file gives and where each block
    // starts. Then back to the start. False if nothing can be decoded.
    bool count() {
        const AVStream* s = container_->format()->streams[stream_];
        // An MP4 tells each packet's frames in its index, to the frame: they
        // are counted without decoding (a three-minute Apple Lossless song
        // took 0.4 s to decode), and a packet that does not decode plays as
        // silence of its length. An Opus packet tells its frames in its first
        // bytes, whatever its container (Matroska's time stamps are in
        // milliseconds): a WebM song is counted without decoding too (ten
        // minutes took a second to decode).
        const bool mp4 = std::string_view(container_->format()->iformat->name).substr(0, 4) == "mov," &&
                         s->time_base.num == 1 && s->time_base.den == static_cast<int>(rate_);
        opusPackets_ = !mp4 && s->codecpar->codec_id == AV_CODEC_ID_OPUS && rate_ == 48000;
        byPackets_ = mp4 || opusPackets_;
        std::int64_t total = byPackets_ ? countPackets() : -1;
        if (total < 0) {
            byPackets_ = opusPackets_ = false;
            marks_.clear();
            if (!restart()) return false;
            total = countDecoded();
        }
        if (total < 0) return false;
        length_ = total;
        // An MP4 tells the song's length beside the encoder's delay (its edit
        // list); the decoder leaves the padding after the song, a block at
        // most. (The stream of the container opened afresh for the counting.)
        const AVStream* counted = container_->format()->streams[stream_];
        if (counted->duration > 0 && counted->time_base.num == 1 && counted->time_base.den == static_cast<int>(rate_) &&
            total > counted->duration && total - counted->duration <= kMaxPadding)
            length_ = counted->duration;
        if (length_ <= 0) return false;
        return restart();
    }

    // Frames decoded, and where each block starts; -1 past the longest track.
    std::int64_t countDecoded() {
        std::int64_t total = 0;
        for (long blocks = 0; blocks < kMaxBlocks; ++blocks) {
            if (next() != Next::Frame) break;
            const std::int64_t pts = blockPts();
            if (pts != AV_NOPTS_VALUE && (marks_.empty() || pts > marks_.back().pts))
                marks_.push_back(Mark{pts, total});
            total += blockFrames();
            if (total > kMaxTrackFrames) return -1;
        }
        return total;
    }

    // The same from the packets' lengths (in the index, or an Opus packet's
    // own), less what the demuxer marks to be dropped (the encoder's delay,
    // its padding) and, for Opus, the pre-skip the decoder drops at the
    // start; -1 where a packet tells no length.
    std::int64_t countPackets() {
        std::int64_t total = 0;
        std::int64_t preSkip = opusPackets_ ? std::max(decoder_->delay, 0) : 0;
        const AVRational samples{1, static_cast<int>(rate_)};
        const AVRational stamps = container_->format()->streams[stream_]->time_base;
        for (long packets = 0; packets < kMaxBlocks; ++packets) {
            if (av_read_frame(container_->format(), packet_) < 0) break;
            if (packet_->stream_index != stream_) {
                av_packet_unref(packet_);
                continue;
            }
            std::int64_t start = 0;
            const std::int64_t own = opusPackets_ ? OpusPacketFrames(packet_->data, packet_->size) : -1;
            const std::int64_t n = PacketFrames(packet_, own, start);
            const std::int64_t pts = packet_->pts;
            const bool known = opusPackets_ ? own >= 0 : packet_->duration > 0;
            av_packet_unref(packet_);
            if (!known) return -1;
            if (n <= 0) continue;
            // The decoder drops the pre-skip from the first frames it gives,
            // and stamps a block it cut at the front with its first frame
            // kept (as it does a block the demuxer cut).
            std::int64_t kept = n;
            std::int64_t cut = start;
            if (preSkip > 0) {
                const std::int64_t skipped = std::min(preSkip, n);
                preSkip -= skipped;
                kept -= skipped;
                if (kept <= 0) continue;
                if (pts != AV_NOPTS_VALUE) cut = start + av_rescale_q(skipped, samples, stamps);
            }
            if (pts != AV_NOPTS_VALUE && (marks_.empty() || pts + cut > marks_.back().pts))
                marks_.push_back(Mark{pts + cut, total});
            total += kept;
            if (total > kMaxTrackFrames) return -1;
        }
        return total;
    }

    std::uint32_t rate() const override { return rate_; }
    std::int64_t length() const override { return length_; }
    int channels() const override { return channels_ == 1 ? 1 : 2; }

    std::size_t read(float* out, std::size_t frames) override {
        frames = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(frames), std::max<std::int64_t>(length_ - at_, 0)));
        std::size_t done = 0;
        while (done < frames) {
            if (pendingAt_ >= pendingFrames()) {
                if (!fill()) break;
                continue;
            }
            const std::size_t step = std::min(frames - done, pendingFrames() - pendingAt_);
            std::memcpy(out + done * 2, pending_.data() + pendingAt_ * 2, step * 2 * sizeof(float));
            pendingAt_ += step;
            done += step;
            at_ += static_cast<std::int64_t>(step);
        }
        return done;
    }

    bool seek(std::int64_t frame) override {
        if (frame < 0 || frame > length_) return false;
        // The block holding the frame, and one far enough before it for the
        // decoder to have settled (Opus asks for 80 ms).
        const auto holding = std::upper_bound(marks_.begin(), marks_.end(), frame,
                                              [](std::int64_t f, const Mark& m) { return f < m.frame; });
        const std::int64_t settle = std::max<std::int64_t>(rate_ / 2, 4096);
        auto from = holding == marks_.begin() ? marks_.begin() : holding - 1;
        while (from != marks_.begin() && frame - from->frame < settle) --from;
        if (marks_.empty() || from == marks_.begin()) {
            if (!restart()) return false;
            return skipTo(frame);
        }
        if (av_seek_frame(container_->format(), stream_, from->pts, AVSEEK_FLAG_BACKWARD) < 0) {
            if (!restart()) return false;
            return skipTo(frame);
        }
        avcodec_flush_buffers(decoder_);
        draining_ = false;
        clearPending();
        // Decode until a block whose start the counting pass noted.
        for (long blocks = 0; blocks < kMaxBlocks; ++blocks) {
            const Next n = next();
            if (n == Next::GaveUp) throw DecoderGaveUp();
            if (n == Next::End) break;
            const std::int64_t pts = blockPts();
            const auto mark = std::lower_bound(marks_.begin(), marks_.end(), pts,
                                               [](const Mark& m, std::int64_t p) { return m.pts < p; });
            if (pts == AV_NOPTS_VALUE || mark == marks_.end() || mark->pts != pts) continue;
            if (mark->frame > frame) break;  // landed beyond the place: start over instead
            take();
            at_ = mark->frame;
            return skipTo(frame);
        }
        if (!restart()) return false;
        return skipTo(frame);
    }

private:
    enum class Next { Frame, End, GaveUp };
    struct DecoderGaveUp {};

    static constexpr long kMaxBlocks = 1L << 26;
    static constexpr std::int64_t kMaxPadding = 4096;
    static constexpr std::int64_t kSilenceBlock = 1 << 16;
    // Damaged packets in a row after which the decoder has given up.
    static constexpr int kMaxErrorsInARow = 64;
    // Packets of other streams (a video's pictures) read in a row looking for
    // the next of the sound's.
    static constexpr long kMaxOtherPackets = 1L << 20;

    // The frames a packet gives once decoded, by the index (or `own`, the
    // packet's own count, where it tells one): its length less what the
    // demuxer marks to be dropped at its front (`start`) and end.
    static std::int64_t PacketFrames(const AVPacket* p, std::int64_t own, std::int64_t& start) {
        start = 0;
        if (p->flags & AV_PKT_FLAG_DISCARD) return 0;
        std::int64_t n = own >= 0 ? own : p->duration;
        std::size_t size = 0;
        if (const std::uint8_t* skip = av_packet_get_side_data(p, AV_PKT_DATA_SKIP_SAMPLES, &size); skip && size >= 8) {
            const auto le32 = [skip](int at) {
                return static_cast<std::int64_t>(skip[at]) | static_cast<std::int64_t>(skip[at + 1]) << 8 |
                       static_cast<std::int64_t>(skip[at + 2]) << 16 | static_cast<std::int64_t>(skip[at + 3]) << 24;
            };
            start = std::min(le32(0), n);
            n -= start + le32(4);
        }
        return std::max<std::int64_t>(n, 0);
    }

    // The frames (at 48 kHz) an Opus packet decodes to, from its first byte
    // (the frame length its configuration gives, and whether it holds one
    // frame, two, or a count in its second byte); -1 for a packet too short
    // to tell or longer than Opus allows (120 ms).
    static std::int64_t OpusPacketFrames(const std::uint8_t* data, int size) {
        if (data == nullptr || size < 1) return -1;
        const int config = data[0] >> 3;
        // SILK 10, 20, 40, 60 ms; hybrid 10, 20 ms; CELT 2.5, 5, 10, 20 ms.
        static constexpr std::array<int, 4> kSilk{480, 960, 1920, 2880};
        static constexpr std::array<int, 2> kHybrid{480, 960};
        static constexpr std::array<int, 4> kCelt{120, 240, 480, 960};
        const int length = config < 12 ? kSilk[config % 4] : config < 16 ? kHybrid[config % 2] : kCelt[config % 4];
        int frames = 0;
        switch (data[0] & 3) {
            case 0: frames = 1; break;
            case 1:
            case 2: frames = 2; break;
            default:
                if (size < 2) return -1;
                frames = data[1] & 0x3F;
                break;
        }
        const std::int64_t total = static_cast<std::int64_t>(frames) * length;
        return total > 0 && total <= 5760 ? total : -1;
    }

    // The block next() gave: its time stamp and its frames.
    std::int64_t blockPts() const { return silent_ > 0 ? silentPts_ : frame_->best_effort_timestamp; }
    std::int64_t blockFrames() const { return silent_ > 0 ? silent_ : frame_->nb_samples; }

    // The next decoded block into frame_ (or, counted by packets, a packet
    // that would not decode as silence of its length).
    Next next() {
        int errors = 0;
        long others = 0;
        silent_ = 0;
        for (;;) {
            const int got = avcodec_receive_frame(decoder_, frame_);
            if (got == 0) {
                // A stream that changes its rate or channels midway ends there.
                if (frame_->sample_rate != static_cast<int>(rate_) || frame_->ch_layout.nb_channels != channels_ ||
                    frame_->nb_samples < 0)
                    return Next::End;
                return Next::Frame;
            }
            if (got == AVERROR_EOF) return Next::End;
            if (got != AVERROR(EAGAIN)) {
                if (++errors > kMaxErrorsInARow) return Next::GaveUp;
                continue;
            }
            if (draining_) return Next::End;
            const int read = av_read_frame(container_->format(), packet_);
            if (read < 0) {
                // The end of the file, or of what can be read of it.
                draining_ = true;
                avcodec_send_packet(decoder_, nullptr);
                continue;
            }
            if (packet_->stream_index != stream_) {
                av_packet_unref(packet_);
                if (++others > kMaxOtherPackets) return Next::End;
                continue;
            }
            std::int64_t start = 0;
            const std::int64_t own = opusPackets_ ? OpusPacketFrames(packet_->data, packet_->size) : -1;
            const std::int64_t frames = byPackets_ ? PacketFrames(packet_, own, start) : 0;
            const std::int64_t pts = packet_->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : packet_->pts + start;
            const int sent = avcodec_send_packet(decoder_, packet_);
            av_packet_unref(packet_);
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                if (frames > 0) {
                    silent_ = frames;
                    silentPts_ = pts;
                    return Next::Frame;
                }
                if (++errors > kMaxErrorsInARow) return Next::GaveUp;
            }
        }
    }

    // frame_'s first two channels as stereo float, a mono one on both sides.
    void take() {
        pendingAt_ = 0;
        if (silent_ > 0) {
            pending_.assign(static_cast<std::size_t>(silent_) * 2, 0.0f);
            return;
        }
        const int n = frame_->nb_samples;
        pending_.resize(static_cast<std::size_t>(n) * 2);
        const auto fmt = static_cast<AVSampleFormat>(frame_->format);
        const bool planar = av_sample_fmt_is_planar(fmt) != 0;
        const int chans = channels_;
        const int right = chans > 1 ? 1 : 0;
        for (int i = 0; i < n; ++i) {
            pending_[static_cast<std::size_t>(i) * 2] = Sane(Sample(fmt, planar, chans, 0, i));
            pending_[static_cast<std::size_t>(i) * 2 + 1] = Sane(Sample(fmt, planar, chans, right, i));
        }
    }

    float Sample(AVSampleFormat fmt, bool planar, int chans, int ch, int i) const {
        const std::uint8_t* base = planar ? frame_->extended_data[ch] : frame_->extended_data[0];
        const std::size_t index =
            planar ? static_cast<std::size_t>(i)
                   : static_cast<std::size_t>(i) * static_cast<std::size_t>(chans) + static_cast<std::size_t>(ch);
        switch (av_get_packed_sample_fmt(fmt)) {
            case AV_SAMPLE_FMT_U8: return (static_cast<float>(base[index]) - 128.0f) / 128.0f;
            case AV_SAMPLE_FMT_S16: {
                std::int16_t v;
                std::memcpy(&v, base + index * 2, 2);
                return static_cast<float>(v) / 32768.0f;
            }
            case AV_SAMPLE_FMT_S32: {
                std::int32_t v;
                std::memcpy(&v, base + index * 4, 4);
                return static_cast<float>(static_cast<double>(v) / 2147483648.0);
            }
            case AV_SAMPLE_FMT_S64: {
                std::int64_t v;
                std::memcpy(&v, base + index * 8, 8);
                return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0);
            }
            case AV_SAMPLE_FMT_FLT: {
                float v;
                std::memcpy(&v, base + index * 4, 4);
                return v;
            }
            case AV_SAMPLE_FMT_DBL: {
                double v;
                std::memcpy(&v, base + index * 8, 8);
                return static_cast<float>(v);
            }
            default: return 0.0f;
        }
    }

    std::size_t pendingFrames() const { return pending_.size() / 2; }
    void clearPending() {
        pending_.clear();
        pendingAt_ = 0;
    }

    void adopt(Opened opened) {
        avcodec_free_context(&decoder_);
        decoder_ = opened.decoder;
        container_ = std::move(opened.container);
        stream_ = opened.stream;
    }

    // Back to the first frame, as when opened: the file opened afresh, so
    // that the demuxer and the decoder start as they did for the counting.
    bool restart() {
        Opened again = OpenDecoder(path_);
        if (again.refusal != Refusal::None || again.stream != stream_ ||
            again.decoder->sample_rate != static_cast<int>(rate_) ||
            again.decoder->ch_layout.nb_channels != channels_) {
            avcodec_free_context(&again.decoder);
            return false;
        }
        adopt(std::move(again));
        draining_ = false;
        clearPending();
        at_ = 0;
        return true;
    }

    // Drops what lies between the frame reached (at_, with the pending
    // block's frames after it) and `frame`.
    bool skipTo(std::int64_t frame) {
        for (long blocks = 0; blocks < kMaxBlocks; ++blocks) {
            const std::int64_t inPending = static_cast<std::int64_t>(pendingFrames() - pendingAt_);
            if (frame - at_ <= inPending) {
                pendingAt_ += static_cast<std::size_t>(frame - at_);
                at_ = frame;
                return true;
            }
            at_ += inPending;
            clearPending();
            if (!fill()) break;
        }
        // The file ends before the place (it was cut short since it was opened).
        return false;
    }

    // The next block into pending_, its first frame at at_. Counted by
    // packets, each block is put where the index says it starts: what a
    // packet that gave nothing leaves out is silence, what two blocks give
    // twice is dropped, and a decoder that ends before the index does is
    // followed by silence to the length. False at the end.
    bool fill() {
        for (long blocks = 0; blocks < kMaxBlocks; ++blocks) {
            const Next n = next();
            if (n == Next::GaveUp) throw DecoderGaveUp();
            if (n == Next::End) {
                if (!byPackets_ || at_ >= length_) return false;
                pending_.assign(static_cast<std::size_t>(std::min<std::int64_t>(length_ - at_, kSilenceBlock)) * 2,
                                0.0f);
                pendingAt_ = 0;
                return true;
            }
            const std::int64_t pts = blockPts();
            take();
            if (!byPackets_ || pts == AV_NOPTS_VALUE) return true;
            const auto mark = std::lower_bound(marks_.begin(), marks_.end(), pts,
                                               [](const Mark& m, std::int64_t p) { return m.pts < p; });
            if (mark == marks_.end() || mark->pts != pts) return true;
            if (mark->frame > at_ && mark->frame - at_ <= static_cast<std::int64_t>(rate_) * 10) {
                pending_.insert(pending_.begin(), static_cast<std::size_t>(mark->frame - at_) * 2, 0.0f);
            } else if (mark->frame < at_) {
                const std::int64_t twice = at_ - mark->frame;
                if (twice >= static_cast<std::int64_t>(pendingFrames())) continue;
                pendingAt_ = static_cast<std::size_t>(twice);
            }
            return true;
        }
        return false;
    }

    std::string path_;
    std::unique_ptr<Container> container_;
    int stream_ = -1;
    AVCodecContext* decoder_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::uint32_t rate_ = 0;
    int channels_ = 0;
    std::int64_t length_ = 0;
    std::int64_t at_ = 0;  // the next frame read
    bool draining_ = false;
    bool byPackets_ = false;      // counted by the packets' lengths, not decoded
    bool opusPackets_ = false;    // and those lengths are Opus packets' own
    std::int64_t silent_ = 0;     // frames of silence standing for the last block
    std::int64_t silentPts_ = 0;  // and its time stamp
    std::vector<Mark> marks_;
    std::vector<float> pending_;  // the block being read, stereo
    std::size_t pendingAt_ = 0;
};

}  // namespace

OpenResult OpenFfmpeg(const std::string& path) {
    OpenResult r;
    if ((r.error = CheckReadableFile(path)) != 0) return r;
    r.error = BASS_ERROR_FILEFORM;
    Opened opened = OpenDecoder(path);
    if (opened.refusal != Refusal::None) {
        r.noSound = opened.refusal == Refusal::NoSound;
        return r;
    }
    auto source = std::make_unique<FfmpegSource>(path, std::move(opened));
    try {
        if (!source->ready() || !source->count()) return r;
    } catch (...) {
        return r;
    }
    r.error = 0;
    r.source = std::move(source);
    return r;
}

SongTags ReadFileTags(const std::string& path) {
    SongTags tags;
    if (CheckReadableFile(path) != 0) return tags;
    Container container;
    if (!container.open(path, kContainers, kTagContainers, false)) return tags;
    auto find = [&](const char* key) -> std::string {
        if (const AVDictionaryEntry* e = av_dict_get(container.format()->metadata, key, nullptr, 0)) return e->value;
        const int stream = container.audioStream();
        if (stream >= 0) {
            if (const AVDictionaryEntry* e =
                    av_dict_get(container.format()->streams[stream]->metadata, key, nullptr, 0))
                return e->value;
        }
        return {};
    };
    tags.title = find("title");
    tags.artist = find("artist");
    return tags;
}

std::vector<SongChapter> ReadFileChapters(const std::string& path) {
    std::vector<SongChapter> chapters;
    if (CheckReadableFile(path) != 0) return chapters;
    Container container;
    if (!container.open(path, kContainers, kTagContainers, false)) return chapters;
    const AVFormatContext* f = container.format();
    for (unsigned i = 0; i < f->nb_chapters && i < 10000; ++i) {
        const AVChapter* c = f->chapters[i];
        if (c->time_base.num <= 0 || c->time_base.den <= 0) continue;
        SongChapter chapter;
        chapter.start = static_cast<double>(c->start) * c->time_base.num / c->time_base.den;
        chapter.end = static_cast<double>(c->end) * c->time_base.num / c->time_base.den;
        if (!(chapter.start >= 0) || !(chapter.end >= chapter.start)) continue;
        if (const AVDictionaryEntry* e = av_dict_get(c->metadata, "title", nullptr, 0)) chapter.title = e->value;
        chapters.push_back(std::move(chapter));
    }
    return chapters;
}

}  // namespace velnoria::engine
