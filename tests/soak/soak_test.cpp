// Soak test of the sound engine on its null output: random loads and frees of
// every format (a tracker module among them), damaged files, plays, stops,
// seeks, tempo, pitch and equaliser changes and re-initialisations, with the
// audio pulled as fast as the machine renders it. After every step the test
// checks the engine against a model of what it was told:
//   - every reported position lies within its track, a stopped stream keeps
//     its position and a playing one moves on;
//   - the output holds only finite samples of a sane size, and a lone
//     playing tone is heard;
//   - every channel slot in use belongs to a stream the test holds.
// Leaks and memory faults are left to the sanitizer builds.
//
// The run lasts a given wall time, shared by the two tests (three quarters on
// the manual output, a quarter on the threaded one). The sequence of steps
// depends only on the seed, so a failure is repeated by running the same seed
// again. Flags of the test binary (after the gtest flags):
//   --soak_seconds=N   wall time of the whole run, default 60
//   --soak_seed=N      seed of the random steps, default 1
// e.g. an hour: soak_tests --soak_seconds=3600 --soak_seed=7
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/OpenTrack.h"
#include "engine/bass.h"
#include "engine/testing.h"
#include "tests/support/analysis.h"
#include "tests/support/audio_files.h"
#include "tests/support/modules.h"
#include "tests/support/signals.h"
#include "tests/support/temp_dir.h"

namespace velnoria::soaktest {
namespace {

namespace ts = velnoria::testsupport;
namespace et = velnoria::engine::testing;
using Clock = std::chrono::steady_clock;

double g_seconds = 60.0;
std::uint64_t g_seed = 1;

constexpr QWORD kFailPos = static_cast<QWORD>(-1);
constexpr std::size_t kMaxStreams = 3;

// ---------------------------------------------------------------- fixtures

struct Track {
    std::string name;
    std::string path;
    double seconds;    // length as written
    double tolerance;  // how far the engine's length may be from it
};

struct Damaged {
    std::string name;
    std::string path;
    int error;  // what the module call, the last one tried, reports
};

class Fixtures {
public:
    Fixtures() {
        struct Audio {
            ts::AudioFormat format;
            int rate, channels;
            double seconds;
        };
        // Rates other than the output's, mono and stereo, every format.
        const Audio audio[] = {
            {ts::AudioFormat::Wav16, 44100, 2, 3.0},  {ts::AudioFormat::WavFloat, 44100, 1, 1.0},
            {ts::AudioFormat::Aiff16, 48000, 1, 2.5}, {ts::AudioFormat::OggVorbis, 22050, 2, 2.0},
            {ts::AudioFormat::Mp3Cbr, 44100, 2, 2.0}, {ts::AudioFormat::Mp3Vbr, 32000, 1, 1.5},
        };
        for (const Audio& a : audio) {
            const std::string name = std::string("tone-") + ts::FormatName(a.format) + ts::Extension(a.format);
            ts::WriteSine(dir_.File(name), a.format, 440.0, 0.5, a.seconds, a.rate, a.channels);
            tracks_.push_back({name, dir_.File(name), a.seconds, ts::IsLossy(a.format) ? 0.06 : 0.0});
        }
        struct Module {
            ts::ModuleFormat format;
            ts::ModuleSong song;
        };
        ts::ModuleSong loop;
        loop.rows = 16;
        loop.loopForever = true;
        ts::ModuleSong sine;
        sine.rows = 32;
        sine.semitone = 7;
        sine.waveform = ts::Waveform::Sine;
        sine.sixteenBit = true;
        ts::ModuleSong plain;
        plain.rows = 24;
        plain.semitone = -5;
        for (const Module& m : {Module{ts::ModuleFormat::Xm, loop}, Module{ts::ModuleFormat::It, sine},
                                Module{ts::ModuleFormat::Mod, plain}, Module{ts::ModuleFormat::S3m, plain},
                                Module{ts::ModuleFormat::Mtm, plain}}) {
            const std::string name = std::string("song") + ts::ModuleExtension(m.format);
            ts::WriteModule(dir_.File(name), m.format, m.song);
            tracks_.push_back({name, dir_.File(name), ts::SongSeconds(m.song), 0.03});
        }

        ts::WriteEmptyFile(dir_.File("empty.mp3"));
        ts::WriteRandomBytes(dir_.File("noise.ogg"), 4096, 11);
        ts::WriteTruncatedWav(dir_.File("cut.wav"), 30);
        ts::MakeFolder(dir_.File("folder.wav"));
        damaged_ = {
            {"empty.mp3", dir_.File("empty.mp3"), BASS_ERROR_FILEFORM},
            {"noise.ogg", dir_.File("noise.ogg"), BASS_ERROR_FILEFORM},
            {"cut.wav", dir_.File("cut.wav"), BASS_ERROR_FILEFORM},
            {"folder.wav", dir_.File("folder.wav"), BASS_ERROR_FILEOPEN},
            {"missing.wav", dir_.File("missing.wav"), BASS_ERROR_FILEOPEN},
        };
    }

