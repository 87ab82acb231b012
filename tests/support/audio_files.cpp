/*
 * Writes test audio through libsndfile, reads it back as float samples, and builds or edits other
 * files byte by byte. The sine and click writers generate samples and hand them to WriteFrames,
 * which checks its arguments, opens the file, sets the MP3 mode if needed, writes and closes.
 * Reading goes through ReadAudio, which decodes in chunks. The damaged and handmade files end in
 * WriteBytes instead, without the encoder. The MP3 helpers work on bytes in memory: the Xing
 * functions find the first frame with Mp3Frames, then read or replace the count inside it. No
 * state is kept between calls.
 */
#include "tests/support/audio_files.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <system_error>

namespace velnoria::testsupport {

namespace {

// Puts the path in front of the cause, which the tests look for in the message. Being noreturn, it
// can end a branch without a return value.
[[noreturn]] void Fail(const std::string& path, const std::string& what) {
    throw std::runtime_error(path + ": " + what);
}

// Both MP3 formats give the same code, because constant or variable bit rate is not part of it.
// WriteFrames sets that on the open file through SetMp3Mode.
int SndfileFormat(AudioFormat format) {
    switch (format) {
        case AudioFormat::Wav16: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        case AudioFormat::WavFloat: return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        case AudioFormat::Aiff16: return SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
        case AudioFormat::OggVorbis: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        case AudioFormat::Mp3Cbr:
        case AudioFormat::Mp3Vbr: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    }
    throw std::invalid_argument("unknown audio format");
}

bool Is16Bit(AudioFormat format) { return format == AudioFormat::Wav16 || format == AudioFormat::Aiff16; }

// The deleter drops the result of sf_close, which is enough when reading or when an exception is
// already on its way. WriteFrames needs that result, so on success it takes the handle back and
// closes it itself.
struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

// Has to run between opening the file and writing the first samples, since the encoder takes its
// settings before it encodes anything.
void SetMp3Mode(SNDFILE* file, const std::string& path, int mode) {
    // libsndfile 1.2 does not report success through the result of this
    // command, so the mode is read back instead.
    sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    // This command returns the mode as its result, so it needs no buffer.
    if (sf_command(file, SFC_GET_BITRATE_MODE, nullptr, 0) != mode) {
        Fail(path, "the encoder refused bit rate mode " + std::to_string(mode));
    }
    // A middle quality (about 64 kbit/s per channel at 22.05 kHz, 128 at
    // 44.1 kHz). Lower rates leave no room for the Info tag that tells the
    // decoder to drop the encoder's delay, and the audio would come back
    // shifted by over a thousand frames.
    double level = 0.5;
    sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
}

}  // namespace

const char* FormatName(AudioFormat format) {
    switch (format) {
        case AudioFormat::Wav16: return "Wav16";
        case AudioFormat::WavFloat: return "WavFloat";
        case AudioFormat::Aiff16: return "Aiff16";
        case AudioFormat::OggVorbis: return "OggVorbis";
        case AudioFormat::Mp3Cbr: return "Mp3Cbr";
        case AudioFormat::Mp3Vbr: return "Mp3Vbr";
    }
    return "?";
}

const char* Extension(AudioFormat format) {
    switch (format) {
        case AudioFormat::Wav16:
        case AudioFormat::WavFloat: return ".wav";
        case AudioFormat::Aiff16: return ".aif";
        case AudioFormat::OggVorbis: return ".ogg";
        case AudioFormat::Mp3Cbr:
        case AudioFormat::Mp3Vbr: return ".mp3";
    }
    return "";
}

bool IsLossy(AudioFormat format) {
    return format == AudioFormat::OggVorbis || format == AudioFormat::Mp3Cbr || format == AudioFormat::Mp3Vbr;
}

// Works in double so that scaling adds no error before rounding. In the default rounding mode ties
// go to the even step: 0.5 steps become 0 and 1.5 steps become 2. An input of 1.0 scales to 32768,
// is clipped to 32767 and comes back as 32767/32768. The result is a 16-bit integer over a power
// of two, which a float holds exactly.
float Quantize16(float x) {
    const double scaled = std::nearbyint(static_cast<double>(x) * 32768.0);
    return static_cast<float>(std::clamp(scaled, -32768.0, 32767.0) / 32768.0);
}

// The argument checks all come before sf_open, so a call they refuse neither creates a file nor
// empties one that is already there.
void WriteFrames(const std::string& path, AudioFormat format, int sampleRate, int channels,
                 const std::vector<float>& interleaved) {
    // Must come before the remainder below, which would divide by zero for 0 channels.
    if (channels < 1 || channels > 2) Fail(path, "channels must be 1 or 2");
    if (sampleRate <= 0) Fail(path, "sample rate must be positive");
    // For example, 3 samples in stereo leave a remainder of 1, half a frame.
    if (interleaved.size() % static_cast<std::size_t>(channels) != 0) {
        Fail(path, "sample count is not a whole number of frames");
    }
    const bool mp3 = format == AudioFormat::Mp3Cbr || format == AudioFormat::Mp3Vbr;
    constexpr int kMpegRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    if (mp3 && std::find(std::begin(kMpegRates), std::end(kMpegRates), sampleRate) == std::end(kMpegRates)) {
        // Checked here: libsndfile would find out only inside the encoder,
        // and leak it.
        Fail(path, "MP3 cannot hold " + std::to_string(sampleRate) + " Hz");
    }
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = SndfileFormat(format);
    // Asks libsndfile whether it supports this mix of container, coding, rate and channels, so
    // that the message can name all of them.
    if (!sf_format_check(&info)) {
        Fail(path, std::string("libsndfile cannot write ") + FormatName(format) + " at " + std::to_string(sampleRate) +
                       " Hz with " + std::to_string(channels) + " channel(s)");
    }
    SndfileHandle file(sf_open(path.c_str(), SFM_WRITE, &info));
    // There is no handle to ask after a failed open; with a null argument sf_strerror describes
    // that last failure.
    if (!file) Fail(path, std::string("cannot create: ") + sf_strerror(nullptr));

    if (format == AudioFormat::Mp3Cbr) SetMp3Mode(file.get(), path, SF_BITRATE_MODE_CONSTANT);
    if (format == AudioFormat::Mp3Vbr) SetMp3Mode(file.get(), path, SF_BITRATE_MODE_VARIABLE);

    const auto frames = static_cast<sf_count_t>(interleaved.size() / channels);
    sf_count_t written = 0;
    if (Is16Bit(format)) {
        std::vector<short> pcm(interleaved.size());
        // Converts here rather than in libsndfile, so that the stored values are those Quantize16
        // predicts. Its result is k / 32768, and multiplying by 32768 gives k back exactly: 1.0
        // becomes 32767, which still fits a short.
        std::transform(interleaved.begin(), interleaved.end(), pcm.begin(),
                       [](float x) { return static_cast<short>(std::lround(Quantize16(x) * 32768.0f)); });
        written = sf_writef_short(file.get(), pcm.data(), frames);
    } else {
        written = sf_writef_float(file.get(), interleaved.data(), frames);
    }
    if (written != frames) Fail(path, std::string("write failed: ") + sf_strerror(file.get()));
    // Closing writes out what is still buffered and completes the header, so it can fail after all
    // writes succeeded. Releasing the handle first keeps the deleter from closing it a second
    // time.
    if (sf_close(file.release()) != 0) Fail(path, "closing the file failed");
}

void WriteSine(const std::string& path, AudioFormat format, double frequency, double amplitude, double seconds,
               int sampleRate, int channels) {
    WriteFrames(path, format, sampleRate, channels, MakeSine(frequency, amplitude, seconds, sampleRate, channels));
}

void WriteClickTrack(const std::string& path, AudioFormat format, const ClickTrack& track) {
    WriteFrames(path, format, track.sampleRate, track.channels, MakeClickTrack(track));
}

DecodedAudio ReadAudio(const std::string& path) {
    // When opening for reading, libsndfile expects the format field to be 0 and fills in the rest
    // itself.
    SF_INFO info{};
    SndfileHandle file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) Fail(path, std::string("cannot open: ") + sf_strerror(nullptr));
    DecodedAudio audio;
    audio.sampleRate = info.samplerate;
    audio.channels = info.channels;
    // Decoders of compressed formats may only estimate the length, so read
    // until the end instead of trusting it.
    constexpr sf_count_t kChunk = 8192;
    // sf_readf_float counts frames, not samples, so the buffer holds 8192 frames times the
    // channels: 16384 floats for stereo.
    std::vector<float> chunk(static_cast<std::size_t>(kChunk) * info.channels);
    for (;;) {
        const sf_count_t got = sf_readf_float(file.get(), chunk.data(), kChunk);
        if (got <= 0) break;
        // Only the part just filled is copied, as the last chunk is usually short. A stereo file
        // of 22050 frames arrives as 8192, 8192 and 5666 frames, and the last read adds 11332
        // floats.
        audio.samples.insert(audio.samples.end(), chunk.begin(),
                             chunk.begin() + static_cast<std::ptrdiff_t>(got * info.channels));
    }
    // The loop stops the same way at the end of the file and at a decoding error; only the error
    // state tells them apart.
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
        Fail(path, std::string("decoding failed: ") + sf_strerror(file.get()));
    }
    return audio;
}

