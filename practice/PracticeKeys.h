// The single keys for practising, in one table: the key as the window passes
// it (with Shift or without), what it does, and its words for the panel's
// tooltips. PracticeController::keyDown takes the keys by this table (the
// loop's own keys itself, the others offered to its tools in turn), and the
// tooltips list them from it.
//
// The keys are unmodified (Shift aside), so that a foot pedal that sends keys
// works them too. Ctrl and Alt are the window's. A key is taken only while the
// panel is open, but for the one that opens it, so that the window closed
// takes no more keys than it always has. Space is the window's own: it is in
// the table to be listed with the rest.
//
// Plain C++, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace velnoria::practice {

enum class KeyAction {
    Panel,      // the panel open / closed
    PointA,     // the window's A button pressed
    PointB,     // the window's B button pressed
    BeatA,      // A on the beat nearest the place heard (PointA while the beats are not known)
    BeatB,      // the same for B
    LoopOnOff,  // the loop off (A and B kept aside) and back on
    Slower,     // the tempo slider by -5
    Faster,     // by +5
    PitchDown,  // the pitch slider by -1
    PitchUp,    // by +1
    Trainer,    // the speed trainer on / off
    // The part presets (PartPreset), each on / off: the voice away, the
    // centre alone, the left side, the right side.
    VoiceAway,
    Centre,
    Left,
    Right,
    Click,      // the click on the song's beats on / off
    BarHeard,   // the loop over the bar heard
    BarBefore,  // over the bar before the one A lies in
    BarAfter,   // over the bar after it
    // The musician's corrections of the song's music (MusicTool).
    HalfTempo,       // the beats at half the tempo
    DoubleTempo,     // at twice the tempo
    DownbeatHere,    // the beat nearest the place heard a bar's first
    TapTempo,        // a tap along with the music: the tempo and the beats from the taps
    NoBeat,          // no beat (free music) and back
    UndoCorrection,  // the last correction undone
    FindersMusic,    // every correction taken away: the finders' music again
    ChordLanes,      // the chord lanes shown / hidden
    MelodyNote,      // the loop over the melody's note heard (the melody found first, when not known)
    Video,           // the video's window shown / hidden
    Notes,           // the piano roll of the song's notes shown / hidden
    PlayStop,        // the window's own: play / stop
};

// Key codes as the window passes them: letters as their capitals, and these.
inline constexpr std::int16_t kSpaceKeyCode = 32;
inline constexpr std::int16_t kCommaKeyCode = 188;
inline constexpr std::int16_t kFullStopKeyCode = 190;

struct PracticeKey {
    std::int16_t code;
    bool shift;  // with Shift held: without it, the key is the one without Shift
    KeyAction action;
    const char* name;   // as the tooltip names it: "A", "Shift+A", ","
    const char* words;  // what it does, in the panel's words
    // Listed on the line of the key before it, names and words each joined
    // by " / " ("S / F  速度 -5 % / +5 %"): its words follow on from those.
    bool sameLine = false;
    bool panelClosed = false;  // taken while the panel is closed too
};

// In the order the tooltips list them.
inline constexpr std::array kKeyTable{
    PracticeKey{'A', false, KeyAction::PointA, "A", "A 点を置く / 消す"},
    PracticeKey{'B', false, KeyAction::PointB, "B", "B 点を置く / 消す"},
    PracticeKey{'A', true, KeyAction::BeatA, "Shift+A", "A"},
    PracticeKey{'B', true, KeyAction::BeatB, "Shift+B", "B を聞いている所にいちばん近い拍に置く", true},
    PracticeKey{'L', false, KeyAction::LoopOnOff, "L", "ループ オフ / オン (A・B を外す / 戻す)"},
    PracticeKey{'S', false, KeyAction::Slower, "S", "速度 -5 %"},
    PracticeKey{'F', false, KeyAction::Faster, "F", "+5 %", true},
    PracticeKey{'D', false, KeyAction::PitchDown, "D", "カポ -1"},
    PracticeKey{'U', false, KeyAction::PitchUp, "U", "+1", true},
    PracticeKey{'T', false, KeyAction::Trainer, "T", "スピードトレーナー オン / オフ"},
    PracticeKey{'V', false, KeyAction::VoiceAway, "V", "声を消す"},
    PracticeKey{'C', false, KeyAction::Centre, "C", "中央だけ (もう一度で全部)", true},
    PracticeKey{'Z', false, KeyAction::Left, "Z", "左だけ"},
    PracticeKey{'X', false, KeyAction::Right, "X", "右だけ (もう一度で全部)", true},
    PracticeKey{'K', false, KeyAction::Click, "K", "曲の拍のクリック オン / オフ"},
    PracticeKey{'M', false, KeyAction::BarHeard, "M", "聞いている小節をループ"},
    PracticeKey{kCommaKeyCode, false, KeyAction::BarBefore, ",", "前"},
    PracticeKey{kFullStopKeyCode, false, KeyAction::BarAfter, ".", "次の小節をループ", true},
    PracticeKey{'H', false, KeyAction::HalfTempo, "H", "拍をテンポ半分に"},
    PracticeKey{'H', true, KeyAction::DoubleTempo, "Shift+H", "倍に", true},
    PracticeKey{'J', false, KeyAction::DownbeatHere, "J", "聞いている所の拍を小節の 1 拍目に"},
    PracticeKey{'J', true, KeyAction::NoBeat, "Shift+J", "拍なし (自由なリズムの曲) / 拍あり", true},
    PracticeKey{'Y', false, KeyAction::TapTempo, "Y", "曲に合わせて叩くとテンポと拍 (4 回から)"},
    PracticeKey{'R', false, KeyAction::UndoCorrection, "R", "拍・コードの修正を一つ戻す"},
    PracticeKey{'R', true, KeyAction::FindersMusic, "Shift+R", "修正をすべて外す (解析のまま)", true},
    PracticeKey{'G', false, KeyAction::ChordLanes, "G", "コード列 表示 / 非表示"},
    PracticeKey{'O', false, KeyAction::MelodyNote, "O", "聞いている旋律の音をループ (まだなら旋律を探す)"},
    PracticeKey{'W', false, KeyAction::Video, "W", "映像の窓を出す / 隠す"},
    PracticeKey{'N', false, KeyAction::Notes, "N", "音符 (ピアノロール) の表示 / 非表示"},
    PracticeKey{'P', false, KeyAction::Panel, "P", "パネルを開く / 閉じる", false, true},
    PracticeKey{kSpaceKeyCode, false, KeyAction::PlayStop, "Space", "再生 / 停止"},
};

// The table's key for `code` pressed with Shift held or not: with Shift, the
// key's Shift entry, or else its entry without; nullptr for a key not in it.
const PracticeKey* FindPracticeKey(std::int16_t code, bool shift);

// The tooltips' list of the keys, UTF-8: a heading, then a line for each key
// (or keys listed together), without a line end after the last.
std::string KeyListText();

}  // namespace velnoria::practice
