// The stereo picture of a section (engine/velnoria.h, "picture").
//
// The section is read in short-time spectra of the part filter's own length
// (PartFilter::lag), through the same Hann-root window, half a window apart:
// the squared windows then add up to one, so that every frame of the section
// counts alike. Each cell's place comes from CellPan, as in the filter; its
// energy (both channels') goes to that place's column, shared among the rows
// that the cell's band of frequencies overlaps (a low cell is wider than a
// row, a high one lies within one).
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "engine/velnoria.h"
#include "part_filter.h"
#include "source.h"
#include "stereo_place.h"

namespace velnoria::engine {

namespace {

// Frames read from the song at a time; the stop flag is looked at between them.
constexpr std::size_t kReadFrames = 8192;

// A cell's share of a row: its energy times `share` goes to row `row`.
struct Share {
    std::size_t bin;
    int row;
    float share;
};

// The energy of each cell of the spectrum of `fft`'s time buffer into
// `energy`.
void Energies(RealFft<float>& fft, std::vector<float>& energy) {
    fft.forward();
    const std::complex<float>* spectrum = fft.spectrum();
    for (std::size_t k = 0; k < fft.bins(); ++k) energy[k] = std::norm(spectrum[k]);
}

// The picture being gathered, spectrum by spectrum.
class Gatherer {
public:
    Gatherer(StereoPicture& picture, std::uint32_t rate)
        : picture_(picture), window_(PartFilter(rate, PartSetting{}).lag()), hop_(window_ / 2), fft_(window_) {
        const std::size_t bins = window_ / 2 + 1;
        shape_ = RootHann(window_);
        for (int c = 0; c < 2; ++c) {
            input_[c].assign(window_, 0.0f);
            energy_[c].assign(bins, 0.0f);
        }
        // Each cell covers the band half a cell either side of its frequency.
        const double width = static_cast<double>(rate) / static_cast<double>(window_);
        for (std::size_t k = 1; k < bins; ++k) {
            const double low = (static_cast<double>(k) - 0.5) * width, high = low + width;
            if (high <= StereoPicture::kLowHz) continue;
            if (low >= StereoPicture::kHighHz) break;
            const int first = std::max(picture.rowOf(static_cast<float>(low)), 0);
            for (int row = first; row < picture.rows; ++row) {
                const double from = std::max<double>(low, picture.hzAt(row));
                const double to = std::min<double>(high, picture.hzAt(row + 1));
                if (to <= from) break;
                shares_.push_back({k, row, static_cast<float>((to - from) / width)});
            }
        }
    }

    // One stereo frame in; a spectrum is read each hop.
    void put(float left, float right) {
        const std::size_t at = window_ - hop_ + filled_;
        input_[0][at] = left;
        input_[1][at] = right;
        if (++filled_ < hop_) return;
        filled_ = 0;
        analyse();
        for (auto& channel : input_) {
            std::copy(channel.begin() + static_cast<std::ptrdiff_t>(hop_), channel.end(), channel.begin());
        }
    }

    // The section is over: silence until its last frames have been through
    // two spectra, as every other frame has; then the mean of all.
    void finish() {
        const std::size_t pad = window_ - hop_ + (filled_ > 0 ? hop_ - filled_ : 0);
        for (std::size_t i = 0; i < pad; ++i) put(0.0f, 0.0f);
        if (spectra_ == 0) return;
        for (float& e : picture_.energy) e /= static_cast<float>(spectra_);
    }

private:
    void analyse() {
        for (int c = 0; c < 2; ++c) {
            float* time = fft_.time();
            for (std::size_t i = 0; i < window_; ++i) time[i] = input_[c][i] * shape_[i];
            Energies(fft_, energy_[c]);
        }
        const std::size_t bins = energy_[0].size();
        std::size_t last = bins;  // the bin `column` was read for
        int column = 0;
        for (const Share& s : shares_) {
            if (s.bin != last) {
                last = s.bin;
                column = picture_.columnOf(CellPan(energy_[0].data(), energy_[1].data(), bins, s.bin));
            }
            const float e = energy_[0][s.bin] + energy_[1][s.bin];
            picture_.energy[static_cast<std::size_t>(s.row * picture_.columns + column)] += e * s.share;
        }
        ++spectra_;
    }

    StereoPicture& picture_;
    const std::size_t window_;
    const std::size_t hop_;
    RealFft<float> fft_;
    std::vector<float> shape_;
    std::vector<float> input_[2];   // the last window_ frames of each channel
    std::vector<float> energy_[2];  // energy of each cell of the latest spectrum
    std::vector<Share> shares_;     // by bin, lowest first
    std::size_t filled_ = 0;        // frames of the hop taken in so far
    std::size_t spectra_ = 0;
};

}  // namespace

float StereoPicture::loudest() const { return energy.empty() ? 0.0f : *std::max_element(energy.begin(), energy.end()); }

int StereoPicture::columnOf(float pan) const {
    const float across = (std::clamp(pan, -1.0f, 1.0f) + 1.0f) / 2.0f;
    return std::min(static_cast<int>(across * static_cast<float>(columns)), columns - 1);
}

int StereoPicture::rowOf(float hz) const {
    if (!(hz >= kLowHz) || hz > kHighHz) return -1;
    const double up = std::log(hz / kLowHz) / std::log(kHighHz / kLowHz);
    return std::min(static_cast<int>(up * rows), rows - 1);
}

float StereoPicture::panAt(int column) const {
    return -1.0f + 2.0f * static_cast<float>(column) / static_cast<float>(columns);
}

float StereoPicture::hzAt(int row) const {
    return kLowHz * std::pow(kHighHz / kLowHz, static_cast<float>(row) / static_cast<float>(rows));
}

Result<StereoPicture> ReadStereoPicture(const std::string& path, std::uint32_t moduleRate, double fromSeconds,
                                        double toSeconds, int columns, int rows, const std::atomic<bool>* stop) {
    const auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
    OpenResult opened = OpenSongSource(path, moduleRate);
    if (!opened.source) return CannotRead(path, opened);
    Source& source = *opened.source;
    const std::uint32_t rate = source.rate();
    const std::int64_t length = source.length();
    const std::int64_t from = FrameAtSeconds(fromSeconds, rate, length);
    const std::int64_t to = toSeconds < 0 ? length : FrameAtSeconds(toSeconds, rate, length);
    if (to <= from) return Error{Failure::EmptySection, "the section of '" + path + "' is empty"};

    StereoPicture picture;
    picture.columns = std::max(columns, 1);
    picture.rows = std::max(rows, 1);
    picture.energy.assign(static_cast<std::size_t>(picture.columns) * static_cast<std::size_t>(picture.rows), 0.0f);
    const Error unread{Failure::NotASong, "cannot read '" + path + "' to the end of the section"};
    try {
        Gatherer gatherer(picture, rate);
        if (!source.seek(from)) return unread;
        std::vector<float> block(2 * kReadFrames);
        for (std::int64_t at = from; at < to;) {
            if (stopped()) return Error{Failure::Cancelled, "cancelled"};
            const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(to - at, kReadFrames));
            const std::size_t got = source.read(block.data(), want);
            if (got == 0) return unread;
            for (std::size_t i = 0; i < got; ++i) gatherer.put(block[2 * i], block[2 * i + 1]);
            at += static_cast<std::int64_t>(got);
        }
        gatherer.finish();
    } catch (const std::bad_alloc&) {
        return Error{Failure::NoMemory, "out of memory for the picture of '" + path + "'"};
    } catch (...) {
        return unread;
    }
    return picture;
}

}  // namespace velnoria::engine
