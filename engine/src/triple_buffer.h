// Lock-free hand-over of a whole value from one writer thread to one reader
// thread. The writer fills back() and publishes it; the reader picks up the
// newest published value with update(). Neither side ever waits.
#pragma once

#include "private.h"

#include <atomic>

namespace velnoria::engine {

template <class T>
class TripleBuffer {
public:
    // Writer thread.
    T& back() { return buf_[back_]; }
    void publish() { back_ = middle_.exchange(back_ | kDirty, std::memory_order_acq_rel) & kIndex; }

    // Reader thread: true when a newer value was taken.
    bool update() {
        if ((middle_.load(std::memory_order_relaxed) & kDirty) == 0) return false;
        front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndex;
        return true;
    }
    const T& front() const { return buf_[front_]; }

private:
    static constexpr int kIndex = 3, kDirty = 4;
    T buf_[3]{};
    std::atomic<int> middle_{1};
    int back_ = 0;
    int front_ = 2;
};

}  // namespace velnoria::engine
