// The key found from the sound: cadences in keys with sharps and flats, major
// and minor, and nothing for silence, noise or a lone note.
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

TEST(Key, NamesAsMusiciansSpellThem) {
    EXPECT_EQ(KeyName({1, false}), "Db major");
    EXPECT_EQ(KeyName({8, true}), "G# minor");
    EXPECT_EQ(KeyName({11, false}), "B major");
    EXPECT_EQ(KeyName({5, true}), "F minor");
}

}  // namespace
}  // namespace velnoria::analysis
