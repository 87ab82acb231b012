// Saving what the player plays (engine/velnoria.h, "saving").
#include "engine/velnoria.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "equaliser.h"
#include "part_filter.h"
#include "rate_converter.h"
#include "ratios.h"
#include "source.h"
#include "stretcher.h"

namespace velnoria::engine {

namespace {

constexpr std::size_t kBlock = Stretcher::kMaxProcess;  // frames read, stretched and written at a time
// Share of the progress given to the study pass; stretching is most of the work.
constexpr double kStudyShare = 0.15;
// The highest rate the stretcher takes: a song above it (352.8 or 384 kHz)
// is stretched at half its rate, converted down before and back up after,
// and saved at its own rate (or the one asked for) all the same.
constexpr std::uint32_t kHighestStretchRate = 192000;

Error Failed(Failure failure, std::string message) { return Error{failure, std::move(message)}; }

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int SndfileFormat(ExportFormat format) {
    switch (format) {
        case ExportFormat::Wav16: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        case ExportFormat::WavFloat: return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        case ExportFormat::Flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    }
    return 0;
}

// The file being written: a temporary name in the target's folder, removed
// unless commit() renamed it into place.
class PendingFile {
public:
    ~PendingFile() {
        if (file_ != nullptr) sf_close(file_);
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }

    // Empty on success, else the cause.
    std::string open(const std::string& target, ExportFormat format, std::uint32_t rate, int channels) {
        namespace fs = std::filesystem;
        const fs::path path(target);
        const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
        const std::string name = path.filename().string();
        if (name.empty()) return "no file name";
        int fd = -1;
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            temp_ =
                (folder / ("." + name + ".part" + std::to_string(::getpid()) + "-" + std::to_string(attempt))).string();
            fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            const int cause = errno;
            temp_.clear();
            return std::strerror(cause);
        }
        SF_INFO info{};
        info.samplerate = static_cast<int>(rate);
        info.channels = channels;
        info.format = SndfileFormat(format);
        file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
        if (file_ == nullptr) {
            ::close(fd);
            return sf_strerror(nullptr);
        }
        // Past full scale a 16-bit or 24-bit sample is held there, not wrapped.
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return {};
    }

    // False when the disk took fewer frames than given.
    bool write(const float* interleaved, std::size_t frames) {
        return sf_writef_float(file_, interleaved, static_cast<sf_count_t>(frames)) == static_cast<sf_count_t>(frames);
    }

    std::string cause() const {
        const char* text = sf_strerror(file_);
        return text != nullptr && *text != '\0' ? text : "write failed";
    }

    // Closes the file (its header written) and renames it into place.
    std::string commit(const std::string& target) {
        const int closed = sf_close(file_);
        file_ = nullptr;
        if (closed != 0) return sf_error_number(closed);
        if (std::rename(temp_.c_str(), target.c_str()) != 0) return std::strerror(errno);
        temp_.clear();
        return {};
    }

private:
    SNDFILE* file_ = nullptr;
    std::string temp_;
};

// Turns stretched (or plain) source frames into the file's frames: the
// equaliser, the fades at both ends, and exactly `total` frames in all.
class Finisher {
public:
    Finisher(PendingFile& file, int channels, std::uint32_t rate, std::int64_t total,
             const std::vector<BASS_FX_DSPPEAKEQ>& bands)
        : file_(file),
          channels_(channels),
          total_(total),
          fade_(std::max<std::int64_t>(1, std::llround(kExportFadeSeconds * rate))) {
        eq_ = std::make_unique<Equaliser>();
        for (const BASS_FX_DSPPEAKEQ& band : bands) eq_->setBand(band, rate);
        eq_->install();
        stereo_.resize(kBlock * 2);
        out_.resize(kBlock * static_cast<std::size_t>(channels));
    }

    std::int64_t written() const { return written_; }
    bool full() const { return written_ >= total_; }

