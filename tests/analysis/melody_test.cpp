// The melody found from the sound: a glide and a stepwise tune, at the
// rates songs come in, followed within 20 cents and voiced only where they
// sound; the same line fed in any blocks; notes cut where the line changes
// note or starts again; the notes' names, label file and MIDI file (read
// back by a reader of the test's own).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <string>
#include <vector>

#include "analysis/melody.h"
#include "analysis/midi_file.h"
#include "tests/support/midi_files.h"
#include "tests/support/tunes.h"

namespace velnoria::analysis {
namespace {

using testsupport::TuneNote;

double Cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

// Whether frame `i`'s time lies within `margin` seconds of a change of what
// is heard: such frames are not judged.
bool NearChange(std::size_t i, const std::vector<double>& changes, double margin) {
    const double t = static_cast<double>(i) * Melody::kHopSeconds;
    for (const double c : changes)
        if (std::abs(t - c) < margin) return true;
    return false;
}

TEST(Melody, FollowsAGlideWithin20Cents) {
    const testsupport::Glide glides[] = {
        {220, 880, 0.5, 2.5, 3.0},
        {1200, 110, 0.4, 3.4, 4.0},
        {70, 140, 0.3, 1.8, 2.2},
    };
    for (const int rate : {22050, 44100, 48000, 96000}) {
        for (const testsupport::Glide& g : glides) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << g.fromHz << " -> " << g.toHz);
            const std::vector<float> sound = testsupport::MakeGlide(g, rate);
            const Melody m = FindMelody(sound.data(), sound.size(), rate);
            ASSERT_EQ(m.hz.size(), static_cast<std::size_t>(std::ceil(g.seconds / Melody::kHopSeconds - 1e-9)));
            int wrong = 0, judged = 0;
            for (std::size_t i = 0; i < m.hz.size(); ++i) {
                if (NearChange(i, {g.start, g.end}, 0.04)) continue;
                ++judged;
                const double heard = g.hzAt(static_cast<double>(i) * Melody::kHopSeconds);
                if (heard == 0) {
                    wrong += m.hz[i] != 0;
                } else {
                    wrong += !(m.hz[i] > 0 && std::abs(Cents(m.hz[i], heard)) <= 20.0);
                }
            }
            EXPECT_EQ(wrong, 0) << "of " << judged;
        }
    }
}

// A tune with steps up and down, a leap, a note played twice, a gap and
// notes joined without one.
const std::vector<TuneNote> kTune = {
    {0.30, 0.70, 60}, {0.70, 1.10, 62}, {1.10, 1.50, 64}, {1.50, 1.90, 65}, {2.10, 2.50, 67}, {2.55, 2.95, 67},
    {3.00, 3.40, 72}, {3.40, 3.80, 71}, {3.80, 4.40, 69}, {4.80, 5.20, 57}, {5.20, 5.60, 45}, {5.60, 6.30, 81},
};

std::vector<double> Changes(const std::vector<TuneNote>& tune) {
    std::vector<double> c;
    for (const TuneNote& n : tune) {
        c.push_back(n.start);
        c.push_back(n.end);
    }
    return c;
}

int MidiAt(const std::vector<TuneNote>& tune, double t) {
    for (const TuneNote& n : tune)
        if (t >= n.start && t < n.end) return n.midi;
    return 0;
}

