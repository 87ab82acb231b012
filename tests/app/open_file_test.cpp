// A song opened from outside the window: a file given to the program at
// start-up, one handed over while it runs, one dropped on the window. Each
// opens as a file chosen in the open dialog does.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/testing.h"
#include "tests/audio/player_fixture.h"
#include "tests/support/analysis.h"
#include "tests/support/encoded_files.h"

namespace velnoria::testing {
namespace {

namespace fs = std::filesystem;

// Two wordings for two ways in: this one is the open dialog's box, the next is the box for a song
// that came from outside.
constexpr const char* kNotLoaded = "Selected file couldn't be loaded!";
// The box for a song from outside the window that cannot be played, before its name.
constexpr const char* kCannotPlay = "この曲は開けません: ";
constexpr const char* kCounting = "カウント中";
constexpr const char* kStopped = "停止中";

// Read as bytes, so the line ends of the settings file stay \r\n for the searches below. A missing
// file gives an empty string.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything that a load shows or keeps.
struct Outcome {
    Flag fileLoaded;
    std::string openCaption, playCaption, fileName;
    bool counting;
    std::int32_t length;
    std::vector<std::string> boxes;

    // Compares each field, the boxes and their order included; a field added later joins the
    // comparison by itself.
    bool operator==(const Outcome&) const = default;
};

// Prints the whole state, so a failed comparison of two ways to open a song shows which part
// differs.
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "loaded " << o.fileLoaded << ", '" << o.openCaption << "', '" << o.playCaption << "', file '" << o.fileName
        << "', counting " << o.counting << ", length " << o.length << ", boxes";
    for (const std::string& b : o.boxes) *os << " [" << b << "]";
}

class OpenFileTest : public PlayerTest {
protected:
    // Takes copies of the window's state, so the result stays valid after that window has been
    // replaced.
    Outcome Now() const {
        // The values go in by position and must keep the order of Outcome's fields. The boxes
        // start empty and are filled below, with their text alone.
        Outcome o{frm->fileLoaded,
                  frm->cmdOpenFP.Caption(),
                  frm->Play.Caption(),
                  frm->CMD.FileName(),
                  frm->Timer1.Enabled(),
                  frm->sldPosition.Max(),
                  {}};
        for (const auto& b : presenter.boxes) o.boxes.push_back(b.text);
        return o;
    }

    // A new window in place of the current one, started with `services`.
    frmTempo& Restart(const WindowServices& services) {
        // The order matters: the old window goes first, then the sound library is freed so that
        // the new window can start it again. The presenter outlives both windows, so its boxes are
        // cleared too, or those of the first would count for the second.
        frm.reset();
        BASS_Free();
        presenter.boxes.clear();
        frmTempo& f = Open(services);
        // The start-up work is done here and not when the window is made: the settings are
        // restored, and the given file or the last song is opened.
        f.Form_Activate();
        EXPECT_EQ(f.bassReady, kTrue);
        return f;
    }

