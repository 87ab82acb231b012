/*
 * Checks TempDir against the real file system: creation, cleanup, separate folders, a chosen
 * parent and moves. Inner scopes end an object's life early, so that the test can look at what its
 * destructor left behind.
 */
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace velnoria::testsupport {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, CreatesAnEmptyFolderUnderTmpAndRemovesItWithItsContents) {
    std::string path;
    {
        TempDir dir;
        path = dir.Path();
        ASSERT_TRUE(fs::is_directory(path));
        // A search limited to position 0 finds only a prefix, so the result is 0 exactly when the
        // path starts with /tmp/.
        EXPECT_EQ(path.rfind("/tmp/", 0), 0u) << path;
        EXPECT_TRUE(fs::is_empty(path));
        EXPECT_EQ(dir.File("a.wav"), path + "/a.wav");
        EXPECT_FALSE(fs::exists(dir.File("a.wav")));

        // The nested file makes the cleanup prove that it is recursive.
        fs::create_directories(dir.File("nested/deeper"));
        std::ofstream(dir.File("nested/deeper/file.bin")) << "data";
        std::ofstream(dir.File("top.txt")) << "data";
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(TempDir, EachInstanceHasItsOwnFolder) {
    TempDir a;
    TempDir b;
    EXPECT_NE(a.Path(), b.Path());
}

TEST(TempDir, GoesInsideTheParentGivenAndThrowsWhereNoneCanBeMade) {
    TempDir parent;
    std::string path;
    {
        TempDir dir(parent.Path());
        path = dir.Path();
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(parent.Path()));
        EXPECT_TRUE(fs::is_directory(path));
    }
    EXPECT_FALSE(fs::exists(path));
    // Removing the inner folder must leave its parent in place, and empty.
    EXPECT_TRUE(fs::is_empty(parent.Path()));

    // mkdtemp does not create missing parent folders, so the constructor throws.
    EXPECT_THROW(TempDir{parent.File("missing")}, std::runtime_error);
}

TEST(TempDir, MovingHandsOverTheFolder) {
    TempDir source;
    const std::string path = source.Path();
    {
        TempDir target(std::move(source));
        EXPECT_EQ(target.Path(), path);
        // The source's path must be empty, or both objects would try to remove the same folder.
        EXPECT_TRUE(source.Path().empty());
    }
    EXPECT_FALSE(fs::exists(path));

    TempDir first;
    TempDir second;
    const std::string firstPath = first.Path();
    const std::string secondPath = second.Path();
    // Assignment has two effects to check: the folder `second` had is removed, and the one from
    // `first` survives under its new owner.
    second = std::move(first);
    EXPECT_FALSE(fs::exists(secondPath)) << "the replaced folder is removed";
    EXPECT_EQ(second.Path(), firstPath);
    EXPECT_TRUE(fs::is_directory(firstPath));
}

}  // namespace
}  // namespace velnoria::testsupport
