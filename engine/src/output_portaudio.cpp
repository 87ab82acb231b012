#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string_view>
#include <thread>

#include "internal.h"
#include "output_clock.h"
#include "realtime.h"
#include "wakeup.h"

namespace velnoria::engine {

namespace {

constexpr unsigned long kFramesPerBuffer = 512;
constexpr double kSuggestedLatency = 0.025;  // seconds

// Sound back ends (ALSA probing cards that are not there, JACK looking for
// its server) write pages of diagnostics to stderr while PortAudio starts. The
// engine reports failures through its error codes, so both libraries are
// told to keep their messages to themselves.
void Quiet(const char*, int, const char*, int, const char*, ...) {}
void QuietJack(const char*) {}
void SilenceBackEnds() {
    snd_lib_error_set_handler(&Quiet);
    jack_set_error_function(&QuietJack);
    jack_set_info_function(&QuietJack);
}

// The default output device through PortAudio, stereo float.
//
// The frame heard at a given moment is worked out from the stream's own
// timing: each callback records when its first frame reaches the speaker
// (output time minus current time, which includes the sound server's buffer
// on top of the device's), on our own steady clock.
//
// An idle player rests: a running stream wakes its callback thread and the
// sound server's client thread every block, silence or not. When nothing
// has played for kRestSeconds the callback asks the control thread to stop
// the stream, and wake() (a play) starts it again. The stream stays open, so
// the sound server keeps it and a start is quick. Each request carries the
// number of plays seen so far, so a play that comes while a rest is on its
// way always wins.
class PortAudioOutput final : public Output {
public:
    PortAudioOutput(DWORD freq, RenderFn render, bool avoidSoundServer)
        : avoidSoundServer_(avoidSoundServer),
          rate_(freq),
          clock_(freq),
          idle_(static_cast<std::uint64_t>(kRestSeconds * freq)),
          render_(std::move(render)) {}
    ~PortAudioOutput() override { stop(); }

    int open() {
        SilenceBackEnds();
        if (Pa_Initialize() != paNoError) return BASS_ERROR_DRIVER;
        initialised_ = true;
        const PaDeviceIndex dev = avoidSoundServer_ ? CardOutputDevice() : Pa_GetDefaultOutputDevice();
        if (dev == paNoDevice) return BASS_ERROR_DEVICE;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(dev);
        if (!info || info->maxOutputChannels < 1) return BASS_ERROR_DEVICE;
        PaStreamParameters out{};
        out.device = dev;
        out.channelCount = 2;
        out.sampleFormat = paFloat32;
        out.suggestedLatency = std::max(info->defaultLowOutputLatency, kSuggestedLatency);
        // The device's default rate, where it takes it, so that nothing
        // below converts the rate again; else the one asked for.
        const double deviceRate = std::round(info->defaultSampleRate);
        if (deviceRate >= 8000 && deviceRate <= 384000 && deviceRate != rate_ &&
            Pa_IsFormatSupported(nullptr, &out, deviceRate) == paFormatIsSupported) {
            rate_ = deviceRate;
            clock_.setRate(rate_);
            idle_.setRestFrames(static_cast<std::uint64_t>(kRestSeconds * rate_));
        }
        if (Pa_IsFormatSupported(nullptr, &out, rate_) != paFormatIsSupported) return BASS_ERROR_FREQ;
        if (Pa_OpenStream(&stream_, nullptr, &out, rate_, kFramesPerBuffer, paNoFlag, &Callback, this) != paNoError) {
            stream_ = nullptr;
            return BASS_ERROR_DRIVER;
        }
        const PaStreamInfo* si = Pa_GetStreamInfo(stream_);
        fallbackDelay_ = si ? si->outputLatency * rate_ : kSuggestedLatency * rate_;
        if (Pa_StartStream(stream_) != paNoError) return BASS_ERROR_START;
        running_ = true;
        control_ = std::thread([this] { controlLoop(); });
        return 0;
    }

    void wake(std::uint64_t holdFrames) override {
        idle_.play(holdFrames);
        controlWake_.post();
    }

    std::int64_t framesHeard() const override { return clock_.heard(); }
    std::uint32_t rate() const override { return static_cast<std::uint32_t>(rate_); }

