/*
 * Turns requests from the window into jobs that one worker thread runs in the order they were
 * queued; only that thread touches the library, the song's memory, its identity, rate and length.
 * Answers travel back as queued calls on receiver_, so they run in the window's event loop. Two
 * serials tie answers to songs: opening or closing a song raises serial_ on the window thread at
 * once, while songSerial_ takes that value only when the job is reached. An answer carrying an
 * older serial is dropped on arrival.
 */
#include "practice/LibraryKeeper.h"

#include <cstdio>

#include <QMetaObject>

namespace velnoria::practice {

namespace {

// What the user is told, above the library's own line (which names the file
// and the cause, and alone goes to standard error).
constexpr const char* kUnavailable = "曲のライブラリを使えません。今回は曲ごとの記憶なしで続けます。";
constexpr const char* kMovedAside = "曲のライブラリが壊れていたので、別の名前で残して新しく作りました。";
constexpr const char* kFailed = "曲のライブラリを読み書きできませんでした。";
constexpr const char* kReadOnly = "曲のライブラリに書き込めません。読むことはできますが、今回の変更は残りません。";
constexpr const char* kLabelsUnread = "ラベルファイルを読めません。";
constexpr const char* kLabelsUnwritten = "ラベルファイルに書き込めません。";
constexpr const char* kFileIs = "ファイル: ";
constexpr const char* kKeptAs = "残したファイル: ";

// The first path quoted ('...') in an English detail, or nothing.
std::string QuotedPath(const std::string& detail) {
    const std::string::size_type open = detail.find('\'');
    if (open == std::string::npos) return {};
    // The search starts one past the opening quote, or it would find that same quote again.
    const std::string::size_type close = detail.find('\'', open + 1);
    if (close == std::string::npos) return {};
    return detail.substr(open + 1, close - open - 1);
}

}  // namespace

// The thread starts in the body, once the mutex, queue and flag that run() uses are built. Opening
// the library is the first job posted, so every later request finds the library either open or
// known to be unusable.
LibraryKeeper::LibraryKeeper(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] { run(); });
    post([this] {
        SongLibrary::Opened opened = SongLibrary::Open(path_);
        library_ = std::move(opened.library);
        if (opened.message.empty()) return;
        // A message that comes with a writable library means the old file was set aside; one with
        // a read-only library, or with none, picks its own words below.
        if (library_ && !library_->readOnly()) {
            const std::string moved = std::string(kMovedAside) + "読めたループ " + std::to_string(opened.recovered) +
                                      " 個を新しいライブラリに移しました。";
            tell(moved.c_str(), opened.message, kKeptAs);
        } else {
            tell(library_ ? kReadOnly : kUnavailable, opened.message);
        }
    });
}

LibraryKeeper::~LibraryKeeper() {
    {
        // The flag is set under the mutex so that the worker cannot test it, miss the change and
        // then sleep through the notification.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    // The members the jobs use are destroyed only after this returns. Answers still waiting in the
    // event loop go with receiver_ and are not run.
    thread_.join();
}

void LibraryKeeper::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void LibraryKeeper::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            // The condition is tested again at each waking, so a spurious one does no harm, and a
            // job posted before the wait began is seen at once.
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Stopping: what is queued is still done (the last writes).
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Run with the mutex released, so that post() on the window thread does not wait for a
        // slow job.
        job();
    }
}

void LibraryKeeper::deliver(std::uint64_t serial, std::function<void()> what) {
    QMetaObject::invokeMethod(
        &receiver_,
        [this, serial, what = std::move(what)] {
            // Compared on the window thread, where serial_ is also written, so it needs no lock.
            // If song A is opened as 1 and song B as 2 before A's answer arrives, that answer
            // carries 1, finds 2 and is dropped.
            if (serial == serial_) what();
        },
        Qt::QueuedConnection);
}

void LibraryKeeper::tell(const char* what, const std::string& detail, const char* file) {
    std::fprintf(stderr, "velnoria: %s\n", detail.c_str());
    // The box in the window's words, with the file it is about; the detail,
    // in English, goes to the terminal above.
    std::string message = what;
    if (const std::string path = QuotedPath(detail); !path.empty())
        message += "\r\n" + std::string(file != nullptr ? file : kFileIs) + path;
    QMetaObject::invokeMethod(
        &receiver_,
        [this, message = std::move(message)] {
            if (onMessage) onMessage(message);
        },
        Qt::QueuedConnection);
}

void LibraryKeeper::sendSong() {
    // The memory is captured by value, so the window never reads song_ while the worker changes
    // it.
    deliver(songSerial_, [this, song = song_] {
        if (onSong) onSong(song);
    });
}

void LibraryKeeper::open(const std::string& songPath, std::uint32_t rate, std::int64_t length) {
    // Raised here and not in the job, so that answers about the previous song are refused from
    // this moment, even those of jobs still queued.
    const std::uint64_t serial = ++serial_;
    post([this, songPath, rate, length, serial] {
        songSerial_ = serial;
        // Cleared before the lookup: if the file cannot be identified or recalled, later changes
        // find no song and do nothing, rather than landing on the previous one.
        song_.reset();
        identity_.reset();
        rate_ = rate;
        length_ = length;
        if (library_) {
            // A song that cannot be read has no memory, and its load says why.
            if (engine::Result<SongIdentity> id = IdentifySong(songPath)) {
                identity_ = *id;
                if (engine::Result<SongMemory> recalled = library_->recall(*identity_, songPath, rate)) {
                    song_ = std::move(*recalled);
                } else {
                    tell(kFailed, recalled.error().message);
                }
            }
        }
        // Sent even when empty, so the window learns that this song has no memory.
        sendSong();
    });
}

