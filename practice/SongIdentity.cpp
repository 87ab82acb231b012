/*
 * Works out a song's identity over one open descriptor: the path must open as a regular file, then
 * its two ends go through Hash() and its whole content through BodyHash. ReadAt() fills a buffer
 * completely or fails, and one failed read turns the whole result into an error, so a hash of
 * half-read data is not returned.
 */
#include "practice/SongIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace velnoria::practice {

namespace {

constexpr std::size_t kIdentityBytes = 64 * 1024;
// Must stay a multiple of 8: BodyHash cuts each add() into words from its own start, so only the
// last block may leave odd bytes, or the same file would hash differently.
constexpr std::size_t kBodyBlock = 1 << 20;

// FNV-1a, 64 bits.
std::uint64_t Hash(const unsigned char* data, std::size_t size) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
    return h;
}

// A hash of a whole file, read a block at a time: eight bytes a step, each
// word mixed in by a multiplication and a rotation, the bytes left over one
// by one, the length last.
class BodyHash {
public:
    void add(const unsigned char* data, std::size_t size) {
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, data + i, 8);
            mix(w);
        }
        for (; i < size; ++i) mix(data[i]);
        bytes_ += size;
    }
    std::uint64_t value() const {
        // The length tells apart inputs that mix alike: on a little-endian machine the single byte
        // 5 and the eight bytes 5, 0, 0, 0, 0, 0, 0, 0 both mix the word 5.
        std::uint64_t h = h_ ^ bytes_;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        return h;
    }

private:
    void mix(std::uint64_t w) {
        h_ ^= w * 0x9e3779b97f4a7c15ull;
        // Multiplying carries bits only upwards; the rotation brings the high ones down again for
        // the next word.
        h_ = ((h_ << 27) | (h_ >> 37)) * 0xc2b2ae3d27d4eb4full;
    }
    std::uint64_t h_ = 0x243f6a8885a308d3ull;
    std::uint64_t bytes_ = 0;
};

// Reads `size` bytes at `offset`; false on an error or a short file.
bool ReadAt(int fd, unsigned char* out, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

engine::Result<SongIdentity> IdentifySong(const std::string& path) {
    auto failed = [&](const std::string& cause) {
        return engine::Error{engine::Failure::NoFile, "cannot read '" + path + "': " + cause};
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failed("not a file");
    }
    SongIdentity id;
    id.size = static_cast<std::int64_t>(st.st_size);
    // The ends of a 100 KiB file overlap by 28 KiB, a 10 KiB file has equal head and tail, and an
    // empty one succeeds with nothing read.
    const std::size_t part = std::min<std::size_t>(kIdentityBytes, static_cast<std::size_t>(st.st_size));
    std::vector<unsigned char> buf(part);
    bool ok = ReadAt(fd, buf.data(), part, 0);
    id.head = Hash(buf.data(), part);
    // Reuses the buffer, so the head must be hashed before this read.
    ok = ok && ReadAt(fd, buf.data(), part, st.st_size - static_cast<off_t>(part));
    id.tail = Hash(buf.data(), part);
    BodyHash body;
    std::vector<unsigned char> block(kBodyBlock);
    for (off_t at = 0; ok && at < st.st_size; at += static_cast<off_t>(kBodyBlock)) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(kBodyBlock), st.st_size - at));
        ok = ReadAt(fd, block.data(), n, at);
        body.add(block.data(), n);
    }
    id.body = body.value();
    ::close(fd);
    if (!ok) return failed("read error");
    return id;
}

}  // namespace velnoria::practice
