/*
 * Owns a folder through path_, where an empty path means nothing is owned; the destructor and move
 * assignment both clean up through Remove.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace velnoria::testsupport {

TempDir::TempDir(const std::string& parent) {
    std::string pattern = parent + "/velnoria-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("TempDir: mkdtemp in " + parent + " failed: " + std::string(std::strerror(errno)));
    }
    path_ = buffer.data();
}

TempDir::~TempDir() { Remove(); }

// Emptying the source keeps its destructor from removing the folder handed over.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        Remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

void TempDir::Remove() noexcept {
    if (path_.empty()) return;
    std::error_code ignored;
    // The error_code overload reports failures without throwing filesystem errors, as a destructor
    // needs.
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

}  // namespace velnoria::testsupport
