/*
 * Builds the row's controls, turns clicks and edits into calls of the owner's callbacks, and shows
 * what the owner tells it through the show methods. An edit in the box goes to the session before
 * onCents is called, so the callback can read the new value from there. The measure part is
 * running, finished or empty; foundCents_ holds the latest result, and the match button works from
 * it.
 */
#include "practice/TuningRow.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "practice/FineTuning.h"
#include "practice/PracticePanel.h"
#include "practice/PracticeSession.h"

namespace velnoria::practice {

TuningRow::TuningRow(PracticeSession& session, QWidget* parent) : QWidget(parent), session_(session) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    centsLabel_ = new QLabel(QStringLiteral("微調整"), this);
    cents_ = new QDoubleSpinBox(this);
    cents_->setRange(-kMaxCents, kMaxCents);
    cents_->setDecimals(1);
    cents_->setSingleStep(1.0);
    cents_->setSuffix(QStringLiteral(" c"));
    cents_->setFixedHeight(22);
    cents_->setToolTip(WithKeys("カポに足す微調整、セント (-50 〜 +50)。保存する音にも入る"));
    centsLabel_->setToolTip(cents_->toolTip());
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
    row->addWidget(centsLabel_);
    row->addWidget(cents_);
    row->addWidget(dropSongTuning_);
    row->addWidget(measure_);
    row->addWidget(found_, 1);
    row->addWidget(match_);
    connect(cents_, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        // showCents() sets this flag while it writes the box, because valueChanged also fires for
        // values set by code. Without the test a value merely shown would return to the session as
        // an edit by the user.
        if (showing_) return;
        session_.setCents(value);
        if (onCents) onCents();
    });
    connect(measure_, &QPushButton::clicked, this, [this] {
        if (onMeasureTuning) onMeasureTuning();
    });
    connect(match_, &QPushButton::clicked, this, [this] {
        // The correction is the measured offset with its sign turned: a song found at -19.8 cents
        // is tuned by +19.8.
        if (foundCents_ && onSongTuning) onSongTuning(-*foundCents_);
    });
    connect(dropSongTuning_, &QPushButton::clicked, this, [this] {
        if (onSongTuning) onSongTuning(std::nullopt);
    });
}

void TuningRow::showCents() {
    // The box rounds to one decimal, so the value it reports can differ from the session's; the
    // flag keeps that rounded value out of the session.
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

QString TuningRow::centsLabelText() const { return centsLabel_->text(); }

// Both buttons are off during a measure; showTuningResult() or clearTuning() must follow, since
// they are what turns the measure button on again.
void TuningRow::showTuningRunning() {
    foundCents_.reset();
    found_->setText(QStringLiteral("測っています…"));
    measure_->setEnabled(false);
    match_->setEnabled(false);
    match_->setToolTip(QString());
}

// An empty result is still a finished measure: the user may measure again, but there is no offset
// to tune by, so the match button stays off.
void TuningRow::showTuningResult(std::optional<double> cents) {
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

void TuningRow::clearTuning() {
    foundCents_.reset();
    found_->clear();
    found_->setToolTip(QString());
    measure_->setEnabled(true);
    match_->setEnabled(false);
    match_->setToolTip(QString());
}

QString TuningRow::tuningText() const { return found_->text(); }

}  // namespace velnoria::practice
