#include "mpeg_frames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace velnoria::engine {

namespace {

// Reads a file through one large buffer, for a walk that moves forward in
// small steps.
class Window {
public:
    explicit Window(int fd, std::uint64_t size) : fd_(fd), size_(size), buf_(kBlock) {}

    std::uint64_t size() const { return size_; }

    // The `n` bytes at `pos`, or null when they are not all in the file (or
    // cannot be read). Valid until the next call.
    const std::uint8_t* at(std::uint64_t pos, std::size_t n) {
        if (pos > size_ || n > size_ - pos) return nullptr;
        if (pos < start_ || pos + n > start_ + len_) {
            if (!fill(pos)) return nullptr;
            if (pos + n > start_ + len_) return nullptr;
        }
        return buf_.data() + (pos - start_);
    }

private:
    static constexpr std::size_t kBlock = 256 * 1024;

    bool fill(std::uint64_t pos) {
        start_ = pos;
        len_ = 0;
        while (len_ < buf_.size()) {
            const ssize_t got = ::pread(fd_, buf_.data() + len_, buf_.size() - len_, static_cast<off_t>(pos + len_));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            len_ += static_cast<std::size_t>(got);
        }
        return len_ > 0;
    }

    int fd_;
    std::uint64_t size_;
    std::vector<std::uint8_t> buf_;
    std::uint64_t start_ = 0;
    std::size_t len_ = 0;
};

// One frame header.
struct Header {
    int version = 0;  // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
    int layer = 0;
    int rateIndex = 0;
    int sampleRate = 0;
    bool crc = false;
    bool mono = false;
    int bytes = 0;  // the whole frame, header included
    int samples = 0;

    bool sameStream(const Header& o) const {
        return version == o.version && layer == o.layer && rateIndex == o.rateIndex;
    }
};

constexpr int kBitrates[2][3][16] = {
    // MPEG-1: layers I, II, III (kbit/s; 0 free format, the last invalid)
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1}},
    // MPEG-2 and 2.5
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1}},
};
constexpr int kSampleRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// Parses the four bytes at `p`; false for anything that is not the header of
// a frame of known length.
bool ParseHeader(const std::uint8_t* p, Header& h) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int versionBits = (p[1] >> 3) & 3;
    const int layerBits = (p[1] >> 1) & 3;
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    if (versionBits == 1 || layerBits == 0 || rateIndex == 3) return false;
    h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 3;
    h.layer = 4 - layerBits;
    h.rateIndex = rateIndex;
    h.sampleRate = kSampleRates[h.version - 1][rateIndex];
    h.crc = (p[1] & 1) == 0;
    h.mono = (p[3] >> 6) == 3;
    const int kbps = kBitrates[h.version == 1 ? 0 : 1][h.layer - 1][bitrateIndex];
    if (kbps <= 0) return false;  // free format or invalid
    const int padding = (p[2] >> 1) & 1;
    const long bps = kbps * 1000L;
    if (h.layer == 1) {
        h.bytes = static_cast<int>((12 * bps / h.sampleRate + padding) * 4);
        h.samples = 384;
    } else if (h.layer == 2 || h.version == 1) {
        h.bytes = static_cast<int>(144 * bps / h.sampleRate + padding);
        h.samples = 1152;
    } else {
        h.bytes = static_cast<int>(72 * bps / h.sampleRate + padding);
        h.samples = 576;
    }
    return true;
}

bool HeaderAt(Window& w, std::uint64_t pos, Header& h) {
    const std::uint8_t* p = w.at(pos, 4);
    return p && ParseHeader(p, h);
}

// A frame at `pos` of the stream `like` (any stream when null) whose end is
// the end of the file or the start of a next frame of the same stream, as a
// decoder that looks ahead to confirm a sync requires.
bool ConfirmedFrameAt(Window& w, std::uint64_t pos, const Header* like, Header& h) {
    if (!HeaderAt(w, pos, h) || (like && !h.sameStream(*like))) return false;
    const std::uint64_t next = pos + static_cast<std::uint64_t>(h.bytes);
    if (next == w.size()) return true;
    Header after;
    return HeaderAt(w, next, after) && after.sameStream(h);
}

// How far a lost sync is searched for, as libmpg123 does by default; farther
// on, it stops decoding.
constexpr std::uint64_t kResyncLimit = 1024;
// Where the first frame is searched for, behind any ID3v2 tags.
constexpr std::uint64_t kFirstFrameLimit = 64 * 1024;

