// The rate converter on its own: what comes out lies where its tags say, in
// the song's frames; the pieces it is given in change nothing; a run gives
// exactly the frames its input stands for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/src/rate_converter.h"

namespace velnoria::engine {
namespace {

struct ConvertCase {
    const char* name;
    std::uint32_t in, out;
};

class RateConverterTest : public ::testing::TestWithParam<ConvertCase> {};

// Stereo frames: silence with a click at each of `at` (left) and half of it (right).
std::vector<float> Clicks(std::size_t frames, const std::vector<std::size_t>& at) {
    std::vector<float> x(frames * 2, 0.0f);
    for (std::size_t f : at) {
        x[f * 2] = 0.9f;
        x[f * 2 + 1] = 0.45f;
    }
    return x;
}

// Converts `x` (the song's frames from `pos` on) in pieces of `piece` frames,
// then finishes the run (unless `finish` is false).
void Convert(RateConverter& c, const std::vector<float>& x, std::int64_t pos, std::size_t piece,
             std::vector<float>& out, std::vector<Tag>& tags, bool finish = true) {
    for (std::size_t at = 0; at < x.size() / 2; at += piece) {
        const std::size_t n = std::min(piece, x.size() / 2 - at);
        c.convert(x.data() + at * 2, n, 3, pos + static_cast<std::int64_t>(at), false, out, tags);
    }
    if (finish) c.finish(out, tags);
}

// Each click comes out at the frame tagged with its own song frame (give or
// take one output frame), whatever the rates.
TEST_P(RateConverterTest, ClicksComeOutWhereTheirTagsSay) {
    const ConvertCase& c = GetParam();
    RateConverter conv(c.in, c.out);
    const std::size_t frames = c.in / 2;
    const std::vector<std::size_t> clicks = {c.in / 10 + 3, c.in / 5 + 17, c.in / 3 + 1};
    std::vector<float> out;
    std::vector<Tag> tags;
    const std::int64_t from = 123456;
    Convert(conv, Clicks(frames, clicks), from, 1000, out, tags);
    ASSERT_EQ(out.size(), tags.size() * 2);
    EXPECT_EQ(static_cast<std::int64_t>(tags.size()), conv.outputFramesOf(static_cast<std::int64_t>(frames)));
    for (std::size_t k = 0; k < clicks.size(); ++k) {
        // The loudest frame near where the click's instant falls.
        const std::size_t guess = clicks[k] * c.out / c.in;
        std::size_t peak = guess - 20;
        for (std::size_t i = guess - 20; i < guess + 20; ++i)
            if (std::abs(out[i * 2]) > std::abs(out[peak * 2])) peak = i;
        const std::int64_t song = from + static_cast<std::int64_t>(clicks[k]);
        const double framesPerOut = static_cast<double>(c.in) / c.out;
        EXPECT_NEAR(static_cast<double>(TagPos(tags[peak])), static_cast<double>(song), framesPerOut + 1.0)
            << "click " << k;
        EXPECT_EQ(TagGen(tags[peak]), 3u);
        // The right channel is the left one halved: the channels stay apart.
        EXPECT_NEAR(out[peak * 2 + 1], out[peak * 2] / 2, 1e-5f);
    }
}

// The feeder hands the song over in pieces of any size (the loop's end cuts
// them short): what comes out is the same as from one piece.
TEST_P(RateConverterTest, PiecesChangeNothing) {
    const ConvertCase& c = GetParam();
    std::vector<float> x(static_cast<std::size_t>(c.in) / 4 * 2);
    for (std::size_t i = 0; i < x.size() / 2; ++i)
        x[i * 2] = x[i * 2 + 1] = static_cast<float>(0.5 * std::sin(0.001 * static_cast<double>(i * i % 100003)));
    RateConverter whole(c.in, c.out), bits(c.in, c.out);
    std::vector<float> a, b;
    std::vector<Tag> ta, tb;
    Convert(whole, x, 0, x.size() / 2, a, ta);
    Convert(bits, x, 0, 77, b, tb);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-6f) << "sample " << i;
    EXPECT_EQ(ta, tb);
}

// After reset() a run is fresh: the same input gives the same output as a
// new converter, nothing of the run before it heard.
TEST_P(RateConverterTest, ResetStartsAFreshRun) {
    const ConvertCase& c = GetParam();
    const std::vector<float> loud = Clicks(c.in / 8, {c.in / 8 - 1});
    const std::vector<float> quiet(static_cast<std::size_t>(c.in) / 8 * 2, 0.0f);
    RateConverter used(c.in, c.out);
    std::vector<float> out;
    std::vector<Tag> tags;
    // The click is still inside when the run is left.
    Convert(used, loud, 0, 512, out, tags, false);
    used.reset();
    out.clear();
    tags.clear();
    Convert(used, quiet, 500, 512, out, tags);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(TagPos(tags.front()), 500);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, RateConverterTest,
    ::testing::Values(ConvertCase{"Up22k05To48k", 22050, 48000}, ConvertCase{"Up44k1To48k", 44100, 48000},
                      ConvertCase{"Down96kTo48k", 96000, 48000}, ConvertCase{"Down384kTo48k", 384000, 48000},
                      ConvertCase{"Down352k8To44k1", 352800, 44100}, ConvertCase{"Down48kTo44k1", 48000, 44100}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velnoria::engine
