// The open dialog control and the Qt presenter: settings, cancel, and the real
// Qt boxes answered from the event loop.
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/toolkit/CommonDialog.h"
#include "app/toolkit/Form.h"
#include "app/toolkit/QtPresenter.h"

namespace velnoria::ui {
namespace {

// The control is driven against a presenter that records each request and gives a preset answer,
// so its settings and cancel handling are seen without a window. The Qt presenter is driven with
// real modal dialogs: a zero-delay timer set before the blocking call fires inside the dialog's
// own event loop, reads the active modal widget and closes it, which lets the call return. The Qt
// cases need a QApplication that already exists.
constexpr const char* kPlayable =
    "Playable files|*.mo3;*.xm;*.mod;*.s3m;*.it;*.mtm;*.mp3;*.mp2;*.mp1;*.ogg;*.wav;*.aif|All files|*.*";

class ScriptedPresenter : public Presenter {
public:
    int MessageBox(Form*, const std::string&, int, const std::string&) override { return kOK; }
    // Keeps a copy of the request before answering. While `answer` is unset the result is empty,
    // which the control takes as a cancel.
    std::optional<std::string> ShowOpen(Form*, const OpenDialogRequest& r) override {
        requests.push_back(r);
        return answer;
    }
    std::optional<std::string> answer;
    std::vector<OpenDialogRequest> requests;
};

// ---- Filter text ------------------------------------------------------------

struct FilterCase {
    const char* filter;
    std::vector<std::pair<std::string, std::string>> choices;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FilterCase.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << '"' << c.filter << '"'; }

class FilterParsing : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterParsing, LabelsAndPatternsInPairs) {
    EXPECT_EQ(CommonDialog::ParseFilter(GetParam().filter), GetParam().choices);
}

// Empty text gives no choices, and a trailing bar adds none. A label without a pattern gets *.*:
// "A|*.a|B" splits into A, *.a and B, so B stands alone and is paired with *.*.
INSTANTIATE_TEST_SUITE_P(
    Filters, FilterParsing,
    ::testing::Values(
        FilterCase{kPlayable,
                   {{"Playable files", "*.mo3;*.xm;*.mod;*.s3m;*.it;*.mtm;*.mp3;*.mp2;*.mp1;*.ogg;*.wav;*.aif"},
                    {"All files", "*.*"}}},
        FilterCase{"", {}}, FilterCase{"Text|*.txt", {{"Text", "*.txt"}}},
        FilterCase{"Text|*.txt|", {{"Text", "*.txt"}}}, FilterCase{"Only a label", {{"Only a label", "*.*"}}},
        FilterCase{"A|*.a|B", {{"A", "*.a"}, {"B", "*.*"}}}));

// ---- ShowOpen -----------------------------------------------------------------

TEST(CommonDialog, ConfirmedFileBecomesFileNameAndTheSettingsReachTheDialog) {
    Form form(Twips{0, 0, 3000, 3000});
    ScriptedPresenter presenter;
    CommonDialog cmd(form, presenter);
    cmd.SetCancelError(true);
    cmd.SetFlags(0x81004);
    cmd.SetFilter(kPlayable);
    cmd.SetFileName("/music/old.mp3");
    presenter.answer = "/music/new song.ogg";

    EXPECT_EQ(cmd.ShowOpen(), 0);
    EXPECT_EQ(cmd.FileName(), "/music/new song.ogg");
    ASSERT_EQ(presenter.requests.size(), 1u);
    EXPECT_EQ(presenter.requests[0].flags, 0x81004);
    EXPECT_EQ(presenter.requests[0].fileName, "/music/old.mp3");
    EXPECT_EQ(presenter.requests[0].filters, CommonDialog::ParseFilter(kPlayable));
}

TEST(CommonDialog, CancelIsFailure32755WithCancelErrorAndKeepsTheFileName) {
    Form form(Twips{0, 0, 3000, 3000});
    ScriptedPresenter presenter;
    CommonDialog cmd(form, presenter);
    cmd.SetFileName("/music/loaded.mp3");

    cmd.SetCancelError(true);
    // The presenter has no answer set, so both calls in this test are cancels; only the
    // CancelError setting changes what is returned.
    EXPECT_EQ(cmd.ShowOpen(), kCdlCancel);
    EXPECT_EQ(kCdlCancel, 32755);
    EXPECT_EQ(cmd.FileName(), "/music/loaded.mp3");

    cmd.SetCancelError(false);
    // Here a cancel returns 0, the same as a confirmed file, so the return value alone does not
    // tell the two apart.
    EXPECT_EQ(cmd.ShowOpen(), 0);
    EXPECT_EQ(cmd.FileName(), "/music/loaded.mp3");
}

// ---- The Qt presenter -----------------------------------------------------------

TEST(QtPresenter, NameFiltersInQtForm) {
    OpenDialogRequest r;
    r.filters = CommonDialog::ParseFilter(kPlayable);
    // Semicolons become spaces inside the parentheses, and *.* becomes *, because *.* as a
    // wildcard asks for a dot and would pass over names without one.
    EXPECT_EQ(QtPresenter::NameFilters(r),
              (QStringList{QStringLiteral("Playable files (*.mo3 *.xm *.mod *.s3m *.it *.mtm *.mp3 *.mp2 *.mp1 *.ogg "
                                          "*.wav *.aif)"),
                           QStringLiteral("All files (*)")}));
}

struct BoxCase {
    int style;
    QMessageBox::Icon icon;
};
void PrintTo(const BoxCase& c, std::ostream* os) { *os << "style " << c.style; }

class QtMessageBox : public ::testing::TestWithParam<BoxCase> {};

TEST_P(QtMessageBox, ShowsTextIconAndTitleAndReturnsOK) {
    Form form(Twips{0, 0, 5715, 2490});
    form.Show();
    QtPresenter presenter;
    QString text, title;
    // Neither expected icon is NoIcon, so a timer that never reached the box cannot pass the
    // check.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    // Must be queued before MessageBox, which blocks until the box is closed. The values are
    // copied out while the box is still open, and the click comes last because it ends the box's
    // loop.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        buttons = static_cast<int>(box->buttons().size());
        box->button(QMessageBox::Ok)->click();
    });
    const int pressed =
        presenter.MessageBox(&form, "Can't initialize device\r\n\r\nエラー: 3:x", GetParam().style, "Error");
    EXPECT_EQ(pressed, kOK);
    EXPECT_EQ(text, QStringLiteral("Can't initialize device\n\nエラー: 3:x"));
    EXPECT_EQ(title, QStringLiteral("Error"));
    EXPECT_EQ(icon, GetParam().icon);
    EXPECT_EQ(buttons, 1);
}

