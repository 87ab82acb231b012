#include "practice/PracticePanel.h"
#include "practice/ViewColours.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "practice/FineTuning.h"
#include "practice/LoopsRow.h"
#include "practice/MusicNames.h"
#include "practice/Overview.h"
#include "practice/PracticeKeys.h"
#include "practice/PracticeSession.h"
#include "practice/StereoMap.h"

namespace velnoria::practice {

namespace {

// How often the shown panel reads the position heard and the overview's progress.
constexpr int kPollMs = 40;
// The stereo map's height (pixels).
constexpr int kMapHeight = 60;
// How close to a marker (pixels) a press takes hold of it.
constexpr double kGrip = 5.0;
// The width a marker's letter takes (pixels).
constexpr double kLetterWidth = 8.0;

const QColor kOutside(0x08, 0x08, 0x0c);
const QColor kMarkerA(0x50, 0xdc, 0x78);
const QColor kMarkerB(0xf0, 0x50, 0x50);
const QColor kPlayhead(0xff, 0xff, 0xff);
const QColor kBeat(0xff, 0xff, 0xff, 0x50);
const QColor kBarNumber(0xe0, 0xe0, 0xe0);

// "1:02.345": minutes, seconds and milliseconds of the song at `frame`.
QString TimeText(std::int64_t frame, std::uint32_t rate) {
    if (rate == 0) return QStringLiteral("-:--.---");
    const std::int64_t ms = (frame * 1000 + rate / 2) / rate;
    return QStringLiteral("%1:%2.%3")
        .arg(ms / 60000)
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// The part presets' captions and tips, in the row's order (PartPreset).
struct PartButton {
    const char* caption;
    const char* tip;
};
constexpr std::array<PartButton, std::size(kPartPresetSettings)> kPartButtons = {{
    {"全部", "曲のすべて"},
    {"声を消す", "中央の 150 Hz より上 (歌、中央のソロ) を消す。ベースとキックは残る (V)"},
    {"中央", "中央にある音だけ (C)"},
    {"左", "左にある音だけ (Z)"},
    {"右", "右にある音だけ (X)"},
}};

// The tooltip of a control, with the keys of the window below it.
QString WithKeys(const char* tip) {
    return QString::fromUtf8(tip) + QStringLiteral("\n\n") + QString::fromStdString(KeyListText());
}

}  // namespace

// ---- The panel.

PracticePanel::PracticePanel(PracticeSession& session, QWidget* parent) : QWidget(parent), session_(session) {
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 4);
    column->setSpacing(3);

    whole_ = new WaveView(*this, WaveView::Span::Whole, this);
    whole_->setFixedHeight(52);
    whole_->setToolTip(QStringLiteral("曲の全体: クリックで移動、A・B をドラッグ"));
    zoom_ = new WaveView(*this, WaveView::Span::Zoom, this);
    zoom_->setFixedHeight(40);
    zoom_->setToolTip(QStringLiteral("選んだ点のまわり 3 秒: ドラッグ、←→ 10 ms、Shift 100 ms"));
    column->addWidget(whole_);
    column->addWidget(zoom_);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    selectA_ = new QPushButton(QStringLiteral("A"), this);
    selectB_ = new QPushButton(QStringLiteral("B"), this);
    timeA_ = new QLabel(this);
    timeB_ = new QLabel(this);
    for (QPushButton* b : {selectA_, selectB_}) {
        b->setCheckable(true);
        b->setAutoExclusive(true);
        b->setFixedSize(33, 22);
        b->setFocusPolicy(Qt::StrongFocus);
    }
    selectA_->setToolTip(QStringLiteral("A を選ぶ"));
    selectB_->setToolTip(QStringLiteral("B を選ぶ"));
    row->addWidget(selectA_);
    row->addWidget(timeA_);
    row->addSpacing(12);
    row->addWidget(selectB_);
    row->addWidget(timeB_);
    row->addStretch(1);
    followButton_ = new QPushButton(QStringLiteral("追従"), this);
    followButton_->setCheckable(true);
    followButton_->setFixedHeight(22);
    followButton_->setToolTip(QStringLiteral("下の拡大表示を、選んだ点でなく再生位置に合わせて動かす"));
    connect(followButton_, &QPushButton::toggled, this, [this](bool on) { setFollow(on); });
    row->addWidget(followButton_);
    column->addLayout(row);

