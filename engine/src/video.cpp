// The picture of a video (engine/velnoria/video.h): its pictures decoded on a
// thread of their own, a few ahead of the place heard, into a fixed set of
// slots that the window reads without waiting.
//
// Each slot is Free, being written (the decoder's), Ready, or being read (the
// window's, for the copy of one picture). Only the decoder moves a slot from
// Free or Ready to writing it, only the window from Ready to reading it, each
// by a compare-and-swap, so that neither ever waits on the other.
//
// The decoder decodes in runs: a run starts at a place (the start, a seek)
// and goes on in the file's order. The run heard is the one whose pictures the
// window is given. Once a run reaches the loop's B, the decoder starts the
// next run at A ahead of time; when the place heard goes back to A, that run
// becomes the one heard. A place that the run heard does not hold (a seek, a
// step back) starts a new run there.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

#include "engine/velnoria.h"
#include "ffmpeg_container.h"
#include "source.h"
#include "wakeup.h"

namespace velnoria::engine {

namespace {

// The pictures held at once: enough for a few tenths of a second ahead, and
// for the loop's A decoded before B is heard.
constexpr int kSlots = 12;
// Damaged packets in a row after which the decoder has given up, and packets
// of other streams read in a row looking for the next picture.
constexpr int kMaxErrorsInARow = 64;
constexpr long kMaxOtherPackets = 1L << 20;
// A place this far beyond what the run heard has decoded starts a new run
// there instead of decoding on to it (a seek costs a key picture's worth).
constexpr double kFarAheadSeconds = 0.5;

enum SlotState : int { kFree, kWriting, kReady, kReading };

struct Slot {
    std::atomic<int> state{kFree};
    std::atomic<std::int64_t> at{0};
    std::atomic<std::uint32_t> run{0};
    std::atomic<std::uint64_t> serial{0};
    std::vector<std::uint32_t> pixels;
};

// The decoder's run: where it started, the time of the last picture it
// decoded, and whether it reached the loop's B or the end.
struct Run {
    std::uint32_t id = 0;
    std::int64_t from = 0;
    std::int64_t decodedTo = -1;
    std::int64_t skipUntil = -1;  // pictures up to here were decoded before (a run resumed)
    bool atB = false;
    bool ended = false;
};

}  // namespace

struct Video::Impl {
    ~Impl() {
        stop.store(true, std::memory_order_release);
        wake.post();
        if (thread.joinable()) thread.join();
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
    }