std::vector<float> ReadFrames(const std::string& path) { return ReadAudio(path).samples; }

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) Fail(path, "cannot create");
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closes before the check, so that a failure to flush the buffered bytes is reported too.
    out.close();
    if (!out) Fail(path, "write failed");
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(path, "cannot open");
    // These iterators read raw characters without skipping white space. The vector is empty for an
    // empty file.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteSilentMp2(const std::string& path, int frames) {
    // Frame header: sync, MPEG-1, layer II, no CRC; bit-rate index 8
    // (128 kbit/s), 44.1 kHz, no padding; stereo. A frame holds
    // 144 * 128000 / 44100 = 417 bytes; after the header, the bit allocation
    // of every subband is 0 and the rest is padding.
    constexpr std::uint8_t kHeader[4] = {0xFF, 0xFD, 0x80, 0x00};
    constexpr std::size_t kFrameBytes = 417;
    std::vector<std::uint8_t> bytes;
    for (int f = 0; f < frames; ++f) {
        bytes.insert(bytes.end(), std::begin(kHeader), std::end(kHeader));
        // Adds 417 - 4 = 413 zero bytes after the header, which hold both the empty bit allocation
        // and the padding.
        bytes.resize(bytes.size() + kFrameBytes - sizeof kHeader, 0);
    }
    WriteBytes(path, bytes);
}