std::uint64_t SkipId3v2(Window& w) {
    std::uint64_t pos = 0;
    for (;;) {
        const std::uint8_t* p = w.at(pos, 10);
        if (!p || std::memcmp(p, "ID3", 3) != 0 || ((p[6] | p[7] | p[8] | p[9]) & 0x80)) return pos;
        const std::uint64_t size = (std::uint64_t{p[6]} << 21) | (std::uint64_t{p[7]} << 14) |
                                   (std::uint64_t{p[8]} << 7) | std::uint64_t{p[9]};
        const bool footer = (p[5] & 0x10) != 0;
        pos += 10 + size + (footer ? 10 : 0);
    }
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Reads the Xing or Info frame (layer III), if the frame at `pos` is one.
void ReadInfoFrame(Window& w, std::uint64_t pos, const Header& h, MpegFrames& out) {
    if (h.layer != 3) return;
    const std::uint8_t* f = w.at(pos, static_cast<std::size_t>(h.bytes));
    if (!f) return;
    const std::size_t sideInfo = h.version == 1 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
    std::size_t at = 4 + (h.crc ? 2 : 0) + sideInfo;
    const std::size_t end = static_cast<std::size_t>(h.bytes);
    if (at + 8 > end || (std::memcmp(f + at, "Xing", 4) != 0 && std::memcmp(f + at, "Info", 4) != 0)) return;
    out.hasInfo = true;
    const std::uint32_t flags = BigEndian32(f + at + 4);
    at += 8;
    if (flags & 1) {
        if (at + 4 > end) return;
        out.infoFrames = BigEndian32(f + at);
        at += 4;
    }
    if (flags & 2) at += 4;    // byte count
    if (flags & 4) at += 100;  // seek table
    if (flags & 8) at += 4;    // quality
    // The LAME tag: a 9-byte encoder name, then at byte 21 the encoder delay
    // and padding, 12 bits each.
    if (at + 24 > end) return;
    const std::uint8_t* d = f + at + 21;
    out.encoderDelay = (d[0] << 4) | (d[1] >> 4);
    out.encoderPadding = ((d[1] & 0x0F) << 8) | d[2];
}

}  // namespace

MpegFrames CountMpegFrames(const std::string& path) {
    MpegFrames out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
        ::close(fd);
        return out;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Window w(fd, static_cast<std::uint64_t>(st.st_size));

    // The first frame: confirmed by the one after it.
    const std::uint64_t tagEnd = SkipId3v2(w);
    std::uint64_t pos = tagEnd;
    Header stream;
    while (!ConfirmedFrameAt(w, pos, nullptr, stream)) {
        if (++pos > tagEnd + kFirstFrameLimit || pos >= w.size()) {
            ::close(fd);
            return out;
        }
    }
    out.samplesPerFrame = stream.samples;
    ReadInfoFrame(w, pos, stream, out);
    if (out.hasInfo) pos += static_cast<std::uint64_t>(stream.bytes);

    // Every frame that lies whole in the file; past damage, the next
    // confirmed frame within the resync distance.
    Header h;
    for (;;) {
        if (HeaderAt(w, pos, h) && h.sameStream(stream)) {
            const std::uint64_t next = pos + static_cast<std::uint64_t>(h.bytes);
            if (next > w.size()) break;  // cut short
            ++out.frames;
            pos = next;
            continue;
        }
        std::uint64_t found = pos + 1;
        while (found < w.size() && found <= pos + kResyncLimit && !ConfirmedFrameAt(w, found, &stream, h)) ++found;
        if (found >= w.size() || found > pos + kResyncLimit) break;
        pos = found;
    }
    ::close(fd);
    out.ok = true;
    return out;
}

std::int64_t PlayableMpegFrames(const MpegFrames& scan, std::int64_t reported) {
    // Layer III decoders delay their output by 529 samples; gapless decoding
    // drops them together with the encoder's delay.
    constexpr std::int64_t kDecoderDelay = 529;
    if (!scan.ok) return -1;
    const std::int64_t inFile = scan.frames * scan.samplesPerFrame;
    if (!scan.hasInfo) {
        // The decoder's length is an estimate from the file's size and its
        // first frame's bit rate (or unknown, the largest count), and it
        // decodes no further.
        return std::min(reported, inFile);
    }
    if (scan.infoFrames < 0) return -1;
    const bool gapless = scan.encoderDelay >= 0;
    const std::int64_t header =
        scan.infoFrames * scan.samplesPerFrame - (gapless ? scan.encoderDelay + scan.encoderPadding : 0);
    if (header != reported) return -1;
    // Gapless decoding drops the delays at the start, and the padding at the
    // header's end only if the file reaches it.
    const std::int64_t untilTheEnd = inFile - (gapless ? scan.encoderDelay + kDecoderDelay : 0);
    return std::max<std::int64_t>(0, std::min(header, untilTheEnd));
}

}  // namespace velnoria::engine
