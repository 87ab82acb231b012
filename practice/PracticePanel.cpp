/*
 * Builds the panel's widgets in one column and wires them so that input goes out and state comes
 * back in. A view, row or button reports through a callback, which the panel passes on to its own
 * std::function member if one is set; the answer arrives through the show... and set... methods.
 * The views, lanes and roll draw from the one SongShown, shown_, which setOverview(), showMusic()
 * and setPlayhead() refill before asking for a repaint. A timer drives poll(), which moves the
 * playhead and notices overview progress. Once dockBelow() has given a top edge, the panel also
 * sizes its parent window to fit.
 */
#include "practice/PracticePanel.h"
#include "practice/WaveView.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "practice/ChordLane.h"
#include "practice/ElidedLabel.h"
#include "practice/KeyChanges.h"
#include "practice/LoopsRow.h"
#include "practice/MusicNames.h"
#include "practice/MusicRow.h"
#include "practice/NoteView.h"
#include "practice/Overview.h"
#include "practice/PartRow.h"
#include "practice/PracticeKeys.h"
#include "practice/PracticeSession.h"
#include "practice/TrainerRow.h"
#include "practice/TuningRow.h"

namespace velnoria::practice {

namespace {

// How often the shown panel reads the position heard and the overview's progress.
constexpr int kPollMs = 40;

// "1:02.345": minutes, seconds and milliseconds of the song at `frame`.
QString TimeText(std::int64_t frame, std::uint32_t rate) {
    // showPoints() passes 0 while no song is loaded, which gives the placeholder and keeps the
    // division below from dividing by zero.
    if (rate == 0) return QStringLiteral("-:--.---");
    // Adding half the rate rounds to the nearest millisecond instead of down. At 44100, frame 120
    // is 2.72 ms: (120000 + 22050) / 44100 gives 3, while frame 100, at 2.27 ms, gives 2.
    const std::int64_t ms = (frame * 1000 + rate / 2) / rate;
    return QStringLiteral("%1:%2.%3")
        .arg(ms / 60000)
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

}  // namespace

// The tip is read as UTF-8, since the callers pass plain narrow literals with Japanese text; a
// blank line parts it from the list of keys.
QString WithKeys(const char* tip) {
    return QString::fromUtf8(tip) + QStringLiteral("\n\n") + QString::fromStdString(KeyListText());
}

// ---- The panel.

PracticePanel::PracticePanel(PracticeSession& session, QWidget* parent)
    : QWidget(parent), session_(session), shown_(session) {
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 4);
    column->setSpacing(3);

