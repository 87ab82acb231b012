// The chords found from the sound: cadences (I, IV, V, I a second each) in
// keys with sharps and flats, major and minor, named for at least 85 % of
// their time; "no chord" for silence and noise; the label file's lines.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "analysis/chords.h"
#include "tests/support/music.h"

namespace velnoria::analysis {
namespace {

// The share of [from, to) seconds where `segments` name the chord `want(t)`.
template <class Want>
double ShareRight(const std::vector<ChordSegment>& segments, double from, double to, Want want) {
    double right = 0;
    for (double t = from; t < to; t += 0.01) {
        for (const ChordSegment& s : segments)
            if (t >= s.start && t < s.end && s.chord == want(t)) right += 0.01;
    }
    return right / (to - from);
}

// A chord held `seconds` long: `bass` (MIDI) low, the other notes (MIDI)
// above it, each with a few falling harmonics.
std::vector<float> HeldChord(int bass, const std::vector<int>& notes, double seconds, int rate) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        double x = 0;
        for (const int note : notes) {
            const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
            for (int h = 1; h <= 4; ++h) x += 0.08 / h * std::sin(2 * M_PI * hz * h * t);
        }
        const double low = 440.0 * std::pow(2.0, (bass - 69) / 12.0);
        for (int h = 1; h <= 4; ++h) x += 0.15 / h * std::sin(2 * M_PI * low * h * t);
        out[i] = static_cast<float>(x);
    }
    return out;
}

// Sevenths, the other kinds and inversions named as MIREX writes them.
TEST(Chords, SeventhsAndSlashChordsAreNamed) {
    struct Case {
        int bass;
        std::vector<int> notes;
        const char* label;
    };
    const Case cases[] = {
        {43, {59, 62, 65, 67}, "G:7"},     // G7: B D F G over G
        {36, {60, 64, 67, 71}, "C:maj7"},  // Cmaj7
        {45, {60, 64, 67, 69}, "A:min7"},  // Am7: C E G A over A
        {40, {60, 64, 67}, "C:maj/3"},     // C over E
        {43, {60, 64, 67}, "C:maj/5"},     // C over G
        {38, {62, 65, 69}, "D:min"},       // Dm, root position
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int rate = 44100;
        const std::vector<float> song = HeldChord(c.bass, c.notes, 6.0, rate);
        ChordFinder finder(rate);
        finder.push(song.data(), song.size());
        const std::vector<ChordSegment> chords = finder.finish();
        double named = 0;
        for (const ChordSegment& s : chords)
            if (ChordLabel(s.chord) == c.label) named += s.end - s.start;
        EXPECT_GE(named, 5.0) << ChordLabels(chords);
    }
}

// A triad plucked on every beat in a bright synthetic timbre (twenty
// harmonics, each as loud as the first as it is struck, the higher fading
// sooner) is the triad: the harmonics of its tones (the third harmonic of E
// and the fifth of G are B's) are no seventh.
std::vector<float> BrightPlucks(int bass, const std::vector<int>& notes, double seconds, int rate) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double in = std::fmod(t, 0.5);
        double x = 0;
        for (const int note : notes) {
            const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
            for (int h = 1; h <= 20 && hz * h < rate / 2.0; ++h)
                x += 0.05 * std::exp(-in * (3.0 + 0.2 * h)) * std::sin(2 * M_PI * hz * h * t);
        }
        const double low = 440.0 * std::pow(2.0, (bass - 69) / 12.0);
        for (int h = 1; h <= 20; ++h)
            x += 0.08 / h * std::exp(-in * (2.0 + 0.3 * h)) * std::sin(2 * M_PI * low * h * t);
        out[i] = static_cast<float>(x);
    }
    return out;
}

