// RealFft (velnoria.h): FFTW's plans made under the program's one planner
// lock, in single and double precision alike.
#include "private.h"

#include <fftw3.h>

#include <mutex>
#include <new>

#include "engine/velnoria.h"

namespace velnoria::engine {

namespace {

// FFTW's planner, in either precision, serves one thread at a time.
std::mutex& PlannerLock() {
    // Constructed on first use, so even a RealFft built during static initialisation finds it
    // ready. Not being part of the template, it is one lock for both precisions.
    static std::mutex lock;
    return lock;
}

// Left undefined, so that RealFft of a type other than float or double fails to compile.
template <typename T>
struct Fftw;

template <>
struct Fftw<float> {
    using Complex = fftwf_complex;
    using Plan = fftwf_plan;
    static float* Real(std::size_t n) { return fftwf_alloc_real(n); }
    static Complex* Cells(std::size_t n) { return fftwf_alloc_complex(n); }
    static void Free(void* p) { fftwf_free(p); }
    // FFTW_ESTIMATE chooses a plan without trial runs, so planning is quick and leaves the arrays'
    // contents alone.
    static Plan Forward(int n, float* in, Complex* out) { return fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE); }
    static Plan Inverse(int n, Complex* in, float* out) {
        return fftwf_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    static void Destroy(void* plan) { fftwf_destroy_plan(static_cast<Plan>(plan)); }
    // The plan runs on the arrays passed here, not those it was made with. FFTW requires the same
    // alignment for that, which its own allocators above provide.
    static void RunForward(void* plan, float* in, Complex* out) {
        fftwf_execute_dft_r2c(static_cast<Plan>(plan), in, out);
    }
    static void RunInverse(void* plan, Complex* in, float* out) {
        fftwf_execute_dft_c2r(static_cast<Plan>(plan), in, out);
    }
};

template <>
struct Fftw<double> {
    using Complex = fftw_complex;
    using Plan = fftw_plan;
    static double* Real(std::size_t n) { return fftw_alloc_real(n); }
    static Complex* Cells(std::size_t n) { return fftw_alloc_complex(n); }
    static void Free(void* p) { fftw_free(p); }
    static Plan Forward(int n, double* in, Complex* out) { return fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE); }
    static Plan Inverse(int n, Complex* in, double* out) {
        return fftw_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    static void Destroy(void* plan) { fftw_destroy_plan(static_cast<Plan>(plan)); }
    static void RunForward(void* plan, double* in, Complex* out) {
        fftw_execute_dft_r2c(static_cast<Plan>(plan), in, out);
    }
    static void RunInverse(void* plan, Complex* in, double* out) {
        fftw_execute_dft_c2r(static_cast<Plan>(plan), in, out);
    }
};

}  // namespace

// Throws std::bad_alloc for a zero size or no spectra, as for a failed allocation or plan.
template <typename T>
RealFft<T>::RealFft(std::size_t size, int spectra) : size_(size) {
    using F = Fftw<T>;
    using Complex = typename F::Complex;
    const std::lock_guard lock(PlannerLock());
    // A constructor that throws never reaches the destructor, so what was obtained so far is freed
    // here; either plan may still be null.
    const auto release = [this] {
        if (forward_) F::Destroy(forward_);
        if (inverse_) F::Destroy(inverse_);
        F::Free(time_);
        for (auto* s : spectra_) F::Free(s);
    };
    time_ = size > 0 ? F::Real(size) : nullptr;
    for (int i = 0; i < spectra && time_; ++i) {
        auto* cells = F::Cells(bins());
        if (!cells) break;
        // std::complex<T> and FFTW's complex share a layout: real part, then imaginary.
        spectra_.push_back(reinterpret_cast<std::complex<T>*>(cells));
    }
    // One pair of plans, made on the first spectrum, serves them all.
    if (time_ && spectra_.size() == static_cast<std::size_t>(spectra) && spectra > 0) {
        auto* cells = reinterpret_cast<Complex*>(spectra_[0]);
        forward_ = F::Forward(static_cast<int>(size), time_, cells);
        inverse_ = F::Inverse(static_cast<int>(size), cells, time_);
    }
    if (!forward_ || !inverse_) {
        release();
        throw std::bad_alloc();
    }
}

template <typename T>
RealFft<T>::~RealFft() {
    using F = Fftw<T>;
    // Destroying a plan also needs the planner lock; only executing one does without.
    const std::lock_guard lock(PlannerLock());
    F::Destroy(forward_);
    F::Destroy(inverse_);
    F::Free(time_);
    for (auto* s : spectra_) F::Free(s);
}

// Transforms the time buffer into spectrum `which`. Calls on one object share that buffer, so they
// must not overlap.
template <typename T>
void RealFft<T>::forward(int which) {
    using F = Fftw<T>;
    F::RunForward(forward_, time_, reinterpret_cast<typename F::Complex*>(spectrum(which)));
}

// Overwrites the spectrum it reads. FFTW does not scale: with size 8, forward then inverse turns
// 1.0 into 8.0.
template <typename T>
void RealFft<T>::inverse(int which) {
    using F = Fftw<T>;
    F::RunInverse(inverse_, reinterpret_cast<typename F::Complex*>(spectrum(which)), time_);
}

// The member bodies are visible only here, so both precisions are instantiated for other files to
// link against.
template class RealFft<float>;
template class RealFft<double>;

}  // namespace velnoria::engine
