// The notes found from the sound: single notes and chords of known pitch,
// at A440 and off it, sound in their own rows and no other; the notes
// played come out with their starts, ends and names; the levels survive
// being packed for the song library; silence has no notes.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "analysis/notes.h"

namespace velnoria::analysis {
namespace {

constexpr int kRate = 44100;

struct Played {
    double start, end;
    int note;
};

// Tones with six harmonics each (the h-th at 1/h), a 10 ms attack, a gentle
// decay and a 20 ms release, tuned `cents` off A440.
std::vector<float> Render(const std::vector<Played>& notes, double seconds, double cents = 0.0, int rate = kRate) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
    for (const Played& n : notes) {
        const double hz = NoteHz(n.note + cents / 100.0);
        const auto from = static_cast<std::size_t>(n.start * rate), to = static_cast<std::size_t>(n.end * rate);
        for (std::size_t i = from; i < to && i < out.size(); ++i) {
            const double t = static_cast<double>(i - from) / rate, left = static_cast<double>(to - i) / rate;
            const double envelope = std::min({1.0, t / 0.01, left / 0.02}) * std::exp(-t / 1.5);
            double x = 0;
            for (int h = 1; h <= 6; ++h)
                if (hz * h < rate / 2.0) x += std::sin(2 * std::numbers::pi * hz * h * t) / h;
            out[i] += static_cast<float>(0.12 * envelope * x);
        }
    }
    return out;
}

NoteSalience Find(const std::vector<float>& sound, int rate = kRate) {
    NoteFinder finder(rate);
    // In blocks of an odd size, as a reader gives them.
    for (std::size_t i = 0; i < sound.size(); i += 3001)
        finder.push(sound.data() + i, std::min<std::size_t>(3001, sound.size() - i));
    return finder.finish();
}

// The notes sounding in the frame at `seconds`.
std::set<int> SoundingAt(const NoteSalience& s, double seconds) {
    std::set<int> notes;
    for (int n = NoteSalience::kLowest; n < NoteSalience::kLowest + NoteSalience::kNotes; ++n)
        if (s.at(NoteSalience::FrameAt(seconds), n) >= NoteSalience::kSounding) notes.insert(n);
    return notes;
}

struct HeldCase {
    const char* name;
    std::set<int> notes;
    double cents;
    int rate;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldNotes : public ::testing::TestWithParam<HeldCase> {};

// Held for a second: in the middle of it exactly its notes sound, and the
// tuning is measured as it was played.
TEST_P(HeldNotes, SoundInTheirOwnRowsAndNoOther) {
    const HeldCase& c = GetParam();
    std::vector<Played> played;
    for (const int n : c.notes) played.push_back({0.5, 1.5, n});
    const NoteSalience found = Find(Render(played, 2.0, c.cents, c.rate), c.rate);
    ASSERT_EQ(found.frames(), 200u) << "a frame every 10 ms from 0 to the end";
    EXPECT_NEAR(found.tuningCents, c.cents, 8.0);
    for (const double t : {0.7, 1.0, 1.3}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(SoundingAt(found, t), c.notes);
    }
    EXPECT_TRUE(SoundingAt(found, 0.2).empty()) << "nothing before";
    EXPECT_TRUE(SoundingAt(found, 1.8).empty()) << "nothing after";
}

INSTANTIATE_TEST_SUITE_P(
    Notes, HeldNotes,
    ::testing::Values(HeldCase{"a4", {69}, 0.0, kRate}, HeldCase{"c4_off_by_minus_30_cents", {60}, -30.0, kRate},
                      HeldCase{"e2_low", {40}, 0.0, kRate}, HeldCase{"c6_high", {84}, 0.0, kRate},
                      HeldCase{"c_major_triad", {60, 64, 67}, 0.0, kRate},
                      HeldCase{"a_minor_with_bass_off_by_plus_20_cents", {45, 60, 64, 69}, 20.0, kRate},
                      HeldCase{"g7_at_48k", {55, 59, 62, 65}, 0.0, 48000},
                      HeldCase{"fifth_at_22k", {57, 64}, 0.0, 22050}),
    [](const auto& info) { return std::string(info.param.name); });

// A line of notes, one after another and two at once, comes out as the
// notes played: each found once, within 50 ms at its start and 80 ms at its
// end, and nothing else.
TEST(NoteEvents, AreTheNotesPlayed) {
    const std::vector<Played> played = {{0.2, 0.6, 60}, {0.6, 1.0, 62}, {1.0, 1.4, 64}, {1.4, 2.2, 67},
                                        {1.4, 2.2, 48}, {2.4, 2.8, 72}, {2.9, 3.3, 72}};
    const std::vector<NoteEvent> events = NoteEvents(Find(Render(played, 3.6)));
    ASSERT_EQ(events.size(), played.size());
    for (const Played& p : played) {
        SCOPED_TRACE(NoteName(p.note) + " at " + std::to_string(p.start));
        int found = 0;
        for (const NoteEvent& e : events) {
            if (e.note != p.note || std::abs(e.start - p.start) > 0.05) continue;
            ++found;
            EXPECT_NEAR(e.end, p.end, 0.08);
        }
        EXPECT_EQ(found, 1);
    }
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_LE(events[i - 1].start, events[i].start) << "in order";
}

TEST(NoteEvents, AsALabelFile) {
    const std::vector<NoteEvent> events = {{0.5, 1.25, 69}, {1.0, 2.0, 61}, {2.0, 2.5, 21}, {2.0, 3.0, 108}};
    EXPECT_EQ(NoteLabels(events),
              "0.500000\t1.250000\tA4\n1.000000\t2.000000\tC#4\n2.000000\t2.500000\tA0\n2.000000\t3.000000\tC8\n");
}

TEST(Notes, NamesAndFrequencies) {
    struct Case {
        int midi;
        const char* name;
        double hz;
    };
    for (const Case& c : {Case{21, "A0", 27.5}, Case{60, "C4", 261.6256}, Case{69, "A4", 440.0},
                          Case{70, "A#4", 466.1638}, Case{108, "C8", 4186.009}, Case{11, "B-1", 15.43385}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NoteName(c.midi), c.name);
        EXPECT_NEAR(NoteHz(c.midi), c.hz, 1e-3);
    }
    EXPECT_NEAR(NoteHz(69.5), 440.0 * std::pow(2.0, 1.0 / 24), 1e-9) << "between two notes";
}

// Silence, noise far under the loud parts, and nothing at all.
TEST(Notes, SilenceAndNothingHaveNoNotes) {
    const NoteSalience silent = Find(std::vector<float>(kRate, 0.0f));
    EXPECT_EQ(silent.frames(), 100u);
    EXPECT_TRUE(NoteEvents(silent).empty());
    for (const std::uint8_t v : silent.levels) ASSERT_EQ(v, 0);
    EXPECT_TRUE(NoteFinder(kRate).finish().empty());
    EXPECT_TRUE(NoteFinder(1000).finish().empty()) << "a rate it does not take";
}

// The levels packed for the library come back as they were; numbers that
// are not such, or too few or too many levels, do not.
TEST(Notes, LevelsPackedComeBackWhole) {
    const NoteSalience found = Find(Render({{0.1, 0.5, 60}, {0.3, 0.9, 67}}, 1.0));
    const std::vector<double> packed = PackLevels(found.levels);
    EXPECT_LT(packed.size() * sizeof(double), found.levels.size()) << "smaller than a byte a level";
    EXPECT_EQ(UnpackLevels(packed, found.levels.size()), found.levels);
    for (const std::vector<std::uint8_t>& levels :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(600, 0), std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6},
          std::vector<std::uint8_t>{0, 0, 9, 255, 0, 1, 0, 0, 0, 7}}) {
        EXPECT_EQ(UnpackLevels(PackLevels(levels), levels.size()), levels);
    }
    EXPECT_FALSE(UnpackLevels(packed, found.levels.size() + 1));
    EXPECT_FALSE(UnpackLevels(packed, found.levels.size() - 1));
    std::vector<double> spoilt = packed;
    spoilt[0] = 0.5;
    EXPECT_FALSE(UnpackLevels(spoilt, found.levels.size()));
    spoilt[0] = -1;
    EXPECT_FALSE(UnpackLevels(spoilt, found.levels.size()));
}

}  // namespace
}  // namespace velnoria::analysis