    // Planar input, one array per channel (nullptr: silence); false on a write failure.
    bool put(const float* const* planar, std::size_t frames) {
        std::size_t done = 0;
        while (done < frames && !full()) {
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(std::min(kBlock, frames - done)), total_ - written_));
            for (std::size_t i = 0; i < n; ++i) {
                const float l = planar != nullptr ? planar[0][done + i] : 0.0f;
                const float r = planar != nullptr ? planar[channels_ - 1][done + i] : 0.0f;
                stereo_[2 * i] = l;
                stereo_[2 * i + 1] = r;
            }
            eq_->process(stereo_.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                const float g = Gain(written_ + static_cast<std::int64_t>(i));
                for (int c = 0; c < channels_; ++c)
                    out_[i * static_cast<std::size_t>(channels_) + static_cast<std::size_t>(c)] =
                        stereo_[2 * i + static_cast<std::size_t>(c)] * g;
            }
            if (!file_.write(out_.data(), n)) return false;
            written_ += static_cast<std::int64_t>(n);
            done += n;
        }
        return true;
    }

    // Silence up to the full length (the stretcher may give a frame or so less).
    bool pad() {
        while (!full()) {
            if (!put(nullptr, kBlock)) return false;
        }
        return true;
    }

private:
    // A raised-cosine fade over the first and last `fade_` frames.
    float Gain(std::int64_t frame) const {
        const std::int64_t edge = std::min(frame, total_ - 1 - frame);
        if (edge >= fade_) return 1.0f;
        const double x = (static_cast<double>(edge) + 0.5) / static_cast<double>(fade_);
        return static_cast<float>(0.5 - 0.5 * std::cos(x * 3.141592653589793));
    }

    PendingFile& file_;
    const int channels_;
    const std::int64_t total_;
    const std::int64_t fade_;
    std::unique_ptr<Equaliser> eq_;
    std::vector<float> stereo_, out_;
    std::int64_t written_ = 0;
};

// Reads the section block by block as planar channels.
class SectionReader {
public:
    SectionReader(Source& source, int channels, std::int64_t from, std::int64_t frames)
        : source_(source), channels_(channels), from_(from), frames_(frames) {
        interleaved_.resize(kBlock * 2);
        for (int c = 0; c < channels; ++c) planar_[c].resize(kBlock);
        ptrs_[0] = planar_[0].data();
        ptrs_[1] = planar_[channels - 1].data();
    }

    bool rewind() {
        read_ = 0;
        return source_.seek(from_);
    }
    std::int64_t read() const { return read_; }
    bool atEnd() const { return read_ >= frames_; }

    // The next block; 0 frames when the source gave out before the section's end.
    std::size_t next() {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(kBlock, frames_ - read_));
        std::size_t got = 0;
        while (got < want) {
            const std::size_t n = source_.read(interleaved_.data() + got * 2, want - got);
            if (n == 0) break;
            got += n;
        }
        if (got < want) return 0;
        for (std::size_t i = 0; i < got; ++i) {
            for (int c = 0; c < channels_; ++c) planar_[c][i] = interleaved_[2 * i + static_cast<std::size_t>(c)];
        }
        read_ += static_cast<std::int64_t>(got);
        return got;
    }
    const float* const* planar() const { return ptrs_; }
    // The same block as stereo frames.
    const float* interleaved() const { return interleaved_.data(); }

private:
    Source& source_;
    const int channels_;
    const std::int64_t from_, frames_;
    std::int64_t read_ = 0;
    std::vector<float> interleaved_;
    std::vector<float> planar_[2];
    const float* ptrs_[2] = {nullptr, nullptr};
};

// The section at the stretcher's (or the file's) rate: the reader's blocks as they are, or
// converted to `rate` as one run from the section's first frame to its last
// (the same frames on every pass), through the part filter when it takes
// anything away (its latency made up for: the same frames, as many).
class StretchInput {
public:
    StretchInput(SectionReader& reader, int channels, std::uint32_t sourceRate, std::uint32_t rate,
                 const PartSetting& part = {})
        : reader_(reader), channels_(channels) {
        if (rate != sourceRate) convert_ = std::make_unique<RateConverter>(sourceRate, rate);
        if (part.on()) {
            filter_ = std::make_unique<PartFilter>(rate, part);
            stereo_.resize(kBlock * 2);
            filtered_.resize(kBlock * 2);
        }
        for (int c = 0; c < channels; ++c) planar_[c].resize(kBlock);
        ptrs_[0] = planar_[0].data();
        ptrs_[1] = planar_[channels - 1].data();
    }