TEST(Chords, ABrightTriadIsNoSeventh) {
    struct Case {
        int bass;
        std::vector<int> notes;
        const char* label;
    };
    const Case cases[] = {
        {36, {60, 64, 67}, "C:maj"},
        {43, {62, 67, 71}, "G:maj"},
        {45, {60, 64, 69}, "A:min"},
        {41, {60, 65, 69}, "F:maj"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int rate = 44100;
        const std::vector<float> song = BrightPlucks(c.bass, c.notes, 6.0, rate);
        ChordFinder finder(rate);
        finder.push(song.data(), song.size());
        std::vector<double> beats;
        for (double t = 0; t < 6.0; t += 0.5) beats.push_back(t);
        const std::vector<ChordSegment> chords = finder.finish(beats);
        double named = 0;
        for (const ChordSegment& s : chords)
            if (ChordLabel(s.chord) == c.label) named += s.end - s.start;
        EXPECT_GE(named, 5.0) << ChordLabels(chords);
    }
}

// Swing: a seventh chord comped, held softly and struck on the off-beats, a walking bass on
// every beat through passing notes, and a loud tune over it on every beat,
// half of its notes from outside the chord. The chord is still named, not
// "no chord": no one chord's tones stand above the rest, yet a few tones do.
std::vector<float> Comping(int root, bool minor, double seconds, int rate) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    const double beat = 60.0 / 138;
    const int third = minor ? 3 : 4;
    const int chord[4] = {root + 12, root + 12 + third, root + 19, root + 22};
    const int walk[4] = {root - 12, root - 12 + third, root - 5, root - 6};
    const int tune[8] = {root + 26, root + 25, root + 24 + third, root + 29,
                         root + 31, root + 30, root + 34,         root + 33};
    const auto hz = [](int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); };
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const auto n = static_cast<long>(t / beat);
        const double in = t - static_cast<double>(n) * beat;
        double x = 0;
        const double comp = in < beat * 0.66 ? 0.4 : 1.0;  // struck again on the off-beat
        for (const int note : chord)
            for (int h = 1; h <= 3; ++h) x += 0.05 * comp / h * std::sin(2 * M_PI * hz(note) * h * t);
        for (int h = 1; h <= 3; ++h) x += 0.12 / h * std::exp(-in * 3) * std::sin(2 * M_PI * hz(walk[n % 4]) * h * t);
        for (int h = 1; h <= 4; ++h)
            x += 0.08 / h * std::min(1.0, in / 0.03) * std::sin(2 * M_PI * hz(tune[n % 8]) * h * t);
        out[i] = static_cast<float>(x);
    }
    return out;
}

TEST(Chords, ASeventhUnderATuneAndAWalkingBassIsNamed) {
    struct Case {
        int root;
        bool minor;
    };
    for (const Case c : {Case{55, true}, Case{48, false}, Case{50, true}}) {
        SCOPED_TRACE(c.root);
        const int rate = 44100;
        const std::vector<float> song = Comping(c.root, c.minor, 8.0, rate);
        ChordFinder finder(rate);
        finder.push(song.data(), song.size());
        std::vector<double> beats;
        for (double t = 0; t < 8.0; t += 60.0 / 138) beats.push_back(t);
        const std::vector<ChordSegment> chords = finder.finish(beats);
        double none = 0, root = 0;
        for (const ChordSegment& s : chords) {
            if (s.end < 1.0) continue;
            if (s.chord.none()) none += s.end - std::max(s.start, 1.0);
            if (s.chord.root == c.root % 12 && s.chord.minor == c.minor) root += s.end - std::max(s.start, 1.0);
        }
        EXPECT_LE(none, 1.4) << ChordLabels(chords);
        EXPECT_GE(root, 5.0) << ChordLabels(chords);
    }
}

TEST(Chords, LabelsOfEveryKind) {
    struct Case {
        Chord chord;
        const char* label;
    };
    for (const Case& c :
         {Case{{0, false}, "C:maj"}, Case{{9, true}, "A:min"}, Case{{7, false, ChordKind::Seventh}, "G:7"},
          Case{{2, true, ChordKind::Seventh}, "D:min7"}, Case{{5, false, ChordKind::MajorSeventh}, "F:maj7"},
          Case{{11, true, ChordKind::Diminished}, "B:dim"}, Case{{0, false, ChordKind::Augmented}, "C:aug"},
          Case{{2, false, ChordKind::SusFour}, "D:sus4"}, Case{{0, false, ChordKind::Triad, 4}, "C:maj/3"},
          Case{{7, false, ChordKind::Seventh, 5}, "G:7/b7"}, Case{{9, true, ChordKind::Triad, 0}, "A:min/b3"},
          Case{{6, true, ChordKind::HalfDiminished}, "F#:hdim7"}, Case{{}, "N"}})
        EXPECT_EQ(ChordLabel(c.chord), c.label);
}