    void stop() override {
        if (control_.joinable()) {
            quit_.store(true, std::memory_order_release);
            controlWake_.post();
            control_.join();
        }
        if (stream_) {
            Pa_StopStream(stream_);
            Pa_CloseStream(stream_);
            stream_ = nullptr;
        }
        if (initialised_) {
            Pa_Terminate();
            initialised_ = false;
        }
    }

private:
    // The default output device, unless it is one of ALSA's devices that
    // lead to a sound server (its plugin, or "default" routed to it); then
    // the sound card's own default ("sysdefault"), else the first other
    // device that plays.
    static PaDeviceIndex CardOutputDevice() {
        const auto plays = [](PaDeviceIndex i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            return info && info->maxOutputChannels >= 1 && info->name && !LeadsToSoundServer(i);
        };
        const PaDeviceIndex preferred = Pa_GetDefaultOutputDevice();
        if (preferred != paNoDevice && plays(preferred)) return preferred;
        const PaDeviceIndex count = Pa_GetDeviceCount();
        for (PaDeviceIndex i = 0; i < count; ++i)
            if (plays(i) && std::string_view(Pa_GetDeviceInfo(i)->name) == "sysdefault") return i;
        for (PaDeviceIndex i = 0; i < count; ++i)
            if (plays(i)) return i;
        return paNoDevice;
    }

    static bool LeadsToSoundServer(PaDeviceIndex i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        return info && info->name && api && api->type == paALSA && AlsaDeviceLeadsToSoundServer(info->name);
    }

    static int Callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags, void* self) {
        static_cast<PortAudioOutput*>(self)->onBlock(static_cast<float*>(output), frames, time);
        return paContinue;
    }

    // Starts and stops the stream as plays and rests ask.
    void controlLoop() {
        std::uint64_t stoppedAt = 0;  // plays seen when the stream last stopped
        while (!quit_.load(std::memory_order_acquire)) {
            controlWake_.prepare();
            const std::uint64_t plays = idle_.plays();
            bool acted = false;
            // A new callback thread (each start makes one) runs at a
            // real-time priority, above the render thread's, where the
            // system allows it, so that a busy machine does not delay it.
            // The broker, where it is the only way, is asked on a thread of
            // its own, so that this one is never held up by it.
            if (const pid_t thread = callbackThread_.exchange(0, std::memory_order_acq_rel); thread > 0) {
                if (!MakeThreadRealtimeByRights(thread, kOutputThreadPriority))
                    AskBrokerLater([thread] { AskBrokerForRealtime(thread, kOutputThreadPriority); });
                acted = true;
            }
            if (!running_ && plays != stoppedAt) {
                // Tried once per play: a device that is gone stays silent
                // until the next one.
                running_ = Pa_StartStream(stream_) == paNoError;
                if (!running_) stoppedAt = plays;
                acted = true;
            } else if (running_ && restAt_.load(std::memory_order_acquire) == plays) {
                Pa_StopStream(stream_);  // lets what is queued play out
                running_ = false;
                stoppedAt = plays;
                acted = true;
            }
            if (acted) {
                controlWake_.cancel();
                continue;
            }
            if (quit_.load(std::memory_order_acquire)) break;
            controlWake_.wait();
        }
    }

    void onBlock(float* out, unsigned long frames, const PaStreamCallbackTimeInfo* time) {
        static thread_local bool announced = false;
        if (!announced) {
            announced = true;
            callbackThread_.store(CurrentThreadId(), std::memory_order_release);
            controlWake_.post();
        }
        const std::int64_t start = clock_.handedOn();
        const bool busy = render_(out, frames);
        if (idle_.restDue(busy, frames)) {
            restAt_.store(idle_.seenPlays(), std::memory_order_release);
            controlWake_.post();
        }
        double delay = fallbackDelay_;
        if (time && time->outputBufferDacTime > 0 && time->currentTime > 0) {
            const double d = (time->outputBufferDacTime - time->currentTime) * rate_;
            if (std::isfinite(d) && d >= 0 && d < rate_ * 2.0) delay = d;
        }
        clock_.stamp(start, static_cast<std::int64_t>(frames), delay);
    }

    const bool avoidSoundServer_;
    double rate_;  // the device's default, once open() has found it
    HeardClock clock_;
    IdleCount idle_;
    RenderFn render_;
    PaStream* stream_ = nullptr;
    // Resting: plays so far (window thread), the count a rest was asked at
    // (audio thread), and the control thread that acts on them.
    std::atomic<std::uint64_t> restAt_{~std::uint64_t{0}};
    std::atomic<bool> quit_{false};
    std::atomic<pid_t> callbackThread_{0};  // a new callback thread, for the control thread to raise
    Wakeup controlWake_;
    std::thread control_;
    bool running_ = false;  // control thread, once started
    bool initialised_ = false;
    double fallbackDelay_ = 0;
};

}  // namespace

bool AlsaDeviceLeadsToSoundServer(std::string_view name) {
    for (const std::string_view server : {"default", "pulse", "pipewire"})
        if (name == server) return true;
    return name.starts_with("pulse:") || name.starts_with("pipewire:");
}

std::unique_ptr<Output> OpenPortAudioOutput(DWORD freq, Output::RenderFn render, bool avoidSoundServer, int& error) {
    auto out = std::make_unique<PortAudioOutput>(freq, std::move(render), avoidSoundServer);
    error = out->open();
    if (error != 0) return nullptr;
    return out;
}

}  // namespace velnoria::engine
