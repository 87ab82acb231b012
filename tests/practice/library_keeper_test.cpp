// The window's hold on the song library: requests queued from the window
// thread, the song's memory and messages delivered back on it, results for a
// song no longer current dropped, and the last writes kept at the end.
#include <gtest/gtest.h>

#include <filesystem>

#include <QCoreApplication>
#include <QTest>

#include "practice/LibraryKeeper.h"
#include "tests/support/audio_files.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

namespace velnoria::practice {
namespace {

namespace ts = velnoria::testsupport;

// Frames per second; lengths and loop points are counted in frames, so 10 * kRate below is a
// ten-second song.
constexpr std::uint32_t kRate = 44100;

class KeeperTest : public ::testing::Test {
protected:
    // Queued calls reach this thread only while a QCoreApplication exists. It keeps references to
    // argc and argv, so all of them are static and outlive every test in the suite.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "library_keeper_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    // Runs the window thread's event loop until everything queued is done.
    static void Settle(LibraryKeeper& keeper) {
        // qWaitFor runs the event loop, which lets the keeper's answers arrive here before the
        // flag is set. A wait over ten seconds fails, but the ASSERT returns from this helper
        // only, not from the calling test.
        bool idle = false;
        keeper.whenIdle([&] { idle = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return idle; }, 10000));
    }
    // The bytes are random, not audio: a song is told by its content, so another seed makes
    // another song.
    std::string Song(const std::string& name, unsigned seed) {
        const std::string path = dir_.File(name);
        ts::WriteRandomBytes(path, 100000, seed);
        return path;
    }

    ts::TempDir dir_;
    // Built from dir_, so it must stay declared after it.
    std::string library_ = dir_.File("library/library.sqlite");
};

TEST_F(KeeperTest, TheSongsMemoryComesBackOnTheWindowThreadAfterEachChange) {
    const std::string song = Song("song.wav", 1);
    const std::string other = Song("other.wav", 2);
    std::vector<std::optional<SongMemory>> seen;
    std::vector<std::string> messages;
    {
        // The keeper has a block of its own so that it is destroyed before the file is opened
        // again below. The vectors its callbacks fill are declared outside and outlive it.
        LibraryKeeper keeper(library_);
        keeper.onSong = [&](std::optional<SongMemory> m) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            seen.push_back(std::move(m));
        };
        keeper.onMessage = [&](const std::string& m) { messages.push_back(m); };
        keeper.open(song, kRate, 10 * kRate);
        keeper.addLoop({0, kRate, 2 * kRate, "verse", {}, {}});
        keeper.storeSpeed({-20, 1, 5});
        Settle(keeper);
        // One delivery each for the open, the new loop and the speed; the last one carries both
        // changes.
        ASSERT_EQ(seen.size(), 3u);
        ASSERT_TRUE(seen.back());
        ASSERT_EQ(seen.back()->loops.size(), 1u);
        EXPECT_EQ(seen.back()->loops[0].name, "verse");
        EXPECT_EQ(seen.back()->speed, (SpeedMemory{-20, 1, 5}));

        // Another song opened before the first one's answers arrive: only
        // the new song's memory is delivered.
        seen.clear();
        keeper.open(song, kRate, 10 * kRate);
        keeper.open(other, kRate, 10 * kRate);
        Settle(keeper);
        // Both opens were queued before the event loop ran, so the answer for the first is out of
        // date by the time it could be delivered.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0] && seen[0]->loops.empty());
        EXPECT_EQ(seen[0]->lastPath, other);

        // The last change queued before the keeper goes is kept.
        keeper.open(song, kRate, 10 * kRate);
        // There is no Settle after this: the keeper's destruction at the end of the block has to
        // finish the write.
        keeper.storePosition(12345);
    }
    EXPECT_TRUE(messages.empty());
    SongLibrary::Opened again = SongLibrary::Open(library_);
    ASSERT_TRUE(again.library);
    EXPECT_EQ(again.library->find(*IdentifySong(song))->position, 12345);
}

