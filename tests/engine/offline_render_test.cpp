// Saving what the player plays: the saved file is listened to (pitch, click
// spacing, the section it came from), measured (length, rate, channels,
// format, fades) and looked for after failures (none left behind).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/stretcher.h"
#include "engine/velnoria.h"
#include "tests/support/analysis.h"
#include "tests/support/audio_files.h"
#include "tests/support/modules.h"
#include "tests/support/signals.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

namespace velnoria::engine {
namespace {

namespace ts = velnoria::testsupport;
namespace fs = std::filesystem;

// These tests save songs through OfflineRender and judge the result from the finished file,
// decoded again, not from the renderer's own report. Most build a signal whose pitch, clicks or
// frames are known, fill in an ExportRequest, run it and compare the output with figures worked
// out separately from the section, tempo, pitch and rate. The part tests also read through
// OpenSongPart, and the module tests through OpenSong, so that reading and saving are held to the
// same frames. The failure tests share a fixture with one good song and a request that would
// succeed, spoil one thing, then check the failure kind, its message and what is left in the
// folder.
constexpr int kRate = 44100;

// Lists one level, without going into subfolders, in whatever order the file system gives. The
// callers therefore compare a count, emptiness or a list of one name; a test expecting several
// names would have to sort them first.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

using Saved = Result<ExportedFile>;

// Runs the whole save before returning. Tests that watch progress or cancel need the OfflineRender
// object itself, so they build their own instead of calling this.
Saved Render(const ExportRequest& request) { return OfflineRender(request).run(); }

// What a render that failed says; nothing for one that did not.
std::optional<Failure> FailureOf(const Saved& r) { return r ? std::nullopt : std::optional(r.error().failure); }
// A save that succeeded gives an empty text, so the failure tests that look for a path in the
// message also fail when the save unexpectedly worked.
std::string MessageOf(const Saved& r) { return r ? std::string() : r.error().message; }

// Rounds twice, in this order: the section to whole song frames, then those frames divided by the
// speed. 3 s at 44100 Hz is 132300 frames; at tempo -30 the speed is 0.7, which gives 189000
// frames, and at -60 it is 0.4, which gives 330750. The tests compare exactly, so one frame too
// many or too few fails.
std::int64_t ExpectedFrames(double seconds, int rate, float tempo) {
    return std::llround(std::llround(seconds * rate) / (1.0 + tempo / 100.0));
}

// ---- What is heard: pitch, tempo, the section's place ----

struct ToneCase {
    const char* name;
    float tempo;
    float pitch;
    double expectedHz;  // of a 440 Hz tone
};
// GoogleTest finds this through the argument's namespace and prints the case's name in failures;
// without it the struct would be shown as raw bytes. It has to stay in the namespace of its type.
void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.name; }

class SavedTone : public ::testing::TestWithParam<ToneCase> {};

// Checks length and pitch together, because a change of tempo made by plain resampling would give
// the right length at the wrong pitch, and a change of pitch made that way the reverse.
TEST_P(SavedTone, IsAtThePitchTheSliderNames) {
    const ToneCase& c = GetParam();
    ts::TempDir dir;
    const std::string in = dir.File("tone.wav");
    ts::WriteSine(in, ts::AudioFormat::Wav16, 440.0, 0.5, 3.0, kRate, 2);
    ExportRequest q;
    q.input = in;
    q.output = dir.File("out.wav");
    q.tempo = c.tempo;
    q.pitch = c.pitch;
    const Saved r = Render(q);
    ASSERT_TRUE(r) << MessageOf(r);
    const ts::DecodedAudio out = ts::ReadAudio(q.output);
    ASSERT_EQ(out.channels, 2);
    EXPECT_EQ(static_cast<std::int64_t>(out.Frames()), ExpectedFrames(3.0, kRate, c.tempo));
    const std::size_t mid = out.Frames() / 2;
    // One second around the middle, away from both ends. The shortest output here is the unslowed
    // one of 132300 frames, so the slice from 44100 to 88200 lies well inside it.
    const double hz =
        ts::DominantFrequency(ts::FrameSlice(out.samples, 2, mid - kRate / 2, kRate), 2, kRate, 100, 2000);
    EXPECT_NEAR(ts::Cents(hz, c.expectedHz), 0.0, 5.0) << hz;
}

// The expected pitches are 440 * 2^(pitch/12): three semitones up gives 523.2511 Hz and seven down
// 293.6648 Hz, whatever the tempo. The names become part of the test names, so they must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Settings, SavedTone,
                         ::testing::Values(ToneCase{"up_three", 0, 3, 523.2511},
                                           ToneCase{"slower_and_up_three", -30, 3, 523.2511},
                                           ToneCase{"slowest_and_down_seven", -60, -7, 293.6648},
                                           ToneCase{"slower_only", -30, 0, 440.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Spacing and the first click are checked separately: even gaps show that the tempo holds
// throughout, but a delay shared by all the clicks would not show in them.
TEST(SavedClicks, ComeAtTheSlowerTempo) {
    ts::TempDir dir;
    ts::ClickTrack track;
    track.interval = 0.5;
    track.seconds = 6.0;
    track.firstClick = 0.25;
    const std::string in = dir.File("clicks.wav");
    ts::WriteClickTrack(in, ts::AudioFormat::Wav16, track);
    ExportRequest q;
    q.input = in;
    q.output = dir.File("out.wav");
    q.tempo = -30;
    ASSERT_TRUE(Render(q));
    const ts::DecodedAudio out = ts::ReadAudio(q.output);
    const std::vector<std::size_t> onsets = ts::ClickOnsets(out.samples, 2, 0.2f, 2000);
    // A lost or doubled click stops the test here, before the gaps are compared pair by pair and
    // before the first onset is read.
    ASSERT_EQ(onsets.size(), ts::ClickFrames(track).size());
    // 0.5 s of song at speed 0.7 lasts about 0.714 s, which is 31500 frames. The gap may be off by
    // 3 ms, about 132 frames.
    const double expected = 0.5 / 0.7 * kRate;
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(onsets[i] - onsets[i - 1]), expected, 0.003 * kRate) << "click " << i;
    }
    // The first click at 0.25 s belongs at frame 15750 of the slowed file. Silence left in front
    // by the stretcher's latency would push it past the 5 ms allowed.
    EXPECT_NEAR(static_cast<double>(onsets[0]), 0.25 / 0.7 * kRate, 0.005 * kRate);
}

struct SectionCase {
    const char* name;
    // Places in the song before any slowing. A `to` of -1 means the song's end, and one beyond the
    // end is held to it: from 6 to 30 in the seven-second song leaves 1 s.
    double from, to;  // seconds
    float tempo;
    double expectedHz;       // the step the section starts in
    double expectedSeconds;  // of song
};
void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }

class SavedSection : public ::testing::TestWithParam<SectionCase> {};

// One-second steps of 300, 400, ... 900 Hz: the pitch at the start of the file
// tells where in the song it begins.
TEST_P(SavedSection, StartsWhereAsked) {
    const SectionCase& c = GetParam();
    ts::TempDir dir;
    const std::string in = dir.File("steps.wav");
    ts::WriteFrames(in, ts::AudioFormat::Wav16, kRate, 2,
                    ts::MakeToneSteps({300, 400, 500, 600, 700, 800, 900}, 0.5, 1.0, kRate, 2));
    ExportRequest q;
    q.input = in;
    q.output = dir.File("out.wav");
    q.tempo = c.tempo;
    q.fromSeconds = c.from;
    q.toSeconds = c.to;
    const Saved r = Render(q);
    ASSERT_TRUE(r) << MessageOf(r);
    const ts::DecodedAudio out = ts::ReadAudio(q.output);
    EXPECT_EQ(static_cast<std::int64_t>(out.Frames()), ExpectedFrames(c.expectedSeconds, kRate, c.tempo));
    // The count reported to the caller has to agree with the frames really in the file.
    EXPECT_EQ(r->frames, static_cast<std::int64_t>(out.Frames()));
    // The first 0.3 s of what was saved (0.3 * speed of the song).
    const double hz = ts::DominantFrequency(ts::FrameSlice(out.samples, 2, 441, kRate * 3 / 10), 2, kRate, 100, 2000);
    // Neighbouring steps are at least 200 cents apart (800 to 900 Hz is about 204), so 20 cents
    // leaves room for the stretcher without letting one step pass for the next.
    EXPECT_NEAR(ts::Cents(hz, c.expectedHz), 0.0, 20.0) << hz;
}

