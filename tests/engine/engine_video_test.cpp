// The picture of a video against its sound heard, on the null output driven
// block by block: a video whose pictures show their own numbers, played at
// several tempos, sought, looped, counted in and stopped with its place
// kept. The decoder is given its work before each block of sound, never
// between the block and the question, so that the picture asked for must
// have been decoded ahead of the sound.
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/velnoria.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/encoded_files.h"

namespace velnoria::enginetest {
namespace {

constexpr int kFps = 25;
constexpr std::int64_t kPictureFrames = kRate / kFps;  // 1764: exact
constexpr std::size_t kBlock = 512;

class VideoTest : public EngineTest {
protected:
    std::string MakeVideo(double seconds, bool mp4 = false) {
        const std::string path = dir_.File(mp4 ? "numbered.mp4" : "numbered.mkv");
        ts::WriteNumberedVideo(path, seconds, kFps, kRate, mp4);
        return path;
    }

    static std::unique_ptr<engine::Video> OpenVideo(const std::string& path) {
        auto opened = engine::Video::Open(path, 1280, 720, false);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
        return opened ? std::move(*opened) : nullptr;
    }

    static void DecodeAhead(engine::Video& v) {
        for (int i = 0; i < 100000 && v.Work(); ++i) {
        }
    }

    // Plays `seconds` of output in blocks; after each, the picture given for
    // the place heard is the one whose time that place is in (`slack`: how
    // many pictures off it may be). Returns the times the place went back.
    int Follow(HSTREAM t, engine::Video& v, double seconds, const std::string& what, int slack = 0) {
        int backs = 0;
        std::int64_t last = PositionFrames(t);
        // The window's poll tells the decoder the place (a seek's, before
        // it is heard).
        v.PictureFor(last, image_);
        const auto blocks = static_cast<int>(seconds * kRate / kBlock);
        for (int i = 0; i < blocks; ++i) {
            DecodeAhead(v);
            Pull(kBlock);
            const std::int64_t heard = PositionFrames(t);
            if (heard < last) ++backs;
            last = heard;
            v.PictureFor(heard, image_);
            if (image_.at < 0) {
                ADD_FAILURE() << what << ": no picture at " << heard;
                return backs;
            }
            EXPECT_EQ(image_.width, v.width());
            const int number = ts::ReadPictureNumber(image_.pixels.data(), image_.width, image_.height);
            const std::int64_t wanted = heard / kPictureFrames;
            EXPECT_LE(std::abs(number - wanted), slack) << what << ": picture " << number << " at frame " << heard;
            if (slack == 0) {
                EXPECT_EQ(image_.at, number * kPictureFrames) << what;
            }
            if (::testing::Test::HasFailure()) return backs;
        }
        return backs;
    }