    // The song's key and tempo on a row of their own, so that the times above
    // keep their width and the text is read whole; below them the click on
    // its beats and the count-in.
    music_ = new QLabel(this);
    music_->setToolTip(QStringLiteral("曲のキーとテンポ (聞こえる速さでも)。曲を開くと解析します"));
    column->addWidget(music_);
    auto* musicRow = new QHBoxLayout;
    musicRow->setSpacing(6);
    click_ = new QPushButton(QStringLiteral("クリック"), this);
    click_->setCheckable(true);
    click_->setFixedHeight(22);
    click_->setToolTip(QStringLiteral("曲の拍でクリックを鳴らす (小節の頭は高い音)。K キー"));
    connect(click_, &QPushButton::toggled, this, [this](bool on) {
        if (!showing_ && onClick) onClick(on);
    });
    musicRow->addWidget(click_);
    clickLevel_ = new QSpinBox(this);
    clickLevel_->setRange(0, 100);
    clickLevel_->setSingleStep(10);
    clickLevel_->setSuffix(QStringLiteral(" %"));
    clickLevel_->setFixedHeight(22);
    clickLevel_->setToolTip(QStringLiteral("クリックの音量 (曲のテンポのカウントインも)"));
    connect(clickLevel_, &QSpinBox::valueChanged, this, [this](int v) {
        if (!showing_ && onClickLevel) onClickLevel(static_cast<float>(v) / 100.0f);
    });
    musicRow->addWidget(clickLevel_);
    musicRow->addStretch(1);
    countIn_ = new QComboBox(this);
    countIn_->addItems({QStringLiteral("4 秒"), QStringLiteral("1 小節"), QStringLiteral("2 小節")});
    countIn_->setFixedHeight(22);
    countIn_->setToolTip(QStringLiteral(
        "カウントイン: 4 秒、または曲のテンポで 1 小節・2 小節。曲は次の拍から入る (拍が分かるまでは 4 秒)"));
    auto* countLabel = new QLabel(QStringLiteral("カウントイン"), this);
    countLabel->setToolTip(countIn_->toolTip());
    connect(countIn_, &QComboBox::currentIndexChanged, this, [this](int bars) {
        if (!showing_ && onCountIn) onCountIn(bars);
    });
    musicRow->addWidget(countLabel);
    musicRow->addWidget(countIn_);
    column->addLayout(musicRow);

    // The speed trainer.
    auto* trainerRow = new QHBoxLayout;
    trainerRow->setSpacing(4);
    trainer_ = new QPushButton(QStringLiteral("トレーナー"), this);
    trainer_->setCheckable(true);
    trainer_->setFixedHeight(22);
    trainer_->setToolTip(WithKeys("スピードトレーナー (T): テンポのスライダーの速度から、ループを回るごとに速くする"));
    const auto spin = [this](int low, int high, int value, const char* prefix, const char* suffix, const char* tip) {
        auto* box = new QSpinBox(this);
        box->setRange(low, high);
        box->setValue(value);
        box->setPrefix(QString::fromUtf8(prefix));
        box->setSuffix(QString::fromUtf8(suffix));
        box->setFixedHeight(22);
        box->setToolTip(WithKeys(tip));
        connect(box, &QSpinBox::valueChanged, this, [this] { planEdited(); });
        return box;
    };
    step_ = spin(TrainerPlan::kMinStep, TrainerPlan::kMaxStep, TrainerPlan::kDefaultStep, "+", " %",
                 "一度に上げる速度 (1-10 %)");
    passes_ = spin(TrainerPlan::kMinPasses, TrainerPlan::kMaxPasses, TrainerPlan::kDefaultPasses, "", " 回ごと",
                   "同じ速度で回るループの回数");
    ceiling_ = spin(TrainerPlan::kMinCeiling, TrainerPlan::kMaxCeiling, TrainerPlan::kDefaultCeiling, "〜", " %",
                    "これより速くしない (上限の速度)");
    trainerState_ = new QLabel(this);
    // As wide as its widest text from the start: nothing moves when it changes.
    trainerState_->setMinimumWidth(trainerState_->fontMetrics().horizontalAdvance(QStringLiteral("100 % (上限)")) + 4);
    trainerState_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    trainerRow->addWidget(trainer_);
    trainerRow->addWidget(step_);
    trainerRow->addWidget(passes_);
    trainerRow->addWidget(ceiling_);
    trainerRow->addWidget(trainerState_, 1);
    column->addLayout(trainerRow);
    connect(trainer_, &QPushButton::clicked, this, [this](bool on) {
        if (onTrainer) onTrainer(on);
    });

