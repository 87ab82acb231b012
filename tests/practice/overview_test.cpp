// The overview of known signals: the peaks of each channel where the song is
// loud and where it is quiet, a mono song on both lanes, a module, and the
// size kept for a long song.
#include "practice/Overview.h"

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/audio_files.h"
#include "tests/support/modules.h"
#include "tests/support/temp_dir.h"

namespace velnoria::practice {
namespace {

using testsupport::AudioFormat;

// Waits until the worker has read the whole song; fails after a minute.
void AwaitDone(const Overview& o) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!o.done()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the overview never finished";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// 1 s of a left channel at ±0.5 and a right one at ±0.25 (a square wave),
// then 1 s of silence, then 0.5 s with only the right channel at ±0.75.
std::vector<float> KnownSong(int rate) {
    std::vector<float> s;
    for (int i = 0; i < 5 * rate / 2; ++i) {
        const float sign = (i / 50) % 2 == 0 ? 1.0f : -1.0f;
        float l = 0, r = 0;
        if (i < rate) {
            l = 0.5f * sign;
            r = 0.25f * sign;
        } else if (i >= 2 * rate) {
            r = 0.75f * sign;
        }
        s.push_back(l);
        s.push_back(r);
    }
    return s;
}

TEST(Overview, PeaksOfAKnownStereoSongLaneByLane) {
    testsupport::TempDir dir;
    const int rate = 44100;
    const std::string path = dir.File("known.wav");
    testsupport::WriteFrames(path, AudioFormat::Wav16, rate, 2, KnownSong(rate));
    std::unique_ptr<Overview> o = OpenOverview(path, 44100);
    ASSERT_NE(o, nullptr);
    AwaitDone(*o);
    EXPECT_EQ(o->rate(), 44100u);
    EXPECT_EQ(o->length(), 5 * rate / 2);
    EXPECT_EQ(o->framesPerBucket(), 441);  // 10 ms
    EXPECT_EQ(o->buckets(), 250u);
    EXPECT_EQ(o->filled(), o->buckets());

    struct Expect {
        const char* what;
        double from, to;  // seconds
        int lowL, highL, lowR, highR;
    };
    // 0.5 * 127 = 63.5, rounded outwards; 0.25 gives 31.75, 0.75 gives 95.25.
    const Expect table[] = {
        {"first second", 0.0, 1.0, -64, 64, -32, 32},
        {"silence", 1.0, 2.0, 0, 0, 0, 0},
        {"right only", 2.0, 2.5, 0, 0, -96, 96},
        {"one bucket in the first second", 0.5, 0.5, -64, 64, -32, 32},
        {"across the first change", 0.9, 1.1, -64, 64, -32, 32},
    };
    for (const Expect& e : table) {
        const Peak p = o->span(static_cast<std::int64_t>(e.from * rate), static_cast<std::int64_t>(e.to * rate));
        EXPECT_EQ(p.low[0], e.lowL) << e.what;
        EXPECT_EQ(p.high[0], e.highL) << e.what;
        EXPECT_EQ(p.low[1], e.lowR) << e.what;
        EXPECT_EQ(p.high[1], e.highR) << e.what;
    }
    // The bucket on each side of the change at one second.
    EXPECT_EQ(o->bucket(99).high[0], 64);
    EXPECT_EQ(o->bucket(100).high[0], 0);
}

TEST(Overview, AMonoSongShowsOnBothLanesAndALastPartBucketCounts) {
    testsupport::TempDir dir;
    const int rate = 22050;
    const std::string path = dir.File("mono.wav");
    // 1000 frames: four whole buckets of 220 and one of 120, loud only at the end.
    std::vector<float> s(1000, 0.0f);
    s[999] = -1.0f;
    testsupport::WriteFrames(path, AudioFormat::WavFloat, rate, 1, s);
    std::unique_ptr<Overview> o = OpenOverview(path, 44100);
    ASSERT_NE(o, nullptr);
    AwaitDone(*o);
    EXPECT_EQ(o->framesPerBucket(), 220);
    ASSERT_EQ(o->buckets(), 5u);
    EXPECT_EQ(o->filled(), 5u);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(o->bucket(4).low[c], -127) << c;
        EXPECT_EQ(o->bucket(3).low[c], 0) << c;
    }
}

TEST(Overview, AModuleIsRenderedAtTheGivenRate) {
    testsupport::TempDir dir;
    const std::string path = dir.File("song.xm");
    testsupport::ModuleSong song;
    testsupport::WriteModule(path, testsupport::ModuleFormat::Xm, song);
    std::unique_ptr<Overview> o = OpenOverview(path, 48000);
    ASSERT_NE(o, nullptr);
    AwaitDone(*o);
    EXPECT_EQ(o->rate(), 48000u);
    EXPECT_EQ(o->framesPerBucket(), 480);
    ASSERT_GT(o->filled(), 10u);
    const Peak p = o->span(0, o->length());
    EXPECT_GT(p.high[0], 10);
    EXPECT_LT(p.low[0], -10);
}

TEST(Overview, WhatIsNoSongGivesNoOverview) {
    testsupport::TempDir dir;
    const std::string path = dir.File("text.wav");
    testsupport::WriteRandomBytes(path, 4000, 7);
    EXPECT_EQ(OpenOverview(path, 44100), nullptr);
    EXPECT_EQ(OpenOverview(dir.File("missing.mp3"), 44100), nullptr);
}

TEST(Overview, ALongSongKeepsUnder2MBAndStopsWhenLetGo) {
    testsupport::TempDir dir;
    const std::string path = dir.File("long.wav");
    // 90 minutes at 44.1 kHz: longer than 10 ms buckets allow (66.7 minutes).
    const std::uint32_t frames = 90u * 60u * 44100u;
    testsupport::WriteSparseWav8(path, 44100, frames);
    std::unique_ptr<Overview> o = OpenOverview(path, 44100);
    ASSERT_NE(o, nullptr);
    EXPECT_LE(o->buckets(), Overview::kMaxBuckets);
    EXPECT_GT(o->framesPerBucket(), 441);
    EXPECT_GE(static_cast<std::int64_t>(o->buckets()) * o->framesPerBucket(), o->length());
    EXPECT_LT(o->bytes(), 2u * 1024u * 1024u);
    // Let go before it has read the song: the worker stops and is joined.
    o.reset();
}

}  // namespace
}  // namespace velnoria::practice