    engine::VideoImage image_;
};

TEST_F(VideoTest, ThePictureIsTheOneOfThePlaceHeardAtEveryTempo) {
    const std::string path = MakeVideo(4.0);
    for (const float tempo : {-60.0f, -30.0f, 0.0f}) {
        const HSTREAM t = OpenTempo(path);
        ASSERT_NE(t, 0u);
        const auto v = OpenVideo(path);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->width(), ts::kNumberedWidth);
        EXPECT_EQ(v->height(), ts::kNumberedHeight);
        EXPECT_EQ(v->songRate(), static_cast<std::uint32_t>(kRate));
        ASSERT_TRUE(BASS_FX_TempoSet(t, tempo, 0, 0));
        ASSERT_TRUE(BASS_ChannelPlay(t, 0));
        image_ = {};
        EXPECT_EQ(Follow(t, *v, 2.0, "tempo " + std::to_string(tempo)), 0);
        // Nothing dropped, nothing started afresh: the decoder kept ahead.
        EXPECT_EQ(v->counts().dropped, 0u);
        EXPECT_EQ(v->counts().restarts, 0u);
        EXPECT_TRUE(BASS_StreamFree(t));
    }
}

TEST_F(VideoTest, ASeekShowsThePictureOfTheNewPlace) {
    const std::string path = MakeVideo(6.0);
    const HSTREAM t = OpenTempo(path);
    ASSERT_NE(t, 0u);
    const auto v = OpenVideo(path);
    ASSERT_TRUE(v);
    ASSERT_TRUE(BASS_FX_TempoSet(t, -30, 0, 0));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    Follow(t, *v, 0.3, "from the start");
    // Forward far, back, a little forward, back to the start, just before a
    // picture's end, and forward within what is decoded ahead.
    const std::int64_t places[] = {
        4 * kRate + 123, kRate / 2, kRate / 2 + 3 * kPictureFrames, 0, 5 * kRate - 1, 5 * kRate + kPictureFrames * 4};
    for (const std::int64_t place : places) {
        ASSERT_TRUE(BASS_ChannelSetPosition(t, static_cast<QWORD>(place) * 4));
        Follow(t, *v, 0.3, "after a seek to " + std::to_string(place));
        ASSERT_FALSE(HasFailure());
    }
}

TEST_F(VideoTest, TheReturnToAIsShownAtOnceOnEveryPass) {
    const std::string path = MakeVideo(4.0);
    constexpr std::int64_t kA = kRate * 123 / 100, kB = kRate * 271 / 100;
    const HSTREAM t = OpenTempo(path);
    ASSERT_NE(t, 0u);
    const auto v = OpenVideo(path);
    ASSERT_TRUE(v);
    ASSERT_TRUE(engine::SetLoop(t, engine::SongFrame(kA), engine::SongFrame(kB), true));
    v->SetLoop(kA, kB);
    ASSERT_TRUE(BASS_ChannelSetPosition(t, static_cast<QWORD>(kA) * 4));
    ASSERT_TRUE(BASS_FX_TempoSet(t, -30, 0, 0));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    v->PictureFor(PositionFrames(t), image_);
    DecodeAhead(*v);
    const std::uint64_t restarts = v->counts().restarts;  // the start at A
    EXPECT_EQ(restarts, 1u);
    // A pass is 1.48 s of the song, 2.1 s at 70 %.
    EXPECT_GE(Follow(t, *v, 6.0, "looping"), 2);
    // Every return to A was decoded before it was heard.
    EXPECT_EQ(v->counts().restarts, restarts);
    EXPECT_EQ(v->counts().dropped, 0u);
}

TEST_F(VideoTest, TheCountInAndAStopThatKeepsThePlaceHoldThePicture) {
    const std::string path = MakeVideo(4.0);
    const HSTREAM t = OpenTempo(path);
    ASSERT_NE(t, 0u);
    const auto v = OpenVideo(path);
    ASSERT_TRUE(v);
    constexpr std::int64_t kA = kRate * 3 / 2 + 17;
    ASSERT_TRUE(BASS_ChannelSetPosition(t, static_cast<QWORD>(kA) * 4));
    ASSERT_TRUE(BASS_FX_TempoSet(t, -60, 0, 0));
    engine::CountIn count;
    count.seconds = 1.0;
    count.ticks = {0.0, 0.5};
    ASSERT_TRUE(engine::PlayAfterCount(t, count));
    // Through the count the place heard is A, and so is the picture.
    Follow(t, *v, 0.9, "counting in");
    EXPECT_EQ(image_.at, kA / kPictureFrames * kPictureFrames);
    Follow(t, *v, 1.0, "after the count");
    EXPECT_GT(image_.at, kA);
    // Stopped with the place kept: the picture stands, then goes on.
    ASSERT_TRUE(BASS_ChannelStop(t));
    const std::uint64_t serial = image_.serial;
    EXPECT_EQ(Follow(t, *v, 0.5, "stopped"), 0);
    EXPECT_EQ(image_.serial, serial);
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    Follow(t, *v, 0.5, "going on");
    EXPECT_NE(image_.serial, serial);
    EXPECT_EQ(v->counts().dropped, 0u);
}

// An MP4 with AAC: its sound starts after the encoder's delay, its pictures
// at 0; within a picture of the place heard.
TEST_F(VideoTest, AnMp4sPicturesFollowItsSound) {
    if (!ts::CanEncode(ts::EncodedFormat::AacMp4Video)) GTEST_SKIP();
    const std::string path = MakeVideo(3.0, true);
    const HSTREAM t = OpenTempo(path);
    ASSERT_NE(t, 0u);
    const auto v = OpenVideo(path);
    ASSERT_TRUE(v);
    ASSERT_TRUE(BASS_FX_TempoSet(t, -30, 0, 3));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    Follow(t, *v, 2.0, "mp4", 1);
}

TEST_F(VideoTest, AFileWithNoPictureOrNoSoundGivesNone) {
    const std::string wav = dir_.File("song.wav");
    ts::WriteFrames(wav, ts::AudioFormat::Wav16, kRate, 2, ts::MakeSine(440.0, 0.3, 1.0, kRate, 2));
    const std::string mka = dir_.File("song.mka");
    ts::WriteEncoded(mka, ts::EncodedFormat::FloatMka, kRate, 2, ts::MakeSine(440.0, 0.3, 1.0, kRate, 2));
    const std::string silent = dir_.File("pictures.mp4");
    ts::WriteVideoOnly(silent, 1.0);
    const struct {
        std::string path;
        engine::Failure failure;
    } cases[] = {
        {wav, engine::Failure::NotASong},
        {mka, engine::Failure::NotASong},
        {silent, engine::Failure::NoSound},
        {dir_.File("missing.mkv"), engine::Failure::NoFile},
    };
    for (const auto& c : cases) {
        const auto opened = engine::Video::Open(c.path, 640, 360, false);
        ASSERT_FALSE(opened) << c.path;
        EXPECT_EQ(opened.error().failure, c.failure) << c.path;
    }
}

TEST_F(VideoTest, PicturesAreBroughtWithinTheBoundsInTheirShape) {
    const std::string path = MakeVideo(1.0);
    const struct {
        int maxWidth, maxHeight, width, height;
    } cases[] = {{1280, 720, 256, 128}, {128, 720, 128, 64}, {1280, 32, 64, 32}};
    for (const auto& c : cases) {
        const auto opened = engine::Video::Open(path, c.maxWidth, c.maxHeight, false);
        ASSERT_TRUE(opened);
        EXPECT_EQ((*opened)->width(), c.width) << c.maxWidth << "x" << c.maxHeight;
        EXPECT_EQ((*opened)->height(), c.height) << c.maxWidth << "x" << c.maxHeight;
        // The picture made at that size still shows its number.
        DecodeAhead(**opened);
        engine::VideoImage image;
        ASSERT_TRUE((*opened)->PictureFor(kPictureFrames * 3 + 5, image));
        if (c.width >= 64) {
            EXPECT_EQ(ts::ReadPictureNumber(image.pixels.data(), image.width, image.height), 3);
        }
    }
}

// With its own thread, as the window has it: the picture comes without a
// Work() from the test (asked until it comes, at the thread's own pace).
TEST_F(VideoTest, TheThreadDecodesByItself) {
    const std::string path = MakeVideo(1.0);
    auto opened = engine::Video::Open(path, 640, 360, true);
    ASSERT_TRUE(opened);
    engine::VideoImage image;
    // Forward, back (a seek), far forward, a step back: each place's own
    // picture comes, and none later than the place.
    for (const int picture : {7, 3, 20, 12, 13, 0}) {
        const std::int64_t place = kPictureFrames * picture + 5;
        while (image.at != kPictureFrames * picture) {
            if ((*opened)->PictureFor(place, image)) {
                ASSERT_LE(image.at, place);
            }
            std::this_thread::yield();
        }
        EXPECT_EQ(ts::ReadPictureNumber(image.pixels.data(), image.width, image.height), picture);
    }
}

}  // namespace
}  // namespace velnoria::enginetest
