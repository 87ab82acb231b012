// The engine's spectra: a real transform through FFTW, planned under the
// program's one planner lock. Part of engine/velnoria.h, which says which
// thread may make each call and how every call fails.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "engine/bass.h"
#include "engine/result.h"

namespace velnoria::engine {

// A real transform of `size` points through FFTW, with buffers of its own: a
// time buffer of `size` values and `spectra` spectra of size / 2 + 1 cells.
// Every plan of the program is made and destroyed under one lock, since FFTW's
// planner serves one thread at a time (whatever the precision); a transform
// runs with no lock and no allocation. Made and destroyed on any thread but
// the audio callback; used by one thread at a time. Throws std::bad_alloc
// when FFTW cannot have its memory or its plans.
template <typename T>
class RealFft {
public:
    explicit RealFft(std::size_t size, int spectra = 1);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    std::size_t size() const { return size_; }
    std::size_t bins() const { return size_ / 2 + 1; }
    T* time() { return time_; }
    std::complex<T>* spectrum(int which = 0) { return spectra_[static_cast<std::size_t>(which)]; }
    const std::complex<T>* spectrum(int which = 0) const { return spectra_[static_cast<std::size_t>(which)]; }
    // time() into spectrum(which), unscaled.
    void forward(int which = 0);
    // spectrum(which) back into time(), unscaled (a round trip multiplies by
    // size()); spectrum(which) is overwritten on the way.
    void inverse(int which = 0);

private:
    std::size_t size_;
    T* time_ = nullptr;
    std::vector<std::complex<T>*> spectra_;
    void* forward_ = nullptr;
    void* inverse_ = nullptr;
};

extern template class RealFft<float>;
extern template class RealFft<double>;

}  // namespace velnoria::engine
