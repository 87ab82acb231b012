// Files written through FFmpeg's encoders and muxers, for the formats
// libsndfile does not write: AAC and ALAC in M4A, Opus in WebM, Vorbis in
// Matroska, WMA, a video with its sound, and files with no sound at all.
// Every function throws std::runtime_error naming the path and the cause
// when it fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velnoria::testsupport {

enum class EncodedFormat {
    AacM4a,       // AAC-LC in MP4 (.m4a)
    AlacM4a,      // Apple Lossless in MP4 (.m4a), 16-bit
    OpusWebm,     // Opus in WebM (.webm), 48 kHz only
    VorbisMkv,    // Vorbis in Matroska (.mkv)
    Wma,          // WMA version 2 in ASF (.wma)
    AacMp4Video,  // MPEG-4 Visual pictures and AAC sound in MP4 (.mp4)
    // Plain samples in Matroska (.mka): 8-bit unsigned, 24-bit, 32-bit
    // integers, 32-bit float.
    Pcm8Mka,
    Pcm24Mka,
    Pcm32Mka,
    FloatMka,
};

inline constexpr EncodedFormat kAllEncodedFormats[] = {
    EncodedFormat::AacM4a,   EncodedFormat::AlacM4a,     EncodedFormat::OpusWebm, EncodedFormat::VorbisMkv,
    EncodedFormat::Wma,      EncodedFormat::AacMp4Video, EncodedFormat::Pcm8Mka,  EncodedFormat::Pcm24Mka,
    EncodedFormat::Pcm32Mka, EncodedFormat::FloatMka,
};

// Short name for test names ("AacM4a", ...) and the file name extension
// including the dot.
const char* EncodedName(EncodedFormat format);
const char* EncodedExtension(EncodedFormat format);

// Whether this machine's FFmpeg has the encoder the format needs.
bool CanEncode(EncodedFormat format);

// What goes into a file besides the sound.
struct EncodedExtras {
    std::string title;   // the file's title tag, if not empty
    std::string artist;  // the file's artist tag, if not empty
    struct Chapter {
        double start;  // seconds
        double end;
        std::string title;
    };
    std::vector<Chapter> chapters;  // marked in the file, for the containers that keep them
};

// Encodes interleaved float samples (any channel count) at `sampleRate`.
// An encoder that takes only whole blocks gets the last one filled up with
// silence (WMA: its blocks are 2048 frames).
void WriteEncoded(const std::string& path, EncodedFormat format, int sampleRate, int channels,
                  const std::vector<float>& interleaved, const EncodedExtras& extras = {});

// The frames an encoder's blocks round `frames` up to (the frames that the
// file then holds before its decoder's own delay): `frames` for every format
// but WMA.
std::int64_t EncodedFrames(EncodedFormat format, std::int64_t frames);

// An MP4 of `seconds` of small moving pictures and no sound.
void WriteVideoOnly(const std::string& path, double seconds);
// A video whose pictures show their own numbers, for following the picture
// with the sound: `seconds` of MPEG-4 Visual pictures (with B pictures, a
// key picture every 12) at `picturesPerSecond`, picture n from n /
// picturesPerSecond seconds, beside a quiet sine as 16-bit samples at
// `sampleRate`, in Matroska (`mp4` false) or MP4 (AAC then). Each picture is
// kNumberedWidth x kNumberedHeight, its number in 16 blocks of two rows of
// eight, the lowest bit first, white for 1 and black for 0.
inline constexpr int kNumberedWidth = 256;
inline constexpr int kNumberedHeight = 128;
void WriteNumberedVideo(const std::string& path, double seconds, int picturesPerSecond, int sampleRate,
                        bool mp4 = false);
// The number such a picture shows, read off `pixels` (0xffRRGGBB, rows top
// first) at any size: -1 when a block is neither white nor black.
int ReadPictureNumber(const std::uint32_t* pixels, int width, int height);

// A Matroska file holding three subtitle lines and nothing else.
void WriteSubtitlesOnly(const std::string& path);

}  // namespace velnoria::testsupport