    // Frames the whole section gives.
    std::int64_t frames(std::int64_t sectionFrames) const {
        return convert_ ? convert_->outputFramesOf(sectionFrames) : sectionFrames;
    }
    bool rewind() {
        if (convert_) {
            convert_->reset();
            queue_.clear();
            tags_.clear();
            taken_ = 0;
        }
        if (filter_) {
            filter_->reset();
            toSkip_ = filter_->latency();
            flushed_ = false;
            out_.clear();
            outAt_ = 0;
        }
        return reader_.rewind();
    }
    std::int64_t read() const { return reader_.read(); }
    bool atEnd() const { return filter_ ? flushed_ && outAt_ == out_.size() : rawAtEnd(); }

    // The next block; 0 frames when the source gave out before the section's end.
    std::size_t next() {
        if (!filter_) return rawNext();
        while (out_.size() - outAt_ < kBlock * 2 && !flushed_) {
            std::size_t n = 0;
            if (!rawAtEnd()) {
                n = rawNext();
                if (n == 0) return 0;
                const float* const* in = rawPlanar();
                for (std::size_t i = 0; i < n; ++i) {
                    stereo_[2 * i] = in[0][i];
                    stereo_[2 * i + 1] = in[channels_ - 1][i];
                }
            } else {
                // Silence after the end brings out the filter's last frames.
                n = std::min(kBlock, flush_);
                std::fill(stereo_.begin(), stereo_.begin() + static_cast<std::ptrdiff_t>(2 * n), 0.0f);
                flush_ -= n;
                flushed_ = flush_ == 0;
            }
            filter_->process(stereo_.data(), filtered_.data(), n);
            const std::size_t skip = std::min(toSkip_, n);
            toSkip_ -= skip;
            if (outAt_ > 0) {
                out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(outAt_));
                outAt_ = 0;
            }
            out_.insert(out_.end(), filtered_.begin() + static_cast<std::ptrdiff_t>(2 * skip),
                        filtered_.begin() + static_cast<std::ptrdiff_t>(2 * n));
            if (rawAtEnd() && !flushed_ && flush_ == 0) flush_ = filter_->latency();
        }
        const std::size_t n = std::min(kBlock, (out_.size() - outAt_) / 2);
        for (std::size_t i = 0; i < n; ++i) {
            for (int c = 0; c < channels_; ++c) planar_[c][i] = out_[outAt_ + 2 * i + static_cast<std::size_t>(c)];
        }
        outAt_ += 2 * n;
        return n;
    }
    const float* const* planar() const { return convert_ || filter_ ? ptrs_ : reader_.planar(); }

private:
    bool rawAtEnd() const { return reader_.atEnd() && taken_ == tags_.size(); }
    // The section's next block at `rate`, before the filter.
    std::size_t rawNext() {
        if (!convert_) return reader_.next();
        if (taken_ == tags_.size()) {
            queue_.clear();
            tags_.clear();
            taken_ = 0;
        }
        while (tags_.size() - taken_ < kBlock && !reader_.atEnd()) {
            const std::size_t n = reader_.next();
            if (n == 0) return 0;
            convert_->convert(reader_.interleaved(), n, 0, 0, false, queue_, tags_);
            if (reader_.atEnd()) convert_->finish(queue_, tags_);
        }
        const std::size_t n = std::min(kBlock, tags_.size() - taken_);
        for (std::size_t i = 0; i < n; ++i) {
            for (int c = 0; c < channels_; ++c) planar_[c][i] = queue_[(taken_ + i) * 2 + static_cast<std::size_t>(c)];
        }
        taken_ += n;
        return n;
    }
    const float* const* rawPlanar() const { return convert_ ? ptrs_ : reader_.planar(); }

    SectionReader& reader_;
    const int channels_;
    std::unique_ptr<RateConverter> convert_;
    std::vector<float> queue_;  // converted stereo frames, from taken_ on not yet given
    std::vector<Tag> tags_;
    std::size_t taken_ = 0;
    std::unique_ptr<PartFilter> filter_;
    std::vector<float> stereo_, filtered_;  // a block into and out of the filter
    std::vector<float> out_;                // filtered stereo frames, from outAt_ on not yet given
    std::size_t outAt_ = 0;
    std::size_t toSkip_ = 0;  // the filter's latency still to drop at the start
    std::size_t flush_ = 0;   // frames of silence still to put in after the end
    bool flushed_ = false;
    std::vector<float> planar_[2];
    const float* ptrs_[2] = {nullptr, nullptr};
};

