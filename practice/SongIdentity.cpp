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

// FNV-1a, 64 bits.
std::uint64_t Hash(const unsigned char* data, std::size_t size) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
    return h;
}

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

std::optional<SongIdentity> IdentifySong(const std::string& path, std::string* error) {
    auto failed = [&](const std::string& cause) -> std::optional<SongIdentity> {
        if (error) *error = "cannot read '" + path + "': " + cause;
        return std::nullopt;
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
    const std::size_t part = std::min<std::size_t>(kIdentityBytes, static_cast<std::size_t>(st.st_size));
    std::vector<unsigned char> buf(part);
    bool ok = ReadAt(fd, buf.data(), part, 0);
    id.head = Hash(buf.data(), part);
    ok = ok && ReadAt(fd, buf.data(), part, st.st_size - static_cast<off_t>(part));
    id.tail = Hash(buf.data(), part);
    ::close(fd);
    if (!ok) return failed("read error");
    return id;
}

}  // namespace velnoria::practice
