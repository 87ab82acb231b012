/*
 * Carries out the user actions and measurements that the player tests share. Songs are written
 * with known pitches, so a test can tell from the sound what is playing. Choose and ChooseCancel
 * queue the dialog's answer before they call the click handler, which needs it during the call.
 * Output is drawn in Listen alone; Pull builds on it and appends to heard.
 */
#include "tests/audio/player_fixture.h"

#include <algorithm>
#include <cmath>

#include "engine/testing.h"
#include "tests/support/analysis.h"
#include "tests/support/signals.h"

namespace velnoria::testing {

// Gives 330, 440, 550 and 660 Hz for seconds 0 to 3. Pitch searches up to 4000 Hz, so second 33,
// at 3960 Hz, is the last it can recognize.
double StepHz(int second) { return 330.0 + 110.0 * second; }

// A fatal failure here makes GoogleTest skip the test body, so tests may rely on the sound library
// being ready.
void PlayerTest::SetUp() {
    frmTempo& f = Open();
    f.Form_Activate();
    ASSERT_EQ(f.bassReady, kTrue);
}

std::string PlayerTest::WriteTone(const std::string& name, ts::AudioFormat format, double hz, double seconds,
                                  int rate) const {
    const std::string path = PathOf(name);
    ts::WriteSine(path, format, hz, 0.3, seconds, rate, 2);
    return path;
}

std::string PlayerTest::WriteSteps(const std::string& name, int seconds, ts::AudioFormat format) const {
    std::vector<double> hz;
    for (int k = 0; k < seconds; ++k) hz.push_back(StepHz(k));
    const std::vector<float> samples = ts::MakeToneSteps(hz, 0.3, 1.0, kOutputRate, 2);
    const std::string path = PathOf(name);
    ts::WriteFrames(path, format, kOutputRate, 2, samples);
    return path;
}

std::string PlayerTest::WriteModuleSong(const std::string& name, ts::ModuleFormat format, double seconds) const {
    ts::ModuleSong song;
    // Divides by the length of a one-row song to get a row count, then holds it between 1 and 64;
    // longer requests are cut to 64 rows.
    song.rows = std::clamp(static_cast<int>(std::lround(seconds / ts::SongSeconds(ts::ModuleSong{.rows = 1}))), 1, 64);
    const std::string path = PathOf(name + ts::ModuleExtension(format));
    ts::WriteModule(path, format, song);
    return path;
}

std::string PlayerTest::WriteClicks(const std::string& name, double interval, double seconds) const {
    ts::ClickTrack track;
    track.interval = interval;
    track.seconds = seconds;
    track.firstClick = 0.05;
    const std::string path = PathOf(name);
    ts::WriteClickTrack(path, ts::AudioFormat::Wav16, track);
    return path;
}

void PlayerTest::Choose(const std::string& path) {
    presenter.dialogAnswers.push_back(path);
    F().cmdOpenFP_Click();
}

void PlayerTest::ChooseCancel() {
    presenter.dialogAnswers.push_back(std::nullopt);
    F().cmdOpenFP_Click();
}

void PlayerTest::ChooseAndPlay(const std::string& path) {
    // Must come before Choose, because loading starts the play by itself.
    F().Check1.SetValue(0);
    Choose(path);
    ASSERT_EQ(F().fileLoaded, kTrue) << path;
    ASSERT_TRUE(presenter.boxes.empty()) << presenter.boxes.front().text;
    ASSERT_EQ(F().Play.Caption(), "再生中");
}

void PlayerTest::Pull() {
    const std::vector<float> out = Listen(0.1);
    heard.insert(heard.end(), out.begin(), out.end());
}

void PlayerTest::Tick() {
    F().Timer1.Tick();
    F().Timer2.Tick();
}

std::vector<float> PlayerTest::Listen(double seconds) {
    // Adding one half makes the cast round to the nearest frame, so 0.3 seconds gives 13230 even
    // if the product falls just below.
    const auto frames = static_cast<std::size_t>(seconds * kOutputRate + 0.5);
    std::vector<float> out(frames * 2);
    EXPECT_EQ(engine::testing::PullFrames(out.data(), frames), frames);
    return out;
}

PlayState PlayerTest::State() const {
    return PlayState{frm->isPlaying, frm->Timer1.Enabled(), frm->Play.Caption(), BASS_ChannelIsActive(frm->chan) != 0};
}

// The handler takes the key code by reference and may change it; 0 means it used the key.
std::int16_t PlayerTest::PressSpace() {
    std::int16_t key = 32;
    F().Form_KeyDown(key, 0);
    return key;
}

double Pitch(const std::vector<float>& samples) {
    return ts::DominantFrequency(samples, 2, kOutputRate, 100.0, 4000.0);
}

double Loudness(const std::vector<float>& samples) { return ts::Rms(samples); }

// Skips the first 441 frames, then demands exact zeros, not mere quiet.
bool SilentAfterFade(const std::vector<float>& samples) {
    constexpr std::size_t kFadeFrames = kOutputRate / 100;
    return ts::Peak(ts::FrameSlice(samples, 2, kFadeFrames, samples.size())) == 0.0f;
}

}  // namespace velnoria::testing
