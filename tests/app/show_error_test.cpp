// Error reporting: the message for each library code, and the warning box.
#include <algorithm>
#include <string>
#include <vector>

#include "audio/ErrorMessages.h"
#include "tests/app/window_fixture.h"

namespace velnoria::testing {
namespace {

// The fallback has no number and colon in front, so the table test below can tell it from a
// message of a code's own.
constexpr const char* kOther = "その他のエラーが発生しました";

// The message is the whole expected text, with the code and colon in front where the code has a
// message of its own.
struct MessageCase {
    int code;
    const char* message;
};
// GoogleTest finds this by argument lookup, so it must stay in the namespace of MessageCase; a
// failure then names the code.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << "code " << c.code; }

class ErrorMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ErrorMessage, ForTheCode) { EXPECT_EQ(BassErrorMessage(GetParam().code), GetParam().message); }

INSTANTIATE_TEST_SUITE_P(Codes, ErrorMessage,
                         ::testing::Values(MessageCase{1, "1:メモリエラー"}, MessageCase{2, "2:ファイルが開けません"},
                                           MessageCase{9, "9:開始処理が正常に終わっていません"},
                                           MessageCase{14, "14:すでに初期化されています"},
                                           MessageCase{21, "21:\uFF13Dサポートが有りません"},  // full-width 3, ASCII D
                                           MessageCase{37, "37:要求されたファイルが使用可能で有りません"},
                                           MessageCase{41, "41:未対応のファイル形式です"},
                                           MessageCase{44, "44:コーデックがインストールされていません"},
                                           // Codes without a message of their own.
                                           MessageCase{0, kOther}, MessageCase{-1, kOther}, MessageCase{-32768, kOther},
                                           MessageCase{10, kOther}, MessageCase{11, kOther}, MessageCase{12, kOther},
                                           MessageCase{13, kOther}, MessageCase{15, kOther}, MessageCase{17, kOther},
                                           MessageCase{26, kOther}, MessageCase{28, kOther}, MessageCase{30, kOther},
                                           MessageCase{36, kOther}, MessageCase{45, kOther}, MessageCase{1000, kOther}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so -1
                             // becomes "minus1" and 14 becomes "code14". A code listed twice would
                             // give two tests the same name, which GoogleTest refuses.
                             const int c = info.param.code;
                             return c < 0 ? "minus" + std::to_string(-c) : "code" + std::to_string(c);
                         });

// Every message begins with its own code and a colon; 34 codes have one.
TEST(ErrorMessageTable, EachMessageStartsWithItsCode) {
    int own = 0;
    // The range takes in 66 codes, so 32 of them must give the fallback. A message added or lost
    // within it changes the count and has to be matched in the 34 below.
    for (int code = -5; code <= 60; ++code) {
        const std::string m = BassErrorMessage(code);
        if (m == kOther) continue;
        ++own;
        // With position 0, rfind tries the start only: for code 5, "5:..." gives 0, while "15:..."
        // gives npos although it contains "5:".
        EXPECT_EQ(m.rfind(std::to_string(code) + ":", 0), 0u) << m;
    }
    EXPECT_EQ(own, 34);
}

// As a WindowTest, each box here is also put through ForeignLine when the test ends, besides the
// exact comparisons.
class ShowErrorBox : public WindowTest {};

TEST_F(ShowErrorBox, CallersTextTwoLineBreaksAndTheMessageOfTheLatestCall) {
    frmTempo& f = Open();
    // This failure sets the code 5 that the box must quote. Another library call between here and
    // ShowError could replace it.
    BASS_ChannelStop(0x7FFF1234);  // no such channel
    FormAccess::ShowError(f, "Selected file couldn't be loaded!");
    // ASSERT stops the test here, since the lines below index the first box.
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, "Selected file couldn't be loaded!\r\n\r\nエラー: 5:ハンドルがおかしいです");
    EXPECT_EQ(presenter.boxes[0].style, 48);
    EXPECT_EQ(presenter.boxes[0].title, "Error");
}

TEST_F(ShowErrorBox, AfterASuccessfulCallAndWithAnEmptyText) {
    frmTempo& f = Open();
    BASS_GetVersion();  // succeeds: code 0
    FormAccess::ShowError(f, "");
    ASSERT_EQ(presenter.boxes.size(), 1u);
    // An empty text still leaves both line breaks in front, and code 0 gets the fallback, as it
    // has no message.
    EXPECT_EQ(presenter.boxes[0].text, std::string("\r\n\r\nエラー: ") + kOther);
}

// The check every window test makes of its boxes: Japanese lines, or the
// sound library's own English texts as the window has always shown them.
TEST(BoxWords, OnlyTheLibrarysOwnTextsStayEnglish) {
    struct Case {
        const char* text;
        const char* title;
        // The line ForeignLine must return, or empty when the whole box is acceptable.
        const char* foreign;
    };
    // A Japanese line does not excuse its neighbours: the fifth case fails on its second line. The
    // last has a Japanese text but an English title that is not on the list, and the title is
    // looked at first.
    const Case cases[] = {
        {"Selected file couldn't be loaded!\r\n\r\nエラー: 2:ファイルが開けません", "Error", ""},
        {"Can't initialize device\r\n\r\nエラー: 14:すでに初期化されています", "Error", ""},
        {"An incorrect version of BASS.DLL was loaded (2.3.0.3 is required)", "velnoria", ""},
        {"この曲は開けません: song.wav\r\n音楽のファイルとして読めません", "velnoria", ""},
        {"この曲は開けません: song.wav\r\nnot a sound file: song.wav", "velnoria", "not a sound file: song.wav"},
        {"Couldn't save the file!\r\nエラー: 33:ファイルを作成出来ません", "Error", "Couldn't save the file!"},
        {"ラベルファイルを読めません。", "Warning", "Warning"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ForeignLine(RecordingPresenter::Box{c.text, 48, c.title}), c.foreign) << c.text;
}

TEST(ErrorMessageTable, EveryFailureHasAReasonInJapanese) {
    using engine::Failure;
    std::vector<std::string> seen;
    // The list is written by hand, so a value added to Failure is checked only once it is added
    // here too.
    for (const Failure f : {Failure::NoFile, Failure::NotASong, Failure::CannotWrite, Failure::NoMemory,
                            Failure::EmptySection, Failure::Cancelled, Failure::NotATempoStream, Failure::BadSetting}) {
        const std::string reason = FailureReason(f);
        // The title is one of the accepted texts, so only the reason itself can be reported.
        EXPECT_EQ(ForeignLine(RecordingPresenter::Box{reason, 48, "velnoria"}), "") << reason;
        EXPECT_NE(reason, kOther);
        // Counted before the reason is stored, or each would find itself.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), reason), 0) << "each its own: " << reason;
        seen.push_back(reason);
    }
}

}  // namespace
}  // namespace velnoria::testing
