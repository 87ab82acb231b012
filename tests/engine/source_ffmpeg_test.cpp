// The files read through FFmpeg, each made by the test from a known signal:
// their length to the frame, their sound at its place (cross-correlated with
// what was written), seeks to the frame, files with no sound, damaged ones,
// and the files FFmpeg must leave to the other decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/src/source.h"
#include "engine/velnoria.h"
#include "tests/support/audio_files.h"
#include "tests/support/encoded_files.h"
#include "tests/support/modules.h"
#include "tests/support/signals.h"
#include "tests/support/temp_dir.h"

namespace velnoria::engine {
namespace {

namespace ts = velnoria::testsupport;

// A signal that cannot line up with itself shifted: tones that glide, and
// short bursts at uneven times, different on the two sides.
std::vector<float> Signal(int rate, int channels, std::int64_t frames) {
    std::vector<float> out(static_cast<std::size_t>(frames * channels));
    for (std::int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (int ch = 0; ch < channels; ++ch) {
            const double f = 220.0 * (ch + 1) + 180.0 * t;
            double x = 0.3 * std::sin(2 * M_PI * f * t);
            const double burst = std::fmod(t * (1.7 + 0.3 * ch), 0.37);
            if (burst < 0.01) x += 0.3 * std::sin(2 * M_PI * 2500.0 * t) * (1.0 - burst / 0.01);
            out[static_cast<std::size_t>(i * channels + ch)] = static_cast<float>(x);
        }
    }
    return out;
}

std::vector<float> ReadAll(Source& s) {
    std::vector<float> all;
    std::vector<float> block(4096 * 2);
    for (int guard = 0; guard < 100000; ++guard) {
        const std::size_t got = s.read(block.data(), 4096);
        all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got * 2));
        if (got < 4096) break;
    }
    return all;
}

// One side of interleaved stereo.
std::vector<float> Side(const std::vector<float>& stereo, int side) {
    std::vector<float> out(stereo.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = stereo[i * 2 + static_cast<std::size_t>(side)];
    return out;
}
std::vector<float> Channel(const std::vector<float>& interleaved, int channels, int ch) {
    std::vector<float> out(interleaved.size() / static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = interleaved[i * static_cast<std::size_t>(channels) + ch];
    return out;
}

// The shift of `b` against `a` (within +-maxLag) where they agree best.
int BestLag(const std::vector<float>& a, const std::vector<float>& b, int maxLag) {
    double best = -1e300;
    int bestLag = 0;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(std::min(a.size(), b.size()));
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double sum = 0;
        for (std::ptrdiff_t i = maxLag; i < n - maxLag; ++i) sum += static_cast<double>(a[i]) * b[i + lag];
        if (sum > best) best = sum, bestLag = lag;
    }
    return bestLag;
}

// The error's level against the signal's, in dB.
double ErrorDb(const std::vector<float>& want, const std::vector<float>& got, std::size_t from, std::size_t to) {
    double e = 0, s = 0;
    for (std::size_t i = from; i < to && i < want.size() && i < got.size(); ++i) {
        e += (static_cast<double>(got[i]) - want[i]) * (static_cast<double>(got[i]) - want[i]);
        s += static_cast<double>(want[i]) * want[i];
    }
    return 10 * std::log10((e + 1e-30) / (s + 1e-30));
}

struct Kind {
    ts::EncodedFormat format;
    int rate;
    int channels;
    double worstDb;  // the codec's error against the signal, at most
    // Frames of what was written that the decoded sound starts after: FFmpeg's
    // WMA decoder gives nothing for its first block, and ASF keeps no
    // encoder's delay to make up for it.
    std::int64_t lead = 0;
    // Frames the length may be over what was written: Matroska keeps no end
    // padding for Vorbis (as Ogg's last page does), so its last block plays whole.
    std::int64_t slack = 0;
};
void PrintTo(const Kind& k, std::ostream* os) {
    *os << ts::EncodedName(k.format) << "_" << k.rate << "_" << k.channels;
}

const Kind kKinds[] = {
    {ts::EncodedFormat::AacM4a, 44100, 2, -20},
    {ts::EncodedFormat::AacM4a, 48000, 1, -20},
    {ts::EncodedFormat::AlacM4a, 44100, 2, -80},
    {ts::EncodedFormat::AlacM4a, 96000, 1, -80},
    {ts::EncodedFormat::OpusWebm, 48000, 2, -20},
    {ts::EncodedFormat::VorbisMkv, 44100, 2, -20, 0, 2048},
    {ts::EncodedFormat::VorbisMkv, 22050, 1, -20, 0, 2048},
    {ts::EncodedFormat::Wma, 44100, 2, -15, 2048},
    {ts::EncodedFormat::AacMp4Video, 44100, 2, -20},
    {ts::EncodedFormat::Pcm8Mka, 8000, 1, -35},
    {ts::EncodedFormat::Pcm24Mka, 192000, 2, -120},
    {ts::EncodedFormat::Pcm32Mka, 44100, 2, -140},
    {ts::EncodedFormat::FloatMka, 44100, 2, -200},
};

class EncodedFile : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        const Kind& k = GetParam();
        if (!ts::CanEncode(k.format)) GTEST_SKIP() << "no encoder for " << ts::EncodedName(k.format);
        written = Signal(k.rate, k.channels, kFrames);
        path = dir.File(std::string("song") + ts::EncodedExtension(k.format));
        ts::WriteEncoded(path, k.format, k.rate, k.channels, written);
    }

    // About 5 s (long enough for seeks that do not go back to the start): a
    // length that is no whole number of any codec's blocks.
    static constexpr std::int64_t kFrames = 220501;
    ts::TempDir dir;
    std::string path;
    std::vector<float> written;
};