    const std::vector<Track>& tracks() const { return tracks_; }
    const std::vector<Damaged>& damaged() const { return damaged_; }

private:
    ts::TempDir dir_;
    std::vector<Track> tracks_;
    std::vector<Damaged> damaged_;
};

// ---------------------------------------------------------------- the run

// A tempo stream the test holds, and what it has been told.
struct Live {
    HSTREAM handle = 0;
    DWORD source = 0;
    const Track* track = nullptr;
    QWORD length = 0;  // bytes
    bool playing = false;
    QWORD stoppedAt = 0;  // position while stopped
    std::uint32_t rate = 0;
};

enum class Op { Load, LoadDamaged, Free, Play, Stop, Seek, TempoPitch, Equaliser, Reinit, kCount };
const char* const kOpNames[] = {"load", "load damaged", "free",      "play",  "stop",
                                "seek", "tempo/pitch",  "equaliser", "reinit"};
// How often each step is drawn, relative to the others.
constexpr int kOpWeights[] = {10, 2, 4, 6, 4, 10, 10, 5, 1};
static_assert(std::size(kOpWeights) == static_cast<std::size_t>(Op::kCount));

class Soak {
public:
    Soak(const Fixtures& fixtures, et::NullMode mode, std::uint64_t seed)
        : fixtures_(fixtures), mode_(mode), rng_(seed), ops_(kOpWeights, kOpWeights + std::size(kOpWeights)) {}

    ~Soak() {
        if (initialised_) BASS_Free();
    }

    // Runs random steps until `seconds` of wall time have passed or a check
    // has failed.
    void Run(double seconds) {
        ASSERT_TRUE(Init(44100));
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            const Op op = static_cast<Op>(ops_(rng_));
            ++counts_[static_cast<int>(op)];
            Step(op);
            if (::testing::Test::HasFailure()) return;
            Listen();
            if (::testing::Test::HasFailure()) return;
        }
        while (!live_.empty()) FreeStream(live_.size() - 1);
        ExpectNoChannels();
        renderedBefore_ += et::FramesRendered() / static_cast<double>(outputRate_);
        EXPECT_TRUE(BASS_Free());
        initialised_ = false;
    }

    std::string Summary(double wallSeconds) const {
        std::ostringstream s;
        s << steps_ << " steps, " << renderedBefore_ << " s of output in " << wallSeconds << " s (";
        for (int i = 0; i < static_cast<int>(Op::kCount); ++i) s << (i ? ", " : "") << kOpNames[i] << " " << counts_[i];
        s << "); loads:";
        for (const auto& [name, n] : loads_) s << " " << name << " " << n;
        return s.str();
    }

private:
    // ---- steps ----

    void Step(Op op) {
        ++steps_;
        switch (op) {
            case Op::Load: Load(); break;
            case Op::LoadDamaged: LoadDamaged(); break;
            case Op::Free:
                if (!live_.empty()) FreeStream(Pick(live_.size()));
                break;
            case Op::Play: Play(); break;
            case Op::Stop: Stop(); break;
            case Op::Seek: Seek(); break;
            case Op::TempoPitch: TempoPitch(); break;
            case Op::Equaliser: Equaliser(); break;
            case Op::Reinit: Reinit(); break;
            case Op::kCount: break;
        }
        CheckChannels();
        for (const Live& s : live_) CheckPosition(s, "after the step");
    }