    // Fine tuning and the song's own tuning.
    auto* tuningRow = new QHBoxLayout;
    tuningRow->setSpacing(4);
    centsLabel_ = new QLabel(QStringLiteral("微調整"), this);
    auto* centsLabel = centsLabel_;
    cents_ = new QDoubleSpinBox(this);
    cents_->setRange(-kMaxCents, kMaxCents);
    cents_->setDecimals(1);
    cents_->setSingleStep(1.0);
    cents_->setSuffix(QStringLiteral(" c"));
    cents_->setFixedHeight(22);
    cents_->setToolTip(WithKeys("カポに足す微調整、セント (-50 〜 +50)。保存する音にも入る"));
    centsLabel->setToolTip(cents_->toolTip());
    measure_ = new QPushButton(QStringLiteral("調律を測る"), this);
    measure_->setFixedHeight(22);
    measure_->setToolTip(WithKeys("曲の最初の 1 分で、音が A440 からどれだけずれているかを測る"));
    found_ = new QLabel(this);
    match_ = new QPushButton(QStringLiteral("A440 に"), this);
    match_->setFixedHeight(22);
    match_->setEnabled(false);
    dropSongTuning_ = new QPushButton(QStringLiteral("×"), this);
    dropSongTuning_->setFixedSize(22, 22);
    dropSongTuning_->hide();
    tuningRow->addWidget(centsLabel);
    tuningRow->addWidget(cents_);
    tuningRow->addWidget(dropSongTuning_);
    tuningRow->addWidget(measure_);
    tuningRow->addWidget(found_, 1);
    tuningRow->addWidget(match_);
    column->addLayout(tuningRow);

    // The part of the song heard.
    auto* partRow = new QHBoxLayout;
    partRow->setSpacing(4);
    auto* partLabel = new QLabel(QStringLiteral("パート"), this);
    partLabel->setToolTip(WithKeys("曲のどの部分を聞くか: ステレオの位置と周波数で分ける。保存する音にも入る"));
    partRow->addWidget(partLabel);
    for (std::size_t i = 0; i < kPartButtons.size(); ++i) {
        auto* b = new QPushButton(QString::fromUtf8(kPartButtons[i].caption), this);
        b->setCheckable(true);
        // As wide as its caption: the row fits the window's width.
        b->setFixedSize(b->fontMetrics().horizontalAdvance(b->text()) + 14, 22);
        b->setToolTip(WithKeys(kPartButtons[i].tip));
        connect(b, &QPushButton::clicked, this, [this, i] {
            if (showing_) return;
            engine::PartSetting part = PartPresetSetting(static_cast<PartPreset>(i));
            part.restDb = static_cast<float>(rest_->value());
            if (onPart) onPart(part);
        });
        partButtons_[i] = b;
        partRow->addWidget(b);
    }
    rest_ = new QSpinBox(this);
    rest_->setRange(-60, 0);
    rest_->setValue(static_cast<int>(engine::PartSetting::kDefaultRestDb));
    rest_->setSuffix(QStringLiteral(" dB"));
    rest_->setFixedHeight(22);
    rest_->setToolTip(WithKeys("選んだ部分のほかを、どれだけ残すか (-60 dB でほぼ消す、0 dB でそのまま)"));
    connect(rest_, &QSpinBox::valueChanged, this, [this](int db) {
        if (showing_) return;
        engine::PartSetting part = session_.part();
        part.restDb = static_cast<float>(db);
        if (onPart) onPart(part);
    });
    partRow->addWidget(rest_);
    partText_ = new QLabel(this);
    partText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    partRow->addWidget(partText_, 1);
    column->addLayout(partRow);
    map_ = new StereoMap(this);
    map_->setFixedHeight(kMapHeight);
    map_->setToolTip(
        WithKeys("ステレオの位置 (左端が左、右端が右) と周波数 (下が低音 40 Hz、上が高音 16 kHz): 明るいところほど音が"
                 "大きい (A〜B の間、ループがなければ曲全体)。\n"
                 "ドラッグで囲んだところだけを聞く (ほかの音量はそのまま)。端まで囲むとその側はすべて。"
                 "黄色の枠は今聞いている部分、赤の点線は声を消すところ"));
    map_->onBox = [this](engine::PartSetting part) {
        part.restDb = session_.part().restDb;
        if (onPart) onPart(part);
    };
    column->addWidget(map_);

