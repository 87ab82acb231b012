/*
 * Encodes float samples, generated pictures and subtitle text into media files through FFmpeg's
 * libavcodec and libavformat. The writers share one order of calls on a Muxer: add the streams,
 * begin (which writes the header), send frames with rising timestamps, drain each encoder with a
 * null frame, then end. Where a file has both sound and pictures, the sound blocks drive the loop,
 * and pictures that have come due go in ahead of the block. Errors from FFmpeg become
 * std::runtime_error through Check and Fail, and the Muxer frees its contexts as the exception
 * passes. ReadPictureNumber turns the block pattern drawn by EncodeNumbered back into a number.
 */
#include "tests/support/encoded_files.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <tuple>

namespace velnoria::testsupport {

namespace {

// The FFmpeg names that make up a format, and whether a picture stream goes along with the sound.
struct Shape {
    const char* name;
    const char* extension;
    const char* muxer;
    const char* encoder;
    bool video;
};

Shape ShapeOf(EncodedFormat format) {
    switch (format) {
        case EncodedFormat::AacM4a: return {"AacM4a", ".m4a", "ipod", "aac", false};
        case EncodedFormat::AlacM4a: return {"AlacM4a", ".m4a", "ipod", "alac", false};
        case EncodedFormat::OpusWebm: return {"OpusWebm", ".webm", "webm", "libopus", false};
        case EncodedFormat::VorbisMkv: return {"VorbisMkv", ".mkv", "matroska", "libvorbis", false};
        case EncodedFormat::Wma: return {"Wma", ".wma", "asf", "wmav2", false};
        case EncodedFormat::AacMp4Video: return {"AacMp4Video", ".mp4", "mp4", "aac", true};
        case EncodedFormat::Pcm8Mka: return {"Pcm8Mka", ".mka", "matroska", "pcm_u8", false};
        case EncodedFormat::Pcm24Mka: return {"Pcm24Mka", ".mka", "matroska", "pcm_s24le", false};
        case EncodedFormat::Pcm32Mka: return {"Pcm32Mka", ".mka", "matroska", "pcm_s32le", false};
        case EncodedFormat::FloatMka: return {"FloatMka", ".mka", "matroska", "pcm_f32le", false};
    }
    // Reached only by a value that matches none of the cases. Leaving out a default label lets
    // compilers warn when a new enumerator has no case.
    return {"?", "", "", "", false};
}

// A nonzero `code` is an FFmpeg error, whose text is added in brackets; zero means that the cause
// is told by `what` alone.
[[noreturn]] void Fail(const std::string& path, const std::string& what, int code = 0) {
    std::string message = "cannot write '" + path + "': " + what;
    if (code != 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, text, sizeof text);
        message += std::string(" (") + text + ")";
    }
    throw std::runtime_error(message);
}

// FFmpeg reports errors as negative values. Positive results must pass: avformat_write_header, for
// one, may return 1 on success.
void Check(int code, const std::string& path, const char* what) {
    if (code < 0) Fail(path, what, code);
}

// A muxer being written, freed whatever happens.
class Muxer {
public:
    Muxer(const std::string& path, const char* muxer) : path_(path) {
        // The log level belongs to the whole process, so it stays quiet after this object is gone.
        // Errors reach the test through the exceptions instead.
        av_log_set_level(AV_LOG_QUIET);
        Check(avformat_alloc_output_context2(&out_, nullptr, muxer, path.c_str()), path, "no muxer");
    }
    // The order matters: `pb` is reached through `out_`, so the file has to be closed before the
    // context is freed. No trailer is written here, so a file given up halfway stays without one.
    ~Muxer() {
        for (AVCodecContext*& c : encoders_) avcodec_free_context(&c);
        if (out_ && out_->pb) avio_closep(&out_->pb);
        avformat_free_context(out_);
    }
    AVFormatContext* get() const { return out_; }
    const std::string& path() const { return path_; }