TEST(Chords, CadencesAreNamedChordByChord) {
    struct Case {
        int tonic;
        bool minor;
    };
    for (const Case c :
         {Case{0, false}, Case{7, false}, Case{9, true}, Case{6, true}, Case{10, false}, Case{3, true}}) {
        SCOPED_TRACE(std::to_string(c.tonic) + (c.minor ? " minor" : " major"));
        const int rate = 44100;
        const std::vector<float> song = testsupport::MakeCadence(c.tonic, c.minor, 16.0, rate);
        ChordFinder finder(rate);
        finder.push(song.data(), song.size());
        const std::vector<ChordSegment> chords = finder.finish();
        ASSERT_FALSE(chords.empty());
        EXPECT_EQ(chords.front().start, 0.0);
        EXPECT_NEAR(chords.back().end, 16.0, 1e-9);
        // I, IV, V (major in both modes), I.
        const auto want = [&](double t) {
            const int step = static_cast<int>(t) % 4;
            const int roots[4] = {0, 5, 7, 0};
            return Chord{(c.tonic + roots[step]) % 12, c.minor && step != 2};
        };
        EXPECT_GE(ShareRight(chords, 0.5, 15.5, want), 0.85) << ChordLabels(chords);
    }
}

TEST(Chords, NoChordInSilenceOrNoise) {
    const int rate = 44100;
    ChordFinder quiet(rate);
    const std::vector<float> silence(8 * rate, 0.0f);
    quiet.push(silence.data(), silence.size());
    const std::vector<ChordSegment> none = quiet.finish();
    ASSERT_EQ(none.size(), 1u);
    EXPECT_TRUE(none[0].chord.none());

    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 0.2f);
    std::vector<float> noise(8 * rate);
    for (float& x : noise) x = normal(random);
    ChordFinder noisy(rate);
    noisy.push(noise.data(), noise.size());
    const std::vector<ChordSegment> heard = noisy.finish();
    EXPECT_GE(ShareRight(heard, 0.5, 7.5, [](double) { return Chord{}; }), 0.8) << ChordLabels(heard);
}

// A cadence whose last chord is held and fades out over seconds: named while
// it is heard, no chord once it has faded 40 dB under the piece.
TEST(Chords, NoChordOnceTheLastChordHasFaded) {
    const int rate = 44100;
    std::vector<float> song = testsupport::MakeCadence(7, false, 8.0, rate);
    for (int i = 0; i < 12 * rate; ++i) {
        const double t = static_cast<double>(i) / rate;
        double x = 0;
        for (double hz : {98.0, 196.0, 246.9, 293.7}) x += 0.1 * std::sin(2 * M_PI * hz * (t + 8.0));
        song.push_back(static_cast<float>(x * std::pow(10.0, -t * 10.0 / 20.0)));  // 10 dB a second
    }
    ChordFinder finder(rate);
    finder.push(song.data(), song.size());
    std::vector<double> beats;
    for (double t = 0; t < 20.0; t += 0.5) beats.push_back(t);
    const std::vector<ChordSegment> chords = finder.finish(beats);
    const auto g = [](double) { return Chord{7, false}; };
    EXPECT_GE(ShareRight(chords, 8.5, 10.5, g), 0.85) << ChordLabels(chords);
    EXPECT_GE(ShareRight(chords, 14.0, 20.0, [](double) { return Chord{}; }), 0.95) << ChordLabels(chords);
}

TEST(Chords, LabelsInTheMirexSyntax) {
    EXPECT_EQ(ChordLabel(Chord{0, false}), "C:maj");
    EXPECT_EQ(ChordLabel(Chord{9, true}), "A:min");
    EXPECT_EQ(ChordLabel(Chord{10, false}), "Bb:maj");
    EXPECT_EQ(ChordLabel(Chord{}), "N");
    EXPECT_EQ(ChordLabels({{0, 1.5, Chord{6, true}}, {1.5, 2.25, Chord{}}}),
              "0.000000\t1.500000\tF#:min\n1.500000\t2.250000\tN\n");
}

}  // namespace
}  // namespace velnoria::analysis