    // The song's memory: its loops, label files, its own speed.
    loops_ = new LoopsRow(this);
    loops_->setMinimumHeight(LoopsRow::kMinHeight);
    column->addWidget(loops_, 1);
    connect(cents_, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        if (showing_) return;
        session_.setCents(value);
        if (onCents) onCents();
    });
    connect(measure_, &QPushButton::clicked, this, [this] {
        if (onMeasureTuning) onMeasureTuning();
    });
    connect(match_, &QPushButton::clicked, this, [this] {
        if (foundCents_ && onSongTuning) onSongTuning(-*foundCents_);
    });
    connect(dropSongTuning_, &QPushButton::clicked, this, [this] {
        if (onSongTuning) onSongTuning(std::nullopt);
    });
    setToolTip(QString::fromStdString(KeyListText()));

    // Picking a point gives the arrow keys to its nudges, in the zoomed view
    // around it; nothing is sought.
    for (auto [button, point] : {std::pair{selectA_, Point::A}, std::pair{selectB_, Point::B}}) {
        connect(button, &QPushButton::clicked, this, [this, point] {
            session_.select(point);
            showPoints();
            zoom_->setFocus(Qt::OtherFocusReason);
        });
    }

    setTabOrder(whole_, zoom_);
    setTabOrder(zoom_, selectA_);
    setTabOrder(selectA_, selectB_);
    setTabOrder(selectB_, trainer_);
    setTabOrder(trainer_, step_);
    setTabOrder(step_, passes_);
    setTabOrder(passes_, ceiling_);
    setTabOrder(ceiling_, cents_);
    setTabOrder(cents_, measure_);
    setTabOrder(measure_, match_);

    timer_ = new QTimer(this);
    timer_->setInterval(kPollMs);
    connect(timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_->start();
    showPoints();
    showTrainer(0);
    showCents();
    clearTuning();
}

PracticePanel::~PracticePanel() = default;

void PracticePanel::setOverview(const Overview* overview) {
    overview_ = overview;
    shownFilled_ = 0;
    playhead_ = -1;
    whole_->invalidatePeaks();
    zoom_->invalidatePeaks();
    showPoints();
}

void PracticePanel::dockBelow(int top) {
    QWidget* parent = parentWidget();
    if (parent == nullptr) return;
    if (top_ < 0) parent->installEventFilter(this);
    top_ = top;
    setGeometry(0, top_, parent->width(), std::max(parent->height() - top_, kHeight));
}

bool PracticePanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && top_ >= 0) {
        setGeometry(0, top_, parentWidget()->width(), std::max(parentWidget()->height() - top_, kHeight));
    }
    return QWidget::eventFilter(watched, event);
}

void PracticePanel::setFollow(bool follow) {
    follow_ = follow;
    if (followButton_->isChecked() != follow) followButton_->setChecked(follow);
    zoom_->invalidatePeaks();
}

void PracticePanel::setPositionSource(std::function<std::int64_t()> source) { positionSource_ = std::move(source); }

void PracticePanel::poll() {
    if (!isVisible()) return;
    // More of the overview is filled: both views draw it.
    const std::size_t filled = overview_ != nullptr ? overview_->filled() : 0;
    if (filled != shownFilled_) {
        shownFilled_ = filled;
        whole_->update();
        zoom_->update();
    }
    if (positionSource_) setPlayhead(positionSource_());
}

