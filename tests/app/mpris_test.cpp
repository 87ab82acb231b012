// The media-player interface as the window sees it: commands act as the Play
// button and the position slider do, properties follow the window, and
// nothing happens while no file is loaded. The bus itself is left out here
// (a connection that is not there); the end-to-end tests call it over a
// private session bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QTest>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "app/desktop/MprisService.h"
#include "engine/testing.h"
#include "tests/app/doc_examples.h"
#include "tests/audio/player_fixture.h"
#include "tests/support/encoded_files.h"
#include "tests/support/sound_server.h"

// Declared outside the namespaces so that it names the C library's variable. PrivateBus hands it
// to the daemon it starts.
extern char** environ;

namespace velnoria::testing {
namespace {

using desktop::MprisPlayer;
using desktop::MprisService;

// The tests read the window's state from the Play button, whose caption is one of these three; the
// expected strings must match it exactly.
constexpr const char* kCounting = "カウント中";
constexpr const char* kPlaying = "再生中";
constexpr const char* kStopped = "停止中";
// MPRIS gives positions, offsets and lengths in microseconds.
constexpr std::int64_t kSecond = 1'000'000;

// Puts the service on top of the player window of PlayerTest. The tests drive one side and read
// the other: they call the player and look at the window's controls, or work the controls and look
// at the properties. Nothing is sent over a bus unless a test builds the service anew on a real
// connection.
class MprisTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        // No connection was made under this name, so Qt gives a disconnected one and the service
        // runs without registering.
        service = std::make_unique<MprisService>(F(), QDBusConnection(QStringLiteral("velnoria-no-bus")));
    }
    // The service was built over the window, so it goes while the window is still there.
    void TearDown() override { service.reset(); }

    MprisPlayer& P() { return service->Player(); }
    // If the entry were missing or held another type, Qt would give a default object path, and the
    // result would be an empty string.
    std::string TrackPath() {
        return service->Metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path().toStdString();
    }
    // Plays `path` from its start, with the count-in box ticked for what follows.
    void Playing(const std::string& path) {
        ChooseAndPlay(path);
        // Ticked after play has begun, so this first start has no count-in and the next one does.
        F().Check1.SetValue(1);
    }

    std::unique_ptr<MprisService> service;
};

