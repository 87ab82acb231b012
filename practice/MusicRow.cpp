/*
 * Lays out the controls for a song's music and passes data two ways. What the user changes goes
 * out through the callbacks; the show methods that write those controls raise showing_ meanwhile,
 * so that Qt's change signals are not sent back as the user's doing. The text line is kept in two
 * parts: showMusic() stores the keys and the rest, and showHeard() joins the rest to the key at
 * the place heard. setCorrected() has to come before the showMusic() that should reflect it.
 */
#include "practice/MusicRow.h"

#include <cmath>
#include <optional>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStringList>
#include <QVBoxLayout>

#include "practice/KeyChanges.h"
#include "practice/MusicNames.h"
#include "practice/PracticeSession.h"

namespace velnoria::practice {

namespace {
const QString kMusicTip = QStringLiteral("曲のキーとテンポ (聞こえる速さでも)。曲を開くと解析します");
}  // namespace

MusicRow::MusicRow(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    music_ = new QLabel(this);
    music_->setToolTip(kMusicTip);
    column->addWidget(music_);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);  // five controls at the window's width
    click_ = new QPushButton(QStringLiteral("クリック"), this);
    click_->setCheckable(true);
    click_->setFixedHeight(22);
    click_->setToolTip(QStringLiteral("曲の拍でクリックを鳴らす (小節の頭は高い音)。K キー"));
    // toggled fires for setChecked() as well as for a press, hence the showing_ test; onClick is
    // tested because calling an empty std::function throws.
    connect(click_, &QPushButton::toggled, this, [this](bool on) {
        if (!showing_ && onClick) onClick(on);
    });
    row->addWidget(click_);
    clickLevel_ = new QSpinBox(this);
    clickLevel_->setRange(0, 100);
    clickLevel_->setSingleStep(10);
    clickLevel_->setSuffix(QStringLiteral(" %"));
    clickLevel_->setFixedHeight(22);
    clickLevel_->setToolTip(QStringLiteral("クリックの音量 (曲のテンポのカウントインも)"));
    connect(clickLevel_, &QSpinBox::valueChanged, this, [this](int v) {
        if (!showing_ && onClickLevel) onClickLevel(static_cast<float>(v) / 100.0f);
    });
    row->addWidget(clickLevel_);
    row->addStretch(1);
    sheet_ = new QPushButton(QStringLiteral("コード譜…"), this);
    sheet_->setFixedHeight(22);
    sheet_->setToolTip(
        QStringLiteral("曲のコード譜 (4 小節ずつ、名前のあるループを見出しに) を PDF か ChordPro で保存する"));
    connect(sheet_, &QPushButton::clicked, this, [this] {
        if (onChordSheet) onChordSheet();
    });
    row->addWidget(sheet_);
    countIn_ = new QComboBox(this);
    // The order matters: an item's index is its number of bars, 0 for the four seconds, and goes
    // to onCountIn unchanged. Filled before the connect below, so that the first item becoming
    // current is not reported as a choice.
    countIn_->addItems({QStringLiteral("4 秒"), QStringLiteral("1 小節"), QStringLiteral("2 小節")});
    countIn_->setFixedHeight(22);
    countIn_->setToolTip(QStringLiteral(
        "カウントイン: 4 秒、または曲のテンポで 1 小節・2 小節。曲は次の拍から入る (拍が分かるまでは 4 秒)"));
    auto* countLabel = new QLabel(QStringLiteral("カウントイン"), this);
    countLabel->setToolTip(countIn_->toolTip());
    connect(countIn_, &QComboBox::currentIndexChanged, this, [this](int bars) {
        if (!showing_ && onCountIn) onCountIn(bars);
    });
    row->addWidget(countLabel);
    row->addWidget(countIn_);
    column->addLayout(row);
    auto* choices = new QHBoxLayout;
    choices->setSpacing(6);
    keepPlace_ = new QCheckBox(QStringLiteral("停止で位置を保つ"), this);
    keepPlace_->setToolTip(QStringLiteral("停止 (スペース) した位置から次の再生を続ける (オフ: A に戻る)"));
    connect(keepPlace_, &QCheckBox::toggled, this, [this](bool on) {
        if (!showing_ && onKeepPlace) onKeepPlace(on);
    });
    choices->addWidget(keepPlace_);
    countTicks_ = new QCheckBox(QStringLiteral("カウントを鳴らす"), this);
    countTicks_->setToolTip(
        QStringLiteral("4 秒のカウントインで 1 秒ごとに 4 回鳴らす (最初は高い音、クリックの音量)"));
    connect(countTicks_, &QCheckBox::toggled, this, [this](bool on) {
        if (!showing_ && onCountTicks) onCountTicks(on);
    });
    choices->addWidget(countTicks_);
    choices->addStretch(1);
    // Kept for addChoice(): what it adds lands after the stretch, at the right edge.
    choices_ = choices;

