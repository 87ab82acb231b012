#include "practice/PartRow.h"

#include <cmath>
#include <utility>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "practice/ElidedLabel.h"
#include "practice/PracticePanel.h"
#include "practice/StereoMap.h"

namespace velnoria::practice {

namespace {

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

}  // namespace

PartRow::PartRow(const PracticeSession& session, QWidget* parent) : QWidget(parent), session_(session) {
    // The presets on a line, the map below them, as far apart as the panel's rows.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    auto* label = new QLabel(QStringLiteral("パート"), this);
    label->setToolTip(WithKeys("曲のどの部分を聞くか: ステレオの位置と周波数で分ける。保存する音にも入る"));
    row->addWidget(label);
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
        buttons_[i] = b;
        row->addWidget(b);
    }
    rest_ = new QSpinBox(this);
    rest_->setRange(-60, 0);
    rest_->setValue(static_cast<int>(engine::PartSetting::kDefaultRestDb));
    // What the rest is turned down to at most: how far it really goes down
    // depends on how cleanly the part stands apart from the rest.
    rest_->setPrefix(QStringLiteral("残り "));
    rest_->setSuffix(QStringLiteral(" dB まで"));
    rest_->setFixedHeight(22);
    rest_->setToolTip(
        WithKeys("選んだ部分のほかの音を、最大でこのレベルまで下げる (0 dB でそのまま)。\n"
                 "実際に下がるのは、その音が選んだ部分からどれだけ離れているかによる: "
                 "同じ位置・同じ高さに重なる音は残る"));
    connect(rest_, &QSpinBox::valueChanged, this, [this](int db) {
        if (showing_) return;
        engine::PartSetting part = session_.part();
        part.restDb = static_cast<float>(db);
        if (onPart) onPart(part);
    });
    row->addStretch(1);
    column->addLayout(row);
    // Below the presets: how far the rest goes down, and the part's name
    // when no preset is it.
    auto* second = new QHBoxLayout;
    second_ = second;
    second->setSpacing(4);
    rest_->setMinimumWidth(rest_->sizeHint().width());
    second->addWidget(rest_);
    text_ = new ElidedLabel(this);
    second->addWidget(text_, 1);
    column->addLayout(second);
    map_ = new StereoMap(this);
    map_->setMinimumHeight(kMapHeight);
    map_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    map_->setToolTip(
        WithKeys("ステレオの位置 (左端が左、右端が右) と周波数 (下が低音 40 Hz、上が高音 16 kHz): 明るいところほど音が"
                 "大きい (A〜B の間、ループがなければ曲全体)。\n"
                 "ドラッグで囲んだところだけを聞く (ほかの音量はそのまま)。端まで囲むとその側はすべて。"
                 "黄色の枠は今聞いている部分、赤の点線は声を消すところ"));
    map_->onBox = [this](engine::PartSetting part) {
        part.restDb = session_.part().restDb;
        if (onPart) onPart(part);
    };
    column->addWidget(map_, 1);
}

void PartRow::addControl(QWidget* control) {
    control->setParent(this);
    second_->addWidget(control);
}

void PartRow::giveMapHeight(int given) { map_->setMinimumHeight(kMapHeight - given); }

void PartRow::showPart() {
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
        buttons_[i]->setChecked(is);
        preset = preset || is;
    }
    showing_ = false;
    rest_->setEnabled(part.on());
    text_->setWholeText(preset ? QString() : QString::fromStdString(engine::PartSettingText(part)));
    map_->setPart(part);
}

void PartRow::showStereoPicture(std::optional<engine::StereoPicture> picture) { map_->setPicture(std::move(picture)); }

QString PartRow::text() const { return text_->wholeText(); }

}  // namespace velnoria::practice
