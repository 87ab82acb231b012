// Audio thread: the client thread of libpulse's threaded main loop, which
// calls onWrite() whenever the sound server has room for more.
//
// The desktop's sound server, spoken to natively (libpulse): PulseAudio, or
// PipeWire through its PulseAudio service. One playback stream, stereo float
// at the rate the server runs at (asked of it once connected: 48 kHz on most
// PipeWire desktops), so that the server does not resample it again; carried
// by libpulse's own client thread, which asks
// the mix for exactly what the server wants and hands it straight on. No
// other thread stands between the mix and the server.
//
// That thread is made real-time where the system allows it (the rights for it,
// or RealtimeKit on a desktop), so that a busy core does not keep it from the
// server's requests; the server then holds a shorter buffer and a change is
// heard sooner. Without it the thread runs at normal priority and the server
// holds a deeper buffer, which rides out the thread being descheduled for a
// while. The process's own rights are tried at once (a system call); the
// broker is asked only once the stream is up, on a thread of its own, outside
// the main loop's lock and the connection's deadline, so that a broker slow
// to answer never holds up the open or makes it fail over to PortAudio. Its
// yes reaches the client thread through an event, which then shortens the
// server's buffer.
//
// The frame heard is read off the server's own timing: after each write, the
// stream's latency (the server's buffer and the sink's, interpolated between
// the server's timing updates) says when the last frame written will sound.
//
// A server that stops asking for frames while the output runs (hung, its
// sink held) counts as one the output waits for, as a lost one does, once
// kStallNs have passed: nothing is heard, and the frame heard stands still.
//
// An idle output rests: after kRestSeconds with nothing playing the stream is
// corked at the server, so nothing wakes every block. wake() (a play) posts
// to an event the client thread watches, which drops the silence left in the
// server's buffer and uncorks, so the play is heard at once.
#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "internal.h"
#include "output_clock.h"
#include "realtime.h"
#include "switches.h"

namespace velnoria::engine {

namespace {

// How much the server holds ahead of the listener (its buffer and the sink's
// together), with and without a real-time client thread.
constexpr double kRealtimeBufferSeconds = 0.060;
constexpr double kNormalBufferSeconds = 0.100;
constexpr std::size_t kFrameBytes = 2 * sizeof(float);
// The server's rate is taken where it lies in this range.
constexpr std::uint32_t kLowestRate = 8000;
constexpr std::uint32_t kHighestRate = 384000;
// After a loss of the server: the first try, the next ones, how long a try
// may take, and the fade-in when the sound is back.
constexpr pa_usec_t kFirstRetryUsec = 300 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kRetryUsec = 1 * PA_USEC_PER_SEC;
constexpr pa_usec_t kRetryTimeoutUsec = 3 * PA_USEC_PER_SEC;
// The most of what was handed on that can be handed on again after a loss:
// more than the server ever holds.
constexpr double kRewindSeconds = 1.0;
constexpr double kFadeInSeconds = 0.030;
// A server that has asked for nothing this long while the output runs (not
// resting) has stopped playing it: hung, or its sink held. Well beyond any
// gap between its requests (a few tens of milliseconds) and a sink's
// suspend and resume.
constexpr std::int64_t kStallNs = 2'000'000'000;

// Holds libpulse's main-loop lock for a scope (not on the client thread).
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

void Drop(pa_operation* op) {
    if (op) pa_operation_unref(op);
}

class PulseOutput final : public Output {
public:
    PulseOutput(DWORD freq, RenderFn render, double timeoutSeconds)
        : timeoutUsec_(static_cast<pa_usec_t>(std::max(0.0, timeoutSeconds) * 1e6)),
          rate_(freq),
          clock_(freq),
          idle_(static_cast<std::uint64_t>(kRestSeconds * freq)),
          // Sized for the highest rate the server may turn out to run at.
          rewind_(static_cast<std::size_t>(kRewindSeconds * std::max<DWORD>(freq, kHighestRate))),
          render_(std::move(render)) {}
    ~PulseOutput() override { stop(); }

