// The mix: the audio callback that adds every playing tempo stream into the
// output's buffer, the count of frames heard, and the outputs that pull it
// (the desktop's sound server, the sound card, or the null output of tests).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <time.h>

#include "engine.h"
#include "switches.h"

namespace velnoria::engine {

namespace {
std::atomic<std::uint64_t> mixEdits{0};
}  // namespace

void NoteMixEdit() { mixEdits.fetch_add(1, std::memory_order_acq_rel); }
std::uint64_t MixEdits() { return mixEdits.load(std::memory_order_acquire); }

bool RenderMix(float* out, std::size_t frames) {
    FlushDenormals flush;
    Engine& e = E();
    e.audio.entered.fetch_add(1, std::memory_order_seq_cst);
    // The callback's own CPU time, not the time others took the core from it.
    const bool timed = e.timing.load(std::memory_order_acquire);
    timespec began{};
    if (timed) clock_gettime(CLOCK_THREAD_CPUTIME_ID, &began);
    std::fill(out, out + frames * 2, 0.0f);
    std::uint64_t first = e.framesRendered.load(std::memory_order_relaxed);
    bool busy = false;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t k = std::min(frames - done, TempoStream::kBlock);
        for (auto& p : e.live) {
            if (TempoStream* s = p.load(std::memory_order_seq_cst))
                busy = s->player().render(out + done * 2, k, first + done) || busy;
        }
        done += k;
    }
    e.framesRendered.store(first + frames, std::memory_order_release);
    if (timed) {
        timespec ended{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ended);
        const long long ns = (ended.tv_sec - began.tv_sec) * 1000000000LL + (ended.tv_nsec - began.tv_nsec);
        const std::size_t at = e.callbacksTimed.fetch_add(1, std::memory_order_relaxed);
        if (at < e.callbackNs.size())
            e.callbackNs[at] = static_cast<std::uint32_t>(std::clamp<long long>(ns, 0, UINT32_MAX));
    }
    e.audio.left.fetch_add(1, std::memory_order_release);
    return busy;
}

std::int64_t FramesHeard() {
    Engine& e = E();
    if (e.device) return e.device->framesHeard();
    return static_cast<std::int64_t>(e.framesRendered.load(std::memory_order_acquire));
}

namespace {

// Opening the output never holds the caller up longer than this in all: the
// sound server gets most of it, the sound card the rest.
constexpr double kOpenSeconds = 3.0;
constexpr double kServerShareSeconds = 2.5;

// A PortAudio open that runs on a thread of its own, so that a device slow
// to open (ALSA's sound-server plugin waiting on a server that does not
// answer) cannot hold up the caller past the deadline. The caller takes the
// output if it comes in time; otherwise it gives the open up, and the thread
// closes the output once it has opened, which never plays a frame of the mix.
struct CardOpening {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;  // under mutex
    bool givenUp = false;   // under mutex
    std::unique_ptr<Output> out;
    int error = 0;
    std::atomic<bool> mixes{true};  // false once given up: the output plays silence
};

// An open given up on that is still running: PortAudio is not entered again
// until it is over.
std::atomic<bool> cardOpenRunning{false};

std::unique_ptr<Output> OpenCardBefore(DWORD freq, bool avoidSoundServer, std::chrono::steady_clock::time_point until,
                                       int& error) {
    if (cardOpenRunning.exchange(true, std::memory_order_acq_rel)) {
        error = BASS_ERROR_DEVICE;
        return nullptr;
    }
    auto opening = std::make_shared<CardOpening>();
    Output::RenderFn render = [opening](float* out, std::size_t frames) {
        if (!opening->mixes.load(std::memory_order_acquire)) {
            std::fill(out, out + frames * 2, 0.0f);
            return false;
        }
        return RenderMix(out, frames);
    };
    std::thread([opening, freq, avoidSoundServer, render = std::move(render)]() mutable {
        int code = 0;
        std::unique_ptr<Output> out = OpenPortAudioOutput(freq, std::move(render), avoidSoundServer, code);
        std::unique_lock lock(opening->mutex);
        if (opening->givenUp) {
            lock.unlock();
            out.reset();
        } else {
            opening->out = std::move(out);
            opening->error = code;
            opening->finished = true;
            opening->done.notify_all();
        }
        cardOpenRunning.store(false, std::memory_order_release);
    }).detach();
    std::unique_lock lock(opening->mutex);
    if (!opening->done.wait_until(lock, until, [&] { return opening->finished; })) {
        opening->givenUp = true;
        opening->mixes.store(false, std::memory_order_release);
        error = BASS_ERROR_DEVICE;
        return nullptr;
    }
    error = opening->error;
    return std::move(opening->out);
}

}  // namespace

bool CardOpenStillRunning() { return cardOpenRunning.load(std::memory_order_acquire); }

// The desktop's sound server where one runs, natively; otherwise the sound
// card through PortAudio. VELNORIA_OUTPUT=pulse or =portaudio takes only that
// one. Sets the error code of the last one tried. Returns within kOpenSeconds.
std::unique_ptr<Output> OpenDefaultOutput(DWORD freq) {
    const auto began = std::chrono::steady_clock::now();
    const auto until = began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(kOpenSeconds));
    const std::string only(SwitchChoice(Switch::Output));
    int error = 0;
    bool serverFailed = false;
    std::unique_ptr<Output> out;
    if (only != "portaudio")
        out =
            OpenPulseOutput(freq, RenderMix, only == "pulse" ? kOpenSeconds : kServerShareSeconds, error, serverFailed);
    // A server that failed is not gone back to through ALSA's plugin for it.
    if (!out && only != "pulse") out = OpenCardBefore(freq, serverFailed, until, error);
    SetError(out ? BASS_OK : error);
    return out;
}

void StartNullClock(DWORD freq) {
    Engine& e = E();
    e.nullRun.store(true);
    // Pulls a block whenever a device would: in real time.
    e.nullThread = std::thread([freq] {
        std::vector<float> buf(TempoStream::kBlock * 2);
        const auto period = std::chrono::nanoseconds(TempoStream::kBlock * 1000000000ull / freq);
        auto due = std::chrono::steady_clock::now();
        while (E().nullRun.load(std::memory_order_relaxed)) {
            RenderMix(buf.data(), TempoStream::kBlock);
            due += period;
            std::this_thread::sleep_until(due);
        }
    });
}

void StopOutputs() {
    Engine& e = E();
    if (e.device) {
        e.device->stop();
        e.device.reset();
    }
    if (e.nullThread.joinable()) {
        e.nullRun.store(false);
        e.nullThread.join();
    }
}

}  // namespace velnoria::engine