    // The views, the stereo map and the list of loops share what height the
    // window gives beyond the panel's least (the views' first).
    whole_ = new WaveView(session_, shown_, wholeAxis_, this);
    whole_->setMinimumHeight(kOverviewHeight);
    whole_->setToolTip(QStringLiteral("曲の全体: クリックで移動、A・B をドラッグ\n右クリック: 拍・小節・コードの修正"));
    zoom_ = new WaveView(session_, shown_, zoomAxis_, this);
    zoom_->setMinimumHeight(kZoomHeight);
    zoom_->setToolTip(
        QStringLiteral("選んだ点のまわりの拡大表示: ドラッグ、←→ 10 ms、Shift 100 ms\n"
                       "ホイール (または + / -) で拡大・縮小、何もない所のドラッグか Shift+ホイールで左右に動かす\n"
                       "拍を Ctrl+ドラッグで聞こえる所へ、右クリック: 拍・小節・コードの修正"));
    // What the two views have in common is set here; onSeek is left out because only the overview
    // announces a click outside the loop.
    for (WaveView* view : {whole_, zoom_}) {
        view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        AddSongLayers(*view, shown_);
        // Another point is selected: the zoomed window goes back to its centre before showPoints()
        // repaints both views.
        view->onSelected = [this] {
            zoomAxis_.recentre();
            hideOutsideNote();
            showPoints();
        };
        view->onPointsMoved = [this] {
            hideOutsideNote();
            pointsMoved();
        };
        column->addWidget(view, kViewsStretch);
        // Its chord lane below it, hidden until asked for.
        auto* lane = new ChordLane(shown_, *view, view == zoom_, this);
        lane->hide();
        // The view's onSeek is looked up at the click, not copied now: it is assigned only further
        // down, so a copy taken here would be empty. Going through it also gives a click in the
        // overview's lane the same check against the loop as a click on the overview.
        lane->onSeek = [view](std::int64_t frame) {
            if (view->onSeek) view->onSeek(frame);
        };
        lane->onChordMenu = [this](std::size_t chord, QPoint at) {
            if (onChordMenu) onChordMenu(chord, at);
        };
        (view == zoom_ ? zoomLane_ : wholeLane_) = lane;
        column->addWidget(lane);
    }
    // The song's notes under the zoomed view, on its axis; hidden until asked for.
    notes_ = new NoteView(shown_, *zoom_, zoomAxis_, this);
    notes_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    notes_->setToolTip(
        QStringLiteral("曲の音符 (明るいほど強く鳴る音): 鍵盤か音符をクリックで、その音を聞こえる高さで鳴らす\n"
                       "ホイールで上下、Ctrl+ホイールで音域の拡大・縮小、Shift+ホイールで左右に動かす"));
    // The roll was given the zoomed view's axis, so moving it there changes what the zoomed view
    // must draw.
    notes_->onAxisMoved = [this] { zoom_->update(); };
    notes_->hide();
    column->addWidget(notes_, kViewsStretch);
    zoom_->onSeek = [this](std::int64_t frame) {
        hideOutsideNote();
        if (onSeek) onSeek(frame);
    };
    // A click outside the loop is held to it, as on the window's slider, and
    // says so over the overview, where it was clicked.
    whole_->onSeek = [this](std::int64_t frame) {
        // The ends A and B themselves count as inside. The branch decides only about the note: the
        // frame is passed to onSeek below as it was clicked, and holding it to the loop is left to
        // the receiver.
        if (session_.loaded() && (frame < session_.a() || frame > session_.b())) {
            showNote(QStringLiteral("ループの外です — L でループを外す"),
                     QStringLiteral("A〜B の外へは移れない: L でループを外す (もう一度で戻す)"));
        } else {
            hideOutsideNote();
        }
        if (onSeek) onSeek(frame);
    };
    // A child of the overview, so that it lies over it and is placed in its coordinates; it is in
    // no layout, which is why showOutsideNote() positions it by hand.
    outsideNote_ = new QLabel(whole_);
    outsideNote_->setStyleSheet(
        QStringLiteral("QLabel { background: rgba(0, 0, 0, 210); color: white; padding: 1px 6px; }"));
    outsideNote_->hide();
    outsideTimer_ = new QTimer(this);
    outsideTimer_->setSingleShot(true);
    outsideTimer_->setInterval(kOutsideNoteMs);
    connect(outsideTimer_, &QTimer::timeout, this, [this] { hideOutsideNote(); });
    // The note is centred by hand, so eventFilter() has to hear of the overview's resizes to
    // centre it again.
    whole_->installEventFilter(this);

