// The practice panel: a strip that unfolds below the window. It shows the
// practice session (the song's overview, the loop's A and B, the position
// heard) and forwards what the user does to it; it keeps no rules of its own.
// It puts together the two views of the song (WaveView, each on its time
// axis, TimeAxis, drawing the layers of ViewLayers.h), the row of the two
// points, and the rows of each tool, each in a file of its own (named below).
//
//   * the overview of the whole song, both channels, drawn as it fills; the
//     loop shaded, A and B as markers, the playhead where the song is heard;
//     a click seeks, a marker is dragged;
//   * a zoomed view around the selected point (or, with "追従", around the
//     position heard), three seconds at first, where its marker can be
//     dragged to the frame; it zooms from a few milliseconds a pixel to the
//     whole song and pans (WaveView.h says how); a click away from the
//     markers seeks, as on the overview;
//   * a click on the overview outside the loop is held to it (as on the
//     window's slider) and says so over the overview for a few seconds,
//     with the key that takes the loop off;
//   * once the song's music is found: its bars numbered and its beats ticked
//     on both views, its chords under the bar numbers, named for what is
//     heard (moved with the pitch), and a marker dragged with Shift held
//     goes to the nearest beat;
//   * shown when the musician asks for them, a lane of the chords under each
//     view (ChordLane), the one under the zoomed view large enough to read
//     from a music stand, the chord heard lit and the next one beside it;
//     the views then name no chord themselves;
//   * under the zoomed view, when the musician shows it ("音符", N), the
//     song's notes as a piano roll on the zoomed view's axis, with a
//     keyboard that lights the notes heard (NoteView); shown, the panel's
//     least height grows by the roll's;
//   * a row with the two points: "A" and "B" select one (and give the arrow
//     keys to its nudges), and their times, the song's title and artist
//     from its tags, and, for a video, "映像" (its picture's window shown);
//     below them the song's key and tempo (at the speed heard, too), the
//     click on its beats with its level, and the count-in (four seconds, or
//     one or two bars in the song's tempo) (MusicRow);
//   * the speed trainer: on or off, its step, its passes at each speed, its
//     ceiling, and the speed it has reached (TrainerRow);
//   * the part of the song heard ("パート"): the whole song, the voice away,
//     the centre alone, the left or the right side, and how loud the rest
//     stays; below them the stereo map (StereoMap) of the loop, where a box
//     dragged chooses a part by place and frequency, and the part heard is
//     drawn as a box (PartRow);
//   * the fine tuning in cents, the button that measures the song's own
//     tuning, what it found, and the button that tunes the song to A440 by it:
//     a correction that belongs to the song (its label says so, and a button
//     drops it), where the tuning chosen by hand is for every song
//     (TuningRow);
//   * the song's memory (LoopsRow): its named loops, label files, and whether
//     a song comes back at its own speed.
//
// The panel opens at kHeight below the window, which can then be resized: the
// views take the new width, and the views, the stereo map and the list of
// loops share the new height, the views the most.
//
// Keys, while the overview or the zoomed view has the focus: Left and Right
// move the selected point by 10 ms, with Shift (or Page Up and Page Down) by
// 100 ms; Up and Down select the other point; + and - zoom the zoomed view
// (no single key of the window's is either). The window's own single keys
// for practising (PracticeKeys.h) are listed in the panel's tooltips.
//
// Window thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QWidget>

#include "engine/velnoria.h"
#include "practice/PracticeSession.h"
#include "practice/TimeAxis.h"
#include "practice/ViewLayers.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;

namespace velnoria::practice {

class ChordLane;
class ElidedLabel;
class LoopsRow;
class MusicRow;
class NoteView;
class Overview;
class PartRow;
class PracticeSession;
class StereoMap;
class TrainerRow;
class TuningRow;
class WaveView;

// The tooltip of a control of the panel, with the keys the window takes while
// it is open below it (practice/PracticeKeys.h).
QString WithKeys(const char* tip);

class PracticePanel : public QWidget {
public:
    // The panel's least height in pixels, which it opens at; it is as wide
    // as the window, and grows with it. The chord lanes shown add kLanesHeight.
    static constexpr int kHeight = 483;
    static constexpr int kLanesHeight = 2 * 3 + 20 + 34;
    // With both the chord lanes and the roll shown, the stereo map gives up
    // this much of its least height, so that the window with its panel still
    // fits a screen 800 pixels high.
    static constexpr int kMapGiven = 36;
    // The zoomed view's window (seconds) at first.
    static constexpr double kZoomSeconds = 3.0;
    // The views' least heights (pixels), and the shares of the height beyond
    // the panel's least that the views (each), the part row's stereo map and
    // the list of loops take.
    static constexpr int kOverviewHeight = 52;
    static constexpr int kZoomHeight = 40;
    static constexpr int kViewsStretch = 3;
    static constexpr int kMapStretch = 4;
    static constexpr int kLoopsStretch = 2;
    // How long the note over the overview stays (milliseconds).
    static constexpr int kOutsideNoteMs = 4000;