    bool Init(DWORD rate) {
        if (!et::InitNullOutput(rate, mode_)) return false;
        initialised_ = true;
        outputRate_ = rate;
        return true;
    }

    void Load() {
        // As the player does it: the old stream goes before the new one comes.
        if (live_.size() >= kMaxStreams) FreeStream(Pick(live_.size()));
        const Track& track = fixtures_.tracks()[Pick(fixtures_.tracks().size())];
        Note("load " + track.name);
        ++loads_[track.name];
        Live s;
        s.track = &track;
        s.source = audio::OpenSource(track.path);
        ASSERT_NE(s.source, 0u) << track.name << ": error " << BASS_ErrorGetCode() << Trail();
        s.length = BASS_ChannelGetLength(s.source);
        ASSERT_NE(s.length, kFailPos) << Trail();
        ASSERT_TRUE(BASS_ChannelGetAttributes(s.source, &s.rate, nullptr, nullptr)) << Trail();
        const double seconds = static_cast<double>(s.length / 4) / s.rate;
        EXPECT_NEAR(seconds, track.seconds, track.tolerance + 1e-6) << track.name << Trail();

        s.handle = audio::CreateTempoStream(s.source);
        ASSERT_NE(s.handle, 0u) << "error " << BASS_ErrorGetCode() << Trail();
        EXPECT_EQ(BASS_ChannelGetLength(s.handle), s.length) << Trail();
        // The player's flat equaliser.
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(BASS_FX_DSP_Set(s.handle, BASS_FX_DSPFX_PEAKEQ, 0));
        const float centres[3] = {125.0f, 1000.0f, 8000.0f};
        for (int band = 0; band < 3; ++band) {
            BASS_FX_DSPPEAKEQ p{band, s.rate, 2.5f, 0.0f, centres[band], 0.0f};
            EXPECT_TRUE(BASS_FX_DSP_SetParameters(s.handle, BASS_FX_DSPFX_PEAKEQ, &p)) << Trail();
        }
        live_.push_back(s);
        // Starting applies the tempo and pitch sliders, as the player does.
        if (Chance(0.7)) {
            Live& added = live_.back();
            EXPECT_TRUE(BASS_FX_TempoSet(added.handle, static_cast<float>(Between(-60, 0)), 0,
                                         static_cast<float>(Between(-7, 7))));
            EXPECT_TRUE(BASS_ChannelPlay(added.handle, 0)) << Trail();
            added.playing = true;
        }
    }

    void LoadDamaged() {
        const Damaged& d = fixtures_.damaged()[Pick(fixtures_.damaged().size())];
        Note("load damaged " + d.name);
        // Slots only: a stream freed earlier may be deleted at any moment
        // by the worker threads' progress, and is no concern of this step.
        const int before = et::SlotsInUse();
        EXPECT_EQ(BASS_StreamCreateFile(0, d.path.c_str(), 0, 0, audio::kStreamFlags), 0u) << d.name;
        EXPECT_EQ(BASS_MusicLoad(0, d.path.c_str(), 0, 0, audio::kMusicFlags, 0), 0u) << d.name;
        EXPECT_EQ(BASS_ErrorGetCode(), d.error) << d.name << Trail();
        EXPECT_EQ(et::SlotsInUse(), before) << d.name << Trail();
    }

    void FreeStream(std::size_t i) {
        const Live s = live_[i];
        Note("free " + s.track->name);
        live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(i));
        EXPECT_TRUE(BASS_StreamFree(s.handle)) << "error " << BASS_ErrorGetCode() << Trail();
        // The handles are dead, and the source went with its stream.
        EXPECT_EQ(BASS_ChannelGetPosition(s.handle), kFailPos) << Trail();
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
        EXPECT_EQ(BASS_ChannelGetLength(s.source), kFailPos) << Trail();
        EXPECT_FALSE(BASS_StreamFree(s.handle));
    }