TEST_P(EncodedFile, LengthIsTheFramesWrittenAndTheSoundIsInItsPlace) {
    const Kind& k = GetParam();
    // libsndfile does not take it; the file opener does, through FFmpeg.
    EXPECT_FALSE(OpenSndfile(path).source);
    OpenResult opened = OpenFile(path);
    ASSERT_TRUE(opened.source) << "error " << opened.error;
    Source& s = *opened.source;
    EXPECT_EQ(s.rate(), static_cast<std::uint32_t>(k.rate));
    EXPECT_EQ(s.channels(), k.channels == 1 ? 1 : 2);
    const std::int64_t frames = ts::EncodedFrames(k.format, kFrames) - k.lead;
    if (k.slack == 0) {
        EXPECT_EQ(s.length(), frames);
    } else {
        EXPECT_GE(s.length(), frames);
        EXPECT_LE(s.length(), frames + k.slack);
    }

    const std::vector<float> got = ReadAll(s);
    ASSERT_EQ(static_cast<std::int64_t>(got.size() / 2), s.length());
    for (int side = 0; side < 2; ++side) {
        std::vector<float> want = Channel(written, k.channels, k.channels == 1 ? 0 : side);
        want.erase(want.begin(), want.begin() + k.lead);
        const std::vector<float> heard = Side(got, side);
        EXPECT_EQ(BestLag(want, heard, 1200), 0) << "side " << side;
        // Away from the ends, where a codec's first and last blocks are rough.
        EXPECT_LT(ErrorDb(want, heard, 4096, want.size() - 4096), k.worstDb) << "side " << side;
    }
}