    // An encoder for a new stream, set up by `setup` before it is opened.
    template <class Setup>
    std::pair<AVCodecContext*, AVStream*> add(const char* encoderName, Setup setup) {
        const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
        if (!codec) Fail(path_, std::string("no encoder ") + encoderName);
        AVCodecContext* c = avcodec_alloc_context3(codec);
        // Stored before the first call that can throw, so that the destructor frees it whichever
        // step fails.
        encoders_.push_back(c);
        setup(c, codec);
        c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
        // Some containers keep the codec's setup data in the file header instead of in the
        // packets. The encoder has to know this before it is opened.
        if (out_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        Check(avcodec_open2(c, codec, nullptr), path_, "cannot open the encoder");
        AVStream* s = avformat_new_stream(out_, nullptr);
        if (!s) Fail(path_, "no stream");
        // This is a wish: the muxer may choose another time base when the header is written, which
        // is why encode() rescales each packet.
        s->time_base = c->time_base;
        // Copied after opening, since it is avcodec_open2 that fills in the setup data and the
        // frame size.
        Check(avcodec_parameters_from_context(s->codecpar, c), path_, "encoder parameters");
        return {c, s};
    }

    // `movieRate`: an MP4's clock for its edit list, as Apple's encoders set
    // it (the song's rate, so that the length it gives is exact).
    void begin(int movieRate = 0) {
        // Call this once the streams, tags and chapters are in place, because the header describes
        // them.
        Check(avio_open(&out_->pb, path_.c_str(), AVIO_FLAG_WRITE), path_, "cannot create");
        AVDictionary* options = nullptr;
        if (movieRate > 0) av_dict_set_int(&options, "movie_timescale", movieRate, 0);
        const int written = avformat_write_header(out_, &options);
        // avformat_write_header leaves the options it did not use in the dictionary. It is freed
        // before the check, which may throw.
        av_dict_free(&options);
        Check(written, path_, "header");
    }

    // Sends `frame` (nullptr: the end) and writes what comes out.
    void encode(AVCodecContext* c, AVStream* s, const AVFrame* frame) {
        Check(avcodec_send_frame(c, frame), path_, "encoding");
        AVPacket* pkt = av_packet_alloc();
        // One frame may yield no packet or several. EAGAIN means that the encoder wants more
        // input, and EOF that it is drained after a null frame.
        for (;;) {
            const int got = avcodec_receive_packet(c, pkt);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
            if (got < 0) {
                av_packet_free(&pkt);
                Fail(path_, "encoding", got);
            }
            // Must run after begin(), when the stream's time base is settled. With an encoder
            // counting tenths of a second and a stream counting milliseconds, time 3 becomes 300.
            av_packet_rescale_ts(pkt, c->time_base, s->time_base);
            pkt->stream_index = s->index;
            // The muxer takes over the packet's data and leaves `pkt` blank for the next round. It
            // may hold packets back to put the streams in time order.
            const int written = av_interleaved_write_frame(out_, pkt);
            if (written < 0) {
                av_packet_free(&pkt);
                Fail(path_, "writing", written);
            }
        }
        av_packet_free(&pkt);
    }

    // Writes out the packets still held for interleaving, so each encoder has to be drained first.
    void end() { Check(av_write_trailer(out_), path_, "trailer"); }

private:
    std::string path_;
    AVFormatContext* out_ = nullptr;
    // Owned here and freed by the destructor; the streams belong to `out_`.
    std::vector<AVCodecContext*> encoders_;
};

// Takes the first format in the order of `liked` that the encoder offers, so one offering both
// S32P and S16P gets S16P. An encoder without a list gets planar float, and one with no liked
// format gets its own first choice.
AVSampleFormat PickSampleFormat(const AVCodec* codec) {
    const AVSampleFormat liked[] = {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S16,
                                    AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_U8};
    for (AVSampleFormat want : liked) {
        for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == want) return want;
    }
    return codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
}

// One sample in the encoder's format.
void Put(AVFrame* f, int channels, int ch, int i, float x) {
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    // Planar formats have one buffer per channel, indexed by frame; packed ones interleave the
    // channels in the first buffer. In packed stereo, frame 3 of channel 1 is at index 7.
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    std::uint8_t* base = planar ? f->extended_data[ch] : f->extended_data[0];
    const std::size_t index = planar ? static_cast<std::size_t>(i) : static_cast<std::size_t>(i * channels + ch);
    const float c = std::clamp(x, -1.0f, 1.0f);
    switch (av_get_packed_sample_fmt(fmt)) {
        // Float formats store `x` unclipped, so values beyond full scale survive; the integer
        // formats below use the clipped `c`.
        case AV_SAMPLE_FMT_FLT: std::memcpy(base + index * 4, &x, 4); break;
        case AV_SAMPLE_FMT_U8:
            // Unsigned 8-bit audio has its zero at 128: -1 gives 0, 0 gives 128, and 1 would give
            // 256 and is clipped to 255.
            base[index] = static_cast<std::uint8_t>(std::clamp(std::lround(c * 128.0f) + 128L, 0L, 255L));
            break;
        case AV_SAMPLE_FMT_S16: {
            // Full scale is lopsided: -1 gives -32768, while 1 would give 32768 and is clipped to
            // 32767.
            const auto v = static_cast<std::int16_t>(std::clamp(std::lround(c * 32768.0f), -32768L, 32767L));
            std::memcpy(base + index * 2, &v, 2);
            break;
        }
        case AV_SAMPLE_FMT_S32: {
            // Clipped as long long before narrowing, since 1 gives 2147483648, one more than 32
            // bits hold.
            const auto v = static_cast<std::int32_t>(
                std::clamp<long long>(std::llround(static_cast<double>(c) * 2147483648.0), INT32_MIN, INT32_MAX));
            std::memcpy(base + index * 4, &v, 4);
            break;
        }
        default: break;
    }
}

// Block size an encoder takes, and whether the last block may be shorter.
int BlockOf(const AVCodecContext* c, bool& shortLast) {
    // Ask this of an opened encoder, as opening sets `frame_size`. Encoders that take blocks of
    // any size, such as the PCM ones, get 1024 frames.
    const bool variable = (c->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0;
    shortLast = variable || (c->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    return c->frame_size > 0 && !variable ? c->frame_size : 1024;
}

// Small grey pictures whose brightness moves, one per tenth of a second.
std::pair<AVCodecContext*, AVStream*> AddVideo(Muxer& m) {
    return m.add("mpeg4", [](AVCodecContext* c, const AVCodec*) {
        c->width = 64;
        c->height = 48;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        // With a time base of a tenth of a second, a picture's index serves directly as its
        // timestamp.
        c->time_base = AVRational{1, 10};
        c->framerate = AVRational{10, 1};
        c->gop_size = 10;
    });
}

// The brightness is 16 plus index * 7 modulo 200, so it stays within 16 to 215: picture 0 has 16,
// picture 1 has 23, and picture 29 wraps round to 19.
void EncodePicture(Muxer& m, AVCodecContext* c, AVStream* s, std::int64_t index) {
    AVFrame* f = av_frame_alloc();
    f->format = c->pix_fmt;
    f->width = c->width;
    f->height = c->height;
    Check(av_frame_get_buffer(f, 0), m.path(), "picture");
    for (int plane = 0; plane < 3; ++plane) {
        // In YUV 4:2:0 the two colour planes have half the width and height; 128 in them means no
        // colour. Rows are filled one at a time because `linesize` may be larger than the width.
        const int h = plane == 0 ? c->height : c->height / 2;
        for (int y = 0; y < h; ++y)
            std::memset(f->data[plane] + y * f->linesize[plane],
                        plane == 0 ? static_cast<int>(16 + index * 7 % 200) : 128,
                        static_cast<std::size_t>(plane == 0 ? c->width : c->width / 2));
    }
    f->pts = index;
    m.encode(c, s, f);
    av_frame_free(&f);
}

}  // namespace

const char* EncodedName(EncodedFormat format) { return ShapeOf(format).name; }
const char* EncodedExtension(EncodedFormat format) { return ShapeOf(format).extension; }

// Looks the names up in the FFmpeg build at hand without opening an encoder, so that a test can
// skip what the build lacks.
bool CanEncode(EncodedFormat format) {
    const Shape s = ShapeOf(format);
    return avcodec_find_encoder_by_name(s.encoder) && (!s.video || avcodec_find_encoder_by_name("mpeg4")) &&
           av_guess_format(s.muxer, nullptr, nullptr);
}

std::int64_t EncodedFrames(EncodedFormat format, std::int64_t frames) {
    if (format != EncodedFormat::Wma) return frames;
    // Rounds up to whole blocks of 2048: 44100 frames become 45056, and a length that is already a
    // multiple stays as it is.
    return (frames + 2047) / 2048 * 2048;
}

// `channels` must not be zero, as the sample count is divided by it. Streams, tags and chapters
// are set up before begin() writes the header, and the sound follows block by block.
void WriteEncoded(const std::string& path, EncodedFormat format, int sampleRate, int channels,
                  const std::vector<float>& interleaved, const EncodedExtras& extras) {
    const Shape shape = ShapeOf(format);
    Muxer m(path, shape.muxer);
    auto [audio, audioStream] = m.add(shape.encoder, [&](AVCodecContext* c, const AVCodec* codec) {
        c->sample_fmt = PickSampleFormat(codec);
        c->sample_rate = sampleRate;
        av_channel_layout_default(&c->ch_layout, channels);
        c->time_base = AVRational{1, sampleRate};
        if (format == EncodedFormat::VorbisMkv) {
            // Vorbis is encoded at a constant quality instead of a bit rate; `global_quality` is
            // counted in lambda units, hence the factor.
            c->flags |= AV_CODEC_FLAG_QSCALE;
            c->global_quality = 5 * FF_QP2LAMBDA;
        } else if (format != EncodedFormat::AlacM4a) {
            // High enough that AAC's encoder uses no noise substitution: the
            // noise a decoder makes up is not the same after a seek.
            c->bit_rate = std::max(128000, 64000 * channels);
        }
    });
    AVCodecContext* video = nullptr;
    AVStream* videoStream = nullptr;
    // Added after the sound, so the sound is stream 0 and the picture stream 1.
    if (shape.video) std::tie(video, videoStream) = AddVideo(m);
    if (!extras.title.empty()) av_dict_set(&m.get()->metadata, "title", extras.title.c_str(), 0);
    if (!extras.artist.empty()) av_dict_set(&m.get()->metadata, "artist", extras.artist.c_str(), 0);
    if (!extras.chapters.empty()) {
        AVFormatContext* out = m.get();
        // Allocated with FFmpeg's own functions because avformat_free_context frees the array and
        // its chapters along with the context.
        out->chapters = static_cast<AVChapter**>(av_calloc(extras.chapters.size(), sizeof(AVChapter*)));
        for (const EncodedExtras::Chapter& c : extras.chapters) {
            auto* ch = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
            ch->id = static_cast<std::int64_t>(out->nb_chapters) + 1;
            ch->time_base = AVRational{1, 1000};
            // Chapter times are whole milliseconds, in line with the time base above: 1.5 s
            // becomes 1500.
            ch->start = std::llround(c.start * 1000);
            ch->end = std::llround(c.end * 1000);
            av_dict_set(&ch->metadata, "title", c.title.c_str(), 0);
            out->chapters[out->nb_chapters++] = ch;
        }
    }
    // The movie clock is an option of the MP4 family of muxers; for the others, 0 leaves it out.
    const bool mp4 = std::string(shape.muxer) == "ipod" || std::string(shape.muxer) == "mp4";
    m.begin(mp4 ? sampleRate : 0);

    bool shortLast = false;
    const int block = BlockOf(audio, shortLast);
    const std::int64_t frames = static_cast<std::int64_t>(interleaved.size()) / channels;
    std::int64_t pictures = 0;
    AVFrame* f = av_frame_alloc();
    for (std::int64_t at = 0; at < frames; at += block) {
        const int n = static_cast<int>(std::min<std::int64_t>(block, frames - at));
        // Drops this frame's hold on the last buffer, which the encoder may still be using, so
        // that a new one is filled instead of overwriting it. It also resets the fields, so they
        // are set again each round.
        av_frame_unref(f);
        f->format = audio->sample_fmt;
        f->sample_rate = sampleRate;
        av_channel_layout_copy(&f->ch_layout, &audio->ch_layout);
        // An encoder that needs full blocks gets the last one padded with zeros. With 2500 frames
        // in blocks of 1024, the last has 452 real frames and is sent as 452 or 1024.
        f->nb_samples = shortLast ? n : block;
        Check(av_frame_get_buffer(f, 0), path, "sound block");
        for (int i = 0; i < f->nb_samples; ++i)
            for (int ch = 0; ch < channels; ++ch)
                Put(f, channels, ch, i, i < n ? interleaved[static_cast<std::size_t>((at + i) * channels + ch)] : 0.0f);
        // Timestamps count sample frames, as the encoder's time base does. The loop below then
        // sends the pictures due by now: at 44100 Hz picture 1 is due at frame 4410, so it goes
        // ahead of the block at 5120.
        f->pts = at;
        while (video && pictures * sampleRate <= at * 10) EncodePicture(m, video, videoStream, pictures++);
        m.encode(audio, audioStream, f);
    }
    av_frame_free(&f);
    // The null frame makes the encoder give up the packets it still holds; without it the end of
    // the sound would be lost.
    m.encode(audio, audioStream, nullptr);
    // Pictures that fall due after the start of the last sound block, but before the end of the
    // sound, are still to be sent.
    if (video) {
        while (pictures * sampleRate < frames * 10) EncodePicture(m, video, videoStream, pictures++);
        m.encode(video, videoStream, nullptr);
    }
    m.end();
}

void WriteVideoOnly(const std::string& path, double seconds) {
    Muxer m(path, "mp4");
    auto [video, stream] = AddVideo(m);
    m.begin();
    // A part of a tenth is cut off: 2.55 s gives 25 pictures.
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(seconds * 10); ++i) EncodePicture(m, video, stream, i);
    m.encode(video, stream, nullptr);
    m.end();
}

namespace {

// Eight columns by two rows make 16 bits. The drawing and the reading share these constants and
// have to agree on the layout.
constexpr int kBlockColumns = 8;
constexpr int kBlockRows = 2;

void EncodeNumbered(Muxer& m, AVCodecContext* c, AVStream* s, std::int64_t index) {
    AVFrame* f = av_frame_alloc();
    f->format = c->pix_fmt;
    f->width = c->width;
    f->height = c->height;
    Check(av_frame_get_buffer(f, 0), m.path(), "picture");
    // The blocks fill the picture evenly when its width divides by 8 and its height by 2.
    const int bw = c->width / kBlockColumns, bh = c->height / kBlockRows;
    for (int y = 0; y < c->height; ++y)
        for (int x = 0; x < c->width; ++x) {
            // Bit 0 is the top left block, counting along the row and then down. Number 5 lights
            // the first and third blocks, and 256 the first block of the lower row.
            const int bit = (y / bh) * kBlockColumns + x / bw;
            // 235 and 16 are white and black in limited-range video, as far apart as that range
            // allows, so that the bits survive compression.
            f->data[0][y * f->linesize[0] + x] = (index >> bit) & 1 ? 235 : 16;
        }
    for (int plane = 1; plane < 3; ++plane)
        for (int y = 0; y < c->height / 2; ++y)
            std::memset(f->data[plane] + y * f->linesize[plane], 128, static_cast<std::size_t>(c->width / 2));
    f->pts = index;
    m.encode(c, s, f);
    av_frame_free(&f);
}

}  // namespace

// Writes a quiet 440 Hz stereo tone with numbered pictures: AAC in an MP4, or 16-bit PCM in
// Matroska.
void WriteNumberedVideo(const std::string& path, double seconds, int picturesPerSecond, int sampleRate, bool mp4) {
    Muxer m(path, mp4 ? "mp4" : "matroska");
    auto [audio, audioStream] = m.add(mp4 ? "aac" : "pcm_s16le", [&](AVCodecContext* c, const AVCodec* codec) {
        c->sample_fmt = PickSampleFormat(codec);
        c->sample_rate = sampleRate;
        av_channel_layout_default(&c->ch_layout, 2);
        c->time_base = AVRational{1, sampleRate};
        if (mp4) c->bit_rate = 128000;
    });
    auto [video, videoStream] = m.add("mpeg4", [&](AVCodecContext* c, const AVCodec*) {
        c->width = kNumberedWidth;
        c->height = kNumberedHeight;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = AVRational{1, picturesPerSecond};
        c->framerate = AVRational{picturesPerSecond, 1};
        // A key picture comes at least every 12 pictures, so a seek to one in between has to
        // decode from an earlier one.
        c->gop_size = 12;
        // B-pictures make packets leave the encoder in another order than they are shown, so
        // decoding and display times differ.
        c->max_b_frames = 2;
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = 2 * FF_QP2LAMBDA;
    });
    m.begin(mp4 ? sampleRate : 0);
    bool shortLast = false;
    const int block = BlockOf(audio, shortLast);
    // Both counts are cut to whole numbers, and `pictures` caps the loops below, whatever the
    // padding of the last sound block.
    const auto frames = static_cast<std::int64_t>(seconds * sampleRate);
    const auto pictures = static_cast<std::int64_t>(seconds * picturesPerSecond);
    std::int64_t picture = 0;
    AVFrame* f = av_frame_alloc();
    for (std::int64_t at = 0; at < frames; at += block) {
        const int n = static_cast<int>(std::min<std::int64_t>(block, frames - at));
        av_frame_unref(f);
        f->format = audio->sample_fmt;
        f->sample_rate = sampleRate;
        av_channel_layout_copy(&f->ch_layout, &audio->ch_layout);
        f->nb_samples = shortLast ? n : block;
        Check(av_frame_get_buffer(f, 0), path, "sound block");
        for (int i = 0; i < f->nb_samples; ++i) {
            // The phase comes from the position in the whole file, so the tone runs on without a
            // step between blocks.
            const float x =
                i < n ? 0.1f * static_cast<float>(std::sin(2 * M_PI * 440.0 * (at + i) / sampleRate)) : 0.0f;
            for (int ch = 0; ch < 2; ++ch) Put(f, 2, ch, i, x);
        }
        f->pts = at;
        while (picture < pictures && picture * sampleRate <= at * picturesPerSecond)
            EncodeNumbered(m, video, videoStream, picture++);
        m.encode(audio, audioStream, f);
    }
    av_frame_free(&f);
    m.encode(audio, audioStream, nullptr);
    while (picture < pictures) EncodeNumbered(m, video, videoStream, picture++);
    // Has to follow the last picture, since a drained encoder takes no more frames; this also
    // releases pictures held back for reordering.
    m.encode(video, videoStream, nullptr);
    m.end();
}

// Expects rows of `width` pixels without padding between them. The picture may be scaled, as
// positions are taken in proportion to its size. Returns -1 when a block cannot be read.
int ReadPictureNumber(const std::uint32_t* pixels, int width, int height) {
    int number = 0;
    for (int bit = 0; bit < kBlockColumns * kBlockRows; ++bit) {
        // The centre of the bit's block: in a 640 by 480 picture, bit 9 (column 1, row 1) is read
        // around x 120, y 360.
        const int cx = (bit % kBlockColumns * 2 + 1) * width / (kBlockColumns * 2);
        const int cy = (bit / kBlockColumns * 2 + 1) * height / (kBlockRows * 2);
        long sum = 0, count = 0;
        // Averages a patch well inside the block, away from edges blurred by compression or
        // scaling: 10 pixels to either side and 30 up and down at 640 by 480.
        for (int y = cy - height / 16; y <= cy + height / 16; ++y)
            for (int x = cx - width / 64; x <= cx + width / 64; ++x) {
                if (x < 0 || y < 0 || x >= width || y >= height) continue;
                sum += (pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(x)] >>
                        8) &
                       0xff;
                ++count;
            }
        // No pixel lies inside the picture, as when its width or height is zero.
        if (count == 0) return -1;
        const long mean = sum / count;
        // Above 170 is a one and up to 85 a zero. Anything between is refused instead of guessed,
        // since one wrong bit would give a wrong number.
        if (mean > 170) {
            number |= 1 << bit;
        } else if (mean > 85) {
            return -1;
        }
    }
    return number;
}