void PracticePanel::showMusic(int speedPercent, int shift) {
    const bool found = session_.music().has_value();
    if (found == musicShown_ && speedPercent == musicSpeed_ && shift == musicShift_) return;
    musicShown_ = found;
    musicSpeed_ = speedPercent;
    musicShift_ = shift;
    chordNames_.clear();
    QStringList parts;
    if (const std::optional<SongMusic>& music = session_.music()) {
        if (music->key) parts << QStringLiteral("キー ") + QString::fromStdString(KeySymbol(*music->key, shift));
        if (const std::string tempo = TempoText(session_.bars().bpm(), speedPercent); !tempo.empty())
            parts << QString::fromStdString(tempo);
        if (session_.bars().beatsPerBar() > 0) parts << QStringLiteral("%1 拍子").arg(session_.bars().beatsPerBar());
        for (const analysis::ChordSegment& c : music->chords) {
            const std::string name = ChordSymbol(c.chord, shift, music->key);
            if (!name.empty())
                chordNames_.emplace_back(std::llround(c.start * session_.rate()), QString::fromStdString(name));
        }
    }
    music_->setText(parts.join(QStringLiteral("  ")));
    whole_->update();
    zoom_->update();
}

QString PracticePanel::musicText() const { return music_->text(); }

void PracticePanel::showClick(bool on, float level) {
    showing_ = true;
    click_->setChecked(on);
    clickLevel_->setValue(static_cast<int>(std::lround(level * 100)));
    showing_ = false;
}

void PracticePanel::showCountIn(int bars) {
    showing_ = true;
    countIn_->setCurrentIndex(bars);
    showing_ = false;
}

void PracticePanel::setPlayhead(std::int64_t frame) {
    if (frame == playhead_) return;
    const std::int64_t was = playhead_;
    playhead_ = frame;
    whole_->playheadMoved(was, frame);
    if (follow_) {
        zoom_->update();  // the whole view moves with the position
    } else {
        zoom_->playheadMoved(was, frame);
    }
}

void PracticePanel::showPoints() {
    const std::uint32_t rate = session_.loaded() ? session_.rate() : 0;
    timeA_->setText(TimeText(session_.a(), rate));
    timeB_->setText(TimeText(session_.b(), rate));
    (session_.selected() == Point::A ? selectA_ : selectB_)->setChecked(true);
    whole_->update();
    zoom_->update();
}

QString PracticePanel::pointText(int point) const { return (point == 0 ? timeA_ : timeB_)->text(); }

void PracticePanel::pointsMoved() {
    showPoints();
    if (onPointsMoved) onPointsMoved();
}

void PracticePanel::planEdited() {
    if (showing_) return;
    session_.trainer().setPlan(TrainerPlan{step_->value(), passes_->value(), ceiling_->value()});
}

void PracticePanel::showTrainer(int tempo) {
    const SpeedTrainer& t = session_.trainer();
    showing_ = true;
    trainer_->setChecked(t.on());
    step_->setValue(t.plan().step);
    passes_->setValue(t.plan().passes);
    ceiling_->setValue(t.plan().ceiling);
    showing_ = false;
    QString text;
    if (t.on()) {
        text = QStringLiteral("%1 %").arg(tempo + 100);
        if (t.atCeiling(tempo)) {
            text += QStringLiteral(" (上限)");
        } else if (t.plan().passes > 1) {
            text += QStringLiteral(" %1/%2").arg(t.passesAtThisTempo()).arg(t.plan().passes);
        }
    }
    trainerState_->setText(text);
}

QString PracticePanel::trainerText() const { return trainerState_->text(); }

void PracticePanel::showCents() {
    showing_ = true;
    cents_->setValue(session_.cents());
    showing_ = false;
    const bool own = session_.songCents().has_value();
    centsLabel_->setText(own ? QStringLiteral("曲の補正") : QStringLiteral("微調整"));
    centsLabel_->setToolTip(own ? QStringLiteral("この曲だけの補正 (A440 に合わせた)。曲といっしょに覚える")
                                : cents_->toolTip());
    dropSongTuning_->setVisible(own);
    dropSongTuning_->setToolTip(QStringLiteral("この曲の補正をやめて、全曲の微調整 (%1 c) に戻す")
                                    .arg(QString::fromStdString(CentsText(session_.handCents()))));
}

QString PracticePanel::centsLabelText() const { return centsLabel_->text(); }