    PracticePanel(PracticeSession& session, QWidget* parent);
    ~PracticePanel() override;

    // The song's overview (null: no song). Not owned; kept until replaced.
    void setOverview(const Overview* overview);
    // Where the panel reads the source frame being heard, polled while it is
    // shown (a negative answer: no song).
    void setPositionSource(std::function<std::int64_t()> source);
    // The session's points were moved from outside: shows them again.
    void showPoints();
    // Places the panel in its parent from `top` down, as wide and as tall as
    // the parent leaves it, and keeps it so as the parent is resized.
    void dockBelow(int top);
    // The zoomed view follows the position heard (true) or the selected point.
    void setFollow(bool follow);
    bool following() const { return zoomAxis_.following(); }
    // The piano roll of the song's notes shown under the zoomed view, or not.
    void setNotesShown(bool shown);
    bool notesShown() const { return notesShown_; }
    // The panel's least height: kHeight, and the chord lanes' and the roll's
    // when they are shown.
    int leastHeight() const;
    // The song heard `semitones` up from its own sound (the pitch slider and
    // the fine tuning), for the roll's rows.
    void showNotesShift(double semitones);

    // A click on the overview: seek to this source frame.
    std::function<void(std::int64_t)> onSeek;
    // The user moved A or B (dragged, nudged).
    std::function<void()> onPointsMoved;
    // The trainer's button: the user asks for it on (true) or off.
    std::function<void(bool)> onTrainer;
    // The user changed the fine tuning (the session holds the new value).
    std::function<void()> onCents;
    // The user asks for the song's tuning to be measured.
    std::function<void()> onMeasureTuning;
    // The user tunes the song to A440 by the measure (its correction), or
    // drops the song's correction (nothing).
    std::function<void(std::optional<double>)> onSongTuning;
    // The user chose a part of the song to hear (a preset, a box on the stereo
    // map, or another rest level).
    std::function<void(const engine::PartSetting&)> onPart;
    // The click's button: on (true) or off; its level, 0 .. 1.
    std::function<void(bool)> onClick;
    std::function<void(float)> onClickLevel;
    // The count-in chosen: bars in the song's tempo, 0 for four seconds.
    std::function<void(int)> onCountIn;
    // The context menu asked for on a chord of a chord lane: its place in the
    // song's chord segments (SongMusic::chords), where the mouse is on the screen.
    std::function<void(std::size_t, QPoint)> onChordMenu;

    // The chord lanes' button ("コード列", beside "追従"): the musician asks
    // for them shown (true) or hidden.
    std::function<void(bool)> onChordLanes;
    // The chord lanes shown or hidden (and the button with them); shown, the panel's least height is
    // kHeight + kLanesHeight, and the window below which it is docked is made
    // at least as tall as it needs.
    void setChordLanes(bool shown);
    bool chordLanesShown() const { return shown_.chordLanes; }
    // The lane under the overview (false) or under the zoomed view (true).
    ChordLane* chordLane(bool large) const { return large ? zoomLane_ : wholeLane_; }
    // The chords as the lanes show them.
    const std::vector<HeardChord>& heardChords() const { return shown_.heardChords; }
    // The video's box: its picture's window shown (true) or hidden.
    std::function<void(bool)> onVideo;

    // The song's title and artist from its tags (either may be empty).
    void showSongTags(const QString& title, const QString& artist);
    QString songTagsText() const;
    // The video's box, there only for a video (`video`), ticked while its
    // picture's window is shown.
    void showVideo(bool video, bool shown);
    QCheckBox* videoBox() const { return videoBox_; }
    // The roll's button: the musician asks for it shown (true) or hidden.
    std::function<void(bool)> onNotesShown;

    // The trainer (on or off, its plan) as the session has it, and the tempo
    // slider's value it is at.
    void showTrainer(int tempo);
    // The session's fine tuning.
    void showCents();
    // The session's part of the song.
    void showPart();
    // The stereo picture of the loop (none: not read yet, or not readable).
    void showStereoPicture(std::optional<engine::StereoPicture> picture);
    // The song's music as the session has it, for a song heard `shift`
    // semitones up at `speedPercent` of its speed.
    void showMusic(int speedPercent, int shift);
    // The click on or off, and its level (0 .. 1).
    void showClick(bool on, float level);
    // The count-in's bars (0: four seconds).
    void showCountIn(int bars);
    // The tuning measure: under way; or its result (cents from A440, nothing
    // for no clear pitch), with the offer to tune the song to A440; or none.
    void showTuningRunning();
    void showTuningResult(std::optional<double> cents);
    void clearTuning();

