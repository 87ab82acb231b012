// The key found from the sound: cadences in keys with sharps and flats, major
// and minor, and nothing for silence, noise or a lone note; the key the
// chords fit, a minor key told from its relative major.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "analysis/key.h"
#include "tests/support/music.h"

namespace velnoria::analysis {
namespace {

TEST(Key, CadencesInTheirKeys) {
    struct Case {
        int tonic;
        bool minor;
        const char* name;
    };
    for (const Case c : {Case{0, false, "C major"}, Case{7, false, "G major"}, Case{9, true, "A minor"},
                         Case{4, true, "E minor"}, Case{6, true, "F# minor"}, Case{10, false, "Bb major"},
                         Case{3, false, "Eb major"}, Case{2, true, "D minor"}, Case{1, true, "C# minor"}}) {
        SCOPED_TRACE(c.name);
        for (const int rate : {44100, 48000}) {
            const std::vector<float> song = testsupport::MakeCadence(c.tonic, c.minor, 24.0, rate);
            const std::optional<Key> key = FindKey(song.data(), song.size(), rate);
            ASSERT_TRUE(key) << rate;
            EXPECT_EQ(KeyName(*key), c.name) << rate;
        }
    }
}

TEST(Key, NoKeyInSilenceOrNoise) {
    const int rate = 44100;
    const std::vector<float> silence(20 * rate, 0.0f);
    EXPECT_FALSE(FindKey(silence.data(), silence.size(), rate));
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 0.2f);
    std::vector<float> noise(20 * rate);
    for (float& x : noise) x = normal(random);
    const std::optional<Key> heard = FindKey(noise.data(), noise.size(), rate);
    EXPECT_FALSE(heard) << KeyName(heard.value_or(Key{}));
    // One note belongs to many keys.
    std::vector<float> tone(20 * rate);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / rate));
    const std::optional<Key> toneKey = FindKey(tone.data(), tone.size(), rate);
    EXPECT_FALSE(toneKey) << KeyName(toneKey.value_or(Key{}));
    EXPECT_FALSE(FindKey(nullptr, 0, rate));
}

// Chords in a row, a bar (2 s) each: "Em C G D" is E minor, G major and so on.
std::vector<ChordSegment> Progression(const std::vector<Chord>& chords) {
    std::vector<ChordSegment> out;
    for (const Chord& c : chords) out.push_back({out.empty() ? 0.0 : out.back().end, (out.size() + 1) * 2.0, c});
    return out;
}

