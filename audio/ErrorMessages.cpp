/*
 * Turns error codes and engine failures into the Japanese text of message boxes. BassErrorCodeOf
 * folds an engine failure into a numeric code and BassErrorMessage looks that code up in a
 * constant table, so the two chain: CannotWrite becomes 33, which becomes the "33:" line.
 * FailureReason takes the same failure and words it directly, without the table. A value matched
 * by neither the table nor a case of FailureReason ends in the shared catch-all text.
 */
#include "audio/ErrorMessages.h"

#include <array>
#include <string_view>

namespace velnoria {

namespace {

struct Entry {
    int code;
    // Views a string literal, which lives as long as the program, so the table owns no text. The
    // number is written into the text too and has to agree with `code`.
    std::string_view message;
};

// The "３" of code 21 is the full-width digit (U+FF13).
constexpr std::array<Entry, 34> kMessages = {{
    {1, "1:メモリエラー"},
    {2, "2:ファイルが開けません"},
    {3, "3:サウンドドライバが見つかりません"},
    {4, "4:サンプルバッファが無くなりました"},
    {5, "5:ハンドルがおかしいです"},
    {6, "6:未対応のサンプルフォーマットです"},
    {7, "7:再生位置がおかしいです"},
    {8, "8:初期化処理が正常に終わっていません"},
    {9, "9:開始処理が正常に終わっていません"},
    {14, "14:すでに初期化されています"},
    {16, "16:ポーズ状態では有りません"},
    {18, "18:空チャネルを取得出来ません"},
    {19, "19:未対応のタイプです"},
    {20, "20:未対応のパラメータです"},
    {21, "21:３Dサポートが有りません"},
    {22, "22:EAXサポートが有りません"},
    {23, "23:デバイス番号がおかしいです"},
    {24, "24:再生中ではありません"},
    {25, "25:サンプルレートが未対応です"},
    {27, "27:ストリームがファイルではありません"},
    {29, "29:音が出せるハードがありません"},
    {31, "31:MODがシーケンスデータを持っていません"},
    {32, "32:インターネット接続出来ません"},
    {33, "33:ファイルを作成出来ません"},
    {34, "34:エフェクターが使用可能では有りません"},
    {35, "35:チャンネルが再生中です"},
    {37, "37:要求されたファイルが使用可能で有りません"},
    {38, "38:チャンネルがデコーディングチャネルです"},
    {39, "39:DirectXのバージョンが未対応です"},
    {40, "40:コネクションタイムアウトです"},
    {41, "41:未対応のファイル形式です"},
    {42, "42:スピーカーが有効ではありません"},
    {43, "43:BASSバージョンが間違っています"},
    {44, "44:コーデックがインストールされていません"},
}};

constexpr std::string_view kOther = "その他のエラーが発生しました";

// The library's code for a file that cannot be created (BASS_ERROR_CREATE).
constexpr int kCannotCreateFile = 33;

}  // namespace

int BassErrorCodeOf(engine::Failure failure) {
    switch (failure) {
        case engine::Failure::NoFile: return BASS_ERROR_FILEOPEN;
        // Three failures share one code here; FailureReason is where they stay distinct.
        case engine::Failure::NotASong:
        case engine::Failure::NoSound:
        case engine::Failure::Damaged: return BASS_ERROR_FILEFORM;
        case engine::Failure::NoMemory: return BASS_ERROR_MEM;
        case engine::Failure::CannotWrite: return kCannotCreateFile;
        case engine::Failure::EmptySection: return BASS_ERROR_POSITION;
        case engine::Failure::NotATempoStream: return BASS_ERROR_HANDLE;
        case engine::Failure::BadSetting: return BASS_ERROR_ILLPARAM;
        // The table has no entry for 0, so looking it up would give the catch-all text. The export
        // leaves before this step when the user cancels.
        case engine::Failure::Cancelled: return 0;
    }
    return BASS_ERROR_UNKNOWN;
}

std::string FailureReason(engine::Failure failure) {
    switch (failure) {
        case engine::Failure::NoFile: return "ファイルが見つからないか、読むことが許されていません。";
        case engine::Failure::NotASong:
            return "音楽のファイルとして読めません (対応していない形式か、ファイルが壊れています)。";
        case engine::Failure::NoMemory: return "メモリが足りません。";
        case engine::Failure::CannotWrite:
            return "ファイルを書き込めません (フォルダがないか、書き込みが許されていないか、ディスクがいっぱいです)。";
        case engine::Failure::EmptySection: return "書き出す範囲に音がありません。";
        case engine::Failure::NotATempoStream: return "再生中の曲がありません。";
        case engine::Failure::BadSetting: return "設定が読めません。";
        case engine::Failure::Cancelled: return "取り消しました。";
        case engine::Failure::Damaged: return "ファイルが壊れています。";
        case engine::Failure::NoSound: return "このファイルには音がありません (絵や字幕だけです)。";
    }
    return std::string(kOther);
}

std::string BassErrorMessage(int code) {
    // The codes have gaps (10 to 13, for instance), so a code cannot serve as an index. Code 10
    // runs through the whole table and gets the catch-all.
    for (const Entry& e : kMessages) {
        if (e.code == code) return std::string(e.message);
    }
    return std::string(kOther);
}

}  // namespace velnoria