// The expected pitch follows from the start: step n sounds from second n at 300 + 100 * n Hz, so a
// section from 5 starts at 800 Hz. From there to the end is 2 s of song, or 5 s of file at tempo
// -60.
INSTANTIATE_TEST_SUITE_P(Sections, SavedSection,
                         ::testing::Values(SectionCase{"a_to_b_slower", 2, 4, -30, 500, 2},
                                           SectionCase{"a_to_b_plain", 3, 4, 0, 600, 1},
                                           SectionCase{"from_a_to_the_end", 5, -1, -60, 800, 2},
                                           SectionCase{"whole_song", 0, -1, -30, 300, 7},
                                           SectionCase{"end_past_the_song_held_to_it", 6, 30, -30, 900, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The file: rate, channels, format, ends ----

struct FileCase {
    const char* name;
    int rate;
    int channels;
    // The extension chooses the format through ExportFormatOf, so it must be one that function
    // knows: the test dereferences the answer without looking. The upper-case name shows that case
    // does not matter.
    const char* outName;
    int sndfileFormat;
    float tempo, pitch;
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class SavedFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(SavedFile, KeepsTheSongsRateAndChannelsAndFadesAtBothEnds) {
    const FileCase& c = GetParam();
    ts::TempDir dir;
    const std::string in = dir.File("tone.wav");
    // Full scale at the cut: an abrupt start and end unless faded.
    ts::WriteSine(in, ts::AudioFormat::WavFloat, 1000.0, 0.9, 2.0, c.rate, c.channels);
    ExportRequest q;
    q.input = in;
    q.output = dir.File(c.outName);
    q.format = *ExportFormatOf(c.outName);
    q.tempo = c.tempo;
    q.pitch = c.pitch;
    // Bounds that fall between frames at these rates, so that the rounding of the section is
    // tested as well as its length.
    q.fromSeconds = 0.5001;
    q.toSeconds = 1.5003;
    const Saved r = Render(q);
    ASSERT_TRUE(r) << MessageOf(r);

    SF_INFO info{};
    // Opening for reading fills `info`, which libsndfile wants zeroed beforehand. The handle is
    // not needed after that, and closing it leaves `info` as it is.
    SNDFILE* f = sf_open(q.output.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_EQ(info.format, c.sndfileFormat);
    EXPECT_EQ(info.samplerate, c.rate);
    EXPECT_EQ(info.channels, c.channels);
    // The two ends are rounded separately, not the duration. At 48000 Hz they are frames 72014 and
    // 24005, so the section has 48009 frames, while rounding 1.0002 s would give 48010. At speed
    // 0.7 that becomes 68584 frames.
    const std::int64_t sectionFrames = std::llround(1.5003 * c.rate) - std::llround(0.5001 * c.rate);
    EXPECT_EQ(info.frames, std::llround(sectionFrames / (1.0 + c.tempo / 100.0)));

    const ts::DecodedAudio out = ts::ReadAudio(q.output);
    // 5 ms in frames at the song's own rate, 240 at 48000 Hz.
    const std::size_t fade = static_cast<std::size_t>(std::lround(0.005 * c.rate));
    const std::size_t n = out.Frames();
    EXPECT_LT(ts::Peak(ts::FrameSlice(out.samples, c.channels, 0, 2)), 0.01f) << "starts from silence";
    EXPECT_LT(ts::Peak(ts::FrameSlice(out.samples, c.channels, n - 2, 2)), 0.01f) << "ends in silence";
    // The 5 ms just after the fade hold about five cycles of the 1 kHz tone, so its peak of 0.9 is
    // sure to be met. A fade that runs much too long would still hold it down here.
    EXPECT_GT(ts::Peak(ts::FrameSlice(out.samples, c.channels, fade, fade)), 0.5f) << "full after the fade";
    // The fades should leave no jump at the cuts, and a jump between blocks within the file would
    // be caught here too.
    EXPECT_LT(ts::WorstDiscontinuity(out.samples, c.channels).Ratio(), 3.0) << "no click";
}

INSTANTIATE_TEST_SUITE_P(
    Files, SavedFile,
    ::testing::Values(FileCase{"mono_stays_mono", 44100, 1, "out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, -30, 3},
                      FileCase{"stereo_48k_flac", 48000, 2, "out.FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, -30, 3},
                      FileCase{"mono_22k_plain", 22050, 1, "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 0, 0},
                      FileCase{"stereo_384k_slowed", 384000, 2, "out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, -30, 3},
                      FileCase{"mono_352k8_slowed", 352800, 1, "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, -20, -2}),
    [](const auto& info) { return std::string(info.param.name); });

// Above the stretcher's highest rate (192 kHz) a song is stretched at half
// its rate and saved at its own: at the pitch asked for, and nothing but the
// tone.
TEST(SavedFile, AboveTheStretchersRateKeepsPitchAndPurity) {
    ts::TempDir dir;
    const std::string in = dir.File("tone.wav");
    const int rate = 384000;
    ts::WriteSine(in, ts::AudioFormat::WavFloat, 440.0, 0.5, 2.0, rate, 2);
    ExportRequest q;
    q.input = in;
    q.output = dir.File("out.wav");
    q.format = ExportFormat::WavFloat;
    q.tempo = -30;
    q.pitch = 3;
    const Saved r = Render(q);
    ASSERT_TRUE(r) << MessageOf(r);
    // The lower rate used for stretching must not show outside: both the result and the file's
    // header state the song's rate.
    EXPECT_EQ(r->rate, static_cast<std::uint32_t>(rate));
    const ts::DecodedAudio out = ts::ReadAudio(q.output);
    ASSERT_EQ(out.sampleRate, rate);
    EXPECT_EQ(static_cast<std::int64_t>(out.Frames()), ExpectedFrames(2.0, rate, -30));
    // Half a second around the middle: 96000 frames to either side of the centre at this rate.
    const ts::Samples middle = ts::FrameSlice(out.samples, 2, out.Frames() / 2 - rate / 4, rate / 2);
    const double want = 440.0 * std::pow(2.0, 3.0 / 12.0);
    const double hz = ts::DominantFrequency(middle, 2, rate, 100, 2000);
    EXPECT_NEAR(ts::Cents(hz, want), 0.0, 2.0) << hz;
    EXPECT_LT(ts::SpuriousDb(middle, 2, rate, hz, 32768), -40.0);
}

// At a rate asked for: the section's length in proportion, the tone at its
// pitch and nothing else, plain or stretched, up or down, from above the
// stretcher's highest rate too.
struct RateCase {
    const char* name;
    // The song is written at the first rate and the second is asked for in the request. The length
    // is then counted in frames of the file's rate: 2 s at 48000 Hz and speed 0.7 is 137143
    // frames.
    int songRate, fileRate;
    float tempo, pitch;
};

class SavedAtARate : public ::testing::TestWithParam<RateCase> {};

TEST_P(SavedAtARate, KeepsLengthPitchAndPurity) {
    const RateCase& c = GetParam();
    ts::TempDir dir;
    const std::string in = dir.File("tone.wav");
    ts::WriteSine(in, ts::AudioFormat::WavFloat, 440.0, 0.5, 2.0, c.songRate, 2);
    ExportRequest q;
    q.input = in;
    q.output = dir.File("out.wav");
    q.format = ExportFormat::WavFloat;
    q.tempo = c.tempo;
    q.pitch = c.pitch;
    q.rate = static_cast<std::uint32_t>(c.fileRate);
    const Saved r = Render(q);
    ASSERT_TRUE(r) << MessageOf(r);
    EXPECT_EQ(r->rate, static_cast<std::uint32_t>(c.fileRate));
    const ts::DecodedAudio out = ts::ReadAudio(q.output);
    ASSERT_EQ(out.sampleRate, c.fileRate);
    EXPECT_EQ(static_cast<std::int64_t>(out.Frames()), ExpectedFrames(2.0, c.fileRate, c.tempo));
    const ts::Samples middle = ts::FrameSlice(out.samples, 2, out.Frames() / 2 - c.fileRate / 4, c.fileRate / 2);
    const double want = 440.0 * std::pow(2.0, c.pitch / 12.0);
    const double hz = ts::DominantFrequency(middle, 2, c.fileRate, 100, 2000);
    EXPECT_NEAR(ts::Cents(hz, want), 0.0, 2.0) << hz;
    // Converted only: as pure as the file; stretched: as the stretcher is at the song's rate.
    if (c.tempo == 0 && c.pitch == 0) EXPECT_LT(ts::SpuriousDb(middle, 2, c.fileRate, want, 8192), -100.0);
    else EXPECT_LT(ts::SpuriousDb(middle, 2, c.fileRate, hz, 8192), -40.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, SavedAtARate,
                         ::testing::Values(RateCase{"plain_44k1_to_48k", 44100, 48000, 0, 0},
                                           RateCase{"plain_96k_to_44k1", 96000, 44100, 0, 0},
                                           RateCase{"slowed_44k1_to_48k", 44100, 48000, -30, 3},
                                           RateCase{"slowed_384k_to_48k", 384000, 48000, -30, 3},
                                           RateCase{"slowed_44k1_to_352k8", 44100, 352800, -20, -2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A song read through a part, as the melody of the part heard is found: the
// side kept, the other gone; with everything kept, the song's own frames
// where they are in it (the filter's latency made up for), as many, read in
// any blocks and read again after a seek.
TEST(ReadPart, KeepsItsSideAtTheSongsOwnFrames) {
    ts::TempDir dir;
    const std::string in = dir.File("mix.wav");
    const int rate = kRate;
    std::vector<float> mix = ts::MakeSine(300.0, 0.2, 3.0, rate, 2);
    const std::vector<float> right = ts::MakeSine(2500.0, 0.2, 3.0, rate, 2);
    // Samples are interleaved, left first. Replacing the odd ones leaves 300 Hz on the left alone
    // and 2500 Hz on the right alone, so each side can be told by its channel.
    for (std::size_t i = 0; i < mix.size(); i += 2) mix[i + 1] = right[i + 1];
    ts::WriteFrames(in, ts::AudioFormat::WavFloat, rate, 2, mix);
    const std::size_t frames = mix.size() / 2;

    auto readAll = [&](const PartSetting& part, std::size_t block) {
        Result<SongReader> reader = OpenSongPart(in, kRate, part);
        // The lambda returns a value, and GoogleTest's ASSERT macros work only in functions that
        // return void. Hence an EXPECT followed by a plain check before the reader is used.
        EXPECT_TRUE(reader);
        std::vector<float> out;
        if (!reader) return out;
        EXPECT_EQ(reader->length(), static_cast<std::int64_t>(frames));
        std::vector<float> buffer(block * 2);
        for (;;) {
            const Result<std::size_t> got = reader->read(buffer.data(), block);
            EXPECT_TRUE(got);
            // A read of zero frames is the end of the song. A failed read stops the loop as well,
            // otherwise it would go on for ever.
            if (!got || *got == 0) break;
            // The last block may be short. Only the frames just read are taken, as the rest of the
            // buffer still holds the block before.
            out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got * 2));
        }
        return out;
    };
    // Level of one channel over a stretch of frames. A sine of amplitude 0.2 gives 0.2 / sqrt(2),
    // about 0.141; a hundredth of that is 40 dB lower.
    auto rms = [](const std::vector<float>& sound, int channel, std::size_t from, std::size_t count) {
        double sum = 0;
        for (std::size_t f = from; f < from + count; ++f) sum += sound[2 * f + channel] * sound[2 * f + channel];
        return std::sqrt(sum / static_cast<double>(count));
    };
    // Two block sizes, neither a multiple of the other, so that frames lost or repeated at the
    // borders of blocks cannot go unnoticed.
    for (const std::size_t block : {std::size_t{1000}, std::size_t{8192}}) {
        SCOPED_TRACE(block);
        const std::vector<float> left = readAll(*ParsePartSetting("pan=-1..-0.5"), block);
        ASSERT_EQ(left.size(), mix.size());
        EXPECT_NEAR(rms(left, 0, frames / 3, frames / 3), 0.2 / std::sqrt(2.0), 0.02) << "the left side's tone";
        EXPECT_LT(rms(left, 1, frames / 3, frames / 3), 0.2 / std::sqrt(2.0) / 100) << "the right side's tone";

        const std::vector<float> all = readAll(*ParsePartSetting("pan=-1..1"), block);
        ASSERT_EQ(all.size(), mix.size());
        double error = 0, signal = 0;
        // The index runs over samples, two to a frame, so 4096 frames are left out at each end.
        for (std::size_t i = 2 * 4096; i + 2 * 4096 < all.size(); ++i) {
            error += (all[i] - mix[i]) * (all[i] - mix[i]);
            signal += mix[i] * mix[i];
        }
        // At -60 dB the error has a millionth of the signal's energy. Frames shifted by a single
        // place would already give about -12 dB with these two tones, so this checks the alignment
        // and not just the sound.
        EXPECT_LT(10 * std::log10(error / signal), -60.0) << "not the song's own frames";
    }
    // Off: the song as it is, bit for bit.
    EXPECT_EQ(readAll(PartSetting{}, 4096), mix);
    // After a seek, the frames from there.
    Result<SongReader> reader = OpenSongPart(in, kRate, *ParsePartSetting("pan=-1..1"));
    ASSERT_TRUE(reader);
    // Seeks count in song frames: one second in, so the first frame read belongs to mix[2 * rate].
    ASSERT_TRUE(reader->seek(rate));
    std::vector<float> after(2 * rate);
    ASSERT_EQ(*reader->read(after.data(), rate), static_cast<std::size_t>(rate));
    double error = 0, signal = 0;
    // The first 4096 frames after the seek are left out. The end needs no such margin, since the
    // song runs on for another second past the last frame read.
    for (std::size_t i = 2 * 4096; i < after.size(); ++i) {
        error += (after[i] - mix[2 * rate + i]) * (after[i] - mix[2 * rate + i]);
        signal += mix[2 * rate + i] * mix[2 * rate + i];
    }
    EXPECT_LT(10 * std::log10(error / signal), -60.0) << "not the frames after the seek";
    // A missing file has to come back as a failed result through this way of opening too.
    EXPECT_FALSE(OpenSongPart(dir.File("none.wav"), kRate, *ParsePartSetting("centre")));
}

// Saved with a part: what it keeps stays on its side, the rest is gone, and
// keeping everything gives the section back at its own frames (the filter's
// latency made up for), as long as asked.
TEST(SavedPart, KeepsItsSideAndMakesUpForTheFiltersLatency) {
    ts::TempDir dir;
    const std::string in = dir.File("mix.wav");
    const int rate = kRate;
    std::vector<float> mix = ts::MakeSine(300.0, 0.2, 3.0, rate, 2);
    const std::vector<float> right = ts::MakeSine(2500.0, 0.2, 3.0, rate, 2);
    for (std::size_t i = 0; i < mix.size(); i += 2) {
        mix[i + 1] = right[i + 1];  // 300 Hz hard left, 2.5 kHz hard right
    }
    ts::WriteFrames(in, ts::AudioFormat::WavFloat, rate, 2, mix);

    ExportRequest q;
    q.input = in;
    q.output = dir.File("left.wav");
    q.format = ExportFormat::WavFloat;
    q.tempo = -30;
    q.part = *ParsePartSetting("pan=-1..-0.5");
    ASSERT_TRUE(Render(q));
    const ts::DecodedAudio left = ts::ReadAudio(q.output);
    EXPECT_EQ(static_cast<std::int64_t>(left.Frames()), ExpectedFrames(3.0, rate, -30));
    // One second around the middle of the slowed file, clear of its fades.
    const ts::Samples middle = ts::FrameSlice(left.samples, 2, left.Frames() / 2 - rate / 2, rate);
    auto rms = [&](int channel) {
        double sum = 0;
        for (std::size_t f = 0; f < middle.size() / 2; ++f)
            sum +=
                middle[2 * f + static_cast<std::size_t>(channel)] * middle[2 * f + static_cast<std::size_t>(channel)];
        return std::sqrt(sum / static_cast<double>(middle.size() / 2));
    };
    EXPECT_NEAR(rms(0), 0.2 / std::sqrt(2.0), 0.02) << "the left side's tone";
    EXPECT_LT(rms(1), 0.2 / std::sqrt(2.0) / 100) << "the right side's tone is still there";

    // The same request is used again, so whatever is not set here carries over, the float format
    // among it. The tempo has to be put back to 0, or the frames could not be compared one by one.
    q.output = dir.File("all.wav");
    q.tempo = 0;
    q.fromSeconds = 0.5;
    q.part = *ParsePartSetting("pan=-1..1");
    ASSERT_TRUE(Render(q));
    const ts::DecodedAudio all = ts::ReadAudio(q.output);
    ASSERT_EQ(static_cast<std::int64_t>(all.Frames()), ExpectedFrames(2.5, rate, 0));
    double error = 0, signal = 0;
    // The section starts at 0.5 s, so frame f of the file is compared with frame 22050 + f of the
    // song. The 4096 frames skipped at both ends also cover the fades.
    const std::size_t skip = 4096, from = static_cast<std::size_t>(rate / 2);
    for (std::size_t f = skip; f + skip < all.Frames(); ++f) {
        for (int c = 0; c < 2; ++c) {
            const double want = mix[2 * (from + f) + static_cast<std::size_t>(c)];
            const double d = all.samples[2 * f + static_cast<std::size_t>(c)] - want;
            error += d * d;
            signal += want * want;
        }
    }
    EXPECT_LT(10 * std::log10(error / signal), -60.0) << "not the section's own frames";
}

// The name ends in .wav, for which ExportFormatOf would answer 16-bit, so this shows that the
// request's format decides and not the extension.
TEST(SavedFile, FloatWavWhenAsked) {
    ts::TempDir dir;
    const std::string in = dir.File("tone.wav");
    ts::WriteSine(in, ts::AudioFormat::Wav16, 440.0, 0.5, 1.0, kRate, 1);
    ExportRequest q;
    q.input = in;
    q.output = dir.File("out.wav");
    q.format = ExportFormat::WavFloat;
    q.pitch = 3;
    ASSERT_TRUE(Render(q));
    SF_INFO info{};
    SNDFILE* f = sf_open(q.output.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
}

// The extension is looked at whatever its case and whatever folder precedes it. A bare "wav"
// without a dot has none, and an extension that cannot be written gives nothing instead of a
// default.
TEST(ExportFormatOf, ByExtension) {
    EXPECT_EQ(ExportFormatOf("/a/b.wav"), ExportFormat::Wav16);
    EXPECT_EQ(ExportFormatOf("B.WAV"), ExportFormat::Wav16);
    EXPECT_EQ(ExportFormatOf("x.flac"), ExportFormat::Flac);
    EXPECT_EQ(ExportFormatOf("x.mp3"), std::nullopt);
    EXPECT_EQ(ExportFormatOf("wav"), std::nullopt);
}

TEST(SavedEqualiser, BoostsItsBandAsThePlayersDoes) {
    ts::TempDir dir;
    const std::string in = dir.File("tone.wav");
    ts::WriteSine(in, ts::AudioFormat::WavFloat, 1000.0, 0.1, 1.0, kRate, 2);
    ExportRequest q;
    q.input = in;
    q.tempo = -30;
    q.output = dir.File("flat.wav");
    // The flat file has the same band at no gain, so both saves go the same way and differ in the
    // gain alone; whatever the stretcher does to the level cancels out in the ratio.
    q.equaliser = {BASS_FX_DSPPEAKEQ{0, 0, 2.5f, 0.0f, 1000.0f, 0.0f}};
    ASSERT_TRUE(Render(q));
    q.output = dir.File("boosted.wav");
    // 12 dB is a factor of about 3.98, which takes the tone from 0.1 to about 0.4, still below
    // full scale, so clipping cannot spoil the measured gain.
    q.equaliser[0].fGain = 12.0f;
    ASSERT_TRUE(Render(q));
    const double flat = ts::Rms(ts::ReadFrames(dir.File("flat.wav")));
    const double boosted = ts::Rms(ts::ReadFrames(dir.File("boosted.wav")));
    EXPECT_NEAR(20 * std::log10(boosted / flat), 12.0, 0.5);
}

TEST(SavedModule, IsTheSongAtTheModuleRate) {
    ts::TempDir dir;
    ts::ModuleSong song;
    song.rows = 32;
    song.semitone = 12;
    const std::string in = dir.File("song.xm");
    ts::WriteModule(in, ts::ModuleFormat::Xm, song);
    ExportRequest q;
    q.input = in;
    q.output = dir.File("out.wav");
    q.tempo = -30;
    q.pitch = -5;
    // The output has to come out at this rate; the checks below count their frames and seconds by
    // it.
    q.moduleRate = 48000;
    const Saved r = Render(q);
    ASSERT_TRUE(r) << MessageOf(r);
    const ts::DecodedAudio out = ts::ReadAudio(q.output);
    EXPECT_EQ(out.sampleRate, 48000);
    EXPECT_EQ(out.channels, 2);
    EXPECT_NEAR(out.Frames() / 48000.0, ts::SongSeconds(song) / 0.7, 0.05);
    const double hz = ts::DominantFrequency(ts::FrameSlice(out.samples, 2, 4800, 24000), 2, 48000, 50, 4000);
    // The pitch change applies on top of the note the module plays: five semitones down multiplies
    // its frequency by 2^(-5/12), about 0.749.
    EXPECT_NEAR(ts::Cents(hz, ts::NoteFrequency(ts::ModuleFormat::Xm, song) * std::pow(2.0, -5.0 / 12)), 0.0, 10.0)
        << hz;
}

// A module that libopenmpt renders shorter than the length it states (a tempo
// slide down), or longer (up): the length shown is what is read, played and
// saved, the short tail as silence.
TEST(SavedModule, ItsStatedLengthIsWhatIsReadAndSaved) {
    for (const int slide : {-15, -4, 15}) {
        SCOPED_TRACE(slide);
        ts::TempDir dir;
        ts::ModuleSong song;
        song.rows = 16;
        song.tempoSlide = slide;
        const std::string in = dir.File("slide.it");
        ts::WriteModule(in, ts::ModuleFormat::It, song);
        Result<SongReader> reader = OpenSong(in, 48000);
        ASSERT_TRUE(reader) << reader.error().message;
        const std::int64_t length = reader->length();
        ASSERT_GT(length, 0);
        std::vector<float> buf(2 * 1000);
        std::int64_t total = 0, silentTail = 0;
        for (;;) {
            const Result<std::size_t> got = reader->read(buf.data(), 1000);
            ASSERT_TRUE(got);
            if (*got == 0) break;
            for (std::size_t i = 0; i < *got; ++i) {
                const bool silent = buf[2 * i] == 0.0f && buf[2 * i + 1] == 0.0f;
                // Any sounding frame sets the count back to zero, so after the loop it holds just
                // the unbroken silence at the very end and not pauses within the song.
                silentTail = silent ? silentTail + 1 : 0;
            }
            total += static_cast<std::int64_t>(*got);
        }
        EXPECT_EQ(total, length);
        if (slide < 0) EXPECT_GT(silentTail, 48000 / 100) << "the render ends early: the rest is silence";
        // From a place near the end, read to the end and no further.
        ASSERT_TRUE(reader->seek(length - 3000));
        std::int64_t after = 0;
        for (Result<std::size_t> got = reader->read(buf.data(), 1000); got && *got > 0;
             got = reader->read(buf.data(), 1000))
            after += static_cast<std::int64_t>(*got);
        EXPECT_EQ(after, 3000);

        ExportRequest q;
        q.input = in;
        q.output = dir.File("out.wav");
        q.moduleRate = 48000;
        const Saved r = Render(q);
        ASSERT_TRUE(r) << MessageOf(r);
        // With tempo and pitch left alone, the saved file must have exactly the frames the reader
        // stated.
        EXPECT_EQ(static_cast<std::int64_t>(ts::ReadAudio(q.output).Frames()), length);
    }
}

// ---- Failures leave nothing behind ----

class FailedSave : public ::testing::Test {
protected:
    // Four seconds of 16-bit stereo, slowed to 0.7, make 252000 frames or about 1 MB of file: far
    // more than the 64 KB disks below can hold. The song is the one entry in the folder, which
    // later counts rely on.
    void SetUp() override {
        in_ = dir_.File("song.wav");
        ts::WriteSine(in_, ts::AudioFormat::Wav16, 440.0, 0.5, 4.0, kRate, 2);
        q_.input = in_;
        q_.tempo = -30;
        q_.pitch = 3;
    }
    ts::TempDir dir_;
    std::string in_;
    ExportRequest q_;
};

TEST_F(FailedSave, AnUnreadableSongIsToldAndNothingWritten) {
    struct Case {
        const char* name;
        std::string input;
        Failure failure;
    };
    ts::WriteRandomBytes(dir_.File("noise.wav"), 5000, 3);
    const std::vector<Case> cases = {{"missing", dir_.File("gone.wav"), Failure::NoFile},
                                     {"a_folder", dir_.Path(), Failure::NoFile},
                                     {"not_a_song", dir_.File("noise.wav"), Failure::NotASong}};
    for (const Case& c : cases) {
        // A new folder for each case, apart from the inputs, so that anything found in it was left
        // by this save.
        ts::TempDir out;
        q_.input = c.input;
        q_.output = out.File("out.wav");
        const Saved r = Render(q_);
        EXPECT_EQ(FailureOf(r), c.failure) << c.name;
        // The message must name the file concerned and keep to one line.
        EXPECT_NE(MessageOf(r).find(c.input), std::string::npos) << MessageOf(r);
        EXPECT_EQ(MessageOf(r).find('\n'), std::string::npos) << MessageOf(r);
        EXPECT_TRUE(FolderEntries(out.Path()).empty()) << c.name;
    }
}

// Saving stretches with the player's stretcher interface: when that cannot
// be built (no memory for it), the save says so and writes nothing, and an
// earlier file of the name stays as it was.
TEST_F(FailedSave, AStretcherThatCannotBeBuiltIsToldAndNothingWritten) {
    ts::TempDir out;
    q_.output = out.File("out.wav");
    // Three bytes stand in for an earlier save. That the size is still 3 afterwards shows the file
    // was not opened for writing before the failure was known.
    ts::WriteBytes(q_.output, {1, 2, 3});
    SetStretcherBuildsFail(true);
    const Saved r = Render(q_);
    // The switch outlives the test, so it is put back straight after the save, before any check.
    // Left on, it would make later tests that stretch fail.
    SetStretcherBuildsFail(false);
    EXPECT_EQ(FailureOf(r), Failure::NoMemory);
    EXPECT_NE(MessageOf(r).find(q_.output), std::string::npos) << MessageOf(r);
    EXPECT_EQ(FolderEntries(out.Path()).size(), 1u) << "the earlier file only";
    EXPECT_EQ(std::filesystem::file_size(q_.output), 3u);
    // At normal tempo and pitch nothing is stretched: the song is saved as it is.
    q_.tempo = 0;
    // Both must be zero for the stretcher to be left out. With its building still made to fail,
    // the success below shows that it was never asked for.
    q_.pitch = 0;
    SetStretcherBuildsFail(true);
    const Saved plain = Render(q_);
    SetStretcherBuildsFail(false);
    EXPECT_TRUE(plain) << MessageOf(plain);
}

TEST_F(FailedSave, AFolderThatCannotBeWrittenIsTold) {
    ts::WriteBytes(dir_.File("plain-file"), {1, 2, 3});
    // Two ways for the folder to be unusable: it does not exist, or a plain file stands where it
    // should be. The message is expected to name the output, not the song.
    for (const std::string& out : {dir_.File("no-such-folder/out.wav"), dir_.File("plain-file/out.wav")}) {
        q_.output = out;
        const Saved r = Render(q_);
        EXPECT_EQ(FailureOf(r), Failure::CannotWrite) << out;
        EXPECT_NE(MessageOf(r).find(out), std::string::npos) << MessageOf(r);
    }
    EXPECT_EQ(FolderEntries(dir_.Path()).size(), 2u) << "the song and plain-file only";
}

using testsupport::SmallDisk;

TEST_F(FailedSave, AFullDiskLeavesNoPartFileAndKeepsAnOlderFile) {
    const std::string disk = dir_.File("disk");
    SmallDisk small(disk, "size=64k");
    if (!small.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    q_.output = disk + "/out.wav";
    ts::WriteBytes(q_.output, {7, 7, 7});
    const Saved r = Render(q_);
    EXPECT_EQ(FailureOf(r), Failure::CannotWrite);
    EXPECT_NE(MessageOf(r).find(q_.output), std::string::npos) << MessageOf(r);
    // The old file must be the only entry, so a partly written file under another name has to be
    // gone as well, even though the disk was full when it was to be removed.
    EXPECT_EQ(FolderEntries(disk), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(ts::ReadBytes(q_.output), (std::vector<std::uint8_t>{7, 7, 7}));
}

TEST_F(FailedSave, AReadOnlyDiskIsTold) {
    const std::string disk = dir_.File("disk");
    SmallDisk small(disk, "size=64k");
    if (!small.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    // Made read-only after mounting, so the folder exists and can be listed; just the writing is
    // refused.
    ASSERT_TRUE(small.makeReadOnly());
    q_.output = disk + "/out.wav";
    EXPECT_EQ(FailureOf(Render(q_)), Failure::CannotWrite);
    EXPECT_TRUE(FolderEntries(disk).empty());
}

TEST_F(FailedSave, CancelledPartWayLeavesNoFile) {
    q_.output = dir_.File("out.wav");
    OfflineRender render(q_);
    double last = 0;
    render.onProgress([&](double done) {
        EXPECT_GE(done, last);
        last = done;
        // Cancels from inside the progress call, while run() is still at work. The call may come
        // again before the save stops, so cancelling twice has to be harmless.
        if (done > 0.5) render.cancel();
    });
    const Saved r = render.run();
    EXPECT_EQ(FailureOf(r), Failure::Cancelled);
    EXPECT_GT(last, 0.5);
    // Progress never reached the whole, so the save stopped part way and did not merely throw away
    // a finished file.
    EXPECT_LT(last, 1.0);
    EXPECT_FALSE(fs::exists(q_.output));
    EXPECT_EQ(FolderEntries(dir_.Path()), std::vector<std::string>{"song.wav"});
}

TEST_F(FailedSave, AnEmptySectionIsTold) {
    q_.output = dir_.File("out.wav");
    // An end before the start is refused, not swapped.
    q_.fromSeconds = 3;
    q_.toSeconds = 2;
    EXPECT_EQ(FailureOf(Render(q_)), Failure::EmptySection);
    // A start past the end of the four-second song, with the end left open. Holding the end to the
    // song leaves nothing to save, which counts as an empty section and not as a file of no
    // frames.
    q_.fromSeconds = 10;
    q_.toSeconds = -1;
    EXPECT_EQ(FailureOf(Render(q_)), Failure::EmptySection);
    EXPECT_FALSE(fs::exists(q_.output));
}

TEST(SavedProgress, RisesToTheWhole) {
    ts::TempDir dir;
    const std::string in = dir.File("tone.wav");
    ts::WriteSine(in, ts::AudioFormat::Wav16, 440.0, 0.5, 2.0, kRate, 2);
    ExportRequest q;
    q.input = in;
    q.output = dir.File("out.wav");
    q.tempo = -30;
    OfflineRender render(q);
    std::vector<double> seen;
    render.onProgress([&](double d) { seen.push_back(d); });
    ASSERT_TRUE(render.run());
    // More than a start and a finish: progress has to be told during the work, even for a song of
    // two seconds.
    ASSERT_GT(seen.size(), 3u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Compared exactly, so the last call must give 1.0 itself and not a quotient that comes close
    // to it. Equal neighbours are allowed by the check above, a step back is not.
    EXPECT_EQ(seen.back(), 1.0);
}

}  // namespace
}  // namespace velnoria::engine
