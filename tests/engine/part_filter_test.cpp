// The part filter on a mix of known parts: tones placed hard left, in the
// centre and hard right, low and high. Each setting keeps what it says and
// takes the rest away, stereo kept; everything kept comes back as it went in,
// a latency later; nothing taken away is the bit-exact path. And the setting
// read from text and written back.
#include "engine/src/part_filter.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/part_tones.h"

namespace velnoria::engine {
namespace {

constexpr std::uint32_t kRate = 44100;

using parttones::Db;
using parttones::Tone;

// Two seconds of the tones.
std::vector<float> Mix(const std::vector<Tone>& tones, double seconds = 2.0) {
    return parttones::Mix(tones, seconds, kRate);
}

// The last second of `sound`, past the filter's latency.
std::span<const float> LastSecond(const std::vector<float>& sound) {
    return std::span<const float>(sound).subspan(sound.size() - 2 * kRate);
}

// The level of `hz` in one channel of the last second of `sound`.
double Level(const std::vector<float>& sound, double hz, int channel) {
    return parttones::Level(LastSecond(sound), hz, channel, kRate);
}

std::vector<float> Filtered(const std::string& setting, const std::vector<float>& in) {
    const Result<PartSetting> parsed = ParsePartSetting(setting);
    EXPECT_TRUE(parsed) << setting;
    PartFilter filter(kRate, *parsed);
    std::vector<float> out(in.size());
    // In blocks of an awkward size, as the render thread hands them over.
    for (std::size_t at = 0; at < in.size() / 2; at += 733) {
        const std::size_t n = std::min<std::size_t>(733, in.size() / 2 - at);
        filter.process(in.data() + 2 * at, out.data() + 2 * at, n);
    }
    return out;
}

const std::vector<Tone> kBand = parttones::FourParts(0.3);

struct PartCase {
    const char* setting;
    // For each tone of kBand: kept (true) or taken away.
    bool kept[4];
};
void PrintTo(const PartCase& c, std::ostream* os) { *os << c.setting; }

class PartsKept : public ::testing::TestWithParam<PartCase> {};

TEST_P(PartsKept, WhatTheSettingKeepsStaysAndTheRestIsGone) {
    const PartCase& c = GetParam();
    const std::vector<float> in = Mix(kBand);
    const std::vector<float> out = Filtered(c.setting, in);
    parttones::ExpectKept(LastSecond(in), LastSecond(out), kBand, c.kept, kRate);
}

INSTANTIATE_TEST_SUITE_P(Settings, PartsKept,
                         ::testing::Values(PartCase{"voice-away", {true, false, true, true}},
                                           PartCase{"centre", {false, true, false, true}},
                                           PartCase{"pan=-1..-0.5", {true, false, false, false}},
                                           PartCase{"pan=0.5..1", {false, false, true, false}},
                                           PartCase{"band=200..1500", {true, true, false, false}},
                                           PartCase{"centre,band=500..5000", {false, true, false, false}}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(PartFilter, TheRestStaysAtItsLevel) {
    const std::vector<float> in = Mix(kBand);
    const std::vector<float> out = Filtered("pan=-1..-0.5,rest=-12", in);
    EXPECT_NEAR(Db(Level(out, 1000, 0) / Level(in, 1000, 0)), -12.0, 1.0);
    EXPECT_NEAR(Db(Level(out, 300, 0) / Level(in, 300, 0)), 0.0, 1.0);
}

TEST(PartFilter, KeepingEverythingGivesTheSoundBackALatencyLater) {
    const std::vector<float> in = Mix({{440, 0.4, 0.1}, {1234.5, 0.05, 0.3}, {61, 0.2, 0.2}});
    const Result<PartSetting> all = ParsePartSetting("pan=-1..1");
    ASSERT_TRUE(all);
    PartFilter filter(kRate, *all);
    std::vector<float> out(in.size());
    filter.process(in.data(), out.data(), in.size() / 2);
    const std::size_t lag = filter.latency();
    ASSERT_GT(lag, 0u);
    double error = 0, signal = 0;
    for (std::size_t i = 2 * lag; i < in.size(); ++i) {
        const double d = out[i] - in[i - 2 * lag];
        error += d * d;
        signal += in[i - 2 * lag] * in[i - 2 * lag];
    }
    EXPECT_LT(10 * std::log10(error / signal), -80.0) << "lag " << lag;
    // Before the latency: silence, but for the rounding of the spectra.
    for (std::size_t i = 0; i < 2 * lag; ++i) ASSERT_LT(std::abs(out[i]), 1e-6f) << "before the latency, at " << i;
}

TEST(PartFilter, NothingTakenAwayIsBitExactWithNoLatency) {
    const std::vector<float> in = Mix({{440, 0.4, 0.1}});
    PartFilter filter(kRate, PartSetting{});
    EXPECT_EQ(filter.latency(), 0u);
    std::vector<float> out(in.size(), 1.0f);
    filter.process(in.data(), out.data(), in.size() / 2);
    EXPECT_EQ(out, in);
}

struct TextCase {
    const char* text;
    const char* back;  // nullptr: refused
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.text; }

class PartText : public ::testing::TestWithParam<TextCase> {};

TEST_P(PartText, ReadsAndWritesBack) {
    const TextCase& c = GetParam();
    const Result<PartSetting> parsed = ParsePartSetting(c.text);
    if (c.back == nullptr) {
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().failure, Failure::BadSetting);
        EXPECT_NE(parsed.error().message.find("part '"), std::string::npos) << parsed.error().message;
        return;
    }
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(PartSettingText(*parsed), c.back);
    const Result<PartSetting> again = ParsePartSetting(PartSettingText(*parsed));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *parsed);
}

INSTANTIATE_TEST_SUITE_P(Texts, PartText,
                         ::testing::Values(TextCase{"", "off"}, TextCase{"off", "off"},
                                           TextCase{"voice-away", "voice-away"}, TextCase{"centre", "centre"},
                                           TextCase{"center", "centre"},
                                           TextCase{"pan=-1..-0.3,band=200..5000", "pan=-1..-0.3,band=200..5000"},
                                           TextCase{" band=80..250 , rest=-20 ", "band=80..250,rest=-20"},
                                           TextCase{"voice-away,rest=-6.5", "voice-away,rest=-6.5"},
                                           TextCase{"rest=-60", "off"}, TextCase{"pan=0.3..-0.3", nullptr},
                                           TextCase{"pan=-2..0", nullptr}, TextCase{"pan=-1..x", nullptr},
                                           TextCase{"band=5000..200", nullptr}, TextCase{"rest=-61", nullptr},
                                           TextCase{"rest=3", nullptr}, TextCase{"centre,pan=-1..0", nullptr},
                                           TextCase{"voice-away,voice-away", nullptr}, TextCase{"voice", nullptr},
                                           TextCase{"voice-away,", nullptr}, TextCase{"pan", nullptr}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
}  // namespace velnoria::engine
