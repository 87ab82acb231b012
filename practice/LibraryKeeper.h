// The window's hold on the song library: the library lives on a thread of its
// own, so that neither a slow disk nor another copy of the program holding
// the file (the busy timeout) ever stalls the window or the sound. The window
// thread queues what to do and never waits; what comes back (the song's
// memory, a message for the user) is delivered on the window thread through
// its event loop.
//
// One song at a time is the current one: open() makes it so, and every
// change applies to it. After each change its memory is read back and
// delivered again, so that what the panel lists is what the file holds.
// Results for a song that is no longer the current one are dropped.
//
// Destroying the keeper finishes the writes already queued, then closes the
// library.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <QObject>

#include "practice/SongLibrary.h"

namespace velnoria::practice {

class LibraryKeeper {
public:
    // Opens the library at `path` on the keeper's thread. Until it is open,
    // requests wait in the queue.
    explicit LibraryKeeper(std::string path);
    ~LibraryKeeper();
    LibraryKeeper(const LibraryKeeper&) = delete;
    LibraryKeeper& operator=(const LibraryKeeper&) = delete;

    // ---- window thread ----
    // The song at `songPath` (`rate` frames a second, `length` frames long) is
    // the current one: its memory comes to onSong (made empty when it is new).
    void open(const std::string& songPath, std::uint32_t rate, std::int64_t length);
    // No current song (nothing is loaded).
    void close();
    void storeSpeed(const SpeedMemory& speed);
    void storePosition(std::int64_t frames);
    void storeTuning(std::optional<double> cents);
    // Adds a loop to the current song; its id comes to `added` (on the window
    // thread, before the song's memory with it).
    void addLoop(const LoopMemory& loop, std::function<void(std::int64_t)> added = {});
    void updateLoop(const LoopMemory& loop);
    void deleteLoop(std::int64_t id);
    // Adds the loops of a label file to the current song (none it already
    // has); what became of the labels comes to onImported.
    void importLabels(const std::string& labelFile);
    // What the finders of the current song's music found of it, as kept
    // (none without a library), to `found` on the window thread.
    void recallFindings(std::function<void(analysis::KeptResults)> found);
    // Keeps the finders' results for the current song.
    void storeFindings(const analysis::KeptResults& found);
    // What the musician corrected of the current song's music (none without
    // a library), to `found` on the window thread.
    void recallCorrections(std::function<void(MusicCorrections)> found);
    // Keeps the corrections for the current song, in place of those kept.
    void storeCorrections(const MusicCorrections& corrections);
    // Writes the current song's loops to a label file.
    void exportLabels(const std::string& labelFile);

    // The current song's memory: after open(), and after each change. Nothing
    // when the library cannot keep it (a message says why).
    std::function<void(std::optional<SongMemory>)> onSong;
    // A label file was imported into the current song.
    std::function<void(const ImportReport&)> onImported;
    // For the user: what happened (the library moved aside, cannot be used, a
    // write that failed, a label file that cannot be read or written), then
    // the library's own line naming the file and the cause.
    std::function<void(const std::string&)> onMessage;

    // Tests: runs `done` on the window thread once everything queued so far
    // has been done.
    void whenIdle(std::function<void()> done);

private:
    using Job = std::function<void()>;
    void post(Job job);
    void run();
    // Delivers on the window thread, unless the song has changed since.
    void deliver(std::uint64_t serial, std::function<void()> what);
    void sendSong();
    // Tells the window `what` (its words), with the file `detail` quotes after
    // `file` (null: "ファイル: "); `detail` goes to stderr.
    void tell(const char* what, const std::string& detail, const char* file = nullptr);
    // Queues a change to the current song (nothing without one); a false
    // answer tells the library's error.
    void change(std::function<engine::Status(SongLibrary&, const SongMemory&)> body);

    const std::string path_;
    QObject receiver_;  // lives on the window thread: what comes back is run there

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;

    // Window thread: the serial of the current song.
    std::uint64_t serial_ = 0;

    // Keeper's thread only.
    std::unique_ptr<SongLibrary> library_;
    std::optional<SongMemory> song_;
    std::optional<SongIdentity> identity_;
    std::uint32_t rate_ = 0;
    std::int64_t length_ = 0;
    std::uint64_t songSerial_ = 0;
    std::thread thread_;
};

}  // namespace velnoria::practice
