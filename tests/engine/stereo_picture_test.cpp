// The stereo picture of a section: tones at known places in the stereo
// picture and at known frequencies land in their cells, each tone of a mix in
// its own; only the section asked for is read; silence gives an empty
// picture; a section with nothing in it, a song that cannot be read and a
// stop are refused; and the grid's own arithmetic.
#include <atomic>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/velnoria.h"
#include "tests/engine/part_tones.h"
#include "tests/support/audio_files.h"
#include "tests/support/temp_dir.h"

namespace velnoria::engine {
namespace {

constexpr int kRate = 44100;

using parttones::Tone;
using testsupport::AudioFormat;

// The frequency in the middle of a row of the default grid (on a log scale).
double MiddleOfRow(int row) {
    StereoPicture grid;
    grid.rows = StereoPicture::kRows;
    return std::sqrt(static_cast<double>(grid.hzAt(row)) * grid.hzAt(row + 1));
}

// Level in each channel of a tone placed at `pan`, the angle the part
// filter reads back (-1 hard left .. +1 hard right).
Tone At(double hz, double pan, double level = 0.3) {
    const double angle = (pan + 1) * std::numbers::pi / 4;
    return {hz, level * std::cos(angle), level * std::sin(angle)};
}

class PictureTest : public ::testing::Test {
protected:
    // A float WAV of `tones` (so that nothing is lost to rounding).
    std::string Song(const std::vector<Tone>& tones, double seconds = 2.0, const char* name = "song.wav") {
        const std::string path = dir_.File(name);
        testsupport::WriteFrames(path, AudioFormat::WavFloat, kRate, 2, parttones::Mix(tones, seconds, kRate));
        return path;
    }
    StereoPicture Read(const std::string& path, double from = 0.0, double to = -1.0) {
        Result<StereoPicture> picture = ReadStereoPicture(path, kRate, from, to);
        EXPECT_TRUE(picture) << (picture ? "" : picture.error().message);
        return picture ? *picture : StereoPicture{};
    }