INSTANTIATE_TEST_SUITE_P(Styles, QtMessageBox,
                         ::testing::Values(BoxCase{kCritical, QMessageBox::Critical},
                                           BoxCase{kExclamation, QMessageBox::Warning}));

TEST(QtPresenter, OpenDialogReturnsTheConfirmedFileOrNothingOnCancel) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString song = dir.filePath(QStringLiteral("song.mp3"));
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // dialog is asked to accept an existing file.
    std::ofstream(song.toStdString()) << "x";

    Form form(Twips{0, 0, 5715, 2490});
    form.Show();
    QtPresenter presenter;
    OpenDialogRequest r;
    r.filters = CommonDialog::ParseFilter(kPlayable);
    r.flags = 0x81004;
    r.fileName = song.toStdString();

    QStringList filters;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        filters = dialog->nameFilters();
        mode = dialog->fileMode();
        // QFileDialog::accept() is protected, so the slot is called by name. Nothing is picked
        // first, so the file confirmed is the one named in the request.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    const std::optional<std::string> chosen = presenter.ShowOpen(&form, r);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, song.toStdString());
    EXPECT_EQ(filters, QtPresenter::NameFilters(r));
    EXPECT_EQ(mode, QFileDialog::ExistingFile);

    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->reject();
    });
    EXPECT_FALSE(presenter.ShowOpen(&form, r).has_value());
}

// The open dialog starts in the folder of the song before, or else in the
// user's music folder (their home without one), not in the program's.
TEST(QtPresenter, TheOpenDialogStartsInTheSongsFolderOrTheMusicFolder) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    // Both variables point into the temporary folder, so the tester's own music folder has no say.
    // No settings file is written under config either, so Music under the new home is what counts.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    const QString songs = home.filePath(QStringLiteral("songs")), music = home.filePath(QStringLiteral("Music"));
    ASSERT_TRUE(QDir().mkpath(songs));
    const std::string song = QDir(songs).filePath(QStringLiteral("etude.wav")).toStdString();
    const std::string gone = home.filePath(QStringLiteral("gone/etude.wav")).toStdString();
    const auto start = [](const std::string& fileName) {
        OpenDialogRequest r;
        r.fileName = fileName;
        return QtPresenter::StartFolder(r);
    };
    EXPECT_EQ(start(song), songs);
    // This check has to come before Music is made: the same empty name gives the home folder here
    // and Music once that folder exists.
    EXPECT_EQ(start(""), home.path()) << "no music folder: home";
    ASSERT_TRUE(QDir().mkpath(music));
    EXPECT_EQ(start(""), music);
    EXPECT_EQ(start(gone), music) << "the song's folder is gone";
    EXPECT_EQ(start(song), songs);
    EXPECT_NE(start(""), QDir::currentPath());

    // The dialog shown is there.
    Form form(Twips{0, 0, 5715, 2490});
    form.Show();
    QtPresenter presenter;
    QString shown;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shown = dialog->directory().absolutePath();
        dialog->reject();
    });
    EXPECT_FALSE(presenter.ShowOpen(&form, OpenDialogRequest{}).has_value());
    EXPECT_EQ(shown, music);
    // Later tests in this process see the environment too, so it is put back. An unset variable
    // was read as an empty array, and it is removed again, not set to an empty value.
    qputenv("HOME", oldHome);
    if (oldConfig.isEmpty()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }
}

}  // namespace
}  // namespace velnoria::ui