// The stretcher's output at the file's rate, into the finisher.
class StretchOutput {
public:
    StretchOutput(Finisher& finisher, int channels, std::uint32_t rate, std::uint32_t fileRate)
        : finisher_(finisher), channels_(channels) {
        if (rate != fileRate) convert_ = std::make_unique<RateConverter>(rate, fileRate);
        for (int c = 0; c < channels; ++c) planar_[c].resize(kBlock);
        ptrs_[0] = planar_[0].data();
        ptrs_[1] = planar_[channels - 1].data();
        stereo_.resize(kBlock * 2);
    }

    // False on a write failure.
    bool put(const float* const* planar, std::size_t frames) {
        if (!convert_) return finisher_.put(planar, frames);
        for (std::size_t i = 0; i < frames; ++i) {
            stereo_[i * 2] = planar[0][i];
            stereo_[i * 2 + 1] = planar[channels_ - 1][i];
        }
        convert_->convert(stereo_.data(), frames, 0, 0, false, queue_, tags_);
        return flush();
    }
    // What the conversion still holds.
    bool finish() {
        if (!convert_) return true;
        convert_->finish(queue_, tags_);
        return flush();
    }

private:
    bool flush() {
        for (std::size_t at = 0; at < tags_.size();) {
            const std::size_t n = std::min(kBlock, tags_.size() - at);
            for (std::size_t i = 0; i < n; ++i) {
                for (int c = 0; c < channels_; ++c) planar_[c][i] = queue_[(at + i) * 2 + static_cast<std::size_t>(c)];
            }
            if (!finisher_.put(ptrs_, n)) return false;
            at += n;
        }
        queue_.clear();
        tags_.clear();
        return true;
    }

    Finisher& finisher_;
    const int channels_;
    std::unique_ptr<RateConverter> convert_;
    std::vector<float> stereo_, queue_;
    std::vector<Tag> tags_;
    std::vector<float> planar_[2];
    float* ptrs_[2] = {nullptr, nullptr};
};

}  // namespace

std::optional<ExportFormat> ExportFormatOf(const std::string& path) {
    const std::string ext = Lower(std::filesystem::path(path).extension().string());
    if (ext == ".wav") return ExportFormat::Wav16;
    if (ext == ".flac") return ExportFormat::Flac;
    return std::nullopt;
}

OfflineRender::OfflineRender(ExportRequest request) : request_(std::move(request)) {}

