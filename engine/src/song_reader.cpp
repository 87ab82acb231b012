// A song opened for reading on its own (engine/velnoria.h): a source, as a
// load opens it, behind the public error rule (no exception leaves; a
// decoder that gives up is Failure::NotASong).
#include <utility>

#include "engine/bass.h"
#include "engine/velnoria.h"
#include "part_filter.h"
#include "source.h"

namespace velnoria::engine {

// Opens a song by trying one decoder after another, and wraps the source found in a reader whose
// read and seek hand back an Error where the decoder throws. The public openers differ in how they
// get their OpenResult; each passes it to Reader(), which makes the SongReader or the error. Impl
// keeps the path beside the source because a failure long after the open still names the file.
class SongReader::Impl {
public:
    Impl(std::unique_ptr<Source> source, std::string path) : source(std::move(source)), path(std::move(path)) {}
    std::unique_ptr<Source> source;
    std::string path;
};

OpenResult OpenFile(const std::string& path) {
    OpenResult file = OpenSndfile(path);
    // A file that cannot be opened at all ends the search here, so its error is not replaced by
    // the next decoder's.
    if (file.source || file.error == BASS_ERROR_FILEOPEN) return file;
    return OpenFfmpeg(path);
}

OpenResult OpenSongSource(const std::string& path, std::uint32_t moduleRate) {
    OpenResult file = OpenFile(path);
    // Stopping on noSound keeps that flag: the module's result would replace it, and the user
    // would read "not a song" instead.
    if (file.source || file.error == BASS_ERROR_FILEOPEN || file.noSound) return file;
    return OpenModule(path, moduleRate);
}

Error CannotRead(const std::string& path, int error) {
    const bool missing = error == BASS_ERROR_FILEOPEN;
    return Error{
        missing ? Failure::NoFile : Failure::NotASong,
        "cannot read '" + path + "': " + (missing ? "no such file, or not readable" : "not a song this program plays")};
}

Error CannotRead(const std::string& path, const OpenResult& opened) {
    // Tested before the code, since a file with no sound carries BASS_ERROR_FILEFORM and would
    // come out as NotASong.
    if (opened.noSound) return Error{Failure::NoSound, "cannot read '" + path + "': no sound in this file"};
    return CannotRead(path, opened.error);
}

SongReader::SongReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, below Impl's definition, because destroying the unique_ptr needs the complete
// type.
SongReader::SongReader(SongReader&&) noexcept = default;
SongReader& SongReader::operator=(SongReader&&) noexcept = default;
SongReader::~SongReader() = default;

std::uint32_t SongReader::rate() const { return impl_->source->rate(); }
std::int64_t SongReader::length() const { return impl_->source->length(); }
int SongReader::channels() const { return impl_->source->channels(); }

Result<std::size_t> SongReader::read(float* out, std::size_t frames) {
    try {
        return impl_->source->read(out, frames);
    } catch (...) {
        return CannotRead(impl_->path, BASS_ERROR_FILEFORM);
    }
}

Status SongReader::seek(std::int64_t frame) {
    try {
        // A refusal (false) and an exception both fall through to the same error below.
        if (impl_->source->seek(frame)) return {};
    } catch (...) {
    }
    return CannotRead(impl_->path, BASS_ERROR_FILEFORM);
}

namespace {

Result<SongReader> Reader(OpenResult opened, const std::string& path) {
    if (!opened.source) return CannotRead(path, opened);
    return SongReader(std::make_unique<SongReader::Impl>(std::move(opened.source), path));
}

}  // namespace

Result<SongReader> OpenSong(const std::string& path, std::uint32_t moduleRate) {
    return Reader(OpenSongSource(path, moduleRate), path);
}

Result<SongReader> OpenSongFile(const std::string& path) { return Reader(OpenFile(path), path); }

Result<SongReader> OpenSongPart(const std::string& path, std::uint32_t moduleRate, const PartSetting& part) {
    OpenResult opened = OpenSongSource(path, moduleRate);
    // A failed open skips the filter and reaches Reader() with its own error and noSound intact.
    if (opened.source) {
        try {
            opened.source = PartOfSource(std::move(opened.source), part);
        } catch (const std::exception&) {
            return Error{Failure::NoMemory, "cannot read '" + path + "': out of memory"};
        }
    }
    return Reader(std::move(opened), path);
}

SongTags ReadSongTags(const std::string& path) { return ReadFileTags(path); }

std::vector<SongChapter> ReadSongChapters(const std::string& path) { return ReadFileChapters(path); }

}  // namespace velnoria::engine
