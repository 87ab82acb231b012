// Work for the window done on a thread of its own: the song's overview, the
// measure of its tuning, saving what is heard. The window thread starts it,
// asks now and then whether it is done (never waiting for it), reads its
// result once it is, and may drop it at any time: dropping asks it to stop and
// waits for it to end, which a body that looks at `stop` makes quick.
//
//   BackgroundJob<SongTuning> job([](const std::atomic<bool>& stop) { return Measure(..., &stop); });
//   ... on the window's poll:
//   if (job.done()) Show(job.result());
//
// The body runs once, on the job's thread; `done()`, `result()` and `stop()`
// are for the thread that made the job.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace velnoria::practice {

// How much a job may take from playback and the window.
enum class JobPriority {
    Normal,  // as the window's own thread
    Lowest,  // only what the rest of the system leaves over (nice 19)
};

namespace detail {
// Puts the calling thread at `priority`; does nothing where that is refused.
void SetJobPriority(JobPriority priority);
}  // namespace detail

template <class Result>
class BackgroundJob {
public:
    using Body = std::function<Result(const std::atomic<bool>& stop)>;

    // Starts `body`. `onStop`, where given, runs on the dropping thread when
    // the job is asked to stop, for a body that waits on something else than
    // the flag (a render with its own cancel).
    explicit BackgroundJob(Body body, JobPriority priority = JobPriority::Normal,
                           std::function<void()> onStop = nullptr)
        : onStop_(std::move(onStop)) {
        worker_ = std::thread([this, priority, body = std::move(body)] {
            detail::SetJobPriority(priority);
            if constexpr (std::is_void_v<Result>) {
                body(stop_);
            } else {
                result_.emplace(body(stop_));
            }
            done_.store(true, std::memory_order_release);
        });
    }
    ~BackgroundJob() {
        stop();
        if (worker_.joinable()) worker_.join();
    }
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // Asks the body to stop; returns at once.
    void stop() {
        if (!stop_.exchange(true, std::memory_order_relaxed) && onStop_) onStop_();
    }
    bool done() const { return done_.load(std::memory_order_acquire); }
    // The body's result, once done().
    template <class R = Result>
    const std::enable_if_t<!std::is_void_v<R>, R>& result() const {
        return *result_;
    }

private:
    struct Nothing {};
    using Stored = std::conditional_t<std::is_void_v<Result>, Nothing, Result>;

    std::function<void()> onStop_;
    std::optional<Stored> result_;  // a result need not be made empty
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread worker_;  // last: started once everything it uses is there
};

}  // namespace velnoria::practice