Result<ExportedFile> OfflineRender::run() {
    const ExportRequest& q = request_;
    auto report = [this](double done) {
        if (progress_) progress_(std::clamp(done, 0.0, 1.0));
    };
    auto cancelled = [] { return Failed(Failure::Cancelled, "cancelled"); };

    // The song, opened as a load opens it: a file (libsndfile, else FFmpeg), else a module.
    OpenResult opened = OpenSongSource(q.input, q.moduleRate);
    if (!opened.source) return CannotRead(q.input, opened);
    Source& source = *opened.source;
    const std::uint32_t rate = source.rate();
    const int channels = source.channels();
    const std::int64_t length = source.length();

    auto frameAt = [rate, length](double seconds) { return FrameAtSeconds(seconds, rate, length); };
    const std::int64_t from = frameAt(q.fromSeconds);
    const std::int64_t to = q.toSeconds < 0 ? length : frameAt(q.toSeconds);
    if (to <= from) return Failed(Failure::EmptySection, "the section is empty");
    const std::int64_t frames = to - from;
    const double speed = SpeedOf(q.tempo);
    const std::uint32_t fileRate = q.rate > 0 ? q.rate : rate;
    const std::int64_t total = std::max<std::int64_t>(
        1, std::llround(static_cast<double>(frames) / speed * static_cast<double>(fileRate) / rate));

    PendingFile file;
    if (const std::string cause = file.open(q.output, q.format, fileRate, channels); !cause.empty())
        return Failed(Failure::CannotWrite, "cannot write '" + q.output + "': " + cause);
    Finisher finisher(file, channels, fileRate, total, q.equaliser);
    auto writeFailed = [&] { return Failed(Failure::CannotWrite, "cannot write '" + q.output + "': " + file.cause()); };
    auto readFailed = [&] {
        return Failed(Failure::NotASong, "cannot read '" + q.input + "' to the end of the section");
    };

    SectionReader reader(source, channels, from, frames);
    const bool plain = speed == 1.0 && PitchScaleOf(q.pitch) == 1.0;
    if (plain) {
        // Normal tempo and pitch: the song as it is, as the player's bypass
        // (converted only when the file has another rate).
        std::unique_ptr<StretchInput> input;
        try {
            input = std::make_unique<StretchInput>(reader, channels, rate, fileRate, q.part);
        } catch (const std::exception&) {
            return Failed(Failure::NoMemory, "cannot write '" + q.output + "': out of memory");
        }
        if (!input->rewind()) return readFailed();
        while (!input->atEnd()) {
            if (cancelRequested()) return cancelled();
            const std::size_t n = input->next();
            if (n == 0) return readFailed();
            if (!finisher.put(input->planar(), n)) return writeFailed();
            report(static_cast<double>(input->read()) / static_cast<double>(frames));
        }
    } else {
        std::uint32_t stretchRate = fileRate;
        while (stretchRate > kHighestStretchRate) stretchRate /= 2;
        std::unique_ptr<Stretcher> stretcher;
        std::unique_ptr<StretchInput> input;
        std::unique_ptr<StretchOutput> output;
        try {
            stretcher = MakeStretcher(StretchSetting::Offline, stretchRate, channels);
            input = std::make_unique<StretchInput>(reader, channels, rate, stretchRate, q.part);
            output = std::make_unique<StretchOutput>(finisher, channels, stretchRate, fileRate);
        } catch (const std::exception&) {
            return Failed(Failure::NoMemory, "cannot write '" + q.output + "': out of memory");
        }
        Stretcher& rb = *stretcher;
        rb.reset(1.0 / speed, PitchScaleOf(q.pitch));
        rb.expectInput(static_cast<std::size_t>(input->frames(frames)));

        // First pass: the stretcher studies the whole section.
        if (!input->rewind()) return readFailed();
        while (!input->atEnd()) {
            if (cancelRequested()) return cancelled();
            const std::size_t n = input->next();
            if (n == 0) return readFailed();
            rb.study(input->planar(), n, input->atEnd());
            report(kStudyShare * static_cast<double>(input->read()) / static_cast<double>(frames));
        }

        // Second pass: stretch, taking out what is ready after each block.
        std::vector<float> outBuf[2];
        for (int c = 0; c < channels; ++c) outBuf[c].resize(kBlock);
        float* outPtrs[2] = {outBuf[0].data(), outBuf[channels - 1].data()};
        auto drain = [&]() -> bool {
            for (std::size_t avail; (avail = rb.available()) > 0;) {
                const std::size_t got = rb.retrieve(outPtrs, std::min(kBlock, avail));
                if (got == 0) break;
                if (!output->put(outPtrs, got)) return false;
            }
            return true;
        };
        if (!input->rewind()) return readFailed();
        while (!input->atEnd()) {
            if (cancelRequested()) return cancelled();
            const std::size_t n = input->next();
            if (n == 0) return readFailed();
            rb.process(input->planar(), n, input->atEnd());
            if (!drain()) return writeFailed();
            report(kStudyShare +
                   (1.0 - kStudyShare) * static_cast<double>(input->read()) / static_cast<double>(frames));
        }
        // Everything is in (the last block was final): what is left comes out now.
        if (!drain() || !output->finish()) return writeFailed();
    }
    if (cancelRequested()) return cancelled();
    if (!finisher.pad()) return writeFailed();
    if (const std::string cause = file.commit(q.output); !cause.empty())
        return Failed(Failure::CannotWrite, "cannot write '" + q.output + "': " + cause);
    report(1.0);

    return ExportedFile{fileRate, channels, finisher.written()};
}

}  // namespace velnoria::engine