    // The two points, and whether the zoomed view follows the position heard.
    auto* row = new QHBoxLayout;
    row->setSpacing(5);
    selectA_ = new QPushButton(QStringLiteral("A"), this);
    selectB_ = new QPushButton(QStringLiteral("B"), this);
    timeA_ = new QLabel(this);
    timeB_ = new QLabel(this);
    for (QPushButton* b : {selectA_, selectB_}) {
        b->setCheckable(true);
        // Checking one unchecks the other, as both have the same parent. The panel's other
        // checkable buttons are not auto-exclusive and so stay out of this group.
        b->setAutoExclusive(true);
        b->setFixedSize(28, 22);
        b->setFocusPolicy(Qt::StrongFocus);
    }
    selectA_->setToolTip(QStringLiteral("A を選ぶ"));
    selectB_->setToolTip(QStringLiteral("B を選ぶ"));
    row->addWidget(selectA_);
    row->addWidget(timeA_);
    row->addSpacing(4);
    row->addWidget(selectB_);
    row->addWidget(timeB_);
    // The song's title and artist from its tags, as much as fits; and, for a
    // video, whether its picture's window is shown (its box goes with the
    // music row's choices, below).
    songTags_ = new ElidedLabel(this);
    songTags_->setMinimumWidth(0);
    row->addWidget(songTags_, 1);
    videoBox_ = new QCheckBox(QStringLiteral("映像"), this);
    videoBox_->setToolTip(QStringLiteral("映像の窓を出す / 隠す (W)"));
    videoBox_->hide();
    // clicked, not toggled: showVideo() sets the tick with setChecked(), which emits no clicked,
    // so showing the state is not sent back as a request.
    connect(videoBox_, &QCheckBox::clicked, this, [this](bool on) {
        if (onVideo) onVideo(on);
    });
    lanesButton_ = new QPushButton(QStringLiteral("コード"), this);
    lanesButton_->setCheckable(true);
    lanesButton_->setFixedHeight(22);
    lanesButton_->setToolTip(QStringLiteral(
        "コード列: 波形の下にコードの列を出す: 聞こえるコードを明るく、次のコードを右端に大きく (G キー)"));
    // toggled also fires when setChordLanes() checks the button. That method stores the new state
    // first, so the two are equal here and nothing is forwarded; after a user's click they differ
    // and the request goes out.
    connect(lanesButton_, &QPushButton::toggled, this, [this](bool on) {
        if (on != shown_.chordLanes && onChordLanes) onChordLanes(on);
    });
    row->addWidget(lanesButton_);
    notesButton_ = new QPushButton(QStringLiteral("音符"), this);
    notesButton_->setCheckable(true);
    notesButton_->setFixedHeight(22);
    notesButton_->setToolTip(WithKeys("拡大表示の下に曲の音符 (ピアノロールと鍵盤) を表示する / 隠す"));
    // clicked is silent when setNotesShown() calls setChecked(), so only the user's own click is
    // forwarded.
    connect(notesButton_, &QPushButton::clicked, this, [this](bool on) {
        if (onNotesShown) onNotesShown(on);
    });
    row->addWidget(notesButton_);
    followButton_ = new QPushButton(QStringLiteral("追従"), this);
    followButton_->setCheckable(true);
    followButton_->setFixedHeight(22);
    followButton_->setToolTip(QStringLiteral("下の拡大表示を、選んだ点でなく再生位置に合わせて動かす"));
    // This one acts at once instead of asking. setFollow() called from code checks the button and
    // so comes back here once; the second call finds the button already right and the recursion
    // ends.
    connect(followButton_, &QPushButton::toggled, this, [this](bool on) { setFollow(on); });
    row->addWidget(followButton_);
    column->addLayout(row);

    // The song's key and tempo on a row of their own, so that the times above
    // keep their width and the text is read whole; below them the click on
    // its beats and the count-in.
    music_ = new MusicRow(this);
    // The video's box beside the choices for play and stop: the point row
    // has no room for it at the window's width.
    music_->addChoice(videoBox_);
    music_->onClick = [this](bool on) {
        if (onClick) onClick(on);
    };
    music_->onClickLevel = [this](float level) {
        if (onClickLevel) onClickLevel(level);
    };
    music_->onCountIn = [this](int bars) {
        if (onCountIn) onCountIn(bars);
    };
    column->addWidget(music_);

    // The tools: the speed trainer, the fine tuning and the song's own, the
    // part of the song heard with its stereo map.
    trainer_ = new TrainerRow(session_.trainer(), this);
    trainer_->onTrainer = [this](bool on) {
        if (onTrainer) onTrainer(on);
    };
    column->addWidget(trainer_);

    tuning_ = new TuningRow(session_, this);
    tuning_->onCents = [this] {
        if (onCents) onCents();
    };
    tuning_->onMeasureTuning = [this] {
        if (onMeasureTuning) onMeasureTuning();
    };
    tuning_->onSongTuning = [this](std::optional<double> cents) {
        if (onSongTuning) onSongTuning(cents);
    };
    column->addWidget(tuning_);

    part_ = new PartRow(session_, this);
    part_->onPart = [this](const engine::PartSetting& part) {
        if (onPart) onPart(part);
    };
    column->addWidget(part_, kMapStretch);

    // The song's memory: its loops, label files, its own speed.
    loops_ = new LoopsRow(this);
    loops_->setMinimumHeight(LoopsRow::kMinHeight);
    column->addWidget(loops_, kLoopsStretch);
    // Qt hands a tooltip request up to the parent when a child has no tip of its own, so the keys
    // appear over those parts of the panel.
    setToolTip(QString::fromStdString(KeyListText()));