    testsupport::TempDir dir_;
};

// The share of the picture's energy within rows `row - reach .. row + reach`
// of `column`.
double ShareAround(const StereoPicture& p, int row, int reach, int column) {
    double total = 0, near = 0;
    for (int r = 0; r < p.rows; ++r) {
        for (int c = 0; c < p.columns; ++c) {
            total += p.at(r, c);
            if (c == column && std::abs(r - row) <= reach) near += p.at(r, c);
        }
    }
    return total > 0 ? near / total : 0.0;
}

struct ToneCase {
    int row;     // the tone sounds in the middle of this row
    double pan;  // and here in the stereo picture
    int reach;   // rows either side that its energy may spill into
};
void PrintTo(const ToneCase& c, std::ostream* os) { *os << "row " << c.row << ", pan " << c.pan; }

class ToneLands : public PictureTest, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(ToneLands, InItsColumnAndRow) {
    const ToneCase& c = GetParam();
    const StereoPicture p = Read(Song({At(MiddleOfRow(c.row), c.pan)}));
    ASSERT_EQ(p.columns, StereoPicture::kColumns);
    ASSERT_EQ(p.rows, StereoPicture::kRows);
    const int column = p.columnOf(static_cast<float>(c.pan));
    // The loudest cell is the tone's, and all but a sliver of the picture
    // lies in its column and about its row.
    int loudRow = -1, loudColumn = -1;
    for (int r = 0; r < p.rows; ++r) {
        for (int col = 0; col < p.columns; ++col) {
            if (p.at(r, col) == p.loudest()) loudRow = r, loudColumn = col;
        }
    }
    EXPECT_EQ(loudColumn, column);
    EXPECT_NEAR(loudRow, c.row, c.reach);
    EXPECT_GT(ShareAround(p, c.row, c.reach, column), 0.98);
}

// Low tones are narrower than the spectrum's cells there, which spread over
// a few rows; from about 400 Hz up a row holds them.
INSTANTIATE_TEST_SUITE_P(Places, ToneLands,
                         ::testing::Values(ToneCase{6, 0.0, 2}, ToneCase{12, -1.0, 1}, ToneCase{20, -0.5, 0},
                                           ToneCase{24, 0.0, 0}, ToneCase{30, 0.5, 0}, ToneCase{38, 1.0, 0},
                                           ToneCase{42, -0.25, 0}));

TEST_F(PictureTest, EachToneOfAMixKeepsItsPlace) {
    // Left 300 Hz, centre 1 kHz, right 2.5 kHz, a centre bass at 80 Hz.
    const std::vector<Tone> tones = parttones::FourParts(0.2);
    const StereoPicture p = Read(Song(tones));
    ASSERT_GT(p.loudest(), 0.0f);
    double power = 0;
    for (const Tone& t : tones) power += t.left * t.left + t.right * t.right;
    // Each tone's share of the energy lies in its column, within an octave
    // (five rows) of its row: the tones lie two octaves apart or more.
    for (const Tone& t : tones) {
        const int row = p.rowOf(static_cast<float>(t.hz));
        const float pan = static_cast<float>(4 / std::numbers::pi * std::atan2(t.right, t.left) - 1);
        const double share = (t.left * t.left + t.right * t.right) / power;
        EXPECT_NEAR(ShareAround(p, row, 5, p.columnOf(pan)), share, 0.01) << t.hz << " Hz";
    }
}

TEST_F(PictureTest, OnlyTheSectionAskedForIsRead) {
    // One second hard left at 500 Hz, then one hard right at 3 kHz.
    std::vector<float> frames = parttones::Mix({At(500, -1.0)}, 1.0, kRate);
    const std::vector<float> second = parttones::Mix({At(3000, 1.0)}, 1.0, kRate);
    frames.insert(frames.end(), second.begin(), second.end());
    const std::string path = dir_.File("two.wav");
    testsupport::WriteFrames(path, AudioFormat::WavFloat, kRate, 2, frames);

    struct SectionCase {
        double from, to;
        bool left, right;  // which tone shows
    };
    for (const SectionCase& c : {SectionCase{0.0, 1.0, true, false}, SectionCase{1.0, -1.0, false, true},
                                 SectionCase{0.5, 1.5, true, true}, SectionCase{0.0, -1.0, true, true}}) {
        const StereoPicture p = Read(path, c.from, c.to);
        double left = 0, right = 0;
        for (int r = 0; r < p.rows; ++r) {
            left += p.at(r, 0);
            right += p.at(r, p.columns - 1);
        }
        EXPECT_EQ(left > 0, c.left) << c.from << ".." << c.to;
        EXPECT_EQ(right > 0, c.right) << c.from << ".." << c.to;
    }
}

TEST_F(PictureTest, SilenceGivesAnEmptyPicture) {
    const StereoPicture p = Read(Song({}, 1.0));
    ASSERT_EQ(p.energy.size(), static_cast<std::size_t>(p.columns * p.rows));
    EXPECT_EQ(p.loudest(), 0.0f);
}

TEST_F(PictureTest, TheGridIsAsAsked) {
    const Result<StereoPicture> p = ReadStereoPicture(Song({At(1000, 0.0)}, 0.5), kRate, 0.0, -1.0, 9, 5);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->columns, 9);
    EXPECT_EQ(p->rows, 5);
    EXPECT_EQ(p->energy.size(), 45u);
    EXPECT_GT(p->at(p->rowOf(1000), 4), 0.0f);
}

TEST_F(PictureTest, WhatCannotBePicturedIsRefused) {
    const std::string song = Song({At(1000, 0.0)}, 2.0);
    const std::string notASong = dir_.File("text.wav");
    testsupport::WriteRandomBytes(notASong, 4000, 7);
    struct RefusedCase {
        std::string path;
        double from, to;
        Failure failure;
    };
    for (const RefusedCase& c :
         {RefusedCase{song, 1.5, 1.0, Failure::EmptySection}, RefusedCase{song, 1.0, 1.0, Failure::EmptySection},
          RefusedCase{song, 5.0, -1.0, Failure::EmptySection}, RefusedCase{song, 0.0, 0.0, Failure::EmptySection},
          RefusedCase{dir_.File("missing.wav"), 0.0, -1.0, Failure::NoFile},
          RefusedCase{notASong, 0.0, -1.0, Failure::NotASong}}) {
        const Result<StereoPicture> p = ReadStereoPicture(c.path, kRate, c.from, c.to);
        ASSERT_FALSE(p) << c.path << " " << c.from << ".." << c.to;
        EXPECT_EQ(p.error().failure, c.failure) << p.error().message;
    }
    // Stopped before it starts: nothing read.
    const std::atomic<bool> stop{true};
    const Result<StereoPicture> stopped =
        ReadStereoPicture(song, kRate, 0.0, -1.0, StereoPicture::kColumns, StereoPicture::kRows, &stop);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().failure, Failure::Cancelled);
}

TEST(StereoPictureGrid, ColumnsAndRowsMeetAtTheirEdges) {
    StereoPicture g;
    g.columns = StereoPicture::kColumns;
    g.rows = StereoPicture::kRows;
    EXPECT_EQ(g.columnOf(-1.0f), 0);
    EXPECT_EQ(g.columnOf(-3.0f), 0);
    EXPECT_EQ(g.columnOf(0.0f), StereoPicture::kColumns / 2);
    EXPECT_EQ(g.columnOf(1.0f), g.columns - 1);
    EXPECT_EQ(g.rowOf(StereoPicture::kLowHz), 0);
    EXPECT_EQ(g.rowOf(StereoPicture::kHighHz), g.rows - 1);
    EXPECT_EQ(g.rowOf(30.0f), -1);
    EXPECT_EQ(g.rowOf(20000.0f), -1);
    EXPECT_FLOAT_EQ(g.panAt(0), -1.0f);
    EXPECT_FLOAT_EQ(g.panAt(g.columns), 1.0f);
    EXPECT_FLOAT_EQ(g.hzAt(0), StereoPicture::kLowHz);
    EXPECT_NEAR(g.hzAt(g.rows), StereoPicture::kHighHz, 0.1);
    // Each edge belongs to the cell above it.
    for (int c = 0; c < g.columns; ++c) EXPECT_EQ(g.columnOf(g.panAt(c) + 1e-4f), c);
    for (int r = 0; r < g.rows; ++r) EXPECT_EQ(g.rowOf(g.hzAt(r) * 1.0001f), r);
}

}  // namespace
}  // namespace velnoria::engine