    void Play() {
        if (live_.empty()) return;
        Live& s = live_[Pick(live_.size())];
        const bool restart = Chance(0.1);
        Note(std::string(restart ? "restart " : "play ") + s.track->name);
        ASSERT_TRUE(BASS_ChannelPlay(s.handle, restart)) << "error " << BASS_ErrorGetCode() << Trail();
        // (With the output thread running, the start may already be heard.)
        if (restart && !s.playing && mode_ == et::NullMode::Manual) {
            EXPECT_EQ(BASS_ChannelGetPosition(s.handle), 0u) << Trail();
        }
        s.playing = true;
        EXPECT_EQ(BASS_ChannelIsActive(s.handle), BASS_ACTIVE_PLAYING) << Trail();
    }

    void Stop() {
        if (live_.empty()) return;
        Live& s = live_[Pick(live_.size())];
        Note("stop " + s.track->name);
        ASSERT_TRUE(BASS_ChannelStop(s.handle)) << "error " << BASS_ErrorGetCode() << Trail();
        EXPECT_EQ(BASS_ChannelIsActive(s.handle), BASS_ACTIVE_STOPPED) << Trail();
        if (!s.playing) {
            EXPECT_EQ(BASS_ChannelGetPosition(s.handle), s.stoppedAt) << "a stop moved a stopped stream";
        }
        s.playing = false;
        s.stoppedAt = BASS_ChannelGetPosition(s.handle);
    }