void PracticePanel::showPart() {
    const engine::PartSetting& part = session_.part();
    showing_ = true;
    rest_->setValue(static_cast<int>(std::lround(part.restDb)));
    // The preset that is the part heard (at any rest level) is pressed; none
    // for a part of another shape (from the command line), which is named.
    bool preset = false;
    for (std::size_t i = 0; i < kPartButtons.size(); ++i) {
        engine::PartSetting p = PartPresetSetting(static_cast<PartPreset>(i));
        p.restDb = part.restDb;
        const bool is = p == part || (!p.on() && !part.on());
        partButtons_[i]->setChecked(is);
        preset = preset || is;
    }
    showing_ = false;
    rest_->setEnabled(part.on());
    partText_->setText(preset ? QString() : QString::fromStdString(engine::PartSettingText(part)));
    partText_->setToolTip(partText_->text());
    map_->setPart(part);
}

void PracticePanel::showStereoPicture(std::optional<engine::StereoPicture> picture) {
    map_->setPicture(std::move(picture));
}

QString PracticePanel::partText() const { return partText_->text(); }

void PracticePanel::showTuningRunning() {
    foundCents_.reset();
    found_->setText(QStringLiteral("測っています…"));
    measure_->setEnabled(false);
    match_->setEnabled(false);
    match_->setToolTip(QString());
}

void PracticePanel::showTuningResult(std::optional<double> cents) {
    foundCents_ = cents;
    measure_->setEnabled(true);
    if (!cents) {
        found_->setText(QStringLiteral("音程なし"));
        found_->setToolTip(QStringLiteral("はっきりした音程が見つからない (ドラム、雑音、無音)"));
        match_->setEnabled(false);
        return;
    }
    found_->setText(QString::fromStdString(CentsText(*cents)) + QStringLiteral(" c"));
    found_->setToolTip(QStringLiteral("曲の音は A440 から %1 セント").arg(QString::fromStdString(CentsText(*cents))));
    match_->setEnabled(true);
    match_->setToolTip(QStringLiteral("この曲を A440 に合わせる (この曲だけの補正 %1 c、曲といっしょに覚える)")
                           .arg(QString::fromStdString(CentsText(-*cents))));
}

void PracticePanel::clearTuning() {
    foundCents_.reset();
    found_->clear();
    found_->setToolTip(QString());
    measure_->setEnabled(true);
    match_->setEnabled(false);
    match_->setToolTip(QString());
}

QString PracticePanel::tuningText() const { return found_->text(); }

// ---- A view of the song.

WaveView::WaveView(PracticePanel& panel, Span span, QWidget* parent) : QWidget(parent), panel_(panel), span_(span) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    setMinimumWidth(100);
}

std::int64_t WaveView::firstFrame() const {
    const PracticeSession& s = panel_.session_;
    if (span_ == Span::Whole || !s.loaded()) return 0;
    if (dragging_ >= 0) return heldFirst_;
    const std::int64_t half = static_cast<std::int64_t>(kZoomSeconds * s.rate() / 2);
    const std::int64_t centre = panel_.follow_ && panel_.playhead_ >= 0 ? panel_.playhead_ : s.at(s.selected());
    return centre - half;
}

std::int64_t WaveView::lastFrame() const {
    const PracticeSession& s = panel_.session_;
    if (span_ == Span::Whole) return std::max<std::int64_t>(s.length(), 1);
    return firstFrame() + static_cast<std::int64_t>(kZoomSeconds * s.rate());
}

std::int64_t WaveView::frameAt(double x) const {
    const double w = std::max(width(), 1);
    const double f = firstFrame() + (x / w) * static_cast<double>(lastFrame() - firstFrame());
    return static_cast<std::int64_t>(std::llround(f));
}

double WaveView::xOf(std::int64_t frame) const {
    const double span = std::max<double>(static_cast<double>(lastFrame() - firstFrame()), 1.0);
    return static_cast<double>(frame - firstFrame()) / span * width();
}

void WaveView::invalidatePeaks() {
    peaksFilled_ = static_cast<std::size_t>(-1);
    update();
}

void WaveView::playheadMoved(std::int64_t from, std::int64_t to) {
    for (std::int64_t f : {from, to}) {
        if (f < 0) continue;
        const double x = xOf(f);
        if (x < -2 || x > width() + 2) continue;
        update(QRect(static_cast<int>(std::floor(x)) - 2, 0, 5, height()));
    }
}

