/*
 * Gives each window test an environment of its own and judges the boxes the window showed. The
 * constructor redirects the data folder before Open builds a window, so the window never sees the
 * user's own. When the test ends, the destructor runs ForeignLine over the boxes the presenter
 * recorded, then takes down the window, the engine and the environment in that order.
 */
#include "tests/app/window_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <sndfile.h>

#include <QString>
#include <QStringList>

#include "engine/testing.h"

namespace velnoria::testing {

namespace {

// The texts the window shows in English, as they have always been.
constexpr const char* kOwnEnglish[] = {
    "Can't initialize device",
    "Selected file couldn't be loaded!",
    "Couldn't create a resampled stream!",
    "An incorrect version of BASS.DLL was loaded (2.3.0.3 is required)",
    "Error",     // the title of those boxes
    "velnoria",  // the program's name, the title of the others
};

// One character in these ranges is enough, so a Japanese line may carry a Latin file name such as
// song.wav.
bool HasJapanese(const QString& line) {
    return std::any_of(line.begin(), line.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x3000 && u <= 0x30ff) || (u >= 0x4e00 && u <= 0x9fff) || (u >= 0xff00 && u <= 0xffef);
    });
}

}  // namespace

std::string ForeignLine(const RecordingPresenter::Box& box) {
    QStringList lines = QString::fromStdString(box.text).split(QStringLiteral("\r\n"));
    lines.prepend(QString::fromStdString(box.title));
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty() || HasJapanese(line)) continue;
        // The whole line must match: an accepted text with anything added to it counts as foreign.
        if (std::find(std::begin(kOwnEnglish), std::end(kOwnEnglish), line.toStdString()) != std::end(kOwnEnglish))
            continue;
        return line.toStdString();
    }
    return {};
}

WindowTest::WindowTest() : previousCurrent_(std::filesystem::current_path()) {
    folder = scratch_.Path();
    // Copied before setenv, which may invalidate the pointer. The optional keeps an unset variable
    // apart from an empty one.
    if (const char* data = std::getenv("XDG_DATA_HOME")) previousData_ = data;
    setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
}

WindowTest::~WindowTest() {
    for (const RecordingPresenter::Box& box : presenter.boxes)
        EXPECT_EQ(ForeignLine(box), "") << "a box not in the window's words: " << box.text;
    // The window goes first, while the engine and the presenter it was given still exist.
    frm.reset();
    BASS_Free();
    engine::testing::SetReportedVersion(0);
    // The error code overload keeps a failure from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::current_path(previousCurrent_, ignored);
    if (previousData_) {
        setenv("XDG_DATA_HOME", previousData_->c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
}

frmTempo& WindowTest::Open() { return Open(TestServices(presenter, folder.string())); }

frmTempo& WindowTest::Open(const WindowServices& services) {
    // On a second call the new window is built before the old one is destroyed, and references to
    // the old one then dangle.
    frm = std::make_unique<frmTempo>(services);
    return *frm;
}

std::string WindowTest::WriteWav(const std::string& name, double seconds) const {
    const std::string path = (folder / name).string();
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    // Rounds down to whole frames: 0.5 seconds gives 22050 frames, or 44100 interleaved samples.
    const auto frames = static_cast<std::size_t>(seconds * info.samplerate);
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[2 * i] = samples[2 * i + 1] = 0.25f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 44100.0));
    }
    // Takes a count of frames, not samples; libsndfile converts the floats to 16 bits.
    sf_writef_float(f, samples.data(), static_cast<sf_count_t>(frames));
    sf_close(f);
    return path;
}

}  // namespace velnoria::testing