TEST_P(EncodedFile, SeeksGiveTheFramesOfAReadFromTheStart) {
    const Kind& k = GetParam();
    OpenResult opened = OpenFile(path);
    ASSERT_TRUE(opened.source);
    Source& s = *opened.source;
    const std::vector<float> whole = ReadAll(s);
    const std::int64_t length = s.length();
    // Forward, back, to the start, to single frames near block edges, to the end.
    const std::int64_t places[] = {150000, 7, 0, 1023, 1024, 1025, length - 3000, 100001, 960, length, 30000, 12};
    for (std::int64_t place : places) {
        ASSERT_TRUE(s.seek(place)) << place;
        std::vector<float> after(2048 * 2);
        const std::size_t got = s.read(after.data(), 2048);
        ASSERT_EQ(static_cast<std::int64_t>(got), std::min<std::int64_t>(2048, length - place)) << place;
        if (got == 0) continue;
        after.resize(got * 2);
        const std::vector<float> want(whole.begin() + place * 2,
                                      whole.begin() + place * 2 + static_cast<std::ptrdiff_t>(got * 2));
        // The decoder has settled before the place: what a read from the
        // start gives, but for a decoder's rounding (a frame's shift is some
        // -10 dB here).
        EXPECT_LT(ErrorDb(want, after, 0, want.size()), -60.0) << "at " << place;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EncodedFile, ::testing::ValuesIn(kKinds));

TEST(FfmpegChannels, MoreThanTwoAreTheFirstTwoOnTheirSides) {
    if (!ts::CanEncode(ts::EncodedFormat::AacM4a)) GTEST_SKIP();
    ts::TempDir dir;
    const std::string path = dir.File("surround.m4a");
    // Six channels, each a tone of its own: the front left and right are
    // FFmpeg's first two.
    constexpr int kRate = 48000, kChannels = 6;
    constexpr std::int64_t kFrames = kRate * 2;
    std::vector<float> written(static_cast<std::size_t>(kFrames * kChannels));
    for (std::int64_t i = 0; i < kFrames; ++i)
        for (int ch = 0; ch < kChannels; ++ch)
            written[static_cast<std::size_t>(i * kChannels + ch)] =
                static_cast<float>(0.3 * std::sin(2 * M_PI * (300.0 + 170.0 * ch) * i / kRate));
    ts::WriteEncoded(path, ts::EncodedFormat::AacM4a, kRate, kChannels, written);
    OpenResult opened = OpenFile(path);
    ASSERT_TRUE(opened.source);
    EXPECT_EQ(opened.source->channels(), 2);
    EXPECT_EQ(opened.source->length(), kFrames);
    const std::vector<float> got = ReadAll(*opened.source);
    for (int side = 0; side < 2; ++side) {
        EXPECT_LT(ErrorDb(Channel(written, kChannels, side), Side(got, side), 4096, kFrames - 4096), -20.0)
            << "side " << side;
    }
}

// ---- Files with no sound ----

struct Soundless {
    const char* name;
    void (*write)(const std::string& path);
};
void PrintTo(const Soundless& c, std::ostream* os) { *os << c.name; }

const Soundless kSoundless[] = {
    {"PicturesOnly", [](const std::string& p) { ts::WriteVideoOnly(p, 1.0); }},
    {"SubtitlesOnly", [](const std::string& p) { ts::WriteSubtitlesOnly(p); }},
};

class NoSound : public ::testing::TestWithParam<Soundless> {};

TEST_P(NoSound, IsToldAsSuchAndNotTakenForAModule) {
    ts::TempDir dir;
    const std::string path = dir.File(std::string(GetParam().name) + ".mkv");
    GetParam().write(path);
    const OpenResult opened = OpenSongSource(path, 44100);
    EXPECT_FALSE(opened.source);
    EXPECT_TRUE(opened.noSound);
    EXPECT_EQ(opened.error, BASS_ERROR_FILEFORM);
    const Result<SongReader> song = OpenSong(path, 44100);
    ASSERT_FALSE(song);
    EXPECT_EQ(song.error().failure, Failure::NoSound);
    EXPECT_EQ(song.error().message, "cannot read '" + path + "': no sound in this file");
    EXPECT_FALSE(OpenSongFile(path));
}

INSTANTIATE_TEST_SUITE_P(Files, NoSound, ::testing::ValuesIn(kSoundless));

// ---- What FFmpeg leaves to the other decoders ----

TEST(FfmpegLeaves, FilesOfLibsndfileAndModulesAndAnythingElse) {
    ts::TempDir dir;
    std::vector<std::string> others;
    // Ogg is FFmpeg's too, for what libsndfile does not read in it (a
    // video's sound, Speex), after libsndfile.
    for (ts::AudioFormat f : ts::kAllAudioFormats) {
        if (f == ts::AudioFormat::OggVorbis) continue;
        others.push_back(dir.File(std::string("song") + ts::FormatName(f) + ts::Extension(f)));
        ts::WriteSine(others.back(), f, 440.0, 0.5, 0.5, 44100, 2);
    }
    ts::ModuleSong module;
    module.rows = 16;
    for (ts::ModuleFormat f : ts::kAllModuleFormats) {
        others.push_back(dir.File(std::string("module") + ts::ModuleExtension(f)));
        ts::WriteModule(others.back(), f, module);
        // Still a module as a load opens it: at the module rate asked for.
        const OpenResult song = OpenSongSource(others.back(), 32000);
        ASSERT_TRUE(song.source) << others.back();
        EXPECT_EQ(song.source->rate(), 32000u) << others.back();
    }
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        others.push_back(dir.File("random" + std::to_string(seed) + ".m4a"));
        ts::WriteRandomBytes(others.back(), 100 + seed * 997, seed);
    }
    others.push_back(dir.File("empty.webm"));
    ts::WriteEmptyFile(others.back());
    others.push_back(dir.File("silent.mp2"));
    ts::WriteSilentMp2(others.back(), 20);
    for (const std::string& path : others) {
        const OpenResult opened = OpenFfmpeg(path);
        EXPECT_FALSE(opened.source) << path;
        EXPECT_FALSE(opened.noSound) << path;
        EXPECT_EQ(opened.error, BASS_ERROR_FILEFORM) << path;
    }
    EXPECT_EQ(OpenFfmpeg(dir.File("missing.m4a")).error, BASS_ERROR_FILEOPEN);
}