void WriteEmptyFile(const std::string& path) { WriteBytes(path, {}); }

void WriteRandomBytes(const std::string& path, std::size_t size, std::uint32_t seed) {
    // mt19937's output sequence is fixed by the standard; distributions are not.
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(size);
    // Takes the top 8 of the generator's 32 bits, one call for each byte.
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator() >> 24);
    WriteBytes(path, bytes);
}

void WriteTruncatedWav(const std::string& path, std::size_t keepBytes) {
    constexpr std::size_t kHeaderBytes = 44;
    if (keepBytes >= kHeaderBytes) Fail(path, "a cut inside the header keeps fewer than 44 bytes");
    // Writes a whole file first and then replaces it at the same path, so the bytes kept are a
    // real header from libsndfile. A tenth of a second is far longer than any permitted cut, so
    // the resize only ever shortens.
    WriteSine(path, AudioFormat::Wav16, 440.0, 0.5, 0.1, 44100, 2);
    std::vector<std::uint8_t> bytes = ReadBytes(path);
    bytes.resize(keepBytes);
    WriteBytes(path, bytes);
}

// Steps from header to header: each one gives the length of its frame, and so the place of the
// next. The tables are indexed by the header's 4-bit and 2-bit fields; their zeros mark indices
// that give no usable rate, and end the walk.
std::vector<Mp3Frame> Mp3Frames(const std::vector<std::uint8_t>& mp3) {
    static constexpr int kKbpsMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static constexpr int kKbpsMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static constexpr int kRatesMpeg1[4] = {44100, 48000, 32000, 0};
    std::size_t at = 0;
    if (mp3.size() > 10 && mp3[0] == 'I' && mp3[1] == 'D' && mp3[2] == '3') {
        // The tag size is stored in four bytes of 7 bits each and leaves out the tag's own 10-byte
        // header. Bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the frames begin at 267.
        at = 10 + ((mp3[6] & 0x7F) << 21 | (mp3[7] & 0x7F) << 14 | (mp3[8] & 0x7F) << 7 | (mp3[9] & 0x7F));
    }
    std::vector<Mp3Frame> frames;
    // Requires four header bytes, the 11 set sync bits and the layer bits 01, which mean layer
    // III. The size test comes first so that the others stay inside the vector.
    while (at + 4 <= mp3.size() && mp3[at] == 0xFF && (mp3[at + 1] & 0xE0) == 0xE0 && ((mp3[at + 1] >> 1) & 3) == 1) {
        const int version = (mp3[at + 1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
        const int bitrateIndex = mp3[at + 2] >> 4;
        const int rateIndex = (mp3[at + 2] >> 2) & 3;
        const int padding = (mp3[at + 2] >> 1) & 1;
        const bool mpeg1 = version == 3;
        int rate = kRatesMpeg1[rateIndex];
        if (version == 2) rate /= 2;
        if (version == 0) rate /= 4;
        const int kbps = mpeg1 ? kKbpsMpeg1[bitrateIndex] : kKbpsMpeg2[bitrateIndex];
        // Has to come before the division below, since the rate may be 0.
        if (version == 1 || kbps == 0 || rate == 0) break;
        // A frame holds 1152 samples in MPEG-1 and 576 in the others, hence 144 or 72 bytes for
        // each bit per sample. At 128 kbit/s and 44100 Hz that is 417.96, cut to 417, plus the
        // padding byte if its bit is set.
        const auto bytes = static_cast<std::size_t>((mpeg1 ? 144 : 72) * kbps * 1000 / rate + padding);
        if (at + bytes > mp3.size()) break;
        frames.push_back({at, bytes, bitrateIndex});
        at += bytes;
    }
    return frames;
}

namespace {

// Where the frame count of the Xing or Info frame at the start of `mp3` lies.
std::size_t XingCountOffset(const std::vector<std::uint8_t>& mp3) {
    const std::vector<Mp3Frame> frames = Mp3Frames(mp3);
    if (frames.empty()) throw std::runtime_error("no MPEG frame");
    // Searches for the tag instead of computing its place, which shifts with the MPEG version and
    // the channel mode. The search stays within the first 64 bytes of the first frame.
    const std::size_t begin = frames[0].offset, end = begin + std::min<std::size_t>(frames[0].bytes, 64);
    for (std::size_t at = begin + 4; at + 12 <= end; ++at) {
        const std::string tag(mp3.begin() + static_cast<std::ptrdiff_t>(at),
                              mp3.begin() + static_cast<std::ptrdiff_t>(at) + 4);
        if (tag != "Xing" && tag != "Info") continue;
        // The tag is followed by four bytes of flags, high byte first, so the lowest flag is in
        // the last of them. It says that the frame count comes next, at offset 8.
        if ((mp3[at + 7] & 1) == 0) throw std::runtime_error("the Xing frame gives no frame count");
        return at + 8;
    }
    throw std::runtime_error("no Xing or Info frame");
}

}  // namespace

std::uint32_t XingFrameCount(const std::vector<std::uint8_t>& mp3) {
    const std::size_t at = XingCountOffset(mp3);
    // The count is stored high byte first. Each shifted byte is widened to 32 unsigned bits,
    // because a shift by 24 in a signed int could reach the sign bit.
    return std::uint32_t{mp3[at]} << 24 | std::uint32_t{mp3[at + 1]} << 16 | std::uint32_t{mp3[at + 2]} << 8 |
           mp3[at + 3];
}

// Overwrites four bytes in place, high byte first, so frame offsets and lengths stay valid.
void SetXingFrameCount(std::vector<std::uint8_t>& mp3, std::uint32_t frames) {
    const std::size_t at = XingCountOffset(mp3);
    for (int i = 0; i < 4; ++i)
        mp3[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(frames >> (24 - 8 * i));
}

void WriteSparseWav8(const std::string& path, int rate, std::uint32_t frames) {
    std::vector<std::uint8_t> header;
    const auto put32 = [&header](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) header.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto put16 = [&header](std::uint16_t v) {
        header.push_back(static_cast<std::uint8_t>(v));
        header.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const std::uint32_t padded = frames + (frames & 1);  // chunks are padded to even sizes
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the padded data. For 5
    // frames it is 42, while the data chunk says 5 and the file is 50 bytes long.
    put32(36 + padded);
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(16);
    put16(1);  // PCM
    put16(1);  // mono
    put32(static_cast<std::uint32_t>(rate));
    put32(static_cast<std::uint32_t>(rate));  // bytes per second
    put16(1);                                 // bytes per frame
    put16(8);                                 // bits per sample
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    put32(frames);
    WriteBytes(path, header);
    std::error_code error;
    // Needs the file to exist already, so the header is written first. The added bytes read as
    // zeros without being written one by one.
    std::filesystem::resize_file(path, header.size() + padded, error);
    if (error) Fail(path, "cannot extend: " + error.message());
}

void MakeFolder(const std::string& path) {
    std::error_code error;
    // Returns false without an error when the folder is already there, hence the two messages.
    if (!std::filesystem::create_directory(path, error)) {
        Fail(path, error ? "cannot create folder: " + error.message() : "already exists");
    }
}

}  // namespace velnoria::testsupport