// Passes the text to the muxer as ready packets, without an encoder: three lines, starting at 0, 1
// and 2 s and lasting 0.8 s each.
void WriteSubtitlesOnly(const std::string& path) {
    Muxer m(path, "matroska");
    AVStream* s = avformat_new_stream(m.get(), nullptr);
    if (!s) Fail(path, "no stream");
    s->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    s->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
    s->time_base = AVRational{1, 1000};
    m.begin();
    const char* lines[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) {
        AVPacket* pkt = av_packet_alloc();
        Check(av_new_packet(pkt, static_cast<int>(std::strlen(lines[i]))), path, "packet");
        std::memcpy(pkt->data, lines[i], std::strlen(lines[i]));
        // Converted from milliseconds because the muxer may have changed the stream's time base in
        // begin().
        pkt->pts = pkt->dts = av_rescale_q(i * 1000, AVRational{1, 1000}, s->time_base);
        pkt->duration = av_rescale_q(800, AVRational{1, 1000}, s->time_base);
        pkt->stream_index = s->index;
        // Each line can be shown without the ones before it, so each packet is marked as a key
        // packet.
        pkt->flags |= AV_PKT_FLAG_KEY;
        const int written = av_interleaved_write_frame(m.get(), pkt);
        // Freed before the check, which may throw.
        av_packet_free(&pkt);
        Check(written, path, "writing");
    }
    m.end();
}

}  // namespace velnoria::testsupport
