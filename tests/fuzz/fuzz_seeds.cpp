// Writes the seed inputs of the fuzz targets, made by the test fixtures:
//   DIR/engine/    small audio files of every format the player opens and
//                  tracker modules of every kind the fixtures build, plus a
//                  few damaged files;
//   DIR/ffmpeg/    small files of every kind the FFmpeg fixtures write, with
//                  sound and without, and a cut one;
//   DIR/settings/  settings files, from the plain form the program writes to
//                  hand-edited and damaged ones;
//   DIR/labels/    label files, as written and as editors write them, with
//                  odd names;
//   DIR/library/   a song library as the program leaves it, and damaged.
// Usage: fuzz_seeds DIR
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "practice/SongLibrary.h"
#include "tests/support/audio_files.h"
#include "tests/support/encoded_files.h"
#include "tests/support/modules.h"
#include "tests/support/temp_dir.h"

namespace ts = velnoria::testsupport;
namespace fs = std::filesystem;

namespace {

void WriteText(const fs::path& path, const std::string& text) {
    ts::WriteBytes(path.string(), std::vector<std::uint8_t>(text.begin(), text.end()));
}

void EngineSeeds(const fs::path& dir) {
    // Short and at low rates, so that the seeds stay a few KiB each; the
    // fuzzer grows them as it needs.
    struct Audio {
        ts::AudioFormat format;
        int rate;
        int channels;
        double seconds;
    };
    const Audio audio[] = {
        {ts::AudioFormat::Wav16, 8000, 1, 0.05},   {ts::AudioFormat::WavFloat, 8000, 2, 0.03},
        {ts::AudioFormat::Aiff16, 11025, 1, 0.05}, {ts::AudioFormat::OggVorbis, 8000, 1, 0.1},
        {ts::AudioFormat::Mp3Cbr, 8000, 1, 0.1},   {ts::AudioFormat::Mp3Vbr, 8000, 2, 0.1},
    };
    for (const Audio& a : audio) {
        const fs::path path = dir / (std::string(ts::FormatName(a.format)) + ts::Extension(a.format));
        ts::WriteSine(path.string(), a.format, 440.0, 0.5, a.seconds, a.rate, a.channels);
    }

    ts::ModuleSong song;
    song.rows = 4;
    song.speed = 3;
    for (ts::ModuleFormat format : ts::kAllModuleFormats) {
        ts::WriteModule((dir / (std::string("song") + ts::ModuleExtension(format))).string(), format, song);
    }
    ts::ModuleSong looping = song;
    looping.loopForever = true;
    looping.sixteenBit = true;
    looping.waveform = ts::Waveform::Sine;
    ts::WriteModule((dir / "loop.xm").string(), ts::ModuleFormat::Xm, looping);
    ts::WriteModule((dir / "loop.it").string(), ts::ModuleFormat::It, looping);

    ts::WriteTruncatedWav((dir / "truncated.wav").string(), 30);
    ts::WriteRandomBytes((dir / "random.bin").string(), 256, 7);
}

void FfmpegSeeds(const fs::path& dir) {
    for (ts::EncodedFormat format : ts::kAllEncodedFormats) {
        if (!ts::CanEncode(format)) continue;
        const int rate = format == ts::EncodedFormat::OpusWebm ? 48000 : 8000;
        const fs::path path = dir / (std::string(ts::EncodedName(format)) + ts::EncodedExtension(format));
        ts::WriteEncoded(path.string(), format, rate, 1, ts::MakeSine(440.0, 0.5, 0.1, rate, 1),
                         ts::EncodedExtras{"title", "artist"});
    }
    ts::WriteVideoOnly((dir / "pictures.mp4").string(), 0.3);
    // Pictures and sound, for the video's decoder: small, a second of each.
    ts::WriteNumberedVideo((dir / "numbered.mkv").string(), 1.0, 10, 8000);
    ts::WriteNumberedVideo((dir / "numbered.mp4").string(), 1.0, 10, 8000, true);
    ts::WriteSubtitlesOnly((dir / "subtitles.mkv").string());
    if (ts::CanEncode(ts::EncodedFormat::OpusWebm)) {
        const fs::path whole = dir / "OpusWebm.webm";
        std::vector<std::uint8_t> bytes = ts::ReadBytes(whole.string());
        bytes.resize(bytes.size() * 2 / 3);
        ts::WriteBytes((dir / "cut.webm").string(), bytes);
    }
}

void SettingsSeeds(const fs::path& dir) {
    // As the program writes it.
    WriteText(dir / "written.ini", "[Save]\r\nMusic=/home/me/Music/practice take 2.mp3\r\ntempo=-20\r\ntune=2\r\n");
    // Edited by hand: comments, blanks, other cases, a fraction, other sections.
    WriteText(dir / "edited.ini",
              "; velnoria settings\n[Other]\ntempo=5\n\n[ save ]\n  TEMPO = -12.5 \n#tune=1\n"
              "Tune=\t3\nmusic = /tmp/a=b.ogg\n[Last]\nx=y\n");
    // Byte-order mark, the "xxx" default as a value, a second "Save" section,
    // a section header without its "]" and no line break at the end.
    WriteText(dir / "damaged.ini",
              "\xEF\xBB\xBF[Save]\ntempo=xxx\ntune=1e999\n[broken\nMusic=/lost.wav\n[Save]\ntune=-3\nMusic=/x.mp3");
    // Invalid UTF-8 and a NUL byte inside lines that are passed over.
    using namespace std::string_literals;
    WriteText(dir / "binary.ini", "[Save]\ntempo=\xC0\xAF\ntune=-7\nMusic=a\0b\n"s);
    // The last line ends in a lone CR. (The harness picks "Music" to write for
    // this one, so the new line goes after it.)
    WriteText(dir / "cr-last-line.ini", "[Save]\ntempo=-20\ntune=5\r");
    WriteText(dir / "empty.ini", "");
}

void LabelSeeds(const fs::path& dir) {
    using namespace std::string_literals;
    WriteText(dir / "written.txt", "0.500000\t1.250000\tintro\n1.000000\t3.000000\t00:01.0 - 00:03.0\n");
    WriteText(dir / "editor.txt",
              "\xEF\xBB\xBF"
              "10\t12\tsolo\r\n\\\t100.0\t2000.0\r\n\r\n2\t2\ta marker\r\n1\t9\r\n");
    WriteText(dir / "odd-names.txt", "0\t1\ttab\tin name\n1\t2\tnul\0here\n2\t3\t\x1b[31m\n3\t250000000000000\tfar\n"s);
    WriteText(dir / "not-labels.txt", "1\t2\tok\nPractise the bridge slowly.\n");
}

// A library as the program leaves it, with a song and loops; the same cut
// short; and its first page alone.
void LibrarySeeds(const fs::path& dir) {
    namespace pr = velnoria::practice;
    ts::TempDir scratch;
    const std::string file = scratch.File("library.sqlite");
    {
        pr::SongLibrary::Opened o = pr::SongLibrary::Open(file);
        if (!o.library) throw std::runtime_error(o.message);
        const auto m = o.library->recall(pr::SongIdentity{123456, 0x1234, 0x5678}, "/music/song.ogg", 44100);
        if (!m) throw std::runtime_error(o.library->lastError());
        o.library->addLoops(
            m->id, {pr::LoopMemory{0, 100, 200, "verse", {}, {}}, pr::LoopMemory{0, 300, 900, "chorus", {}, {}}});
        o.library->storeSpeed(m->id, {-20, 2, 5});
    }
    const std::vector<std::uint8_t> whole = ts::ReadBytes(file);
    ts::WriteBytes((dir / "library.sqlite").string(), whole);
    ts::WriteBytes(
        (dir / "cut-short.sqlite").string(),
        std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
    ts::WriteBytes(
        (dir / "first-page.sqlite").string(),
        std::vector<std::uint8_t>(
            whole.begin(), whole.begin() + std::min<std::ptrdiff_t>(4096, static_cast<std::ptrdiff_t>(whole.size()))));
    WriteText(dir / "empty.sqlite", "");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    try {
        const fs::path root = argv[1];
        fs::create_directories(root / "engine");
        fs::create_directories(root / "ffmpeg");
        fs::create_directories(root / "settings");
        fs::create_directories(root / "labels");
        fs::create_directories(root / "library");
        EngineSeeds(root / "engine");
        FfmpegSeeds(root / "ffmpeg");
        SettingsSeeds(root / "settings");
        LabelSeeds(root / "labels");
        LibrarySeeds(root / "library");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