    // Picking a point gives the arrow keys to its nudges, in the zoomed view
    // around it; nothing is sought.
    for (auto [button, point] : {std::pair{selectA_, Point::A}, std::pair{selectB_, Point::B}}) {
        // showPoints() checks a button without emitting clicked, so refreshing the panel never
        // selects a point or takes the focus.
        connect(button, &QPushButton::clicked, this, [this, point] {
            session_.select(point);
            zoomAxis_.recentre();
            showPoints();
            zoom_->setFocus(Qt::OtherFocusReason);
        });
    }

    setTabOrder(whole_, zoom_);
    setTabOrder(zoom_, selectA_);
    setTabOrder(selectB_, notesButton_);
    setTabOrder(notesButton_, followButton_);
    setTabOrder(selectA_, selectB_);
    setTabOrder(selectB_, trainer_->button());
    setTabOrder(trainer_->button(), trainer_->step());
    setTabOrder(trainer_->step(), trainer_->passes());
    setTabOrder(trainer_->passes(), trainer_->ceiling());
    setTabOrder(trainer_->ceiling(), tuning_->centsBox());
    setTabOrder(tuning_->centsBox(), tuning_->measureButton());
    setTabOrder(tuning_->measureButton(), tuning_->matchButton());

    timer_ = new QTimer(this);
    timer_->setInterval(kPollMs);
    connect(timer_, &QTimer::timeout, this, [this] { poll(); });
    // The timer keeps running while the panel is hidden; poll() returns at once then.
    timer_->start();
    // The first fill of the labels and rows comes last, because these calls write into widgets
    // created above.
    showPoints();
    showTrainer(0);
    showCents();
    clearTuning();
}

// The widgets are deleted by Qt through their parents, so the raw pointers held here need no
// cleanup.
PracticePanel::~PracticePanel() = default;

// The text is set before the note is shown, because showOutsideNote() measures the label to centre
// it.
void PracticePanel::showNote(const QString& text, const QString& tip) {
    outsideNote_->setText(text);
    outsideNote_->setToolTip(tip);
    showOutsideNote();
}

void PracticePanel::showOutsideNote() {
    outsideNote_->adjustSize();
    // Centred, but never left of or above the view's corner: a 200 pixel note in an 800 pixel view
    // starts at 300, and in a 150 pixel view at 0, so that its beginning can be read.
    outsideNote_->move(std::max(0, (whole_->width() - outsideNote_->width()) / 2),
                       std::max(0, (whole_->height() - outsideNote_->height()) / 2));
    outsideNote_->show();
    outsideNote_->raise();
    // Starting a running timer begins its interval anew, so a repeated click, or a resize while
    // the note is up, gives it the full time again.
    outsideTimer_->start();
}

void PracticePanel::hideOutsideNote() {
    outsideNote_->hide();
    outsideTimer_->stop();
}

// Asked relative to the overview, so the answer holds even while the panel or its window is not on
// the screen, where isVisible() would be false.
bool PracticePanel::outsideNoteShown() const { return outsideNote_->isVisibleTo(whole_); }
QString PracticePanel::outsideNoteText() const { return outsideNote_->text(); }

// Call it once the session holds the new song, since showPoints() reads the points and the rate
// from there. The overview is kept as a bare pointer that poll() reads again and again, so it must
// live until another, or null, is set.
void PracticePanel::setOverview(const Overview* overview) {
    hideOutsideNote();
    zoomAxis_.recentre();
    shown_.overview = overview;
    // With the count at 0 and the playhead at -1, the next poll() sees any filled bucket and any
    // real position as new and redraws, even when the numbers equal those of the song before.
    shownFilled_ = 0;
    shown_.playhead = -1;
    whole_->invalidateLayers();
    zoom_->invalidateLayers();
    showPoints();
}

void PracticePanel::dockBelow(int top) {
    QWidget* parent = parentWidget();
    if (parent == nullptr) return;
    // top_ is negative only before the first docking, so a later call with another top does not
    // install the filter again.
    if (top_ < 0) parent->installEventFilter(this);
    // Must be stored before setNotesShown() below, which skips its sizing of the window while top_
    // is negative.
    top_ = top;
    if (notesShown_) setNotesShown(true);  // the window made tall enough for the roll
    // Where the parent leaves less than the least height, the panel keeps that height and reaches
    // past the parent's bottom edge.
    setGeometry(0, top_, parent->width(), std::max(parent->height() - top_, leastHeight()));
}

// The header only declares ChordLane, so it has to write the lanes' heights as plain numbers: 6 +
// 20 + 34 = 60. A change to either height of the lane stops the build here until kLanesHeight
// follows.
static_assert(PracticePanel::kLanesHeight == 2 * 3 + ChordLane::kSmallHeight + ChordLane::kLargeHeight,
              "the lanes and the column's spacing above each");

int PracticePanel::leastHeight() const {
    // The chord lanes, and the roll, each with the column's spacing above it.
    const bool both = shown_.chordLanes && notesShown_;
    return kHeight + (shown_.chordLanes ? kLanesHeight : 0) + (notesShown_ ? NoteView::kMinHeight + 3 : 0) -
           (both ? kMapGiven : 0);
}

void PracticePanel::setChordLanes(bool shown) {
    if (shown == shown_.chordLanes) return;
    // Stored before anything else: leastHeight() reads it, and the button's toggled handler
    // compares with it to tell this change from a user's click.
    shown_.chordLanes = shown;
    part_->giveMapHeight(shown_.chordLanes && notesShown_ ? kMapGiven : 0);
    lanesButton_->setChecked(shown);
    wholeLane_->setVisible(shown);
    zoomLane_->setVisible(shown);
    // The views write chord names only while the lanes are hidden, so both have to be drawn again.
    whole_->update();
    zoom_->update();
    // Docked: the window at least as tall as the panel needs now.
    QWidget* parent = parentWidget();
    if (parent == nullptr || top_ < 0) return;
    // Hiding the lanes lowers this minimum but does not shrink the window. Docked at 300 without
    // the roll, showing them raises the minimum from 783 to 843 and a window 800 high grows to
    // 843; hiding them puts the minimum back to 783 and the window stays at 843.
    parent->setMinimumHeight(top_ + leastHeight());
    if (parent->height() < top_ + leastHeight()) parent->resize(parent->width(), top_ + leastHeight());
    // Needed although a resize of the parent already places the panel through eventFilter(): a
    // window that was tall enough is not resized, and no event comes.
    setGeometry(0, top_, parent->width(), std::max(parent->height() - top_, leastHeight()));
}

// There is no early return for an unchanged value, because dockBelow() calls it with the roll
// already shown just to have the window sized.
void PracticePanel::setNotesShown(bool shown) {
    notesShown_ = shown;
    part_->giveMapHeight(shown_.chordLanes && notesShown_ ? kMapGiven : 0);
    notes_->setVisible(shown);
    if (notesButton_->isChecked() != shown) notesButton_->setChecked(shown);
    // Forgets the stretch last drawn, so that the next poll() repaints the roll.
    notesFrom_ = notesTo_ = -1;
    // Docked, the window is at least as tall as the panel with or without
    // the roll; the roll shown in a window at its least, it grows.
    QWidget* parent = parentWidget();
    if (parent == nullptr || top_ < 0) return;
    const int least = top_ + leastHeight();
    parent->setMinimumHeight(least);
    if (parent->height() < least) parent->resize(parent->width(), least);
    setGeometry(0, top_, parent->width(), std::max(parent->height() - top_, leastHeight()));
}

void PracticePanel::showNotesShift(double semitones) { notes_->setHeardShift(semitones); }

// Serves two watched objects, the overview and the docking parent. It only reacts and then returns
// the base class's answer, so the events still reach their own widgets.
bool PracticePanel::eventFilter(QObject* watched, QEvent* event) {
    // The overview already has its new size when the event arrives, so the note can be centred
    // from its width and height. This also restarts the note's time.
    if (watched == whole_ && event->type() == QEvent::Resize && outsideNote_->isVisibleTo(whole_)) showOutsideNote();
    if (watched == parentWidget() && event->type() == QEvent::Resize && top_ >= 0) {
        setGeometry(0, top_, parentWidget()->width(), std::max(parentWidget()->height() - top_, leastHeight()));
    }
    return QWidget::eventFilter(watched, event);
}

void PracticePanel::setFollow(bool follow) {
    // The axis is switched before the button is checked, because checking it can call this method
    // again through toggled.
    zoomAxis_.setFollow(follow);
    zoomAxis_.recentre();
    if (followButton_->isChecked() != follow) followButton_->setChecked(follow);
    zoom_->invalidateLayers();
}

void PracticePanel::setPositionSource(std::function<std::int64_t()> source) { positionSource_ = std::move(source); }

void PracticePanel::poll() {
    // While hidden, nothing is read and shown_.playhead keeps its last value; the first tick after
    // the panel is shown catches up.
    if (!isVisible()) return;
    // More of the overview is filled: both views draw it.
    const std::size_t filled = shown_.overview != nullptr ? shown_.overview->filled() : 0;
    if (filled != shownFilled_) {
        shownFilled_ = filled;
        whole_->update();
        zoom_->update();
    }
    // Read before the axis is compared below, since a view that follows the position heard moves
    // with it. An empty source leaves the playhead as it is.
    if (positionSource_) setPlayhead(positionSource_());
    // The roll follows the zoomed view, however it was moved (zoomed, panned,
    // following the position heard).
    if (notesShown_) {
        const TimeAxis& axis = zoom_->axis();
        // setPlayhead() already repaints the roll when the position changes; this covers a zoom or
        // pan while the position stands still.
        if (axis.from() != notesFrom_ || axis.to() != notesTo_) {
            notesFrom_ = axis.from();
            notesTo_ = axis.to();
            notes_->update();
        }
    }
}

void PracticePanel::showMusic(int speedPercent, int shift) {
    const std::uint64_t changes = session_.musicChanges();
    // Naming the chords and keys again is skipped unless the analysis, the speed or the pitch
    // shift differs from what was last shown. musicShown_ starts at the largest value, so that the
    // first call gets through.
    if (changes == musicShown_ && speedPercent == musicSpeed_ && shift == musicShift_) return;
    // Has to be worked out before musicShown_ is overwritten on the next step, or it would always
    // be false.
    const bool found = changes != musicShown_;
    musicShown_ = changes;
    musicSpeed_ = speedPercent;
    musicShift_ = shift;
    // The chords as heard, for the views.
    shown_.chordNames.clear();
    if (const std::optional<SongMusic>& music = session_.music()) {
        for (const analysis::ChordSegment& c : music->chords) {
            // A chord with no name is left out, so an index into chordNames need not match one
            // into music->chords. The start is turned from seconds into the nearest frame: 2.5 s
            // at 48000 is frame 120000.
            const std::string name = ChordSymbol(c.chord, shift, music->key);
            if (!name.empty())
                shown_.chordNames.emplace_back(std::llround(c.start * session_.rate()), QString::fromStdString(name));
        }
    }
    shown_.heardChords =
        session_.music() ? HeardChords(*session_.music(), session_.rate(), shift) : std::vector<HeardChord>{};
    ++shown_.chordChanges;
    shown_.keyChanges.clear();
    const std::vector<HeardKey> keys = HeardKeys(session_, shift);
    // The first key is where the song starts, not a change, so marks begin with the second; with
    // one key or none the loop does not run.
    for (std::size_t i = 1; i < keys.size(); ++i)
        shown_.keyChanges.emplace_back(keys[i].start, QStringLiteral("→ ") + QString::fromStdString(keys[i].name));
    music_->showMusic(session_, speedPercent, shift);
    // The notes depend on the analysis alone, so a new speed or shift leaves them; the roll's
    // pitch comes through showNotesShift(). The roll is given the address of the session's own
    // notes, or null when there is no music.
    if (found) {
        const std::optional<SongMusic>& music = session_.music();
        notes_->setNotes(music ? &music->notes : nullptr);
    }
    whole_->update();
    zoom_->update();
}

// The controls belong to the rows, so these methods, and the similar groups further down, just
// hand the call to the row concerned.
QString PracticePanel::musicText() const { return music_->text(); }
void PracticePanel::showClick(bool on, float level) { music_->showClick(on, level); }
void PracticePanel::showCountIn(int bars) { music_->showCountIn(bars); }
QPushButton* PracticePanel::clickButton() const { return music_->clickButton(); }
QSpinBox* PracticePanel::clickLevelBox() const { return music_->clickLevelBox(); }
QComboBox* PracticePanel::countInBox() const { return music_->countInBox(); }

void PracticePanel::setPlayhead(std::int64_t frame) {
    if (frame == shown_.playhead) return;
    // The old frame is kept because playheadMoved() is told both places: the one the marker leaves
    // and the one it reaches.
    const std::int64_t was = shown_.playhead;
    shown_.playhead = frame;
    music_->showHeard(frame);
    whole_->playheadMoved(was, frame);
    if (notesShown_) notes_->update();  // its playhead, and the keys lit
    if (zoomAxis_.movesWithHeard()) {
        zoom_->update();  // the whole view moves with the position
    } else {
        zoom_->playheadMoved(was, frame);
    }
}

void PracticePanel::showPoints() {
    // A rate of 0 makes TimeText() show its placeholder when there is no song. Checking the
    // selected point's button below unchecks the other by itself, as the two are auto-exclusive.
    const std::uint32_t rate = session_.loaded() ? session_.rate() : 0;
    timeA_->setText(TimeText(session_.a(), rate));
    timeB_->setText(TimeText(session_.b(), rate));
    (session_.selected() == Point::A ? selectA_ : selectB_)->setChecked(true);
    whole_->update();
    zoom_->update();
}

// 0 is A and any other number is B, as in pointButton().
QString PracticePanel::pointText(int point) const { return (point == 0 ? timeA_ : timeB_)->text(); }

// For moves the user makes in the views. The panel shows the new times first and then tells its
// owner; an owner that moved the points itself calls showPoints() instead, which reports nothing
// back.
void PracticePanel::pointsMoved() {
    showPoints();
    if (onPointsMoved) onPointsMoved();
}

void PracticePanel::showTrainer(int tempo) { trainer_->showTrainer(tempo); }
QPushButton* PracticePanel::trainerButton() const { return trainer_->button(); }
QSpinBox* PracticePanel::trainerStep() const { return trainer_->step(); }
QSpinBox* PracticePanel::trainerPasses() const { return trainer_->passes(); }
QSpinBox* PracticePanel::trainerCeiling() const { return trainer_->ceiling(); }
QString PracticePanel::trainerText() const { return trainer_->text(); }

void PracticePanel::showCents() { tuning_->showCents(); }
void PracticePanel::showTuningRunning() { tuning_->showTuningRunning(); }
void PracticePanel::showTuningResult(std::optional<double> cents) { tuning_->showTuningResult(cents); }
void PracticePanel::clearTuning() { tuning_->clearTuning(); }
QDoubleSpinBox* PracticePanel::centsBox() const { return tuning_->centsBox(); }
QPushButton* PracticePanel::measureButton() const { return tuning_->measureButton(); }
QPushButton* PracticePanel::matchButton() const { return tuning_->matchButton(); }
QPushButton* PracticePanel::dropSongTuningButton() const { return tuning_->dropSongTuningButton(); }
QString PracticePanel::centsLabelText() const { return tuning_->centsLabelText(); }
QString PracticePanel::tuningText() const { return tuning_->tuningText(); }

void PracticePanel::showPart() { part_->showPart(); }
void PracticePanel::showStereoPicture(std::optional<engine::StereoPicture> picture) {
    part_->showStereoPicture(std::move(picture));
}
QPushButton* PracticePanel::partButton(int i) const { return part_->button(i); }
QSpinBox* PracticePanel::restBox() const { return part_->restBox(); }
QString PracticePanel::partText() const { return part_->text(); }
StereoMap* PracticePanel::stereoMap() const { return part_->map(); }

void PracticePanel::showSongTags(const QString& title, const QString& artist) {
    // With one of the two empty, joining them gives just the other and no stray dash; with both
    // empty the text is empty.
    songTags_->setWholeText(artist.isEmpty() || title.isEmpty() ? title + artist
                                                                : title + QStringLiteral(" — ") + artist);
}

QString PracticePanel::songTagsText() const { return songTags_->wholeText(); }

void PracticePanel::showVideo(bool video, bool shown) {
    videoBox_->setVisible(video);
    // setChecked() emits no clicked, so onVideo is not called for a state that is only being
    // shown.
    videoBox_->setChecked(shown);
}

}  // namespace velnoria::practice
