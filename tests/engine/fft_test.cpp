// RealFft: the transform's numbers in both precisions, and plans made on
// many threads at once (FFTW's planner serves one thread at a time: without
// the one lock these race, which ThreadSanitizer reports and which can
// corrupt FFTW's own tables).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "engine/velnoria.h"

namespace {

using velnoria::engine::RealFft;

template <typename T>
class RealFftTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(RealFftTest, Precisions);

TYPED_TEST(RealFftTest, ASineLandsInItsCellAndComesBackWhole) {
    using T = TypeParam;
    constexpr std::size_t n = 64;
    RealFft<T> fft(n, 2);
    ASSERT_EQ(fft.bins(), n / 2 + 1);
    std::vector<T> signal(n);
    for (std::size_t i = 0; i < n; ++i) {
        signal[i] = static_cast<T>(std::sin(2.0 * std::numbers::pi * 5.0 * static_cast<double>(i) / n) + 0.25);
    }
    std::copy(signal.begin(), signal.end(), fft.time());
    fft.forward(1);
    const double tolerance = std::is_same_v<T, float> ? 1e-3 : 1e-9;
    for (std::size_t k = 0; k < fft.bins(); ++k) {
        const double magnitude = std::abs(fft.spectrum(1)[k]);
        const double expected = k == 5 ? n / 2.0 : k == 0 ? 0.25 * n : 0.0;
        EXPECT_NEAR(magnitude, expected, tolerance * n) << "cell " << k;
    }
    std::fill(fft.time(), fft.time() + n, T(0));
    fft.inverse(1);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(fft.time()[i] / n, signal[i], tolerance) << "frame " << i;
}

TEST(RealFft, PlansMadeOnManyThreadsAtOnceAllTransformAlike) {
    constexpr int kThreads = 8, kRounds = 40;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int r = 0; r < kRounds; ++r) {
                // Sizes that differ between threads and rounds, so that each
                // plan is new to FFTW's planner.
                const std::size_t n = 16u << ((t + r) % 6);
                RealFft<float> single(n);
                RealFft<double> twice(n);
                for (std::size_t i = 0; i < n; ++i) single.time()[i] = twice.time()[i] = i == 1 ? 1.0 : 0.0;
                single.forward();
                twice.forward();
                // An impulse at frame 1: every cell has magnitude 1.
                for (std::size_t k = 0; k < single.bins(); ++k) {
                    if (std::abs(std::abs(single.spectrum()[k]) - 1.0f) > 1e-4f) ++wrong[t];
                    if (std::abs(std::abs(twice.spectrum()[k]) - 1.0) > 1e-9) ++wrong[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
