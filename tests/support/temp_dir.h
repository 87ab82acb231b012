// A scratch folder for one test: created empty under /tmp (or another parent
// folder), removed with everything in it when the object goes away. Plain C++,
// for the fuzz targets as much as for the GoogleTest suites.
#pragma once

#include <string>

namespace velnoria::testsupport {

class TempDir {
public:
    // Creates PARENT/velnoria-test-XXXXXX; throws std::runtime_error on
    // failure.
    explicit TempDir(const std::string& parent = "/tmp");
    // Removes the folder and its contents; never throws.
    ~TempDir();

    // One owner per folder: moving hands it over, and assigning removes the
    // folder owned before.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;

    // The folder's absolute path (empty after being moved from).
    const std::string& Path() const { return path_; }
    // Path of `name` inside the folder; the file is not created.
    std::string File(const std::string& name) const;

private:
    void Remove() noexcept;
    std::string path_;
};

}  // namespace velnoria::testsupport