    column->addLayout(choices);
}

void MusicRow::addChoice(QWidget* control) {
    control->setParent(this);
    choices_->addWidget(control);
}

void MusicRow::showPlayChoices(bool keepPlace, bool countTicks) {
    showing_ = true;
    keepPlace_->setChecked(keepPlace);
    countTicks_->setChecked(countTicks);
    showing_ = false;
}

void MusicRow::showMusic(const PracticeSession& session, int speedPercent, int shift) {
    QStringList parts;
    keys_ = HeardKeys(session, shift);
    const std::string changes = KeyChangesText(keys_);
    // Built from kMusicTip each time, not from the tip now set, so that key changes do not pile
    // up.
    music_->setToolTip(kMusicTip +
                       (changes.empty() ? QString() : QStringLiteral("\nキー: ") + QString::fromStdString(changes)));
    if (session.music()) {
        if (const std::string tempo = TempoText(session.bars().bpm(), speedPercent); !tempo.empty())
            parts << QString::fromStdString(tempo);
        if (session.bars().beatsPerBar() > 0) parts << QStringLiteral("%1 拍子").arg(session.bars().beatsPerBar());
        if (free_) parts << QStringLiteral("拍なし");
        if (corrected_) parts << QStringLiteral("(修正あり)");
    }
    // Found with no beat (a drone, free time): no click and no count-in in
    // bars to offer, only the four seconds.
    const bool noBeat = session.music() && session.music()->beats.empty();
    if (noBeat) parts << QStringLiteral("拍なし");
    // Before any music is found noBeat is false, so the click can be switched on while the song is
    // still being analysed.
    click_->setEnabled(!noBeat);
    if (auto* items = qobject_cast<QStandardItemModel*>(countIn_->model()))
        for (int bars = 1; bars < items->rowCount(); ++bars) items->item(bars)->setEnabled(!noBeat);
    rest_ = parts.join(QStringLiteral("  "));
    // -1 matches no index, so showHeard() writes the text even where the key is the same;
    // otherwise a new tempo or metre would stay unseen.
    keyShown_ = -1;
    showHeard(heard_);
}

// Looks for the last key that has started, which needs keys_ rising by start: with the second key
// at frame 48000, frame 47999 gives 0 and 48000 gives 1. With no keys it stays 0.
void MusicRow::showHeard(std::int64_t frame) {
    heard_ = frame;
    // Only where the key heard changes is the text written anew.
    int at = 0;
    while (at + 1 < static_cast<int>(keys_.size()) && frame >= keys_[static_cast<std::size_t>(at) + 1].start) ++at;
    if (at == keyShown_) return;
    keyShown_ = at;
    const QString key = QString::fromStdString(KeyHeardText(keys_, frame));
    // The gap goes in only between two texts that are both there.
    music_->setText(key.isEmpty() || rest_.isEmpty() ? key + rest_ : key + QStringLiteral("  ") + rest_);
}

void MusicRow::setCorrected(bool corrected, bool free) {
    corrected_ = corrected;
    free_ = free;
}

QString MusicRow::text() const { return music_->text(); }

void MusicRow::showClick(bool on, float level) {
    showing_ = true;
    click_->setChecked(on);
    // Rounded, since a float product just under a whole percent would be cut to one less.
    clickLevel_->setValue(static_cast<int>(std::lround(level * 100)));
    showing_ = false;
}

void MusicRow::showCountIn(int bars) {
    showing_ = true;
    // The bars are the list's index; one outside the list would leave nothing chosen.
    countIn_->setCurrentIndex(bars);
    showing_ = false;
}

}  // namespace velnoria::practice