// ---- Damaged files ----

struct Damage {
    const char* name;
    ts::EncodedFormat format;
    void (*damage)(std::vector<std::uint8_t>& bytes);
    bool opens;  // false: refused as no song (an MP4 whose index, at its end, is cut away)
    // The whole file's length kept, and its sound after the damage at its place.
    bool inPlace = false;
};

// Every packet of an MP4 said by its index to last twice as long: the
// decoder gives half of what the index counts.
void DoubleEachPacketsLength(std::vector<std::uint8_t>& b) {
    const auto be32 = [&b](std::size_t at) {
        return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
               static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
    };
    const std::string box = "stts";
    const auto at = std::search(b.begin(), b.end(), box.begin(), box.end());
    ASSERT_NE(at, b.end());
    const std::size_t entries = static_cast<std::size_t>(at - b.begin()) + 8;
    for (std::uint32_t i = 0, n = be32(entries); i < n; ++i) {
        const std::size_t delta = entries + 4 + i * 8 + 4;
        const std::uint32_t doubled = be32(delta) * 2;
        for (int k = 0; k < 4; ++k) b[delta + k] = static_cast<std::uint8_t>(doubled >> (24 - 8 * k));
    }
}
void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }

const Damage kDamages[] = {
    {"WebmCutShort", ts::EncodedFormat::OpusWebm, [](std::vector<std::uint8_t>& b) { b.resize(b.size() * 3 / 5); },
     true},
    {"MkvCutShort", ts::EncodedFormat::VorbisMkv, [](std::vector<std::uint8_t>& b) { b.resize(b.size() / 2); }, true},
    {"WebmScrambledInside", ts::EncodedFormat::OpusWebm,
     [](std::vector<std::uint8_t>& b) {
         for (std::size_t i = b.size() / 3; i < b.size() / 3 + 3000; ++i) b[i] = static_cast<std::uint8_t>(i * 37);
     },
     true},
    {"M4aScrambledInside", ts::EncodedFormat::AacM4a,
     [](std::vector<std::uint8_t>& b) {
         for (std::size_t i = b.size() / 3; i < b.size() / 3 + 3000; ++i) b[i] = static_cast<std::uint8_t>(i * 37);
     },
     true, true},
    {"M4aIndexLongerThanItsSound", ts::EncodedFormat::AacM4a, DoubleEachPacketsLength, true},
    // Packets the decoder takes and gives nothing for.
    {"M4aZeroedInside", ts::EncodedFormat::AacM4a,
     [](std::vector<std::uint8_t>& b) { std::fill(b.begin() + b.size() / 3, b.begin() + b.size() / 3 + 3000, 0); },
     true, true},
    {"M4aCutShort", ts::EncodedFormat::AacM4a, [](std::vector<std::uint8_t>& b) { b.resize(b.size() * 3 / 5); }, false},
};

