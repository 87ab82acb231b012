// Fuzz target: arbitrary bytes as the song library's file. It is opened as
// the program opens it, a song's loops are listed, a loop is added and the
// song listed again.
//
// Beyond what the sanitizers catch, an input fails when:
//   - opening gives no library for a file that is not from a newer version,
//     or its message is more than one line;
//   - a file moved aside as damaged is not there whole, byte for byte;
//   - the library opened cannot take a song and a loop, or the loop added
//     is not there when the song is listed again;
//   - opening leaves anything beside the library but its lock, its log and
//     index, and a damaged file moved aside (with its log).
#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "practice/SongLibrary.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scratch.h"
#include "tests/support/audio_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace pr = velnoria::practice;
namespace ts = velnoria::testsupport;

struct Harness {
    ts::TempDir scratch = FuzzScratchFolder("fuzz_library");
    std::string folder = scratch.File("library");
    std::string file = folder + "/library.sqlite";
    pr::SongIdentity song{123456, 0x1234, 0x5678};

    Harness() {
        if (::mkdir(folder.c_str(), 0700) != 0) FuzzFail("fuzz_library: cannot create %s", folder.c_str());
    }
};

void Clear(const std::string& folder) {
    for (const std::string& name : FolderEntries(folder)) ::unlink((folder + "/" + name).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartHarness<Harness>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& h = *FuzzHarness<Harness>();
    Clear(h.folder);
    const std::vector<std::uint8_t> bytes(data, data + size);
    ts::WriteBytes(h.file, bytes);

    pr::SongLibrary::Opened o = pr::SongLibrary::Open(h.file);
    FUZZ_CHECK(o.message.find('\n') == std::string::npos, "a message of more lines: %s", o.message.c_str());
    if (!o.library) {
        FUZZ_CHECK(o.message.find("newer version") != std::string::npos, "no library: %s", o.message.c_str());
        return 0;
    }
    std::string aside;
    for (const std::string& name : FolderEntries(h.folder)) {
        if (name == "library.sqlite" || name == "library.sqlite.lock" || name == "library.sqlite-wal" ||
            name == "library.sqlite-shm")
            continue;
        FUZZ_CHECK(name.rfind("library.sqlite.damaged-", 0) == 0, "'%s' left beside the library", name.c_str());
        if (name.size() < 4 || name.compare(name.size() - 4, 4, "-wal") != 0) {
            FUZZ_CHECK(aside.empty(), "two files moved aside");
            aside = h.folder + "/" + name;
        }
    }
    if (!aside.empty()) {
        FUZZ_CHECK(o.message.find(aside) != std::string::npos, "the message does not say where: %s", o.message.c_str());
        FUZZ_CHECK(ts::ReadBytes(aside) == bytes, "the damaged file was not moved aside whole");
    }

    const std::optional<pr::SongMemory> before = o.library->find(h.song);
    const std::size_t had = before ? before->loops.size() : 0;
    const auto m = o.library->recall(h.song, "/music/song.ogg", 44100);
    FUZZ_CHECK(m.has_value(), "the song cannot be kept: %s", o.library->lastError().c_str());
    const auto ids = o.library->addLoops(m->id, {pr::LoopMemory{0, 1000, 2000, "fuzz", {}, {}}});
    FUZZ_CHECK(ids && ids->size() == 1, "the loop cannot be added: %s", o.library->lastError().c_str());
    const std::optional<pr::SongMemory> after = o.library->find(h.song);
    FUZZ_CHECK(after && after->loops.size() == had + 1, "%zu loops after adding one to %zu",
               after ? after->loops.size() : 0, had);
    return 0;
}