    int open() {
        wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        loop_ = pa_threaded_mainloop_new();
        if (wakeFd_ < 0 || !loop_) return BASS_ERROR_DRIVER;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        if (!newContext()) return BASS_ERROR_DRIVER;
        // No server is started for us: without one the caller tries the
        // sound card directly.
        if (!connectContext()) return BASS_ERROR_DEVICE;
        if (pa_threaded_mainloop_start(loop_) < 0) return BASS_ERROR_DRIVER;

        LoopLock lock(loop_);
        timeout_ = pa_context_rttime_new(context_, pa_rtclock_now() + timeoutUsec_, &OnTimeout, this);
        if (!WaitFor([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
                     [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); })) {
            // A connection that got as far as the server (or hung there) is
            // a server that failed; a refused one is no server.
            serverFailed_ = timedOut_ || reachedServer_;
            return BASS_ERROR_DEVICE;
        }

        const pid_t loopThread = loopThread_.load(std::memory_order_acquire);
        // VELNORIA_OUTPUT_PRIORITY=0: neither own rights nor RealtimeKit.
        const bool raise = SwitchOn(Switch::OutputPriority);
        realtime_ = raise && MakeThreadRealtimeByRights(loopThread, kOutputThreadPriority) ? RealtimeBy::Rights
                                                                                           : RealtimeBy::None;
        double seconds = realtime_ != RealtimeBy::None ? kRealtimeBufferSeconds : kNormalBufferSeconds;
        if (const std::optional<double> ms = SwitchNumber(Switch::OutputBufferMs)) {
            seconds = *ms / 1000.0;
            bufferFixed_ = true;
        }
        // The server's own rate, where it tells one it can take.
        serverRate_ = 0;
        if (pa_operation* op = pa_context_get_server_info(context_, &OnServerInfo, this)) {
            const bool told = WaitFor([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; },
                                      [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); });
            pa_operation_unref(op);
            if (!told) {
                serverFailed_ = true;
                return BASS_ERROR_DEVICE;
            }
        }
        if (serverRate_ >= kLowestRate && serverRate_ <= kHighestRate && serverRate_ != rate_) {
            rate_ = serverRate_;
            clock_.setRate(rate_);
            idle_.setRestFrames(static_cast<std::uint64_t>(kRestSeconds * rate_));
        }
        const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, rate_, 2};
        if (!pa_sample_spec_valid(&format)) return BASS_ERROR_FREQ;
        format_ = format;
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(seconds * 1e6), &format));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        target_ = static_cast<double>(attr.tlength / kFrameBytes);
        log_ = SwitchOn(Switch::LogStretcher);
        // The server sets the sink's latency so that its buffer and the
        // sink's together come to tlength, and keeps the timing interpolated
        // for the heard position.
        attr_ = attr;
        if (const int error = makeStream(); error != 0) return error;
        if (!WaitFor([&] { return pa_stream_get_state(stream_) == PA_STREAM_READY; },
                     [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); })) {
            serverFailed_ = true;
            return BASS_ERROR_START;
        }
        api->time_free(timeout_);
        timeout_ = nullptr;
        wakeEvent_ = api->io_new(api, wakeFd_, PA_IO_EVENT_INPUT, &OnWake, this);
        opened_ = true;
        if (!raise || realtime_ != RealtimeBy::None) {
            tell();
            return 0;
        }
        // The broker, asked from a thread of its own once the stream plays;
        // its answer comes back to the client thread through `answer`, which
        // that thread outlives us to post to.
        auto answer = std::make_shared<BrokerAnswer>();
        if (answer->fd < 0) {
            tell();
            return 0;
        }
        answer_ = answer;
        answerEvent_ = api->io_new(api, answer->fd, PA_IO_EVENT_INPUT, &OnAnswer, this);
        AskBrokerLater([answer, loopThread] { answer->post(AskBrokerForRealtime(loopThread, kOutputThreadPriority)); });
        return 0;
    }

    void wake(std::uint64_t holdFrames) override {
        idle_.play(holdFrames);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }

    std::int64_t framesHeard() const override { return clock_.heard(); }
    std::uint32_t rate() const override { return rate_; }

    // After a failed open(): whether a server was there and failed.
    bool serverFailed() const { return serverFailed_; }

    bool waiting() const override {
        if (waiting_.load(std::memory_order_acquire)) return true;
        // Connected, but asked for nothing for a while: nothing is heard.
        if (resting_.load(std::memory_order_acquire)) return false;
        const std::int64_t asked = askedNs_.load(std::memory_order_acquire);
        return asked != 0 && SteadyNowNs() - asked > kStallNs;
    }

    void stop() override {
        if (loop_) {
            {
                LoopLock lock(loop_);
                pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
                if (wakeEvent_) api->io_free(wakeEvent_);
                if (answerEvent_) api->io_free(answerEvent_);
                if (timeout_) api->time_free(timeout_);
                if (retry_) api->time_free(retry_);
                retry_ = nullptr;
                opened_ = false;
                wakeEvent_ = nullptr;
                answerEvent_ = nullptr;
                timeout_ = nullptr;
                dropStream();
                dropContext();
            }
            pa_threaded_mainloop_stop(loop_);
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
        }
        if (wakeFd_ >= 0) ::close(wakeFd_);
        wakeFd_ = -1;
        // The broker's answer may still come: it goes to `answer_`, kept
        // alive by the thread that asks.
        answer_.reset();
    }