class Damaged : public ::testing::TestWithParam<Damage> {};

TEST_P(Damaged, PlaysWhatCanBeDecodedAndEndsCleanly) {
    const Damage& d = GetParam();
    if (!ts::CanEncode(d.format)) GTEST_SKIP();
    ts::TempDir dir;
    const int rate = d.format == ts::EncodedFormat::OpusWebm ? 48000 : 44100;
    const std::string whole = dir.File(std::string("whole") + ts::EncodedExtension(d.format));
    const std::string path = dir.File(std::string("damaged") + ts::EncodedExtension(d.format));
    ts::WriteEncoded(whole, d.format, rate, 2, Signal(rate, 2, rate * 4));
    std::vector<std::uint8_t> bytes = ts::ReadBytes(whole);
    d.damage(bytes);
    ts::WriteBytes(path, bytes);

    OpenResult opened = OpenFile(path);
    if (!d.opens) {
        EXPECT_FALSE(opened.source);
        EXPECT_EQ(opened.error, BASS_ERROR_FILEFORM);
        return;
    }
    ASSERT_TRUE(opened.source);
    Source& s = *opened.source;
    EXPECT_GT(s.length(), rate / 2);
    EXPECT_LE(s.length(), rate * 4 + 2048);
    // Every frame of the length is read, none beyond; seeks on it hold.
    EXPECT_EQ(static_cast<std::int64_t>(ReadAll(s).size() / 2), s.length());
    ASSERT_TRUE(s.seek(s.length() / 2));
    std::vector<float> block(1024 * 2);
    EXPECT_EQ(s.read(block.data(), 1024),
              static_cast<std::size_t>(std::min<std::int64_t>(1024, s.length() - s.length() / 2)));
    ASSERT_TRUE(s.seek(0));
    EXPECT_EQ(s.read(block.data(), 1024), 1024u);
    for (float x : block) ASSERT_TRUE(std::isfinite(x));
    // An MP4's packets are counted by its index: one that does not decode
    // plays as silence of its length, and what follows stays in its place
    // (and where the decoder gives less than the index, every frame of the
    // length is read all the same, above).
    if (d.inPlace) {
        OpenResult full = OpenFile(whole);
        ASSERT_TRUE(full.source);
        EXPECT_EQ(s.length(), full.source->length());
        const std::vector<float> want = ReadAll(*full.source);
        ASSERT_TRUE(s.seek(0));
        const std::vector<float> got = ReadAll(s);
        // The decoder, thrown by the damage, comes back within -45 dB or so; a
        // shift of one frame would be some -10 dB.
        const std::size_t lastSecond = got.size() - static_cast<std::size_t>(rate) * 2;
        EXPECT_LT(ErrorDb(want, got, lastSecond, got.size()), -30.0);
    }
    // A cut file plays the whole one's beginning.
    if (std::string(d.name).find("CutShort") != std::string::npos) {
        OpenResult full = OpenFile(whole);
        ASSERT_TRUE(full.source);
        const std::vector<float> want = ReadAll(*full.source);
        ASSERT_TRUE(s.seek(0));
        const std::vector<float> got = ReadAll(s);
        EXPECT_LT(ErrorDb(want, got, 0, got.size() - 8192), -60.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Damaged, ::testing::ValuesIn(kDamages));

// ---- Tags ----

TEST(FfmpegTags, TitleAndArtistOfEachKindOfFile) {
    ts::TempDir dir;
    const ts::EncodedExtras tags{"練習曲 No. 3", "Someone & Band"};
    for (ts::EncodedFormat f : {ts::EncodedFormat::AacM4a, ts::EncodedFormat::OpusWebm, ts::EncodedFormat::VorbisMkv,
                                ts::EncodedFormat::Wma, ts::EncodedFormat::AacMp4Video}) {
        if (!ts::CanEncode(f)) continue;
        const std::string path = dir.File(std::string("tagged") + ts::EncodedName(f) + ts::EncodedExtension(f));
        const int rate = f == ts::EncodedFormat::OpusWebm ? 48000 : 44100;
        ts::WriteEncoded(path, f, rate, 2, Signal(rate, 2, rate / 2), tags);
        const SongTags read = ReadSongTags(path);
        EXPECT_EQ(read.title, tags.title) << ts::EncodedName(f);
        EXPECT_EQ(read.artist, tags.artist) << ts::EncodedName(f);
        const std::string untagged = dir.File(std::string("plain") + ts::EncodedName(f) + ts::EncodedExtension(f));
        ts::WriteEncoded(untagged, f, rate, 2, Signal(rate, 2, rate / 2));
        EXPECT_EQ(ReadSongTags(untagged).title, "") << ts::EncodedName(f);
        EXPECT_EQ(ReadSongTags(untagged).artist, "") << ts::EncodedName(f);
    }
    const std::string wav = dir.File("plain.wav");
    ts::WriteSine(wav, ts::AudioFormat::Wav16, 440.0, 0.5, 0.2, 44100, 2);
    EXPECT_EQ(ReadSongTags(wav).title, "");
    EXPECT_EQ(ReadSongTags(dir.File("missing.m4a")).title, "");
}

// ---- Chapters ----

TEST(FfmpegChapters, AreReadWithTheirTimesAndTitlesInOrder) {
    ts::TempDir dir;
    ts::EncodedExtras extras;
    extras.chapters = {{0.0, 1.25, "Intro"}, {1.25, 2.5, "Verse 1"}, {2.5, 3.0, ""}};
    for (ts::EncodedFormat f : {ts::EncodedFormat::AacM4a, ts::EncodedFormat::VorbisMkv}) {
        if (!ts::CanEncode(f)) continue;
        const std::string path = dir.File(std::string("chapters") + ts::EncodedExtension(f));
        ts::WriteEncoded(path, f, 44100, 2, Signal(44100, 2, 3 * 44100), extras);
        const std::vector<SongChapter> read = ReadSongChapters(path);
        ASSERT_EQ(read.size(), extras.chapters.size()) << ts::EncodedName(f);
        for (std::size_t i = 0; i < read.size(); ++i) {
            EXPECT_NEAR(read[i].start, extras.chapters[i].start, 1e-3) << ts::EncodedName(f) << " " << i;
            EXPECT_NEAR(read[i].end, extras.chapters[i].end, 1e-3) << ts::EncodedName(f) << " " << i;
            EXPECT_EQ(read[i].title, extras.chapters[i].title) << ts::EncodedName(f) << " " << i;
        }
        const std::string plain = dir.File(std::string("plain") + ts::EncodedExtension(f));
        ts::WriteEncoded(plain, f, 44100, 2, Signal(44100, 2, 44100));
        EXPECT_TRUE(ReadSongChapters(plain).empty()) << ts::EncodedName(f);
    }
    EXPECT_TRUE(ReadSongChapters(dir.File("missing.m4a")).empty());
}

}  // namespace
}  // namespace velnoria::engine
