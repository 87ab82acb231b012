// Audio files written and read through libsndfile, and damaged inputs, for
// tests that need real files on disk. Every function throws
// std::runtime_error naming the path and the cause when it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/signals.h"

namespace velnoria::testsupport {

enum class AudioFormat {
    Wav16,     // WAV, 16-bit PCM
    WavFloat,  // WAV, 32-bit float
    Aiff16,    // AIFF, 16-bit PCM
    OggVorbis,
    Mp3Cbr,  // MPEG-1/2 layer III, constant bit rate
    Mp3Vbr,  // MPEG-1/2 layer III, variable bit rate
};

// Every format above, for table-driven tests.
inline constexpr AudioFormat kAllAudioFormats[] = {
    AudioFormat::Wav16,     AudioFormat::WavFloat, AudioFormat::Aiff16,
    AudioFormat::OggVorbis, AudioFormat::Mp3Cbr,   AudioFormat::Mp3Vbr,
};

// Short name for test names and messages ("Wav16", "Mp3Vbr", ...).
const char* FormatName(AudioFormat format);
// File name extension including the dot (".wav", ".aif", ".ogg", ".mp3").
const char* Extension(AudioFormat format);
// True for Vorbis and MP3, whose decoded samples differ from those written.
bool IsLossy(AudioFormat format);

// The value a 16-bit file gives back for `x`: round(x * 32768) clipped to the
// 16-bit range, divided by 32768. Samples on that grid round-trip exactly.
float Quantize16(float x);

// Writes interleaved float samples (1 or 2 channels). 16-bit formats store
// Quantize16 of each sample; MP3 accepts the MPEG rates only (8 to 48 kHz).
void WriteFrames(const std::string& path, AudioFormat format, int sampleRate, int channels,
                 const std::vector<float>& interleaved);

// Writes MakeSine(frequency, amplitude, seconds, sampleRate, channels).
void WriteSine(const std::string& path, AudioFormat format, double frequency, double amplitude, double seconds,
               int sampleRate, int channels);

// Writes MakeClickTrack(track).
void WriteClickTrack(const std::string& path, AudioFormat format, const ClickTrack& track);

// A fully decoded file.
struct DecodedAudio {
    std::vector<float> samples;  // interleaved
    int sampleRate = 0;
    int channels = 0;
    std::size_t Frames() const { return channels > 0 ? samples.size() / channels : 0; }
};

// Decodes the whole file with libsndfile into float samples.
DecodedAudio ReadAudio(const std::string& path);
// Only the interleaved samples of ReadAudio(path).
std::vector<float> ReadFrames(const std::string& path);

// An MPEG-1 layer II file (44.1 kHz, stereo, 128 kbit/s) of `frames` frames
// of 1152 samples (two at least), built byte by byte, as libsndfile writes
// layer III only.
// Each frame gives no bits to any subband, so the file decodes to silence.
void WriteSilentMp2(const std::string& path, int frames);

// Raw bytes to and from a file.
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadBytes(const std::string& path);

// Damaged inputs.
// A file of length 0.
void WriteEmptyFile(const std::string& path);
// `size` random bytes; the same seed gives the same bytes on every machine.
void WriteRandomBytes(const std::string& path, std::size_t size, std::uint32_t seed);
// A valid 16-bit WAV cut to its first `keepBytes` bytes, inside the 44-byte
// header (keepBytes must be below 44).
void WriteTruncatedWav(const std::string& path, std::size_t keepBytes = 30);
// A mono 8-bit WAV of `frames` frames at `rate` Hz whose samples are a hole
// in the file: a gigabyte of them takes no room on the disk. They read as
// zero bytes, a constant at full scale: a file to open, not to listen to.
void WriteSparseWav8(const std::string& path, int rate, std::uint32_t frames);
// Creates a folder at `path` (name it like a file, e.g. "song.wav").
void MakeFolder(const std::string& path);

// MP3 files taken apart, to damage them the way downloads and editors do.
// The layer III frames of an MP3 (MPEG-1, 2 or 2.5), in order: where each
// begins, its length and its bit rate index. An ID3v2 tag in front is
// skipped; the walk stops at the first frame that is not whole in `mp3`, or
// at anything that is not a frame header.
struct Mp3Frame {
    std::size_t offset = 0;
    std::size_t bytes = 0;
    int bitrateIndex = 0;
};
std::vector<Mp3Frame> Mp3Frames(const std::vector<std::uint8_t>& mp3);
// The count of audio frames that the Xing or Info frame at the start of `mp3`
// (the encoder's header, where decoders take the length from) gives, and the
// same count replaced. Both throw std::runtime_error when there is none.
std::uint32_t XingFrameCount(const std::vector<std::uint8_t>& mp3);
void SetXingFrameCount(std::vector<std::uint8_t>& mp3, std::uint32_t frames);

}  // namespace velnoria::testsupport