private:
    // The broker's answer, from the thread that asked to the client thread:
    // shared, so that an answer that comes after the output is gone has
    // somewhere to go.
    struct BrokerAnswer {
        BrokerAnswer() : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
        ~BrokerAnswer() {
            if (fd >= 0) ::close(fd);
        }
        BrokerAnswer(const BrokerAnswer&) = delete;
        BrokerAnswer& operator=(const BrokerAnswer&) = delete;
        // The asking thread.
        void post(bool yes) {
            said.store(yes ? 1 : 0, std::memory_order_release);
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
        }
        const int fd;
        std::atomic<int> said{-1};  // -1 not yet, 0 no, 1 yes
    };

    // Says on stderr (VELNORIA_LOG_STRETCHER) what the client thread runs at
    // and what the server holds, once that is settled.
    void tell() const {
        if (!log_) return;
        std::fprintf(stderr, "velnoria: output: sound server at %u Hz, %s client thread, %.0f ms buffer\n", rate_,
                     realtime_ == RealtimeBy::Rights   ? "real-time (own rights)"
                     : realtime_ == RealtimeBy::Broker ? "real-time (RealtimeKit)"
                                                       : "normal-priority",
                     target_ * 1000.0 / rate_);
    }

    static pa_proplist* Properties() {
        pa_proplist* p = pa_proplist_new();
        pa_proplist_sets(p, PA_PROP_APPLICATION_NAME, "velnoria");
        pa_proplist_sets(p, PA_PROP_APPLICATION_ID, "velnoria");
        pa_proplist_sets(p, PA_PROP_APPLICATION_ICON_NAME, "velnoria");
        pa_proplist_sets(p, PA_PROP_MEDIA_ROLE, "music");
        return p;
    }

    // ---- the connection, made at the open and again after a loss (with
    // the loop's lock held, or on the client thread) ----
    bool newContext() {
        pa_proplist* props = Properties();
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "velnoria", props);
        pa_proplist_free(props);
        if (!context_) return false;
        pa_context_set_state_callback(context_, &OnContextState, this);
        return true;
    }
    bool connectContext() { return pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0; }
    // The playback stream, as at the open: same format, properties, buffer
    // and flags. The server sets the sink's latency so that its buffer and
    // the sink's together come to tlength, and keeps the timing interpolated
    // for the heard position.
    int makeStream() {
        pa_proplist* props = Properties();
        stream_ = pa_stream_new_with_proplist(context_, "velnoria", &format_, nullptr, props);
        pa_proplist_free(props);
        if (!stream_) return BASS_ERROR_FORMAT;
        pa_stream_set_state_callback(stream_, &OnStreamState, this);
        pa_stream_set_write_callback(stream_, &OnWrite, this);
        pa_stream_set_underflow_callback(stream_, &OnUnderflow, this);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(stream_, nullptr, &attr_, flags, nullptr, nullptr) < 0) return BASS_ERROR_START;
        return 0;
    }
    void dropStream() {
        if (!stream_) return;
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    void dropContext() {
        if (!context_) return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }

    // ---- reconnecting (client thread) ----
    // The connection or the stream has failed (the server gone, restarted,
    // the stream killed), or a try to reconnect has: the output waits, and
    // tries again shortly, the first time within half a second, then every
    // second. Nothing is pulled from the mix meanwhile, so the songs
    // hold their place and the frame heard stands still where the loss left
    // it; what was handed on after it went with the server.
    void lose() {
        if (lost_) return;
        lost_ = true;
        if (tries_ == 0) {
            heardAtLoss_ = clock_.heard();
            editsAtLoss_ = MixEdits();
            clock_.standAt(heardAtLoss_);
        }
        waiting_.store(true, std::memory_order_release);
        if (log_ && tries_ == 0) std::fputs("velnoria: output: the sound server is gone; waiting for it\n", stderr);
        schedule(tries_ == 0 ? kFirstRetryUsec : kRetryUsec);
        ++tries_;
    }
    void schedule(pa_usec_t after) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        if (retry_) api->time_free(retry_);
        timeval when{};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, after);
        retry_ = api->time_new(api, &when, &OnRetry, this);
    }
    void retry() {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        api->time_free(retry_);
        retry_ = nullptr;
        if (!lost_) {
            // A try that has not got through in time (a server slow to
            // answer) counts as failed.
            if (waiting_.load(std::memory_order_relaxed)) lose();
            return;
        }
        lost_ = false;
        dropStream();
        dropContext();
        if (!newContext() || !connectContext()) {
            lose();
            return;
        }
        schedule(kRetryTimeoutUsec);
    }
    void onContextState(pa_context_state_t state) {
        if (lost_) return;
        if (state == PA_CONTEXT_READY && !stream_) {
            if (makeStream() != 0) lose();
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            lose();
        }
    }
    void onStreamState(pa_stream_state_t state) {
        if (lost_) return;
        if (state == PA_STREAM_READY && waiting_.load(std::memory_order_relaxed)) {
            if (retry_) pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
            retry_ = nullptr;
            // The song goes on from the frame heard: what the server never
            // played is handed on again, unless the mix has been told
            // otherwise meanwhile (a stop, a seek, a play, a song), which
            // then comes first.
            if (MixEdits() == editsAtLoss_ && rewind_.arm(heardAtLoss_, rewind_.kept())) handed_ = heardAtLoss_;
            else handed_ = rewind_.kept();  // the mix's next frame
            tries_ = 0;
            corked_ = false;
            resting_.store(false, std::memory_order_release);
            askedNs_.store(SteadyNowNs(), std::memory_order_release);
            fadeDone_ = 0;
            waiting_.store(false, std::memory_order_release);
            if (log_) std::fputs("velnoria: output: the sound server is back\n", stderr);
        } else if (!PA_STREAM_IS_GOOD(state)) {
            lose();
        }
    }

    // With the lock held: waits until `done`, or false when `failed` or the
    // connection's deadline has passed.
    template <class Done, class Failed>
    bool WaitFor(Done done, Failed failed) {
        while (!done()) {
            if (failed() || timedOut_) return false;
            pa_threaded_mainloop_wait(loop_);
        }
        return true;
    }

    static void OnContextState(pa_context* c, void* self) {
        auto* out = static_cast<PulseOutput*>(self);
        const pa_context_state_t state = pa_context_get_state(c);
        if (state == PA_CONTEXT_AUTHORIZING || state == PA_CONTEXT_SETTING_NAME || state == PA_CONTEXT_READY)
            out->reachedServer_ = true;
        out->loopThread_.store(CurrentThreadId(), std::memory_order_release);
        pa_threaded_mainloop_signal(out->loop_, 0);
        if (out->opened_) out->onContextState(state);
    }
    static void OnServerInfo(pa_context*, const pa_server_info* info, void* self) {
        auto* out = static_cast<PulseOutput*>(self);
        if (info) out->serverRate_ = info->sample_spec.rate;
        pa_threaded_mainloop_signal(out->loop_, 0);
    }
    static void OnStreamState(pa_stream* s, void* self) {
        auto* out = static_cast<PulseOutput*>(self);
        pa_threaded_mainloop_signal(out->loop_, 0);
        if (out->opened_) out->onStreamState(pa_stream_get_state(s));
    }
    static void OnRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        static_cast<PulseOutput*>(self)->retry();
    }
    static void OnTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        auto* out = static_cast<PulseOutput*>(self);
        out->timedOut_ = true;
        pa_threaded_mainloop_signal(out->loop_, 0);
    }
    // Only with VELNORIA_LOG_STRETCHER=1, for the dropout benchmark: the
    // server found the stream's buffer empty.
    static void OnUnderflow(pa_stream*, void* self) {
        if (static_cast<PulseOutput*>(self)->log_)
            std::fputs("velnoria: output: underflow at the sound server\n", stderr);
    }
    static void OnWrite(pa_stream* s, std::size_t bytes, void* self) {
        static_cast<PulseOutput*>(self)->onWrite(s, bytes);
    }
    static void OnWake(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self) {
        static_cast<PulseOutput*>(self)->onWake();
    }
    static void OnAnswer(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self) {
        static_cast<PulseOutput*>(self)->onAnswer();
    }

    // Client thread: the server has room for `bytes` more.
    void onWrite(pa_stream* s, std::size_t bytes) {
        askedNs_.store(SteadyNowNs(), std::memory_order_release);
        const std::int64_t start = handed_;
        std::int64_t frames = 0;
        bool busy = false;
        while (bytes >= kFrameBytes) {
            void* data = nullptr;
            std::size_t n = bytes;
            if (pa_stream_begin_write(s, &data, &n) < 0 || !data) break;
            n -= n % kFrameBytes;
            if (n == 0) {
                pa_stream_cancel_write(s);
                break;
            }
            auto* out = static_cast<float*>(data);
            const std::size_t want = n / kFrameBytes;
            // Frames handed on again after a loss first, then the mix.
            const std::size_t again = rewind_.take(out, want);
            if (again > 0) busy = true;
            if (again < want) {
                busy = render_(out + again * 2, want - again) || busy;
                rewind_.keep(start + frames + static_cast<std::int64_t>(again), out + again * 2, want - again);
            }
            fadeIn(out, want);
            if (pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
            frames += static_cast<std::int64_t>(n / kFrameBytes);
            bytes -= n;
        }
        if (frames == 0) return;
        handed_ = start + frames;
        // The latency runs to the end of what was just written; until the
        // server's timing is known (after a start or a flush) the buffer is
        // taken as full.
        double untilEnd = target_;
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(s, &latency, &negative) == 0)
            untilEnd = (negative ? -1.0 : 1.0) * static_cast<double>(latency) * 1e-6 * rate_;
        clock_.stamp(start, frames, untilEnd - static_cast<double>(frames));
        if (idle_.restDue(busy, static_cast<std::uint64_t>(frames))) {
            Drop(pa_stream_cork(s, 1, nullptr, nullptr));
            corked_ = true;
            resting_.store(true, std::memory_order_release);
        }
    }

    // Client thread: after a reconnection the sound comes back with a short
    // fade-in rather than a click.
    void fadeIn(float* data, std::size_t frames) {
        const std::size_t length = static_cast<std::size_t>(kFadeInSeconds * rate_);
        for (std::size_t i = 0; i < frames && fadeDone_ < length; ++i, ++fadeDone_) {
            const float gain = static_cast<float>(fadeDone_) / static_cast<float>(length);
            data[i * 2] *= gain;
            data[i * 2 + 1] *= gain;
        }
    }

    // Client thread: a play was asked for.
    void onWake() {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
        if (!corked_ || !stream_) return;
        // What is left in the server's buffer is the silence before the rest.
        Drop(pa_stream_flush(stream_, nullptr, nullptr));
        Drop(pa_stream_cork(stream_, 0, nullptr, nullptr));
        corked_ = false;
        // The server has till a stall's time from now to ask.
        askedNs_.store(SteadyNowNs(), std::memory_order_release);
        resting_.store(false, std::memory_order_release);
    }

    // Client thread: the broker has answered. A yes makes the thread
    // real-time, and the server holds the shorter buffer from then on.
    void onAnswer() {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(answer_->fd, &count, sizeof count);
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        api->io_free(answerEvent_);
        answerEvent_ = nullptr;
        if (answer_->said.load(std::memory_order_acquire) == 1) {
            realtime_ = RealtimeBy::Broker;
            if (!bufferFixed_ && stream_) {
                const pa_sample_spec* format = pa_stream_get_sample_spec(stream_);
                pa_buffer_attr attr{};
                attr.maxlength = static_cast<std::uint32_t>(-1);
                attr.tlength = static_cast<std::uint32_t>(
                    pa_usec_to_bytes(static_cast<pa_usec_t>(kRealtimeBufferSeconds * 1e6), format));
                attr.prebuf = static_cast<std::uint32_t>(-1);
                attr.minreq = static_cast<std::uint32_t>(-1);
                attr.fragsize = static_cast<std::uint32_t>(-1);
                Drop(pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr));
                attr_ = attr;
                target_ = static_cast<double>(attr.tlength / kFrameBytes);
            }
        }
        tell();
    }

    const pa_usec_t timeoutUsec_;   // a server that does not answer within this long counts as none
    std::uint32_t rate_;            // the server's, once open() has asked it
    std::uint32_t serverRate_ = 0;  // under the loop's lock
    HeardClock clock_;
    IdleCount idle_;
    Rewind rewind_;                 // client thread
    std::int64_t handed_ = 0;       // client thread: the next frame handed on, counted from the open
    std::int64_t heardAtLoss_ = 0;  // client thread: the last frame heard before a loss
    std::uint64_t editsAtLoss_ = 0;
    RenderFn render_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_time_event* timeout_ = nullptr;
    pa_io_event* wakeEvent_ = nullptr;
    pa_io_event* answerEvent_ = nullptr;
    std::shared_ptr<BrokerAnswer> answer_;
    int wakeFd_ = -1;
    bool timedOut_ = false;       // under the loop's lock
    bool reachedServer_ = false;  // under the loop's lock
    bool serverFailed_ = false;
    bool bufferFixed_ = false;                // VELNORIA_OUTPUT_BUFFER_MS: the broker's yes leaves it
    RealtimeBy realtime_ = RealtimeBy::None;  // client thread once the stream plays
    bool log_ = false;
    double target_ = 0;    // frames the server is asked to hold
    bool corked_ = false;  // client thread
    // The stream as made at the open, to make it again.
    pa_sample_spec format_{};
    pa_buffer_attr attr_{};
    // Reconnecting: under the loop's lock or on the client thread.
    bool opened_ = false;  // the open is done: failures from now on are losses
    bool lost_ = false;    // the connection is lost and a try is due
    int tries_ = 0;        // tries since the loss
    pa_time_event* retry_ = nullptr;
    std::size_t fadeDone_ = ~std::size_t{0};  // frames of the fade-in done (none due at first)
    std::atomic<bool> waiting_{false};        // no server: the output waits for one
    std::atomic<bool> resting_{false};        // corked_, for the window thread
    std::atomic<std::int64_t> askedNs_{0};    // when the server last asked for frames (SteadyNowNs)
    std::atomic<pid_t> loopThread_{0};
};

}  // namespace

std::unique_ptr<Output> OpenPulseOutput(DWORD freq, Output::RenderFn render, double timeoutSeconds, int& error,
                                        bool& serverFailed) {
    auto out = std::make_unique<PulseOutput>(freq, std::move(render), timeoutSeconds);
    error = out->open();
    serverFailed = error != 0 && out->serverFailed();
    if (error != 0) return nullptr;
    return out;
}

}  // namespace velnoria::engine