TEST_F(KeeperTest, LabelFilesInAndOutAndWhatCannotBeDoneIsTold) {
    const std::string song = Song("song.wav", 3);
    ts::WriteBytes(dir_.File("in.txt"), {'1', '\t', '2', '\t', 'a', '\n', '3', '\t', '9', '9', '\t', 'b', '\n'});
    std::optional<SongMemory> last;
    std::vector<std::string> messages;
    LibraryKeeper keeper(library_);
    keeper.onSong = [&](std::optional<SongMemory> m) { last = std::move(m); };
    keeper.onMessage = [&](const std::string& m) { messages.push_back(m); };
    keeper.open(song, kRate, 10 * kRate);
    keeper.importLabels(dir_.File("in.txt"));
    keeper.importLabels(dir_.File("missing.txt"));
    keeper.exportLabels(dir_.File("out.txt"));
    keeper.exportLabels(dir_.File("no-folder/out.txt"));
    Settle(keeper);
    ASSERT_TRUE(last);
    ASSERT_EQ(last->loops.size(), 2u);
    EXPECT_EQ(last->loops[1].b, 10 * kRate) << "held within the song";
    const std::vector<std::uint8_t> out = ts::ReadBytes(dir_.File("out.txt"));
    EXPECT_EQ(std::string(out.begin(), out.end()), "1.000000\t2.000000\ta\n3.000000\t10.000000\tb\n");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("ラベルファイルを読めません。\r\n", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find("missing.txt"), std::string::npos);
    EXPECT_EQ(messages[1].rfind("ラベルファイルに書き込めません。\r\n", 0), 0u) << messages[1];
    EXPECT_NE(messages[1].find("no-folder"), std::string::npos);

    // A damaged library: moved aside with a message, and the song starts anew.
    std::filesystem::create_directories(dir_.File("bad"));
    ts::WriteRandomBytes(dir_.File("bad/library.sqlite"), 5000, 9);
    LibraryKeeper damaged(dir_.File("bad/library.sqlite"));
    damaged.onSong = keeper.onSong;
    damaged.onMessage = keeper.onMessage;
    damaged.open(song, kRate, 10 * kRate);
    Settle(damaged);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_NE(messages[2].find(".damaged-"), std::string::npos) << messages[2];
    EXPECT_EQ(messages[2].rfind("曲のライブラリが壊れていたので", 0), 0u) << messages[2];
    EXPECT_NE(messages[2].find("読めたループ 0 個"), std::string::npos) << messages[2];
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->loops.empty());
}

// A library on a disk that cannot be written: the song's loops are there, and
// the window is told once, in its own words, that changes are not kept (not
// again at each change that fails).
TEST_F(KeeperTest, ALibraryThatCannotBeWrittenIsReadAndToldOnce) {
    ts::SmallDisk disk(dir_.File("disk"), "size=512k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string song = Song("song.wav", 4);
    const std::string library = dir_.File("disk/library.sqlite");
    {
        SongLibrary::Opened o = SongLibrary::Open(library);
        ASSERT_TRUE(o.library) << o.message;
        const auto m = o.library->recall(*IdentifySong(song), song, kRate);
        ASSERT_TRUE(m && o.library->addLoops(m->id, {{0, kRate, 2 * kRate, "verse", {}, {}}}));
    }
    ASSERT_TRUE(disk.makeReadOnly());
    std::optional<SongMemory> last;
    std::vector<std::string> messages;
    LibraryKeeper keeper(library);
    keeper.onSong = [&](std::optional<SongMemory> m) { last = std::move(m); };
    keeper.onMessage = [&](const std::string& m) { messages.push_back(m); };
    keeper.open(song, kRate, 10 * kRate);
    keeper.addLoop({0, 3 * kRate, 4 * kRate, "chorus", {}, {}});
    keeper.storePosition(777);
    Settle(keeper);
    ASSERT_TRUE(last);
    ASSERT_EQ(last->loops.size(), 1u);
    EXPECT_EQ(last->loops[0].name, "verse");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("曲のライブラリに書き込めません。", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find(library), std::string::npos) << messages[0];
}

}  // namespace
}  // namespace velnoria::practice