void WaveView::resizeEvent(QResizeEvent*) { invalidatePeaks(); }

void WaveView::drawPeaks() {
    const Overview* o = panel_.overview_;
    const std::size_t filled = o ? o->filled() : 0;
    const std::int64_t from = firstFrame();
    if (!peaks_.isNull() && peaks_.size() == size() && filled == peaksFilled_ && from == peaksFrom_) return;
    peaksFilled_ = filled;
    peaksFrom_ = from;
    peaks_ = QImage(size(), QImage::Format_RGB32);
    peaks_.fill(kViewGround);
    if (o == nullptr || filled == 0) return;
    QPainter p(&peaks_);
    p.setPen(kViewSound);
    // Left channel in the upper half, right in the lower.
    const int h = height();
    const double halfLane = h / 4.0;
    for (int x = 0; x < width(); ++x) {
        const std::int64_t a = frameAt(x), b = std::max(frameAt(x + 1), a + 1);
        if (b <= 0 || a >= o->length()) continue;
        if (!o->ready(static_cast<std::size_t>(std::max<std::int64_t>(a, 0) / o->framesPerBucket()))) continue;
        const Peak peak = o->span(std::max<std::int64_t>(a, 0), b);
        for (int c = 0; c < 2; ++c) {
            const double mid = halfLane * (2 * c + 1);
            const int top = static_cast<int>(std::floor(mid - peak.high[c] / 127.0 * halfLane));
            const int bottom = static_cast<int>(std::ceil(mid - peak.low[c] / 127.0 * halfLane));
            p.drawLine(x, top, x, std::max(top, bottom));
        }
    }
}