    // For tests: the views and what the panel shows.
    WaveView* overviewView() const { return whole_; }
    WaveView* zoomView() const { return zoom_; }
    std::int64_t playhead() const { return shown_.playhead; }
    QString pointText(int point) const;
    QPushButton* pointButton(int point) const { return point == 0 ? selectA_ : selectB_; }
    QPushButton* followButton() const { return followButton_; }
    QPushButton* chordLanesButton() const { return lanesButton_; }
    NoteView* noteView() const { return notes_; }
    QPushButton* notesButton() const { return notesButton_; }
    // The note over the overview after a click outside the loop, or any
    // other short word to the musician (shown for kOutsideNoteMs).
    bool outsideNoteShown() const;
    QString outsideNoteText() const;
    void showNote(const QString& text, const QString& tip = QString());
    const TimeAxis& zoomAxis() const { return zoomAxis_; }
    // The rows, and their controls.
    TrainerRow* trainerRow() const { return trainer_; }
    TuningRow* tuningRow() const { return tuning_; }
    PartRow* partRow() const { return part_; }
    MusicRow* musicRow() const { return music_; }
    QPushButton* trainerButton() const;
    QSpinBox* trainerStep() const;
    QSpinBox* trainerPasses() const;
    QSpinBox* trainerCeiling() const;
    QString trainerText() const;
    QDoubleSpinBox* centsBox() const;
    QPushButton* measureButton() const;
    QPushButton* matchButton() const;
    QPushButton* dropSongTuningButton() const;
    QString centsLabelText() const;
    // The part row: its presets (0 the whole song, then voice away, centre,
    // left, right), the rest level, and the part's name when no preset is it.
    QPushButton* partButton(int i) const;
    QSpinBox* restBox() const;
    QString partText() const;
    StereoMap* stereoMap() const;
    QString musicText() const;
    QPushButton* clickButton() const;
    QSpinBox* clickLevelBox() const;
    QComboBox* countInBox() const;
    // The names the views show under the bar numbers: each chord's first
    // frame and its name as heard.
    const std::vector<std::pair<std::int64_t, QString>>& chordNames() const { return shown_.chordNames; }
    // Where the views mark a change of key: the bar's first frame, "→ A" as heard.
    const std::vector<std::pair<std::int64_t, QString>>& keyChanges() const { return shown_.keyChanges; }
    QString tuningText() const;
    // The rows of the song's memory (its loops, label files, its own speed).
    LoopsRow* loopsRow() const { return loops_; }
    // Reads the position and the overview's progress once, as the panel's
    // timer does.
    void poll();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pointsMoved();
    void showOutsideNote();
    void hideOutsideNote();
    void setPlayhead(std::int64_t frame);

    PracticeSession& session_;
    SongShown shown_;  // what the views draw
    TimeAxis wholeAxis_ = TimeAxis::Whole();
    TimeAxis zoomAxis_ = TimeAxis::Window(kZoomSeconds);
    std::function<std::int64_t()> positionSource_;
    std::size_t shownFilled_ = 0;  // buckets of the overview the views were last asked to draw
    WaveView* whole_ = nullptr;
    WaveView* zoom_ = nullptr;
    ChordLane* wholeLane_ = nullptr;
    ChordLane* zoomLane_ = nullptr;
    int top_ = -1;  // docked in the parent from here down (-1: not docked)
    QPushButton* followButton_ = nullptr;
    QPushButton* lanesButton_ = nullptr;
    NoteView* notes_ = nullptr;
    bool notesShown_ = false;
    // What the roll was last drawn for: the axis's first and last frames.
    std::int64_t notesFrom_ = -1, notesTo_ = -1;
    QPushButton* notesButton_ = nullptr;
    QPushButton* selectA_ = nullptr;
    QPushButton* selectB_ = nullptr;
    QLabel* timeA_ = nullptr;
    QLabel* timeB_ = nullptr;
    MusicRow* music_ = nullptr;
    TrainerRow* trainer_ = nullptr;
    TuningRow* tuning_ = nullptr;
    PartRow* part_ = nullptr;
    LoopsRow* loops_ = nullptr;
    int musicShift_ = 0;
    int musicSpeed_ = 100;
    std::uint64_t musicShown_ = ~std::uint64_t{0};  // the session's musicChanges() shown
    QTimer* timer_ = nullptr;
    ElidedLabel* songTags_ = nullptr;
    QCheckBox* videoBox_ = nullptr;
    QLabel* outsideNote_ = nullptr;
    QTimer* outsideTimer_ = nullptr;
};

}  // namespace velnoria::practice