TEST(Key, TheKeyTheChordsFit) {
    constexpr int C = 0, Cs = 1, D = 2, Eb = 3, E = 4, F = 5, Fs = 6, G = 7, Ab = 8, A = 9, Bb = 10, B = 11;
    const Chord N{};
    auto maj = [](int root) { return Chord{root, false}; };
    auto min = [](int root) { return Chord{root, true}; };
    struct Case {
        const char* name;
        std::vector<Chord> chords;
        Key key;
    };
    const Case cases[] = {
        // i VI III VII, then iv i V: all of the first are G major's chords too.
        {"E minor",
         {min(E), maj(C), maj(G), maj(D), min(E), maj(C), maj(G), maj(D), min(A), min(E), maj(B), maj(B), min(E)},
         {E, true}},
        // I V vi IV: the same chords as E minor's first four.
        {"G major", {maj(G), maj(D), min(E), maj(C), maj(G), maj(D), min(E), maj(C), maj(G)}, {G, false}},
        {"C# minor", {min(Cs), maj(A), maj(E), maj(B), min(Cs), min(Fs), maj(Ab), min(Cs)}, {Cs, true}},
        {"F# minor", {min(Fs), min(B), maj(E), maj(A), maj(D), min(B), maj(Cs), maj(Cs), min(Fs)}, {Fs, true}},
        {"A major", {maj(A), maj(D), maj(A), maj(E), min(Fs), maj(D), maj(A), maj(E), maj(A)}, {A, false}},
        {"Bb major, with no chord around it",
         {N, maj(Bb), maj(Eb), maj(Bb), maj(F), min(G), min(C), maj(F), maj(Bb), N},
         {Bb, false}},
        {"D minor",
         {min(D), min(D), min(G), min(G), maj(A), maj(A), min(D), maj(Bb), min(G), maj(A), min(D)},
         {D, true}},
        {"Ab major", {maj(Ab), min(F), min(Bb), maj(Eb), min(C), min(F), min(Bb), maj(Eb), maj(Ab)}, {Ab, false}},
        // Power chords, each heard as major (E5 C5 G5 D5 ... A5 B5): the
        // tonic's chord with the other third is still the key's, not A
        // minor's dominant.
        {"E minor in power chords",
         {maj(E), maj(C), maj(G), maj(D), maj(E), maj(C), maj(G), maj(D), maj(E), maj(C), maj(G), maj(D), maj(A),
          maj(E), maj(B), maj(E)},
         {E, true}},
        {"A minor ending on A major", {min(A), min(D), maj(E), min(A), maj(F), min(D), maj(E), maj(A)}, {A, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Key> key = KeyOfChords(Progression(c.chords));
        ASSERT_TRUE(key);
        EXPECT_EQ(KeyName(*key), KeyName(c.key));
    }
    // One chord, or none at all, is no key.
    EXPECT_FALSE(KeyOfChords(Progression({N, maj(G), N})));
    EXPECT_FALSE(KeyOfChords(Progression({N})));
    EXPECT_FALSE(KeyOfChords({}));
}

// The chords found, handed to the key finder, decide the key; without a key
// in the sound there is none whatever the chords say.
TEST(Key, TheFinderTakesTheChords) {
    const int rate = 44100;
    const std::vector<float> song = testsupport::MakeCadence(9, true, 24.0, rate);
    KeyFinder withChords(rate);
    withChords.push(song.data(), song.size());
    // A minor's cadence, named as C major's chords would be (vi IV V vi).
    const std::optional<Key> key =
        withChords.finish(Progression({Chord{0, false}, Chord{5, false}, Chord{7, false}, Chord{0, false}}));
    ASSERT_TRUE(key);
    EXPECT_EQ(KeyName(*key), "C major");
    KeyFinder quiet(rate);
    const std::vector<float> silence(20 * rate, 0.0f);
    quiet.push(silence.data(), silence.size());
    EXPECT_FALSE(quiet.finish(Progression({Chord{0, false}, Chord{5, false}, Chord{7, false}})));
}

// Bars of 2 s from `pickup` on (and the pickup before them, when not 0),
// each bar's chords sharing it evenly.
struct Bars {
    std::vector<ChordSegment> chords;
    std::vector<double> starts;
};
Bars InBars(const std::vector<std::vector<Chord>>& bars, double pickup = 0) {
    Bars out;
    if (pickup > 0) out.chords.push_back({0, pickup, bars.front().front()});
    for (std::size_t b = 0; b < bars.size(); ++b) {
        const double start = pickup + 2.0 * static_cast<double>(b);
        out.starts.push_back(start);
        const double each = 2.0 / static_cast<double>(bars[b].size());
        for (std::size_t i = 0; i < bars[b].size(); ++i)
            out.chords.push_back(
                {start + each * static_cast<double>(i), start + each * static_cast<double>(i + 1), bars[b][i]});
    }
    return out;
}

std::string RegionsText(const std::vector<KeyRegion>& regions) {
    std::string out;
    for (const KeyRegion& r : regions)
        out += (out.empty() ? "" : ", ") + KeyName(r.key) + " at " + std::to_string(static_cast<int>(r.start * 10));
    return out;
}

TEST(Key, WhereTheKeyChanges) {
    constexpr int C = 0, D = 2, Eb = 3, E = 4, F = 5, Fs = 6, G = 7, Ab = 8, A = 9, Bb = 10, B = 11, Cs = 1;
    auto maj = [](int root) { return Chord{root, false}; };
    auto min = [](int root) { return Chord{root, true}; };
    // `times` rounds of a progression of a bar each chord, or of two chords a bar.
    auto rounds = [](int times, const std::vector<std::vector<Chord>>& round) {
        std::vector<std::vector<Chord>> out;
        for (int i = 0; i < times; ++i) out.insert(out.end(), round.begin(), round.end());
        return out;
    };
    auto then = [](std::vector<std::vector<Chord>> a, const std::vector<std::vector<Chord>>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::vector<Chord>> inG = {{maj(G)}, {maj(D)}, {min(E)}, {maj(C)}};
    const std::vector<std::vector<Chord>> inA = {{maj(A)}, {maj(E)}, {min(Fs)}, {maj(D)}};
    const std::vector<std::vector<Chord>> inC = {{maj(C)}, {maj(F)}, {maj(G)}, {maj(C)}};
    struct Case {
        const char* name;
        std::vector<std::vector<Chord>> bars;
        Key key;           // the song's key
        std::string want;  // KeyName at tenths of a second from the bars' start
        double pickup = 0;
    };
    const Case cases[] = {
        {"G, then A from bar 17", then(rounds(4, inG), rounds(4, inA)), {G, false}, "G major at 0, A major at 320"},
        {"after a pickup", then(rounds(4, inG), rounds(4, inA)), {G, false}, "G major at 0, A major at 330", 1.0},
        {"D, then E from bar 13, two chords a bar",
         then(rounds(6, {{maj(D), maj(G)}, {maj(A), maj(D)}}), rounds(6, {{maj(E), maj(A)}, {maj(B), maj(E)}})),
         {D, false},
         "D major at 0, E major at 240"},
        {"F, then Ab from bar 17",
         then(rounds(4, {{maj(F)}, {min(D)}, {maj(Bb)}, {maj(C)}}),
              rounds(3, {{maj(Ab)}, {min(F)}, {maj(1)}, {maj(Eb)}})),
         {F, false},
         "F major at 0, Ab major at 320"},
        {"E minor, then F# minor from bar 9",
         then(rounds(2, {{min(E)}, {min(A)}, {maj(B)}, {min(E)}}),
              rounds(3, {{min(Fs)}, {min(B)}, {maj(Cs)}, {min(Fs)}})),
         {E, true},
         "E minor at 0, F# minor at 160"},
        {"C, then A minor for four bars, then C again",
         then(then(rounds(3, inC), {{min(A)}, {min(D)}, {maj(E)}, {min(A)}}), rounds(2, inC)),
         {C, false},
         "C major at 0"},
        {"C, with borrowed chords",
         rounds(4, {{maj(C)}, {maj(F)}, {min(F)}, {maj(C)}, {maj(C)}, {maj(Ab)}, {maj(Bb)}, {maj(C)}}),
         {C, false},
         "C major at 0"},
        {"G, ending on four bars of A", then(rounds(6, inG), inA), {G, false}, "G major at 0"},
        {"G, and an E minor verse of the same chords",
         then(rounds(4, inG), rounds(4, {{min(E)}, {maj(C)}, {maj(G)}, {maj(D)}})),
         {G, false},
         "G major at 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bars bars = InBars(c.bars, c.pickup);
        EXPECT_EQ(RegionsText(KeyRegions(bars.chords, bars.starts, c.key)), c.want);
        // With no bars known, a bar is two seconds: the same where the bars are.
        if (c.pickup == 0) {
            EXPECT_EQ(RegionsText(KeyRegions(bars.chords, {}, c.key)), c.want);
        }
    }
    // No key, no regions; no chords, the song's key alone.
    const Bars some = InBars(inG);
    EXPECT_TRUE(KeyRegions(some.chords, some.starts, std::nullopt).empty());
    EXPECT_EQ(RegionsText(KeyRegions({}, {}, Key{G, false})), "G major at 0");
}

TEST(Key, NamesAsMusiciansSpellThem) {
    EXPECT_EQ(KeyName({1, false}), "Db major");
    EXPECT_EQ(KeyName({8, true}), "G# minor");
    EXPECT_EQ(KeyName({11, false}), "B major");
    EXPECT_EQ(KeyName({5, true}), "F minor");
}

}  // namespace
}  // namespace velnoria::analysis
