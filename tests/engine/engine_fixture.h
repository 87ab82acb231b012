// Shared fixture for engine tests: the engine on its manual null output, a
// scratch folder, and helpers that pull and listen.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/OpenTrack.h"
#include "engine/bass.h"
#include "engine/testing.h"
#include "tests/support/audio_files.h"
#include "tests/support/temp_dir.h"

namespace velnoria::enginetest {

namespace ts = velnoria::testsupport;
namespace et = velnoria::engine::testing;

constexpr int kRate = 44100;

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(et::InitNullOutput(kRate)); }
    void TearDown() override {
        BASS_Free();
        et::SetReportedVersion(0);
    }

    // Renders `frames` frames of the mix.
    static std::vector<float> Pull(std::size_t frames) {
        std::vector<float> out(frames * 2);
        EXPECT_EQ(et::PullFrames(out.data(), frames), frames);
        return out;
    }
    static std::vector<float> PullSeconds(double seconds) {
        return Pull(static_cast<std::size_t>(seconds * kRate + 0.5));
    }

    // Opens `path` as a tempo stream over a decoding file stream (falling
    // back to a module), as the player does.
    static HSTREAM OpenTempo(const std::string& path) {
        const DWORD src = audio::OpenSource(path);
        EXPECT_NE(src, 0u) << path << " error " << BASS_ErrorGetCode();
        const HSTREAM t = audio::CreateTempoStream(src);
        EXPECT_NE(t, 0u);
        return t;
    }

    // `track` written as a 16-bit WAV and opened as a tempo stream.
    HSTREAM OpenClicks(const ts::ClickTrack& track) {
        const std::string path = dir_.File("clicks.wav");
        ts::WriteClickTrack(path, ts::AudioFormat::Wav16, track);
        return OpenTempo(path);
    }

    static std::int64_t PositionFrames(DWORD h) { return static_cast<std::int64_t>(BASS_ChannelGetPosition(h) / 4); }

    ts::TempDir dir_;
};

}  // namespace velnoria::enginetest
