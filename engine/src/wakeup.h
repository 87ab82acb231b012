// Wakes a sleeping worker thread. post() is safe on the audio thread: it takes
// no lock and makes a system call only when the worker is asleep.
#pragma once

#include "private.h"

#include <semaphore.h>

#include <atomic>
#include <cerrno>

namespace velnoria::engine {

class Wakeup {
public:
    Wakeup() { sem_init(&sem_, 0, 0); }
    ~Wakeup() { sem_destroy(&sem_); }
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    void post() {
        if (asleep_.exchange(false, std::memory_order_acq_rel)) sem_post(&sem_);
    }
    // Worker: announce the intent to sleep, then check for work once more and
    // call wait() only if there is none (a post in between is not lost).
    void prepare() { asleep_.store(true, std::memory_order_seq_cst); }
    void cancel() { asleep_.store(false, std::memory_order_relaxed); }
    void wait() {
        while (sem_wait(&sem_) != 0 && errno == EINTR) {
        }
        asleep_.store(false, std::memory_order_relaxed);
    }

private:
    sem_t sem_;
    std::atomic<bool> asleep_{false};
};

}  // namespace velnoria::engine
