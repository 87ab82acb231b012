// A small file system of its own (tmpfs), mounted for a test at a folder and
// unmounted with the object. Mounting needs the right to mount, which a test
// run as root has: check mounted() and skip otherwise.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace velnoria::testsupport {

class SmallDisk {
public:
    // `options` as mount(8) takes them for tmpfs, e.g. "size=64k".
    SmallDisk(const std::string& at, const char* options) : at_(at), options_(options) {
        std::filesystem::create_directories(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount(at_.c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    // Makes the file system read-only; false if it cannot.
    bool makeReadOnly() {
        return mounted_ && ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, options_.c_str()) == 0;
    }

private:
    std::string at_;
    std::string options_;
    bool mounted_ = false;
};

}  // namespace velnoria::testsupport