void WaveView::paintEvent(QPaintEvent* event) {
    drawPeaks();
    QPainter p(this);
    p.setClipRegion(event->region());
    p.drawImage(0, 0, peaks_);
    const PracticeSession& s = panel_.session_;
    if (!s.loaded()) return;

    // The loop stands out: what lies outside it is dimmed (nothing is, when
    // the loop is the whole song).
    const double xa = xOf(s.a()), xb = xOf(s.b());
    QColor dim = kOutside;
    dim.setAlpha(150);
    if (xa > 0) p.fillRect(QRectF(0, 0, xa, height()), dim);
    if (xb < width()) p.fillRect(QRectF(xb, 0, width() - xb, height()), dim);
    // The song's bars and beats: a tick at the foot for each beat, a line for
    // each bar with its number (as many numbers as there is room for), and
    // the chords' names below the numbers where they fit.
    const SongBars& bars = s.bars();
    if (!bars.empty()) {
        const QFontMetrics metrics(p.font());
        p.setPen(QPen(kBeat, 1.0));
        for (std::size_t i = 0; i < bars.beats().size(); ++i) {
            const double x = std::round(xOf(bars.beats()[i])) + 0.5;
            if (x < 0 || x > width()) continue;
            const double tick = bars.barStart(i) ? height() : 4.0;
            p.drawLine(QPointF(x, height() - tick), QPointF(x, height()));
        }
        // Every bar numbered, or every 2nd, 4th, 8th... as room allows.
        const auto first = bars.bar(1);
        const double perBar = first ? xOf(first->second) - xOf(first->first) : 0.0;
        int every = 1;
        while (every < 1024 && perBar * every < metrics.horizontalAdvance(QStringLiteral("888")) + 6) every *= 2;
        p.setPen(kBarNumber);
        for (int n = 1; n <= bars.bars(); ++n) {
            if ((n - 1) % every != 0) continue;
            const double x = xOf(bars.bar(n)->first);
            if (x < -40 || x > width()) continue;
            p.drawText(QPointF(x + 2, height() - 16), QString::number(n));
        }
        double freeFrom = -1e9;
        for (const auto& [frame, name] : panel_.chordNames_) {
            const double x = xOf(frame);
            if (x < -40 || x > width()) continue;
            if (x < freeFrom) continue;  // no room: the name before it still shows
            p.drawText(QPointF(x + 2, height() - 5), name);
            freeFrom = x + metrics.horizontalAdvance(name) + 6;
        }
    }
    // The markers; the selected one thicker, with its letter.
    for (int i = 0; i < 2; ++i) {
        const Point point = i == 0 ? Point::A : Point::B;
        const double x = i == 0 ? xa : xb;
        if (x < -1.0 || x > width() + 1.0) continue;  // outside the zoomed view
        const bool selected = s.selected() == point;
        p.setPen(QPen(i == 0 ? kMarkerA : kMarkerB, selected ? 2.0 : 1.0));
        p.drawLine(QPointF(x, 0), QPointF(x, height()));
        // The letter beside its line, inside the loop, or outside it when the
        // loop is too short for both; inside the view at either edge.
        const bool roomInside = xb - xa >= 2 * kLetterWidth + 4.0;
        const double inward = i == 0 ? 3.0 : -3.0 - kLetterWidth;
        const double outward = i == 0 ? -3.0 - kLetterWidth : 3.0;
        const double textX = std::clamp(x + (roomInside ? inward : outward), 2.0, width() - kLetterWidth);
        p.drawText(QPointF(textX, 11), i == 0 ? QStringLiteral("A") : QStringLiteral("B"));
    }
    // The position heard.
    if (panel_.playhead_ >= 0) {
        p.setPen(QPen(kPlayhead, 1.0));
        const double x = std::round(xOf(panel_.playhead_)) + 0.5;
        p.drawLine(QPointF(x, 0), QPointF(x, height()));
    }
    if (hasFocus()) {
        p.setPen(QPen(palette().highlight().color(), 1.0, Qt::DotLine));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

int WaveView::markerNear(double x) const {
    const PracticeSession& s = panel_.session_;
    const double da = std::abs(x - xOf(s.a())), db = std::abs(x - xOf(s.b()));
    if (std::min(da, db) > kGrip) return -1;
    // Both within reach: the selected one, then the nearer.
    if (da <= kGrip && db <= kGrip) return s.selected() == Point::A ? 0 : 1;
    return da <= db ? 0 : 1;
}

void WaveView::mousePressEvent(QMouseEvent* event) {
    PracticeSession& s = panel_.session_;
    if (!s.loaded() || event->button() != Qt::LeftButton) return;
    const double x = event->position().x();
    heldFirst_ = firstFrame();
    // A press on a marker takes hold of it (it moves only when dragged); one
    // away from the markers seeks, in either view.
    dragging_ = markerNear(x);
    if (dragging_ >= 0) {
        s.select(dragging_ == 0 ? Point::A : Point::B);
        panel_.showPoints();
        return;
    }
    if (panel_.onSeek) panel_.onSeek(std::clamp<std::int64_t>(frameAt(x), 0, s.length()));
}

void WaveView::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ < 0) return;
    PracticeSession& s = panel_.session_;
    std::int64_t frame = frameAt(event->position().x());
    // With Shift, onto the nearest beat.
    if (event->modifiers() & Qt::ShiftModifier) frame = s.bars().nearestBeat(frame).value_or(frame);
    s.set(dragging_ == 0 ? Point::A : Point::B, frame);
    panel_.pointsMoved();
}

void WaveView::mouseReleaseEvent(QMouseEvent*) {
    if (dragging_ < 0) return;
    dragging_ = -1;
    // The zoomed view centres on the point again.
    invalidatePeaks();
}

void WaveView::keyPressEvent(QKeyEvent* event) {
    PracticeSession& s = panel_.session_;
    const bool coarse = event->modifiers() & Qt::ShiftModifier;
    int ms = 0;
    switch (event->key()) {
        case Qt::Key_Left: ms = coarse ? -PracticeSession::kCoarseNudgeMs : -PracticeSession::kFineNudgeMs; break;
        case Qt::Key_Right: ms = coarse ? PracticeSession::kCoarseNudgeMs : PracticeSession::kFineNudgeMs; break;
        case Qt::Key_PageUp: ms = -PracticeSession::kCoarseNudgeMs; break;
        case Qt::Key_PageDown: ms = PracticeSession::kCoarseNudgeMs; break;
        case Qt::Key_Up:
        case Qt::Key_Down:
            s.select(s.selected() == Point::A ? Point::B : Point::A);
            panel_.showPoints();
            return;
        default: QWidget::keyPressEvent(event); return;
    }
    if (!s.loaded()) return;
    s.nudge(ms);
    panel_.pointsMoved();
}

}  // namespace velnoria::practice