    // Writes the last session's file as the program would find it at start-up, so it has to be
    // called before the window is activated.
    void WriteSettings(const std::string& music, int tempo, int tune) {
        std::ofstream(folder / "velnoria.ini", std::ios::binary)
            << "[Save]\r\nMusic=" << music << "\r\ntempo=" << tempo << "\r\ntune=" << tune << "\r\n";
    }
};

// ---- The same as the open dialog ------------------------------------------------------

enum class Given { Song, Missing, Damaged, Folder, NoSound };

struct GivenCase {
    const char* name;
    Given given;
    // Whether the path can be played. It chooses between two sets of expectations: the same end as
    // the dialog, or the old song untouched.
    bool loads;
};
void PrintTo(const GivenCase& c, std::ostream* os) { *os << c.name; }

class OpenLikeTheDialog : public OpenFileTest, public ::testing::WithParamInterface<GivenCase> {};

// A song plays; then the given path is chosen in the dialog, and in a second
// window handed to OpenFile. A song that plays ends the same way; one that
// cannot be played is found out before the song being practised is let go.
TEST_P(OpenLikeTheDialog, EndsAsAChoiceInTheOpenDialogDoesOrKeepsTheSongPlaying) {
    const GivenCase& c = GetParam();
    const std::string playing = WriteSteps("playing.wav", 6);
    std::string path;
    switch (c.given) {
        case Given::Song: path = WriteTone("tone.wav", ts::AudioFormat::Wav16, 440.0, 3.4); break;
        case Given::Missing: path = PathOf("missing.wav"); break;
        case Given::Damaged:
            // Random bytes under a song's name, so the file exists and fails when it is decoded.
            path = PathOf("damaged.mp3");
            ts::WriteRandomBytes(path, 20000, 5);
            break;
        case Given::Folder:
            // The folder is named like a song, so that its ending can't be what gives it away.
            path = PathOf("folder.wav");
            ts::MakeFolder(path);
            break;
        case Given::NoSound:
            path = PathOf("pictures.mp4");
            ts::WriteVideoOnly(path, 1.0);
            break;
    }

    // The same lead-up for both ways in: a song that is heard, the count-in ticked once it plays,
    // then the opening. What differs between the two outcomes can then come from the opening
    // alone.
    const auto run = [&](const std::function<void()>& open) {
        ChooseAndPlay(playing);
        Listen(0.5);
        F().Check1.SetValue(1);
        open();
        return Now();
    };
    // Taken in the first window. Outcome holds copies, so it can still be compared after Restart
    // has replaced that window.
    const Outcome dialog = run([&] { Choose(path); });
    if (!c.loads) {
        // The dialog's answer is the dialog's own: the song stops, the box.
        EXPECT_EQ(dialog.fileLoaded, kFalse);
        ASSERT_EQ(dialog.boxes.size(), 1u);
        EXPECT_EQ(dialog.boxes[0].rfind(kNotLoaded, 0), 0u) << dialog.boxes[0];
        EXPECT_TRUE(SilentAfterFade(Listen(0.3))) << "the song before stopped at once";
    }
    // The second run needs a fresh window, or the song and boxes of the first would still be
    // there.
    Restart(TestServices(presenter, folder.string()));
    const Outcome given = run([&] { F().OpenFile(path); });

    if (c.loads) {
        // Covers every recorded field at once; the checks after it make sure that the two didn't
        // agree on something wrong.
        EXPECT_EQ(given, dialog);
        EXPECT_EQ(given.fileName, path);
        EXPECT_TRUE(given.boxes.empty());
        EXPECT_EQ(given.openCaption, "tone.wav");
        EXPECT_EQ(given.playCaption, kCounting);
        EXPECT_TRUE(given.counting);
        // The slider counts whole seconds, so 3.4 s gives a length of 3.
        EXPECT_EQ(given.length, 3);
        EXPECT_TRUE(SilentAfterFade(Listen(0.3))) << "the song before stopped at once";
    } else {
        // This is where the two ways part: the dialog ends with no song loaded, while the song
        // before stays loaded, named and playing here.
        EXPECT_EQ(given.fileLoaded, kTrue);
        EXPECT_EQ(given.fileName, playing);
        EXPECT_EQ(given.openCaption, "playing.wav");
        EXPECT_EQ(given.playCaption, "再生中");
        ASSERT_EQ(given.boxes.size(), 1u);
        const std::string name = std::filesystem::path(path).filename().string();
        // The box must begin with the bare file name, without its folder.
        EXPECT_EQ(given.boxes[0].rfind(kCannotPlay + name, 0), 0u) << given.boxes[0];
        if (c.given == Given::NoSound)
            EXPECT_NE(given.boxes[0].find("音がありません"), std::string::npos) << given.boxes[0];
        EXPECT_GT(Loudness(Listen(0.2)), 0.05) << "the song plays on";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, OpenLikeTheDialog,
                         ::testing::Values(GivenCase{"a_song", Given::Song, true},
                                           GivenCase{"a_missing_file", Given::Missing, false},
                                           GivenCase{"an_undecodable_file", Given::Damaged, false},
                                           GivenCase{"a_folder", Given::Folder, false},
                                           GivenCase{"a_video_with_no_sound", Given::NoSound, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenFileTest, TheOpenedSongCountsInThenPlays) {
    ChooseAndPlay(WriteSteps("steps.wav", 6));
    F().Check1.SetValue(1);
    // Opened while another song plays and with the count-in ticked; the pitch below then shows
    // which of the two is heard.
    F().OpenFile(WriteTone("tone.wav", ts::AudioFormat::Wav16, 440.0, 10.0));
    EXPECT_TRUE(IntervalsUntil([&] { return F().Play.Caption() == "再生中"; }));
    EXPECT_NEAR(Pitch(Listen(0.5)), 440.0, 2.0);
}

// ---- A file given at start-up -----------------------------------------------------------

TEST_F(OpenFileTest, AGivenFileTakesTheLastSongsPlaceAfterTempoAndPitchAreRestored) {
    // A last song that cannot be played: trying it would show its box.
    const std::string last = PathOf("last.mp3");
    ts::WriteRandomBytes(last, 20000, 9);
    const std::string song = WriteTone("given.wav", ts::AudioFormat::Wav16, 440.0, 10.0);
    // The saved tempo and pitch are -30 and 3, both away from zero, so a restore that was left out
    // would show.
    WriteSettings(last, -30, 3);
    WindowServices services = TestServices(presenter, folder.string());
    services.fileToOpen = song;
    frmTempo& f = Restart(services);

    // The check that the last song wasn't even tried: its random bytes would have brought a box.
    EXPECT_TRUE(presenter.boxes.empty());
    EXPECT_EQ(f.CMD.FileName(), song);
    EXPECT_EQ(f.cmdOpenFP.Caption(), "given.wav");
    // Slider 0 is the tempo and slider 2 the pitch in semitones.
    EXPECT_EQ(f.sldTempo(0).Value(), -30);
    EXPECT_EQ(f.sldTempo(2).Value(), 3);
    EXPECT_EQ(f.Play.Caption(), kCounting);
    ASSERT_TRUE(IntervalsUntil([&] { return f.Play.Caption() == "再生中"; }));
    Listen(0.3);
    // Three semitones up: the restored pitch reaches the given song.
    EXPECT_NEAR(Pitch(Listen(1.0)), 440.0 * std::pow(2.0, 3.0 / 12.0), 4.0);

    // The settings are written as the window unloads, so the file can be read only after this.
    f.Unload();
    // The search takes in the line's end, so a longer path that merely begins the same way can't
    // match.
    EXPECT_NE(ReadAll(folder / "velnoria.ini").find("Music=" + song + "\r\n"), std::string::npos);
}

TEST_F(OpenFileTest, AGivenFileThatCannotBePlayedLeavesTheLastSongToBePractised) {
    const std::string last = WriteSteps("last.wav", 6);
    WriteSettings(last, -10, 0);
    WindowServices services = TestServices(presenter, folder.string());
    services.fileToOpen = PathOf("gone.mp3");
    // A tempo given along with the file, chosen to differ from the saved -10 so that the slider
    // tells which one was used.
    services.start.tempo = -40;
    frmTempo& f = Restart(services);

    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text.rfind(std::string(kCannotPlay) + "gone.mp3", 0), 0u) << presenter.boxes[0].text;
    EXPECT_EQ(f.fileLoaded, kTrue);
    // With the given file gone, start-up falls back to the last song, as if no file had been
    // given, but after the one box that names the missing file.
    EXPECT_EQ(f.CMD.FileName(), last);
    EXPECT_EQ(f.sldTempo(0).Value(), -10) << "the settings given went with the song that did not open";

    f.Unload();
    EXPECT_NE(ReadAll(folder / "velnoria.ini").find("Music=" + last + "\r\n"), std::string::npos)
        << "the last song stays for the next start";
}

TEST_F(OpenFileTest, AFileHandedOverBeforeTheStartUpWaitsForIt) {
    const std::string last = PathOf("last.mp3");
    ts::WriteRandomBytes(last, 20000, 9);
    const std::string song = WriteTone("early.wav", ts::AudioFormat::Wav16, 440.0, 5.0);
    WriteSettings(last, 0, 0);
    // Done by hand and not through Restart, which would activate the window at once; the test
    // needs the time between opening and activation.
    frm.reset();
    BASS_Free();
    frmTempo& f = Open();
    // Too early to load, so the path has to be kept until Form_Activate.
    f.OpenFile(song);
    EXPECT_EQ(f.fileLoaded, kFalse) << "nothing can load before the output is ready";
    EXPECT_TRUE(presenter.boxes.empty());
    f.Form_Activate();
    // The waiting file takes the last song's place. That song can't be played, so an attempt to
    // open it first would show in the boxes.
    EXPECT_EQ(f.CMD.FileName(), song);
    EXPECT_EQ(f.fileLoaded, kTrue);
    EXPECT_TRUE(presenter.boxes.empty());
}

TEST_F(OpenFileTest, AFileHandedOverAfterAFailedStartUpOrTheShutDownIsIgnored) {
    const std::string song = WriteTone("late.wav", ts::AudioFormat::Wav16, 440.0, 5.0);
    // After the shut-down the window object still exists and can be called, but it must load
    // nothing and show nothing.
    F().Unload();
    F().OpenFile(song);
    EXPECT_EQ(F().fileLoaded, kFalse);
    EXPECT_TRUE(presenter.boxes.empty());

    frm.reset();
    BASS_Free();
    // Set after the library is freed and before the new window starts, because the version is
    // checked during start-up.
    engine::testing::SetReportedVersion(0x02040000);
    frmTempo& f = Open();
    f.Form_Activate();
    ASSERT_EQ(presenter.boxes.size(), 1u) << "the wrong version's box";
    f.OpenFile(song);
    EXPECT_EQ(f.fileLoaded, kFalse);
    // The one box is still that of the failed start-up; the ignored file adds none of its own.
    EXPECT_EQ(presenter.boxes.size(), 1u);
}

// ---- Drops ----------------------------------------------------------------------------------

enum class Drag { OneFile, NotUtf8Name, MissingFile, Folder, TwoFiles, Text, WebUrl, OtherHost, Nothing };

struct DropCase {
    const char* name;
    Drag drag;
    // Whether the window takes the drop, which isn't the same as whether the song opens: a missing
    // file is accepted here and fails later.
    bool accepted;
};
void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class DropTest : public OpenFileTest, public ::testing::WithParamInterface<DropCase> {
protected:
    // Builds the data that a drag of this kind carries. tone_ and sjis_ must have been set by
    // then, since their paths go into it.
    std::unique_ptr<QMimeData> Carrying(Drag drag) {
        auto data = std::make_unique<QMimeData>();
        const auto url = [](const std::string& p) { return QUrl::fromLocalFile(QString::fromStdString(p)); };
        switch (drag) {
            case Drag::OneFile: data->setUrls({url(tone_)}); break;
            // A QString can't hold these bytes, so fromLocalFile won't do. The address is made
            // from the escaped bytes, with the slashes left as they are.
            case Drag::NotUtf8Name:
                // As a file manager puts it: the name's bytes escaped.
                data->setUrls(
                    {QUrl(QString::fromLatin1("file://" + QByteArray::fromStdString(sjis_).toPercentEncoding("/")))});
                break;
            case Drag::MissingFile: data->setUrls({url(PathOf("missing.wav"))}); break;
            case Drag::Folder: data->setUrls({QUrl::fromLocalFile(QString::fromStdString(folder.string()))}); break;
            case Drag::TwoFiles: data->setUrls({url(tone_), url(tone_)}); break;
            // The path of a good song, but as plain text: what counts is that the drag carries a
            // file address.
            case Drag::Text: data->setText(QString::fromStdString(tone_)); break;
            case Drag::WebUrl: data->setUrls({QUrl(QStringLiteral("https://example.org/tone.wav"))}); break;
            case Drag::OtherHost:
                // The path exists on this machine, yet the address names another host, so it must
                // not be opened as a local file.
                data->setUrls({QUrl(QStringLiteral("file://server") + QString::fromStdString(tone_))});
                break;
            case Drag::Nothing: break;
        }
        return data;
    }

    // Lets the events that the drop posted run: a zero-time timer posted
    // after them fires after them.
    void LetPostedEventsRun() {
        // Without this the checks after a drop would look at the window before the file had been
        // opened. It would also miss a refused drop that opened something after all.
        bool done = false;
        QTimer::singleShot(0, [&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    }

    std::string tone_, sjis_;
};

// Sends the three events of a drag in the order Qt would, checks the answer to each, lets the
// opening run, and then checks the song. The answers must agree, as the cursor follows the first
// two and the drop the last.
TEST_P(DropTest, OneLocalFileOpensAndAnythingElseIsRefused) {
    const DropCase& c = GetParam();
    const std::string playing = WriteSteps("playing.wav", 6);
    tone_ = WriteTone("tone.wav", ts::AudioFormat::Wav16, 440.0, 5.0);
    sjis_ = WriteTone("\x83\x65\x83\x58\x83\x67.wav", ts::AudioFormat::Wav16, 440.0, 5.0);
    ChooseAndPlay(playing);
    // The stream now playing. The same handle afterwards shows that the song was neither stopped
    // and reopened nor replaced.
    const DWORD before = F().chan;
    F().Check1.SetValue(1);

    QWidget* window = F().form.Widget();
    const QPoint at(window->width() / 2, window->height() / 2);
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    // The events keep a bare pointer to the data, so this owner has to outlive all three.
    const std::unique_ptr<QMimeData> data = Carrying(c.drag);
    QDragEnterEvent enter(at, offered, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    EXPECT_EQ(enter.isAccepted(), c.accepted) << "the cursor shows whether the window takes it";
    QDragMoveEvent move(at, offered, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
    EXPECT_EQ(move.isAccepted(), c.accepted);
    QDropEvent drop(QPointF(at), offered, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    EXPECT_EQ(drop.isAccepted(), c.accepted);
    if (c.accepted) {
        // The source offers a move as well. Were that the action accepted, it could delete its own
        // file after the drop.
        EXPECT_EQ(drop.dropAction(), Qt::CopyAction) << "the file is read, not moved";
    }
    LetPostedEventsRun();

    if (!c.accepted) {
        EXPECT_EQ(F().chan, before) << "nothing changes";
        EXPECT_EQ(F().CMD.FileName(), playing);
        EXPECT_EQ(F().Play.Caption(), "再生中");
        EXPECT_TRUE(presenter.boxes.empty());
        EXPECT_GT(Loudness(Listen(0.2)), 0.05) << "the song plays on";
    } else if (c.drag == Drag::OneFile || c.drag == Drag::NotUtf8Name) {
        // For the name that isn't UTF-8, this shows that its bytes came through the address
        // unchanged.
        EXPECT_EQ(F().CMD.FileName(), c.drag == Drag::OneFile ? tone_ : sjis_);
        if (c.drag == Drag::OneFile) EXPECT_EQ(F().cmdOpenFP.Caption(), "tone.wav");
        EXPECT_EQ(F().Play.Caption(), kCounting);
        EXPECT_TRUE(presenter.boxes.empty());
    } else {
        // A file that is gone: named, and the song being practised plays on.
        ASSERT_EQ(presenter.boxes.size(), 1u);
        EXPECT_EQ(presenter.boxes[0].text.rfind(std::string(kCannotPlay) + "missing.wav", 0), 0u)
            << presenter.boxes[0].text;
        // The missing file was accepted as a drop, but it is found out before the old stream is
        // let go, as with OpenFile above.
        EXPECT_EQ(F().chan, before);
        EXPECT_EQ(F().CMD.FileName(), playing);
        EXPECT_GT(Loudness(Listen(0.2)), 0.05) << "the song plays on";
    }
}

// The form of the drag decides: exactly one address of a local file is taken, whether or not the
// file is still there. A folder is refused at this point already, so it never gets as far as a
// box.
INSTANTIATE_TEST_SUITE_P(Drops, DropTest,
                         ::testing::Values(DropCase{"one_local_file", Drag::OneFile, true},
                                           DropCase{"a_file_whose_name_is_not_utf8", Drag::NotUtf8Name, true},
                                           DropCase{"a_local_file_that_is_gone", Drag::MissingFile, true},
                                           DropCase{"a_folder", Drag::Folder, false},
                                           DropCase{"two_files", Drag::TwoFiles, false},
                                           DropCase{"text", Drag::Text, false},
                                           DropCase{"a_web_url", Drag::WebUrl, false},
                                           DropCase{"a_file_of_another_machine", Drag::OtherHost, false},
                                           DropCase{"no_data", Drag::Nothing, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velnoria::testing