    // ---- Shared with the window thread ----
    Slot slots[kSlots];
    std::atomic<std::int64_t> heard{-1};
    std::atomic<std::int64_t> loopA{0};
    std::atomic<std::int64_t> loopB{0};
    std::atomic<std::uint32_t> shownRun{1};
    std::atomic<std::uint32_t> aheadShown{0};  // the run decoded from A, 0: none
    std::atomic<std::uint64_t> made{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> restarts{0};
    std::atomic<bool> stop{false};
    Wakeup wake;
    std::thread thread;

    // ---- Set at open ----
    ffmpeg::Container container;
    int stream = -1;
    AVRational timeBase{1, 1};
    double origin = 0.0;  // the sound's first frame, in seconds of the file
    std::uint32_t rate = 0;
    double fps = 25.0;
    std::int64_t pictureFrames = 0;  // one picture's time in song frames
    int width = 0;
    int height = 0;

    // ---- The decoder's own ----
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    bool draining = false;
    Run heardRun{1, 0};
    std::optional<Run> aheadRun;
    std::uint32_t runs = 1;
    std::uint64_t serials = 0;
    std::int64_t lastHeard = 0;
    std::int64_t lastA = 0;
    std::int64_t lastB = 0;

    std::int64_t SongFrameOf(std::int64_t pts) const {
        const double seconds = static_cast<double>(pts) * timeBase.num / timeBase.den - origin;
        return std::llround(seconds * rate);
    }
    std::int64_t PtsOf(std::int64_t songFrame) const {
        const double seconds = static_cast<double>(songFrame) / rate + origin;
        return std::llround(seconds * timeBase.den / timeBase.num);
    }

    // The demuxer and the decoder at the key picture at or before `songFrame`.
    void SeekTo(std::int64_t songFrame) {
        AVFormatContext* f = container.format();
        if (av_seek_frame(f, stream, PtsOf(std::max<std::int64_t>(songFrame, 0)), AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(f, stream, std::numeric_limits<std::int64_t>::min(), AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        avcodec_flush_buffers(decoder);
        draining = false;
    }

    // The next decoded picture into `frame`; false at the end (or where the
    // decoder gave up).
    bool NextPicture() {
        int errors = 0;
        long others = 0;
        for (;;) {
            const int got = avcodec_receive_frame(decoder, frame);
            if (got == 0) {
                if (frame->width > 0 && frame->height > 0) return true;
                if (++errors > kMaxErrorsInARow) return false;
                continue;
            }
            if (got == AVERROR_EOF) return false;
            if (got != AVERROR(EAGAIN)) {
                if (++errors > kMaxErrorsInARow) return false;
                continue;
            }
            if (draining) return false;
            if (av_read_frame(container.format(), packet) < 0) {
                draining = true;
                avcodec_send_packet(decoder, nullptr);
                continue;
            }
            if (packet->stream_index != stream) {
                av_packet_unref(packet);
                if (++others > kMaxOtherPackets) return false;
                continue;
            }
            const int sent = avcodec_send_packet(decoder, packet);
            av_packet_unref(packet);
            if (sent < 0 && sent != AVERROR(EAGAIN) && ++errors > kMaxErrorsInARow) return false;
        }
    }

    // `frame` made into the slot's pixels.
    bool Make(Slot& slot) {
        scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                      width, height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler) return false;
        std::uint8_t* planes[4] = {reinterpret_cast<std::uint8_t*>(slot.pixels.data()), nullptr, nullptr, nullptr};
        int strides[4] = {width * 4, 0, 0, 0};
        if (sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) != height) return false;
        // Opaque whatever the source's alpha said.
        for (std::uint32_t& p : slot.pixels) p |= 0xff000000u;
        return true;
    }

    // The latest Ready picture of run `run` at or before `place`: its time
    // (minimum of int64 when none).
    std::int64_t LatestAt(std::uint32_t run, std::int64_t place) const {
        std::int64_t best = std::numeric_limits<std::int64_t>::min();
        for (const Slot& s : slots) {
            if (s.state.load(std::memory_order_acquire) == kFree) continue;
            if (s.run.load(std::memory_order_relaxed) != run) continue;
            const std::int64_t at = s.at.load(std::memory_order_relaxed);
            if (at <= place) best = std::max(best, at);
        }
        return best;
    }

    // Whether the run heard can show `place`: it holds a picture at or
    // before it (or starts there and has none yet), and the place is not far
    // beyond what it has decoded.
    bool Covers(const Run& run, std::int64_t place) const {
        if (place < run.from) return false;
        const bool any = LatestAt(run.id, place) != std::numeric_limits<std::int64_t>::min();
        if (!any && run.decodedTo >= place) return false;  // gone back before what it holds
        if (run.ended || run.atB) return true;
        return place <= std::max(run.from, run.decodedTo) + static_cast<std::int64_t>(kFarAheadSeconds * rate);
    }

    void Publish(std::uint32_t run) {
        aheadShown.store(aheadRun ? aheadRun->id : 0, std::memory_order_release);
        shownRun.store(run, std::memory_order_release);
    }

    // Every slot not of the runs kept made free (one being read stays for
    // the next pass).
    void FreeOthers(std::uint32_t keep, std::uint32_t keepToo, std::uint32_t pastOf, std::int64_t before) {
        for (Slot& s : slots) {
            int ready = kReady;
            if (s.state.load(std::memory_order_acquire) != kReady) continue;
            const std::uint32_t run = s.run.load(std::memory_order_relaxed);
            const bool kept = run == keep || run == keepToo;
            const bool past = run == pastOf && s.at.load(std::memory_order_relaxed) < before;
            if (!kept || past)
                s.state.compare_exchange_strong(ready, kFree, std::memory_order_acq_rel, std::memory_order_relaxed);
        }
    }

    Slot* FreeSlot() {
        for (Slot& s : slots) {
            int free = kFree;
            if (s.state.compare_exchange_strong(free, kWriting, std::memory_order_acq_rel, std::memory_order_relaxed))
                return &s;
        }
        return nullptr;
    }

    // A new run heard from `place`.
    void Restart(std::int64_t place) {
        heardRun = Run{++runs, place};
        aheadRun.reset();
        Publish(heardRun.id);
        SeekTo(place);
        restarts.fetch_add(1, std::memory_order_relaxed);
    }

    // The loop moved while a run ahead of the one heard was decoded: the run
    // heard goes on from where it was.
    void Resume() {
        aheadRun.reset();
        Publish(heardRun.id);
        heardRun.atB = false;
        heardRun.ended = false;
        heardRun.skipUntil = heardRun.decodedTo;
        SeekTo(heardRun.decodedTo + 1);
    }

    bool Work() {
        const std::int64_t place = std::max<std::int64_t>(heard.load(std::memory_order_acquire), 0);
        const std::int64_t a = loopA.load(std::memory_order_acquire);
        const std::int64_t b = loopB.load(std::memory_order_acquire);
        const bool looped = b > a;
        bool worked = false;
        if (a != lastA || b != lastB) {
            lastA = a;
            lastB = b;
            if (aheadRun || heardRun.atB) {
                Resume();
                worked = true;
            }
        }
        // Back to A: the run ahead is heard now.
        if (aheadRun && place < lastHeard && place >= aheadRun->from) {
            heardRun = *aheadRun;
            aheadRun.reset();
            Publish(heardRun.id);
            worked = true;
        }
        lastHeard = place;
        if (!Covers(heardRun, place)) {
            Restart(place);
            worked = true;
        }
        // What is no longer to be shown: other runs, and the run heard's
        // pictures before the one for the place.
        FreeOthers(heardRun.id, aheadRun ? aheadRun->id : heardRun.id, heardRun.id, LatestAt(heardRun.id, place));

        Run& run = aheadRun ? *aheadRun : heardRun;
        if (run.atB) {
            if (&run != &heardRun || !looped) return worked;
            aheadRun = Run{++runs, a};
            Publish(heardRun.id);
            SeekTo(a);
            return true;
        }
        if (run.ended) return worked;
        Slot* slot = FreeSlot();
        if (!slot) return worked;
        const auto give = [slot] { slot->state.store(kFree, std::memory_order_release); };
        if (!NextPicture()) {
            give();
            if (looped && run.from < b) {
                run.atB = true;
            } else {
                run.ended = true;
            }
            return true;
        }
        const std::int64_t pts = frame->best_effort_timestamp;
        const std::int64_t at = pts == AV_NOPTS_VALUE ? run.decodedTo + pictureFrames : SongFrameOf(pts);
        if (at <= run.skipUntil) {
            give();
            return true;
        }
        if (looped && run.from < b && at >= b) {
            // B reached: nothing from here is heard in this run.
            give();
            run.atB = true;
            return true;
        }
        run.decodedTo = std::max(run.decodedTo, at);
        // Before the run's place (a seek lands on the key picture before
        // it), or already passed by the place heard: decoded, not made.
        const std::int64_t shownFrom = &run == &heardRun ? std::max(place, run.from) : run.from;
        if (at + pictureFrames <= shownFrom) {
            give();
            if (&run == &heardRun && at >= run.from) dropped.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        if (!Make(*slot)) {
            give();
            return true;
        }
        slot->at.store(at, std::memory_order_relaxed);
        slot->run.store(run.id, std::memory_order_relaxed);
        slot->serial.store(++serials, std::memory_order_relaxed);
        slot->state.store(kReady, std::memory_order_release);
        made.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    void Loop() {
        // The lowest priority: what the rest of the machine leaves over.
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
        while (!stop.load(std::memory_order_acquire)) {
            wake.prepare();
            if (Work()) {
                wake.cancel();
                continue;
            }
            if (stop.load(std::memory_order_acquire)) break;
            wake.wait();
        }
    }

    // The window's: the latest Ready picture of `run` at or before `place`.
    Slot* Latest(std::uint32_t run, std::int64_t place) {
        Slot* best = nullptr;
        std::int64_t bestAt = std::numeric_limits<std::int64_t>::min();
        for (Slot& s : slots) {
            if (s.state.load(std::memory_order_acquire) != kReady) continue;
            if (s.run.load(std::memory_order_relaxed) != run) continue;
            const std::int64_t at = s.at.load(std::memory_order_relaxed);
            if (at <= place && at > bestAt) {
                best = &s;
                bestAt = at;
            }
        }
        return best;
    }

    bool PictureFor(std::int64_t place, VideoImage& image) {
        heard.store(place, std::memory_order_release);
        wake.post();
        // The run heard, or, once the sound is back at A before the decoder
        // has seen it, the run decoded from A (the run heard then holds
        // nothing that early: what it showed before is let go).
        const std::uint32_t ahead = aheadShown.load(std::memory_order_acquire);
        std::uint32_t run = shownRun.load(std::memory_order_acquire);
        Slot* best = Latest(run, place);
        if (!best && ahead != 0) best = Latest(run = ahead, place);
        if (!best) return false;
        int ready = kReady;
        if (!best->state.compare_exchange_strong(ready, kReading, std::memory_order_acq_rel, std::memory_order_relaxed))
            return false;
        // Made free and written again between the look and the hold: as it is now.
        const std::int64_t at = best->at.load(std::memory_order_relaxed);
        const std::uint64_t serial = best->serial.load(std::memory_order_relaxed);
        const bool fits = best->run.load(std::memory_order_relaxed) == run && at <= place;
        const bool copied = fits && serial != image.serial;
        if (copied) {
            image.width = width;
            image.height = height;
            image.pixels.assign(best->pixels.begin(), best->pixels.end());
            image.at = at;
            image.serial = serial;
        }
        best->state.store(kReady, std::memory_order_release);
        return copied;
    }
};

Result<std::unique_ptr<Video>> Video::Open(const std::string& path, int maxWidth, int maxHeight, bool threaded) {
    if (CheckReadableFile(path) != 0)
        return Error{Failure::NoFile, "cannot read '" + path + "': no such file, or not readable"};
    const Error notOne{Failure::NotASong, "cannot read '" + path + "': no picture in this file"};
    auto impl = std::make_unique<Impl>();
    if (!impl->container.open(path, ffmpeg::kContainers, std::array<std::string_view, 0>{})) return notOne;
    AVFormatContext* f = impl->container.format();
    const int sound = impl->container.audioStream();
    if (sound < 0) return Error{Failure::NoSound, "cannot read '" + path + "': no sound in this file"};
    const AVStream* audio = f->streams[sound];
    if (audio->codecpar->sample_rate < 1000 || audio->codecpar->sample_rate > 384000) return notOne;
    impl->rate = static_cast<std::uint32_t>(audio->codecpar->sample_rate);
    if (audio->start_time != AV_NOPTS_VALUE && audio->time_base.den > 0)
        impl->origin = static_cast<double>(audio->start_time) * audio->time_base.num / audio->time_base.den;

    // The default picture stream, else the first; never a cover picture.
    int chosen = -1;
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        const AVStream* s = f->streams[i];
        if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (s->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        if (s->codecpar->width <= 0 || s->codecpar->height <= 0) continue;
        if (chosen < 0 || (s->disposition & AV_DISPOSITION_DEFAULT)) chosen = static_cast<int>(i);
        if (s->disposition & AV_DISPOSITION_DEFAULT) break;
    }
    if (chosen < 0) return notOne;
    AVStream* video = f->streams[chosen];
    if (video->time_base.num <= 0 || video->time_base.den <= 0) return notOne;
    impl->stream = chosen;
    impl->timeBase = video->time_base;
    for (unsigned i = 0; i < f->nb_streams; ++i)
        if (static_cast<int>(i) != chosen) f->streams[i]->discard = AVDISCARD_ALL;

    const AVCodec* codec = avcodec_find_decoder(video->codecpar->codec_id);
    if (!codec) return notOne;
    impl->decoder = avcodec_alloc_context3(codec);
    impl->packet = av_packet_alloc();
    impl->frame = av_frame_alloc();
    if (!impl->decoder || !impl->packet || !impl->frame) return Error{Failure::NoMemory, "out of memory"};
    impl->decoder->thread_count = 1;
    impl->decoder->pkt_timebase = video->time_base;
    if (avcodec_parameters_to_context(impl->decoder, video->codecpar) < 0 ||
        avcodec_open2(impl->decoder, codec, nullptr) < 0)
        return notOne;

    const AVRational speed =
        video->avg_frame_rate.num > 0 && video->avg_frame_rate.den > 0 ? video->avg_frame_rate : video->r_frame_rate;
    if (speed.num > 0 && speed.den > 0) impl->fps = std::clamp(av_q2d(speed), 1.0, 240.0);
    impl->pictureFrames = std::max<std::int64_t>(1, std::llround(impl->rate / impl->fps));

    // The shape on screen (with the pixels' own shape), brought within the bounds.
    double w = video->codecpar->width;
    const double h = video->codecpar->height;
    const AVRational pixel =
        video->sample_aspect_ratio.num > 0 ? video->sample_aspect_ratio : video->codecpar->sample_aspect_ratio;
    if (pixel.num > 0 && pixel.den > 0) w *= std::clamp(av_q2d(pixel), 0.1, 10.0);
    const double scale = std::min({1.0, std::max(16, maxWidth) / w, std::max(16, maxHeight) / h});
    impl->width = std::max(16, static_cast<int>(std::lround(w * scale / 2)) * 2);
    impl->height = std::max(16, static_cast<int>(std::lround(h * scale / 2)) * 2);
    try {
        for (Slot& s : impl->slots)
            s.pixels.assign(static_cast<std::size_t>(impl->width) * static_cast<std::size_t>(impl->height), 0);
    } catch (const std::bad_alloc&) {
        return Error{Failure::NoMemory, "out of memory"};
    }
    Impl* raw = impl.get();
    if (threaded) raw->thread = std::thread([raw] { raw->Loop(); });
    return std::unique_ptr<Video>(new Video(std::move(impl)));
}

Video::Video(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Video::~Video() = default;

int Video::width() const { return impl_->width; }
int Video::height() const { return impl_->height; }
double Video::picturesPerSecond() const { return impl_->fps; }
std::uint32_t Video::songRate() const { return impl_->rate; }

void Video::SetLoop(std::int64_t a, std::int64_t b) {
    impl_->loopA.store(a, std::memory_order_release);
    impl_->loopB.store(b, std::memory_order_release);
    impl_->wake.post();
}

bool Video::PictureFor(std::int64_t heard, VideoImage& image) { return impl_->PictureFor(heard, image); }

Video::Counts Video::counts() const {
    return Counts{impl_->made.load(std::memory_order_relaxed), impl_->dropped.load(std::memory_order_relaxed),
                  impl_->restarts.load(std::memory_order_relaxed)};
}

bool Video::Work() { return impl_->Work(); }

}  // namespace velnoria::engine