    void Seek() {
        if (live_.empty()) return;
        Live& s = live_[Pick(live_.size())];
        const QWORD frames = s.length / 4;
        if (Chance(0.1)) {
            const QWORD beyond = s.length + 4 * static_cast<QWORD>(Between(1, 100000));
            Note("seek past the end of " + s.track->name);
            EXPECT_FALSE(BASS_ChannelSetPosition(s.handle, beyond)) << Trail();
            EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION) << Trail();
            if (!s.playing) {
                EXPECT_EQ(BASS_ChannelGetPosition(s.handle), s.stoppedAt) << Trail();
            }
            return;
        }
        // The start, the end and a few frames short of it come up now and then.
        QWORD frame = std::uniform_int_distribution<QWORD>(0, frames)(rng_);
        if (Chance(0.05)) frame = 0;
        if (Chance(0.05)) frame = frames;
        if (Chance(0.05)) frame = frames - std::min<QWORD>(frames, static_cast<QWORD>(Between(1, 600)));
        Note("seek " + s.track->name + " to frame " + std::to_string(frame) + " of " + std::to_string(frames));
        ASSERT_TRUE(BASS_ChannelSetPosition(s.handle, frame * 4)) << "error " << BASS_ErrorGetCode() << Trail();
        const QWORD pos = BASS_ChannelGetPosition(s.handle);
        if (!s.playing) {
            if (frame < frames) {
                EXPECT_EQ(pos, frame * 4) << "a stopped stream reports its seek target" << Trail();
            }
            s.stoppedAt = pos;
        }
    }

    void TempoPitch() {
        if (live_.empty()) return;
        Live& s = live_[Pick(live_.size())];
        // -100 leaves a value as it is.
        const float tempo = Chance(0.15) ? -100.0f : static_cast<float>(Between(-60, 0));
        const float pitch = Chance(0.15) ? -100.0f : static_cast<float>(Between(-7, 7));
        Note("tempo " + std::to_string(tempo) + " pitch " + std::to_string(pitch) + " on " + s.track->name);
        const float ratioBefore = BASS_FX_TempoGetRateRatio(s.handle);
        ASSERT_TRUE(BASS_FX_TempoSet(s.handle, tempo, 0, pitch)) << "error " << BASS_ErrorGetCode() << Trail();
        const float expected = tempo == -100.0f ? ratioBefore : 1.0f + tempo / 100.0f;
        EXPECT_NEAR(BASS_FX_TempoGetRateRatio(s.handle), expected, 1e-6) << Trail();
    }

    void Equaliser() {
        if (live_.empty()) return;
        Live& s = live_[Pick(live_.size())];
        const float centres[3] = {125.0f, 1000.0f, 8000.0f};
        const float bandwidths[3] = {1.0f, 2.5f, 4.0f};
        BASS_FX_DSPPEAKEQ p{};
        p.lBand = static_cast<std::int32_t>(Pick(3));
        p.lFreq = s.rate;
        p.fBandwidth = bandwidths[Pick(3)];
        p.fCenter = Chance(0.7) ? centres[p.lBand] : static_cast<float>(Between(40, 16000));
        p.fGain = Chance(0.3) ? 0.0f : static_cast<float>(Between(-15, 12));
        Note("equaliser band " + std::to_string(p.lBand) + " " + std::to_string(p.fCenter) + " Hz " +
             std::to_string(p.fGain) + " dB on " + s.track->name);
        ASSERT_TRUE(BASS_FX_DSP_SetParameters(s.handle, BASS_FX_DSPFX_PEAKEQ, &p)) << Trail();
        BASS_FX_DSPPEAKEQ back{};
        back.lBand = p.lBand;
        ASSERT_TRUE(BASS_FX_DSP_GetParameters(s.handle, BASS_FX_DSPFX_PEAKEQ, &back)) << Trail();
        EXPECT_EQ(back.fCenter, p.fCenter);
        EXPECT_EQ(back.fGain, p.fGain);
        EXPECT_EQ(back.fBandwidth, p.fBandwidth);
    }

    // Releasing the output with streams alive frees them all.
    void Reinit() {
        const DWORD rates[] = {44100, 48000, 22050};
        const DWORD rate = rates[Pick(3)];
        Note("reinit at " + std::to_string(rate) + " Hz with " + std::to_string(live_.size()) + " streams");
        renderedBefore_ += et::FramesRendered() / static_cast<double>(outputRate_);
        ASSERT_TRUE(BASS_Free()) << Trail();
        initialised_ = false;
        for (const Live& s : live_) {
            EXPECT_EQ(BASS_ChannelGetLength(s.handle), kFailPos) << Trail();
        }
        live_.clear();
        ExpectNoChannels();
        ASSERT_TRUE(Init(rate)) << Trail();
    }

    // ---- checks ----

    void CheckChannels() {
        // Each stream holds two slots: itself and its source.
        if (mode_ == et::NullMode::Manual) {
            EXPECT_EQ(et::LiveChannelCount(), static_cast<int>(live_.size() * 2)) << Trail();
        } else {
            // Freed streams wait for the workers' current pass.
            EXPECT_GE(et::LiveChannelCount(), static_cast<int>(live_.size() * 2)) << Trail();
        }
    }

    // Every slot is free once the workers have left the streams freed last.
    void ExpectNoChannels() {
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (et::LiveChannelCount() != 0 && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(et::LiveChannelCount(), 0) << Trail();
    }

    QWORD CheckPosition(const Live& s, const char* when) {
        const QWORD pos = BASS_ChannelGetPosition(s.handle);
        EXPECT_NE(pos, kFailPos) << when << Trail();
        EXPECT_EQ(pos % 4, 0u) << when << Trail();
        EXPECT_LE(pos, s.length) << s.track->name << " " << when << Trail();
        if (!s.playing) {
            EXPECT_EQ(pos, s.stoppedAt) << s.track->name << " moved while stopped, " << when << Trail();
        }
        return pos;
    }

    // Renders a stretch of output and checks it, or lets the output thread run.
    void Listen() {
        if (mode_ == et::NullMode::Threaded) {
            std::this_thread::sleep_for(std::chrono::milliseconds(Between(0, 20)));
            for (const Live& s : live_) CheckPosition(s, "while the output runs");
            return;
        }
        // From 50 ms to two seconds at a time, short ones more often, so that
        // steps come often and long runs of audio still happen.
        const double logFrames = std::uniform_real_distribution<double>(std::log(2205.0), std::log(88200.0))(rng_);
        const std::size_t frames = static_cast<std::size_t>(std::exp(logFrames));
        std::vector<QWORD> before;
        for (const Live& s : live_) before.push_back(CheckPosition(s, "before the pull"));
        out_.resize(frames * 2);
        ASSERT_EQ(et::PullFrames(out_.data(), frames), frames);

        std::size_t bad = 0;
        float peak = 0;
        for (float x : out_) {
            if (!std::isfinite(x)) ++bad;
            else peak = std::max(peak, std::fabs(x));
        }
        ASSERT_EQ(bad, 0u) << "samples that are not numbers in " << frames << " frames" << Trail();
        // Three tones of 0.5 with 12 dB of boost stay well below this.
        ASSERT_LT(peak, 16.0f) << Trail();

        int playing = 0;
        for (std::size_t i = 0; i < live_.size(); ++i) {
            const Live& s = live_[i];
            const QWORD after = CheckPosition(s, "after the pull");
            if (s.playing && frames >= 8820) {
                EXPECT_NE(after, before[i]) << s.track->name << " did not move in " << frames << " frames" << Trail();
            }
            playing += s.playing;
        }
        // A single playing stream: every track sounds from start to end, so
        // the last half of a long pull cannot be silent.
        if (playing == 1 && frames >= 22050) {
            const auto tail = ts::FrameSlice(out_, 2, frames / 2, frames - frames / 2);
            double sum = 0;
            for (float x : tail) sum += static_cast<double>(x) * x;
            const double rms = std::sqrt(sum / static_cast<double>(tail.size()));
            EXPECT_GT(rms, 0.005) << "silence from the playing stream" << Trail();
        }
    }

    // ---- randomness and the trail ----

    std::size_t Pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    void Note(std::string step) {
        trail_.push_back("#" + std::to_string(steps_) + " " + std::move(step));
        if (trail_.size() > 30) trail_.pop_front();
    }
    // The latest steps, for failure messages.
    std::string Trail() const {
        std::string s = "\nlatest steps (seed " + std::to_string(g_seed) + "):";
        for (const std::string& t : trail_) s += "\n  " + t;
        return s;
    }

    const Fixtures& fixtures_;
    const et::NullMode mode_;
    std::mt19937_64 rng_;
    std::discrete_distribution<int> ops_;
    bool initialised_ = false;
    DWORD outputRate_ = 44100;
    std::vector<Live> live_;
    std::vector<float> out_;
    std::deque<std::string> trail_;
    std::uint64_t steps_ = 0;
    std::uint64_t counts_[static_cast<int>(Op::kCount)] = {};
    std::map<std::string, int> loads_;
    double renderedBefore_ = 0;
};

class SoakTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixtures_ = new Fixtures; }
    static void TearDownTestSuite() {
        delete fixtures_;
        fixtures_ = nullptr;
    }

    static void RunSoak(et::NullMode mode, double share) {
        const auto start = Clock::now();
        Soak soak(*fixtures_, mode, g_seed);
        soak.Run(g_seconds * share);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const std::string summary = soak.Summary(wall);
        std::printf("%s\n", summary.c_str());
        ::testing::Test::RecordProperty("summary", summary);
    }

    static Fixtures* fixtures_;
};

Fixtures* SoakTest::fixtures_ = nullptr;

TEST_F(SoakTest, ManualOutputPulledFlatOut) { RunSoak(et::NullMode::Manual, 0.75); }

TEST_F(SoakTest, ThreadedOutputWithStepsFromAnotherThread) { RunSoak(et::NullMode::Threaded, 0.25); }

bool ParseFlag(const char* arg, const char* name, std::string& value) {
    const std::size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
    value = arg + n + 1;
    return true;
}

}  // namespace
}  // namespace velnoria::soaktest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    using namespace velnoria::soaktest;
    for (int i = 1; i < argc; ++i) {
        std::string value;
        char* end = nullptr;
        if (ParseFlag(argv[i], "--soak_seconds", value)) {
            g_seconds = std::strtod(value.c_str(), &end);
            if (*end != '\0' || !(g_seconds >= 0)) {
                std::fprintf(stderr, "--soak_seconds wants a number of seconds, not '%s'\n", value.c_str());
                return 2;
            }
        } else if (ParseFlag(argv[i], "--soak_seed", value)) {
            g_seed = std::strtoull(value.c_str(), &end, 10);
            if (*end != '\0' || value.empty()) {
                std::fprintf(stderr, "--soak_seed wants a whole number, not '%s'\n", value.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "unknown argument '%s' (known: --soak_seconds=N, --soak_seed=N)\n", argv[i]);
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