TEST(Melody, FollowsAStepwiseTuneAndFindsItsNotes) {
    constexpr double kSeconds = 6.8;
    for (const int rate : {22050, 44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        const std::vector<float> sound = testsupport::MakeTune(kTune, kSeconds, rate);
        const Melody m = FindMelody(sound.data(), sound.size(), rate);
        int wrong = 0;
        for (std::size_t i = 0; i < m.hz.size(); ++i) {
            if (NearChange(i, Changes(kTune), 0.04)) continue;
            const int midi = MidiAt(kTune, static_cast<double>(i) * Melody::kHopSeconds);
            if (midi == 0) {
                wrong += m.hz[i] != 0;
            } else {
                wrong += !(m.hz[i] > 0 && std::abs(Cents(m.hz[i], NoteHz(midi))) <= 20.0);
            }
        }
        EXPECT_EQ(wrong, 0);

        ASSERT_EQ(m.notes.size(), kTune.size());
        for (std::size_t k = 0; k < kTune.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(m.notes[k].midi, kTune[k].midi);
            EXPECT_NEAR(m.notes[k].start, kTune[k].start, 0.04);
            EXPECT_NEAR(m.notes[k].end, kTune[k].end, 0.04);
            EXPECT_NEAR(Cents(m.notes[k].hz, NoteHz(kTune[k].midi)), 0.0, 10.0);
        }
    }
}

TEST(Melody, TheSameInAnyBlocks) {
    const std::vector<float> sound = testsupport::MakeTune(kTune, 6.8, 44100);
    const Melody whole = FindMelody(sound.data(), sound.size(), 44100);
    for (const std::size_t block : {1u, 441u, 1000u, 8192u}) {
        SCOPED_TRACE(block);
        MelodyFinder finder(44100);
        for (std::size_t at = 0; at < sound.size(); at += block)
            finder.push(sound.data() + at, std::min(block, sound.size() - at));
        const Melody m = finder.finish();
        EXPECT_EQ(m.hz, whole.hz);
        EXPECT_EQ(m.notes, whole.notes);
    }
}

// A part whose line lost its fundamental to the filter (an accompaniment
// shared its frequency) sounds an octave up, or an octave and a fifth where
// only its third harmonic is left; beside the whole song, where the
// fundamental is, it is followed where it is.
TEST(Melody, APartThatLostItsFundamentalIsFollowedAtTheWholeSongsPitch) {
    constexpr int kRate = 44100;
    struct Case {
        double f0;
        int left;  // the harmonic left in the part, and twice it
    };
    for (const Case& c : {Case{196.0, 2}, Case{440.0, 2}, Case{784.0, 2}, Case{220.0, 3}, Case{330.0, 3}}) {
        SCOPED_TRACE(testing::Message() << c.f0 << " Hz, harmonic " << c.left);
        const auto frames = static_cast<std::size_t>(2.0 * kRate);
        std::vector<float> part(frames), whole(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double upper =
                0.2 * std::sin(2 * M_PI * c.left * c.f0 * t) + 0.1 * std::sin(2 * M_PI * 2 * c.left * c.f0 * t);
            part[i] = static_cast<float>(upper);
            whole[i] = static_cast<float>(upper + 0.25 * std::sin(2 * M_PI * c.f0 * t));
        }
        auto median = [](const Melody& m) {
            std::vector<float> voiced;
            for (const float hz : m.hz)
                if (hz > 0) voiced.push_back(hz);
            if (voiced.empty()) return 0.0;
            std::nth_element(voiced.begin(), voiced.begin() + voiced.size() / 2, voiced.end());
            return static_cast<double>(voiced[voiced.size() / 2]);
        };
        EXPECT_NEAR(Cents(median(FindMelody(part.data(), frames, kRate)), c.left * c.f0), 0.0, 20.0)
            << "the part alone";
        MelodyFinder finder(kRate);
        for (std::size_t at = 0; at < frames; at += 4096) {
            const std::size_t n = std::min<std::size_t>(4096, frames - at);
            finder.push(part.data() + at, n, whole.data() + at);
        }
        const Melody beside = finder.finish();
        int wrong = 0;
        for (std::size_t i = 5; i + 5 < beside.hz.size(); ++i)
            wrong += !(beside.hz[i] > 0 && std::abs(Cents(beside.hz[i], c.f0)) <= 20.0);
        EXPECT_EQ(wrong, 0);
    }
}

TEST(Melody, SilenceAndNothingHaveNoMelody) {
    const std::vector<float> silence(44100 * 2, 0.0f);
    const Melody quiet = FindMelody(silence.data(), silence.size(), 44100);
    EXPECT_EQ(quiet.hz.size(), 200u);
    for (const float hz : quiet.hz) EXPECT_EQ(hz, 0.0f);
    EXPECT_TRUE(quiet.notes.empty());
    const Melody none = MelodyFinder(44100).finish();
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(none.notes.empty());
}

// Pitch lines (a value a frame) and the notes they make.
TEST(Melody, NotesOfAPitchLine) {
    auto line = [](std::initializer_list<std::pair<int, double>> runs) {  // (frames, midi; 0 unvoiced)
        std::vector<float> hz;
        for (const auto& [frames, midi] : runs)
            for (int i = 0; i < frames; ++i) hz.push_back(midi > 0 ? static_cast<float>(NoteHz(midi)) : 0.0f);
        return hz;
    };
    struct Case {
        const char* what;
        std::vector<float> hz;
        std::vector<float> level;
        std::vector<std::pair<int, int>> notes;  // (first frame, frames), midi in `midis`
        std::vector<int> midis;
    };
    std::vector<Case> cases = {
        {"a gap between two notes", line({{20, 60}, {5, 0}, {30, 62}}), {}, {{0, 20}, {25, 30}}, {60, 62}},
        {"a step without a gap", line({{20, 60}, {20, 61}}), {}, {{0, 20}, {20, 20}}, {60, 61}},
        {"a blip shorter than a settled note", line({{20, 60}, {2, 67}, {20, 60}}), {}, {{0, 42}}, {60}},
        {"a note too short to keep", line({{3, 60}, {10, 0}, {20, 64}}), {}, {{13, 20}}, {64}},
        {"nothing voiced", line({{40, 0}}), {}, {}, {}},
    };
    // Vibrato half a semitone each way is one note.
    std::vector<float> vibrato;
    for (int i = 0; i < 60; ++i) vibrato.push_back(static_cast<float>(NoteHz(69 + 0.5 * std::sin(i * 0.9))));
    cases.push_back({"vibrato", vibrato, {}, {{0, 60}}, {69}});
    // The same note played again: the level dips, then jumps back up.
    std::vector<float> again = line({{40, 65}});
    std::vector<float> level(40, 1.0f);
    for (int i = 18; i < 21; ++i) level[static_cast<std::size_t>(i)] = 0.2f;
    cases.push_back({"a note played again", again, level, {{0, 20}, {20, 20}}, {65, 65}});
    cases.push_back({"the same, its level unknown", again, {}, {{0, 40}}, {65}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<MelodyNote> notes = MelodyNotes(c.hz, c.level);
        ASSERT_EQ(notes.size(), c.notes.size());
        for (std::size_t k = 0; k < notes.size(); ++k) {
            EXPECT_NEAR(notes[k].start, c.notes[k].first * Melody::kHopSeconds, 0.021);
            EXPECT_NEAR(notes[k].end, (c.notes[k].first + c.notes[k].second) * Melody::kHopSeconds, 0.021);
            EXPECT_EQ(notes[k].midi, c.midis[k]);
        }
    }
}

TEST(Melody, NoteNamesAndPitches) {
    const std::pair<int, const char*> names[] = {{69, "A4"}, {60, "C4"},  {61, "C#4"}, {59, "B3"},
                                                 {21, "A0"}, {108, "C8"}, {0, "C-1"},  {127, "G9"}};
    for (const auto& [midi, name] : names) {
        EXPECT_EQ(NoteName(midi), name);
        EXPECT_NEAR(MidiOfHz(NoteHz(midi)), midi, 1e-9);
    }
    EXPECT_NEAR(NoteHz(69), 440.0, 1e-9);
    EXPECT_NEAR(NoteHz(57), 220.0, 1e-9);
    EXPECT_NEAR(MidiOfHz(261.6256), 60.0, 1e-4);
}

TEST(Melody, LinesAndLabels) {
    Melody m;
    m.hz = {0.0f, 440.0f, 261.63f};
    m.notes = {{0.01, 0.5, 69, 440.0}, {0.5, 1.25, 61, 277.2}};
    EXPECT_EQ(MelodyLines(m), "0.00\t0.00\n0.01\t440.00\n0.02\t261.63\n");
    EXPECT_EQ(MelodyNoteLabels(m.notes), "0.010000\t0.500000\tA4\n0.500000\t1.250000\tC#4\n");
}

TEST(Melody, MidiFileReadsBack) {
    const std::vector<std::vector<MelodyNote>> cases = {
        {},
        {{0.0, 0.5, 60, 0}},
        {{0.25, 0.5, 69, 0}, {0.5, 0.75, 69, 0}, {1.0, 100.0, 72, 0}, {100.0, 100.001, 21, 0}},
        // Long gaps, for delta times of four bytes.
        {{3000.0, 3000.5, 64, 0}, {4000.0, 4001.0, 65, 0}},
    };
    for (const auto& notes : cases) {
        SCOPED_TRACE(notes.size());
        const testsupport::MidiRead r = testsupport::ReadMidi(MidiFileOfNotes(notes));
        EXPECT_EQ(r.format, 0);
        EXPECT_EQ(r.tracks, 1);
        EXPECT_EQ(r.division, kMidiTicksPerQuarter);
        EXPECT_EQ(r.tempo, kMidiMicrosecondsPerQuarter);
        EXPECT_TRUE(r.whole);
        EXPECT_TRUE(r.ended);
        ASSERT_EQ(r.notes.size(), notes.size());
        for (std::size_t k = 0; k < notes.size(); ++k) {
            EXPECT_EQ(r.notes[k].key, notes[k].midi);
            EXPECT_NEAR(r.notes[k].start, notes[k].start, 0.5 / 960);
            // A note is at least a tick long.
            EXPECT_NEAR(r.notes[k].end, std::max(notes[k].end, notes[k].start + 1.0 / 960), 0.5 / 960);
        }
    }
}

}  // namespace
}  // namespace velnoria::analysis