TEST_F(MprisTest, WithNothingLoadedEveryCallDoesNothing) {
    EXPECT_EQ(service->BusName(), "") << "no bus, nothing registered";
    // Kept as a list so that the same checks follow each call, with its index in the message to
    // tell which one failed.
    const std::vector<std::function<void()>> calls = {
        [&] { P().PlayPause(); },
        [&] { P().Play(); },
        [&] { P().Pause(); },
        [&] { P().Stop(); },
        [&] { P().Seek(3 * kSecond); },
        [&] { P().SetPosition(MprisPlayer::kNoTrack, 0); },
        [&] { P().OpenUri("https://example.org/song.mp3"); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        calls[i]();
        EXPECT_EQ(F().isPlaying, kFalse) << i;
        EXPECT_EQ(F().Play.Caption(), kStopped) << i;
        EXPECT_FALSE(F().Timer1.Enabled()) << i;
        EXPECT_EQ(F().sldPosition.Value(), 0) << i;
        EXPECT_TRUE(presenter.boxes.empty()) << i;
    }
    EXPECT_EQ(P().PlaybackStatus(), "Stopped");
    EXPECT_FALSE(P().Loaded());
    // The track id stays in the metadata with no song loaded, holding the value that means no
    // track; title, length and address are absent.
    EXPECT_EQ(service->Metadata().keys(), QStringList{QStringLiteral("mpris:trackid")});
    EXPECT_EQ(TrackPath(), MprisPlayer::kNoTrack);
    EXPECT_EQ(service->PlayerProperties().value(QStringLiteral("CanPlay")), false);
    EXPECT_EQ(P().Position(), 0);
    // Follow gives what differs from its last report, so an empty map shows that none of the calls
    // above left a change to announce.
    EXPECT_TRUE(service->Follow().isEmpty()) << "nothing changed";
}

// ---- Play, pause and stop act as the Play button ------------------------------------

enum class From { Stopped, Counting, Playing };
enum class Call { PlayPause, Play, Pause, Stop };

// One cell of the table of calls against starting states. The name becomes part of the test's
// name, so it may hold letters, digits and underscores but no spaces or hyphens.
struct TransportCase {
    const char* name;
    Call call;
    From from;
    const char* caption;  // of Play afterwards
    const char* status;   // PlaybackStatus afterwards
};
// GoogleTest finds this by its argument type and prints the case's name in place of the raw bytes.
void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class TransportCalls : public MprisTest, public ::testing::WithParamInterface<TransportCase> {};

// Brings the window to the starting state with the Play button itself, makes one call, then checks
// the caption, the count-in timer, the reported status and the sound against each other.
TEST_P(TransportCalls, ActAsThePlayButtonTheCountInIncluded) {
    const TransportCase& c = GetParam();
    Playing(WriteSteps("steps.wav", 8));
    Listen(0.5);
    // Each click flips the state, so the counting case needs both: the first click stops the song,
    // the second starts it with the count-in that Playing ticked.
    if (c.from != From::Playing) F().Play_Click();   // stopped
    if (c.from == From::Counting) F().Play_Click();  // counting in
    const std::string before = F().Play.Caption();

    switch (c.call) {
        case Call::PlayPause: P().PlayPause(); break;
        case Call::Play: P().Play(); break;
        case Call::Pause: P().Pause(); break;
        case Call::Stop: P().Stop(); break;
    }
    EXPECT_EQ(F().Play.Caption(), c.caption) << "from " << before;
    // The timer belongs to the count-in and must be running exactly when the caption says so.
    EXPECT_EQ(F().Timer1.Enabled(), std::string(c.caption) == kCounting);
    EXPECT_EQ(P().PlaybackStatus(), c.status);
    const std::vector<float> heard = Listen(0.3);
    if (std::string(c.caption) == kPlaying) {
        EXPECT_GT(Loudness(heard), 0.05);
    } else {
        // A short fade is allowed for; after it there must be silence, during a count-in as well,
        // since the song itself isn't heard yet.
        EXPECT_TRUE(SilentAfterFade(heard));
    }
    if (std::string(c.caption) == kCounting) {
        // Runs the timer's intervals until the song starts, which shows that the call left a
        // count-in that can finish. The status must then move from Paused to Playing.
        EXPECT_TRUE(IntervalsUntil([&] { return F().Play.Caption() == kPlaying; })) << "the count-in ends in play";
        EXPECT_EQ(P().PlaybackStatus(), "Playing") << "once the song is heard";
    }
}

// PlayPause toggles, so it cancels a count-in as a click would. Play starts a stopped song and
// leaves a running count-in or song as it is. Pause and Stop end in the same stopped state from
// all three starts; a count-in is the one case here that reads Paused.
INSTANTIATE_TEST_SUITE_P(
    Calls, TransportCalls,
    ::testing::Values(TransportCase{"playpause_stopped", Call::PlayPause, From::Stopped, kCounting, "Paused"},
                      TransportCase{"playpause_counting", Call::PlayPause, From::Counting, kStopped, "Stopped"},
                      TransportCase{"playpause_playing", Call::PlayPause, From::Playing, kStopped, "Stopped"},
                      TransportCase{"play_stopped", Call::Play, From::Stopped, kCounting, "Paused"},
                      TransportCase{"play_counting", Call::Play, From::Counting, kCounting, "Paused"},
                      TransportCase{"play_playing", Call::Play, From::Playing, kPlaying, "Playing"},
                      TransportCase{"pause_stopped", Call::Pause, From::Stopped, kStopped, "Stopped"},
                      TransportCase{"pause_counting", Call::Pause, From::Counting, kStopped, "Stopped"},
                      TransportCase{"pause_playing", Call::Pause, From::Playing, kStopped, "Stopped"},
                      TransportCase{"stop_stopped", Call::Stop, From::Stopped, kStopped, "Stopped"},
                      TransportCase{"stop_counting", Call::Stop, From::Counting, kStopped, "Stopped"},
                      TransportCase{"stop_playing", Call::Stop, From::Playing, kStopped, "Stopped"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- What the properties say --------------------------------------------------------

TEST_F(MprisTest, MetadataNamesTheLoadedTrackAndANewLoadIsANewTrack) {
    // The space in the name matters: the title keeps it, while the address must carry it as %20.
    const std::string path = WriteTone("a tone.wav", ts::AudioFormat::Wav16, 440.0, 3.5);
    Playing(path);
    const QVariantMap m = service->Metadata();
    EXPECT_EQ(m.value(QStringLiteral("xesam:title")).toString().toStdString(), "a tone.wav");
    // The length is in microseconds: 3.5 s must come as 3,500,000, give or take 50.
    EXPECT_NEAR(static_cast<double>(m.value(QStringLiteral("mpris:length")).toLongLong()), 3.5 * kSecond, 50.0);
    EXPECT_EQ(m.value(QStringLiteral("xesam:url")).toString().toStdString(), "file://" + PathOf("a%20tone.wav"));
    const std::string first = TrackPath();
    // rfind with position 0 looks at the start of the string alone, so this is a test for the
    // prefix.
    EXPECT_EQ(first.rfind("/org/velnoria/track/", 0), 0u) << first;

    Choose(path);
    EXPECT_NE(TrackPath(), first) << "opening the same file again is a new track";
    // Qt empties an object path that breaks the D-Bus rules when it is constructed, so a path that
    // is still there is a valid one.
    EXPECT_TRUE(QDBusObjectPath(QString::fromStdString(TrackPath())).path().size() > 0) << "a valid object path";
}

TEST_F(MprisTest, MetadataHasTheTitleAndArtistOfTheFilesTags) {
    // The file name differs from the title tag, so a title taken from the wrong source would show.
    const std::string path = PathOf("track 7.m4a");
    ts::WriteEncoded(path, ts::EncodedFormat::AacM4a, 44100, 2, ts::MakeSine(440.0, 0.5, 2.0, 44100, 2),
                     ts::EncodedExtras{"Blue in Green", "Bill Evans Trio"});
    Playing(path);
    QVariantMap m = service->Metadata();
    EXPECT_EQ(m.value(QStringLiteral("xesam:title")).toString().toStdString(), "Blue in Green");
    EXPECT_EQ(m.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QStringLiteral("Bill Evans Trio")});
    // A file with no tags: its name, and no artist.
    const std::string plain = PathOf("untagged.m4a");
    ts::WriteEncoded(plain, ts::EncodedFormat::AacM4a, 44100, 2, ts::MakeSine(440.0, 0.5, 2.0, 44100, 2));
    Playing(plain);
    m = service->Metadata();
    EXPECT_EQ(m.value(QStringLiteral("xesam:title")).toString().toStdString(), "untagged.m4a");
    // The key itself must be absent; an empty list of artists would fail here.
    EXPECT_FALSE(m.contains(QStringLiteral("xesam:artist")));
}

TEST_F(MprisTest, FollowReportsWhatChangedOnceAndOnlyThat) {
    // The service starts out in step with the window, so the first report has nothing in it.
    EXPECT_TRUE(service->Follow().isEmpty());
    // The answer has to be queued before the click, which opens the dialog and takes it.
    presenter.dialogAnswers.push_back(WriteSteps("steps.wav", 8));
    F().cmdOpenFP_Click();  // the box is ticked: a count-in begins
    const QVariantMap loaded = service->Follow();
    EXPECT_EQ(loaded.value(QStringLiteral("PlaybackStatus")), QStringLiteral("Paused")) << "nothing heard yet";
    EXPECT_TRUE(loaded.contains(QStringLiteral("Metadata")));
    EXPECT_EQ(loaded.value(QStringLiteral("CanPlay")), true);
    EXPECT_EQ(loaded.value(QStringLiteral("CanSeek")), true);
    EXPECT_TRUE(service->Follow().isEmpty()) << "told once";

    ASSERT_TRUE(IntervalsUntil([&] { return F().Play.Caption() == kPlaying; }));
    // Compares the whole map: the end of the count-in must change the status and bring along no
    // other property, such as metadata already told.
    EXPECT_EQ(service->Follow(), (QVariantMap{{QStringLiteral("PlaybackStatus"), QStringLiteral("Playing")}}))
        << "the song is heard once the count-in is over";
    EXPECT_TRUE(service->Follow().isEmpty()) << "told once";
    F().Play_Click();
    EXPECT_EQ(service->Follow(), (QVariantMap{{QStringLiteral("PlaybackStatus"), QStringLiteral("Stopped")}}));
}

// While the sound output waits for its sound server nothing is heard: the
// desktop sees a playing song Paused, and Playing again once the server is
// back; the tempo label's tip says what is going on; a wait of ten seconds
// or more brings one box, once for the wait, and none before.
TEST_F(MprisTest, WhileTheOutputWaitsForItsServerTheSongIsPausedAndOneBoxTellsOfALongWait) {
    Playing(WriteSteps("steps.wav", 8));
    // Takes the changes made by loading and starting the song, so that the reports below hold just
    // those of the waiting output.
    EXPECT_TRUE(service->Follow().contains(QStringLiteral("PlaybackStatus")));
    // Read before the wait begins, so the time measured can't come out shorter than the wait
    // itself. That makes the ten-second check below a firm lower bound.
    const auto began = std::chrono::steady_clock::now();
    engine::testing::SetOutputWaiting(true);
    // The window notices the output's state on its tick, so a tick is needed after the switch here
    // and after the one back.
    Tick();
    EXPECT_EQ(P().PlaybackStatus(), "Paused");
    EXPECT_EQ(service->Follow().value(QStringLiteral("PlaybackStatus")), QStringLiteral("Paused"));
    EXPECT_NE(F().lblTempo.ToolTipText().find("音声出力を待っています…"), std::string::npos)
        << F().lblTempo.ToolTipText();
    EXPECT_TRUE(presenter.boxes.empty()) << "a box for a wait that may heal";

    // The box comes once ten seconds have passed, not before.
    const auto until = began + std::chrono::seconds(20);
    // The wait is in real time, with a tick about every 20 ms. The limit of 20 s turns a box that
    // never comes into a failure at the check below and not an endless loop.
    while (presenter.boxes.empty() && std::chrono::steady_clock::now() < until) {
        Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(presenter.boxes.size(), 1u) << "no box for a long wait";
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    EXPECT_NE(presenter.boxes[0].text.find("サウンドサーバー"), std::string::npos) << presenter.boxes[0].text;
    // The output is still waiting during these ticks, so a box shown once per tick instead of once
    // per wait would be counted here.
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_EQ(presenter.boxes.size(), 1u) << "told more than once";

    engine::testing::SetOutputWaiting(false);
    Tick();
    EXPECT_EQ(P().PlaybackStatus(), "Playing");
    EXPECT_EQ(service->Follow().value(QStringLiteral("PlaybackStatus")), QStringLiteral("Playing"));
    EXPECT_EQ(F().lblTempo.ToolTipText().find("音声出力を待っています…"), std::string::npos);
    // Stopped first, then the server goes away: the stopped state must win over the waiting one,
    // which would otherwise read Paused.
    F().Play_Click();
    engine::testing::SetOutputWaiting(true);
    EXPECT_EQ(P().PlaybackStatus(), "Stopped") << "a stopped song stays Stopped without a server";
}

TEST_F(MprisTest, PositionIsWhatIsHeardAndRateTheSpeed) {
    Playing(WriteSteps("steps.wav", 8));
    Listen(2.0);
    // Listen has taken two seconds of sound, so the position should read about 2,000,000.
    EXPECT_NEAR(static_cast<double>(P().Position()) / kSecond, 2.0, 0.05);
    EXPECT_DOUBLE_EQ(P().Rate(), 1.0);
    F().sldTempo(0).SetValue(-30);
    // Setting the value doesn't stand for a user's move by itself, so the scroll handler is called
    // as the window would call it.
    F().sldTempo_Scroll(0);
    // The slider is in percent of change: -30 gives 1 - 0.30 = 0.7. The tolerance allows for a
    // rate kept in single precision.
    EXPECT_NEAR(P().Rate(), 0.7, 1e-6);
    EXPECT_NEAR(service->PlayerProperties().value(QStringLiteral("Rate")).toDouble(), 0.7, 1e-6);
}

// ---- Seeking: as a release of the position slider, within A to B ----------------------

// The ...Most and ...Least moves take the largest and the smallest number
// there is, whatever `seconds` says.
enum class Move { SetPosition, SetPositionOtherTrack, SetPositionMost, SetPositionLeast, Seek, SeekMost, SeekLeast };

// One move with the slider's expected whole second. For the moves to the largest and smallest
// number, seconds is not used.
struct SeekCase {
    const char* name;
    Move move;
    double seconds;  // SetPosition: the position; Seek: the offset from 3.2 s
    int slider;      // the slider afterwards; -1: unchanged
};
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class SeekCalls : public MprisTest, public ::testing::WithParamInterface<SeekCase> {};

// An eight-second song of one tone a second, A at 2 and B at 6, playing at 3.2 s.
TEST_P(SeekCalls, MoveThePositionAsAReleaseOfTheSliderDoes) {
    // Sets up the same loop and position for each case, makes one move, then checks both the
    // slider and the tone that is heard. The tone tells the second apart because each second of
    // the song has its own pitch.
    const SeekCase& c = GetParam();
    Playing(WriteSteps("steps.wav", 8));
    // A and B are taken from where the slider stands when their button is clicked, so it has to be
    // moved before each click.
    F().sldPosition.SetValue(2);
    F().Command2_Click(0);
    F().sldPosition.SetValue(6);
    F().Command2_Click(1);
    ASSERT_EQ(F().ABPos[0], 2);
    ASSERT_EQ(F().ABPos[1], 6);
    F().sldPosition.SetValue(3);
    // The release of the slider is what moves the song, so the value alone would leave it where it
    // was. Listening for 0.2 s then brings it to 3.2 s.
    F().sldPosition_MouseUp(1, 0, 0, 0);
    Listen(0.2);
    const std::int32_t before = F().sldPosition.Value();

    // Rounded to whole microseconds, so 4.4 becomes 4,400,000 and not one less through a fraction
    // that binary can't hold.
    const auto micro = static_cast<std::int64_t>(std::llround(c.seconds * kSecond));
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
    switch (c.move) {
        case Move::SetPosition: P().SetPosition(TrackPath(), micro); break;
        // A track id other than the loaded one, as from a caller that hasn't yet seen a change of
        // song; the move must be ignored.
        case Move::SetPositionOtherTrack: P().SetPosition("/org/velnoria/track/0", micro); break;
        case Move::SetPositionMost: P().SetPosition(TrackPath(), kMost); break;
        case Move::SetPositionLeast: P().SetPosition(TrackPath(), kLeast); break;
        case Move::Seek: P().Seek(micro); break;
        case Move::SeekMost: P().Seek(kMost); break;
        case Move::SeekLeast: P().Seek(kLeast); break;
    }
    const int expected = c.slider >= 0 ? c.slider : before;
    EXPECT_EQ(F().sldPosition.Value(), expected);
    // Thrown away, so that the pitch is measured past the jump and not across it.
    Listen(0.05);
    // Where nothing moved, the song is between 3.25 and 3.55 s by now, still within tone 3.
    EXPECT_NEAR(Pitch(Listen(0.3)), StepHz(c.slider >= 0 ? c.slider : 3), 3.0) << "heard from there";
}

INSTANTIATE_TEST_SUITE_P(Moves, SeekCalls,
                         ::testing::Values(SeekCase{"set_inside_a_b", Move::SetPosition, 4.4, 4},
                                           SeekCase{"set_before_a", Move::SetPosition, 0.6, 2},
                                           SeekCase{"set_past_b", Move::SetPosition, 7.0, 6},
                                           SeekCase{"set_past_the_end", Move::SetPosition, 9.0, -1},
                                           SeekCase{"set_before_the_start", Move::SetPosition, -1.0, -1},
                                           SeekCase{"set_on_another_track", Move::SetPositionOtherTrack, 5.0, -1},
                                           SeekCase{"seek_forward", Move::Seek, 1.6, 5},
                                           SeekCase{"set_to_the_largest_position", Move::SetPositionMost, 0, -1},
                                           SeekCase{"set_to_the_smallest_position", Move::SetPositionLeast, 0, -1},
                                           SeekCase{"seek_back_before_the_start", Move::Seek, -9.0, 2},
                                           SeekCase{"seek_forward_past_b", Move::Seek, 4.0, 6},
                                           // Past the end: as Next, and there is no next track.
                                           SeekCase{"seek_forward_past_the_end", Move::Seek, 30.0, -1},
                                           SeekCase{"seek_by_the_largest_offset", Move::SeekMost, 0, -1},
                                           SeekCase{"seek_by_the_smallest_offset", Move::SeekLeast, 0, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Opening, quitting ------------------------------------------------------------------

TEST_F(MprisTest, AFileUrlOpensAsTheOpenDialogDoesAndOtherUrlsAreIgnored) {
    const std::string path = WriteTone("tone.wav", ts::AudioFormat::Wav16, 440.0, 3.0);
    // Tried first, while nothing is loaded, so that a song loaded by the wrong address can't hide
    // behind the right one.
    P().OpenUri("https://example.org/tone.wav");
    EXPECT_EQ(F().fileLoaded, kFalse);
    P().OpenUri(QUrl::fromLocalFile(QString::fromStdString(path)).toString().toStdString());
    EXPECT_EQ(F().fileLoaded, kTrue);
    EXPECT_EQ(F().CMD.FileName(), path);
    EXPECT_EQ(F().Play.Caption(), kCounting);
}

// A name that is no UTF-8 (Shift-JIS, from an old archive) comes as
// percent escapes of its bytes, opens, and is named by its bytes again.
TEST_F(MprisTest, AFileUrlOfANameThatIsNotUtf8OpensThatFile) {
    const std::string name = "\x83\x65\x83\x58\x83\x67.wav";
    const std::string path = WriteTone(name, ts::AudioFormat::Wav16, 440.0, 3.0);
    // The address is put together by hand, because a QString made from these bytes would lose
    // those that aren't UTF-8. Only the folder, to which the escaped name is appended, goes
    // through Qt.
    const std::string folderUrl =
        QUrl::fromLocalFile(QString::fromStdString(PathOf(""))).toString(QUrl::FullyEncoded).toStdString();
    P().OpenUri(folderUrl + "%83%65%83%58%83%67.wav");
    EXPECT_EQ(F().fileLoaded, kTrue);
    EXPECT_EQ(F().CMD.FileName(), path);
    EXPECT_TRUE(presenter.boxes.empty());
    // The bytes must be the same though the spelling isn't: letters come back plain, so %65
    // returns as e, %58 as X and %67 as g, while %83 stays escaped.
    EXPECT_EQ(service->Metadata().value(QStringLiteral("xesam:url")).toString().toStdString(),
              folderUrl + "%83e%83X%83g.wav");
}

// The interface answers OpenUri at once and opens the file afterwards, from
// the event loop: a song that cannot be played brings its box only after
// the caller has its answer.
TEST_F(MprisTest, OpenUriAnswersBeforeTheFileIsOpened) {
    const std::string bad = PathOf("not a song.wav");
    { std::ofstream(bad) << "no sound in here"; }
    const std::string good = WriteTone("tone.wav", ts::AudioFormat::Wav16, 440.0, 3.0);
    // Fully encoded, as an address sent over the bus would be.
    const auto url = [](const std::string& p) {
        return QUrl::fromLocalFile(QString::fromStdString(p)).toString(QUrl::FullyEncoded).toStdString();
    };

    // Called on the service and not on the player: the player's own OpenUri has the file loaded by
    // the time it returns, as the tests above rely on.
    service->OpenUri(url(bad));
    EXPECT_TRUE(presenter.boxes.empty()) << "the box came before the answer";
    // The wait runs the event loop, which is what lets the postponed opening happen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !presenter.boxes.empty(); }, 5000)) << "the file was never opened";
    EXPECT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(F().fileLoaded, kFalse);

    service->OpenUri(url(good));
    EXPECT_EQ(F().fileLoaded, kFalse) << "opened before the answer";
    ASSERT_TRUE(QTest::qWaitFor([&] { return F().fileLoaded == kTrue; }, 5000));
    EXPECT_EQ(F().CMD.FileName(), good);
    // The load has been announced by the time it is seen here, so this later call finds nothing
    // left to report.
    EXPECT_EQ(service->Follow(), QVariantMap()) << "announced as soon as it was opened";
}

// A session bus of the test's own (dbus-daemon), for as long as it lives.
class PrivateBus {
public:
    // Starts the daemon and blocks until it has printed its address, so the bus can be used as
    // soon as the object exists. On any failure the address stays empty, and the test has to check
    // for that before it connects.
    PrivateBus() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The daemon's descriptor 3 becomes the write end of the pipe, matching the number in
        // --print-address=3 below.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        // argv wants writable characters, so the words live in named strings that last until the
        // spawn is done.
        std::string a0 = "dbus-daemon", a1 = "--session", a2 = "--nofork", a3 = "--print-address=3";
        char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
        const bool spawned = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // With this process's write end closed, a daemon that exits without printing an address
        // ends the loop, since read then gives 0 instead of waiting forever. The line break that
        // ends the address is not kept.
        char c = 0;
        while (spawned && ::read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
        ::close(fds[0]);
        // After a failed spawn the value of pid_ can't be relied on, and the destructor would act
        // on it.
        if (!spawned) pid_ = -1;
    }
    // The guard matters: kill with -1 would signal every process this user may signal. Waiting
    // after the signal leaves no dead child behind and means the bus is really gone when the
    // object is.
    ~PrivateBus() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would end and wait for the same process a second time.
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    const std::string& Address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// The guide's example, word for word, reaches the player on the session bus:
// PlayPause stops the song that plays.
TEST_F(MprisTest, TheUsingGuidesBusExampleReachesThePlayer) {
    if (!testsupport::OnPath("dbus-daemon") || !testsupport::OnPath("dbus-send"))
        GTEST_SKIP() << "dbus-daemon is missing (tools/setup.sh --test)";
    const std::vector<DocCommand> commands = DocCommands(VELNORIA_USING_GUIDE, "dbus-send");
    // Exactly one match is wanted, so a guide that lost its example or gained another makes the
    // test fail instead of checking the wrong text.
    ASSERT_EQ(commands.size(), 1u) << "the example was not found";
    PrivateBus bus;
    ASSERT_FALSE(bus.Address().empty()) << "the bus did not start";
    const QString name = QStringLiteral("velnoria-guide-bus");
    {
        // The connection has a name of its own and leaves the process's shared session bus alone.
        // The inner block drops this handle early: Qt closes a named connection once no handle to
        // it remains.
        QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), name);
        ASSERT_TRUE(connection.isConnected());
        // Takes the place of the service without a bus that SetUp made; from here on the player is
        // registered.
        service = std::make_unique<MprisService>(F(), connection);
    }
    EXPECT_EQ(service->BusName(), MprisService::kBusName);
    Playing(WriteSteps("steps.wav", 8));
    ASSERT_EQ(F().Play.Caption(), kPlaying);

    // A copy, because argv needs writable characters. The pointers go into these strings, so
    // neither words nor vars may change until the spawn has returned.
    std::vector<std::string> words = commands[0].words;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The whole environment of dbus-send: the address points it at the private bus, and nothing of
    // the user's own session is passed on.
    std::vector<std::string> vars = {"DBUS_SESSION_BUS_ADDRESS=" + bus.Address(), "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    // The call is served from this thread's events, while dbus-send runs.
    int status = -1;
    // Polled with WNOHANG, since a blocking waitpid would hold up the event loop that has to take
    // the call. If the time runs out, status keeps its -1, which doesn't read as a normal exit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << commands[0].text;
    // The sender's exit shows that the message was sent, not that it was acted on, so the effect
    // is waited for separately.
    EXPECT_TRUE(QTest::qWaitFor([&] { return F().Play.Caption() == kStopped; }, 10000))
        << "the example did not reach the player: " << commands[0].text;
    // The order is service, connection, daemon: the service lets go of its handle, the name is
    // then disconnected, and the bus object ends the daemon at the end of the test.
    service.reset();
    QDBusConnection::disconnectFromBus(name);
}

TEST_F(MprisTest, QuitClosesTheWindowAsItsEndButtonDoes) {
    Playing(WriteSteps("steps.wav", 4));
    // The window must have unloaded and let go of the sound library by the time the call returns,
    // as no events are run before the checks.
    P().Quit();
    EXPECT_TRUE(F().form.Unloaded());
    EXPECT_EQ(F().bassReady, kFalse) << "the shut-down ran";
}

}  // namespace
}  // namespace velnoria::testing