void LibraryKeeper::close() {
    const std::uint64_t serial = ++serial_;
    post([this, serial] {
        songSerial_ = serial;
        song_.reset();
        identity_.reset();
    });
}

// The body gets the song as it stands when the job runs, not when it was queued, so a change
// queued right after open() gets that song's id.
void LibraryKeeper::change(std::function<engine::Status(SongLibrary&, const SongMemory&)> body) {
    post([this, body = std::move(body)] {
        if (!library_ || !song_ || !identity_) return;
        // A library that is only read was told of once, when it was opened.
        if (const engine::Status done = body(*library_, *song_); !done && !library_->readOnly())
            tell(kFailed, done.error().message);
        // Read again even after a failed change, so the window returns to what is stored; if
        // nothing is found, the memory held before is kept and sent.
        if (std::optional<SongMemory> again = library_->find(*identity_)) song_ = std::move(again);
        sendSong();
    });
}

void LibraryKeeper::storeSpeed(const SpeedMemory& speed) {
    change([speed](SongLibrary& lib, const SongMemory& song) { return lib.storeSpeed(song.id, speed); });
}

void LibraryKeeper::storePosition(std::int64_t frames) {
    change([frames](SongLibrary& lib, const SongMemory& song) { return lib.storePosition(song.id, frames); });
}

void LibraryKeeper::storeTuning(std::optional<double> cents) {
    change([cents](SongLibrary& lib, const SongMemory& song) { return lib.storeTuning(song.id, cents); });
}

void LibraryKeeper::recallFindings(std::function<void(analysis::KeptResults)> found) {
    post([this, found = std::move(found)] {
        analysis::KeptResults kept;
        // Without a library or a song the empty result is still delivered, so the caller gets an
        // answer unless the song changes first. `found` is called untested and must not be empty.
        if (library_ && song_) kept = library_->findFindings(song_->id);
        deliver(songSerial_, [found, kept = std::move(kept)] { found(kept); });
    });
}

void LibraryKeeper::storeFindings(const analysis::KeptResults& found) {
    // Posted directly and not through change(), so the song's memory is neither read again nor
    // sent to onSong.
    post([this, found] {
        if (!library_ || !song_) return;
        if (const engine::Status kept = library_->storeFindings(song_->id, found); !kept && !library_->readOnly())
            tell(kFailed, kept.error().message);
    });
}

void LibraryKeeper::recallCorrections(std::function<void(MusicCorrections)> found) {
    post([this, found = std::move(found)] {
        MusicCorrections kept;
        if (library_ && song_) kept = library_->findCorrections(song_->id);
        deliver(songSerial_, [found, kept = std::move(kept)] { found(kept); });
    });
}

void LibraryKeeper::storeCorrections(const MusicCorrections& corrections) {
    post([this, corrections] {
        if (!library_ || !song_) return;
        if (const engine::Status kept = library_->storeCorrections(song_->id, corrections);
            !kept && !library_->readOnly())
            tell(kFailed, kept.error().message);
    });
}

void LibraryKeeper::addLoop(const LoopMemory& loop, std::function<void(std::int64_t)> added) {
    change([this, loop, added = std::move(added)](SongLibrary& lib, const SongMemory& song) {
        const engine::Result<std::vector<std::int64_t>> ids = lib.addLoops(song.id, {loop});
        if (!ids) return engine::Status(ids.error());
        if (added && !ids->empty()) {
            // Queued before change() queues the song's memory, which is what makes `added` run
            // ahead of onSong.
            deliver(songSerial_, [added, id = ids->front()] { added(id); });
        }
        return engine::Status{};
    });
}

void LibraryKeeper::updateLoop(const LoopMemory& loop) {
    change([loop](SongLibrary& lib, const SongMemory&) { return lib.updateLoop(loop); });
}

void LibraryKeeper::deleteLoop(std::int64_t id) {
    change([id](SongLibrary& lib, const SongMemory&) { return lib.deleteLoop(id); });
}

void LibraryKeeper::importLabels(const std::string& labelFile) {
    change([this, labelFile](SongLibrary& lib, const SongMemory& song) {
        const engine::Result<std::vector<Label>> read = ReadLabelFile(labelFile);
        if (!read) {
            tell(kLabelsUnread, read.error().message);
            // The failure has been told in the label file's own words; an error returned here
            // would make change() tell it again as a library failure.
            return engine::Status{};
        }
        const engine::Result<ImportReport> report = lib.importLabels(song.id, *read, rate_, length_);
        if (!report) return engine::Status(report.error());
        deliver(songSerial_, [this, report = *report] {
            if (onImported) onImported(report);
        });
        return engine::Status{};
    });
}

void LibraryKeeper::exportLabels(const std::string& labelFile) {
    // Changes nothing in the library, but going through change() gives it the test for a current
    // song and its place in the queue, so loops from changes queued earlier are written too.
    change([this, labelFile](SongLibrary&, const SongMemory& song) {
        const engine::Status written = WriteLabelFile(labelFile, LabelsFromLoops(song.loops, rate_));
        if (!written) tell(kLabelsUnwritten, written.error().message);
        return engine::Status{};
    });
}

void LibraryKeeper::whenIdle(std::function<void()> done) {
    // `done` is queued in its turn, behind the answers that earlier jobs sent to the same
    // receiver.
    post([this, done = std::move(done)] { QMetaObject::invokeMethod(&receiver_, done, Qt::QueuedConnection); });
}

}  // namespace velnoria::practice
