/*
 * Shows a song's loops with buttons to act on them, and hands each action to a callback without
 * changing the loops itself; the list changes only when showLoops() or showNoSong() is called.
 * Rows and loops_ are kept in the same order, so a row's index finds its loop. While the code
 * itself fills the list or sets the check box, showing_ is true and the signals this causes are
 * not taken for the user's. updateButtons() then sets what can be used from the song, the loops
 * and the row picked.
 */
#include "practice/LoopsRow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "practice/ElidedLabel.h"

namespace velnoria::practice {

namespace {

QPushButton* Button(const char* caption, const char* tip, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setFixedHeight(22);
    b->setToolTip(QString::fromUtf8(tip));
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

}  // namespace

QString ImportNote(const ImportReport& report) {
    QString note = QStringLiteral("%1 個のループを追加").arg(report.added);
    QStringList more;
    // Counts of zero are left out, except for the loops added: 3 added, 1 cut and 2 points give "3
    // 個のループを追加 (1 個は曲の端で切った、2 個は点のラベル)".
    if (report.already > 0) more << QStringLiteral("%1 個は登録済み").arg(report.already);
    if (report.cut > 0) more << QStringLiteral("%1 個は曲の端で切った").arg(report.cut);
    if (report.outside > 0) more << QStringLiteral("%1 個は曲の外").arg(report.outside);
    if (report.points > 0) more << QStringLiteral("%1 個は点のラベル").arg(report.points);
    if (!more.isEmpty()) note += QStringLiteral(" (") + more.join(QStringLiteral("、")) + QStringLiteral(")");
    return note;
}

LoopsRow::LoopsRow(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);

    // The list, with the buttons for the loop picked beside it.
    auto* first = new QHBoxLayout;
    first->setSpacing(4);
    list_ = new QTreeWidget(this);
    list_->setColumnCount(2);
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    // Left on, this would override the resize mode of the last column, and the times would stretch
    // instead of fitting their text.
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    list_->setMinimumWidth(120);
    list_->setToolTip(QStringLiteral("この曲のループ: クリック (または Enter) で A と B をそこに置き、A へ移る"));
    add_ = Button("追加", "いまの A-B をこの曲のループに加える", this);
    overwrite_ = Button("上書き", "選んだループを、いまの A-B に置き換える", this);
    rename_ = Button("名前", "選んだループの名前を変える", this);
    delete_ = Button("削除", "選んだループを消す (すぐ後なら元に戻せる)", this);
    undo_ = Button("元に戻す", "消したループを戻す", this);
    // Stays hidden until offerUndo() shows it; updateButtons() does not deal with it.
    undo_->hide();
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(2);
    for (QPushButton* b : {add_, overwrite_, rename_, delete_, undo_}) buttons->addWidget(b);
    buttons->addStretch(1);
    first->addWidget(list_, 1);
    first->addLayout(buttons);
    column->addLayout(first, 1);

    auto* second = new QHBoxLayout;
    second->setSpacing(4);
    remember_ = new QCheckBox(QStringLiteral("この曲の速さを覚える"), this);
    remember_->setFixedHeight(22);
    remember_->setToolTip(
        QStringLiteral("曲を開くと、その曲の前のテンポ・ピッチ・微調整と位置に戻す (外すと今までどおり)"));
    note_ = new ElidedLabel(this);
    import_ = Button("読込…", "ラベルファイル (開始、終了、名前をタブで区切る) からループを加える", this);
    export_ = Button("書出…", "この曲のループをラベルファイルに書き出す", this);
    second->addWidget(remember_);
    second->addStretch(1);
    second->addWidget(import_);
    second->addWidget(export_);
    column->addLayout(second);
    // What an import did, on a line of its own, to be read whole.
    note_->setFixedHeight(18);
    column->addWidget(note_);

    askName = [this](const std::string& current) -> std::optional<std::string> {
        bool ok = false;
        const QString name = QInputDialog::getText(this, QStringLiteral("ループの名前"), QStringLiteral("名前:"),
                                                   QLineEdit::Normal, QString::fromStdString(current), &ok);
        // Cancelling gives no value, which keeps it apart from an empty text that was accepted.
        if (!ok) return std::nullopt;
        return name.toStdString();
    };

    // Serves both a click and Enter. The index is checked against loops_ before use, and a click
    // on the row that is already current still counts, which a change of the current row would not
    // report.
    const auto pick = [this](QTreeWidgetItem* item) {
        const int index = list_->indexOfTopLevelItem(item);
        if (showing_ || index < 0 || index >= static_cast<int>(loops_.size())) return;
        updateButtons();
        if (onPick) onPick(loops_[static_cast<std::size_t>(index)]);
    };
    QObject::connect(list_, &QTreeWidget::itemClicked, this, pick);
    QObject::connect(list_, &QTreeWidget::itemActivated, this, pick);
    // Moving through the list with the arrow keys only refreshes the buttons; it does not call
    // onPick.
    QObject::connect(list_, &QTreeWidget::currentItemChanged, this, [this] {
        if (!showing_) updateButtons();
    });
    QObject::connect(add_, &QPushButton::clicked, this, [this] {
        if (onAdd) onAdd();
    });
    QObject::connect(rename_, &QPushButton::clicked, this, [this] {
        // A copy, which stays valid if the list is filled anew while the name dialog runs its own
        // event loop. The new name goes into the copy only, so the row keeps the old one until
        // showLoops() is called again.
        std::optional<LoopMemory> loop = picked();
        if (!loop || !askName) return;
        const std::optional<std::string> name = askName(loop->name);
        // Cancelled, empty and unchanged names all end here, so onRename gets only a real change.
        if (!name || name->empty() || *name == loop->name) return;
        loop->name = *name;
        if (onRename) onRename(*loop);
    });
    QObject::connect(delete_, &QPushButton::clicked, this, [this] {
        const std::optional<LoopMemory> loop = picked();
        if (loop && onDelete) onDelete(*loop);
    });
    QObject::connect(overwrite_, &QPushButton::clicked, this, [this] {
        const std::optional<LoopMemory> loop = picked();
        if (loop && onOverwrite) onOverwrite(*loop);
    });
    QObject::connect(undo_, &QPushButton::clicked, this, [this] {
        if (onUndo) onUndo();
    });
    QObject::connect(import_, &QPushButton::clicked, this, [this] {
        if (!askLabelFile) return;
        // The argument tells the two uses apart: false asks for a file to read, true for one to
        // write. No value means none was chosen.
        if (const std::optional<std::string> file = askLabelFile(false); file && onImport) onImport(*file);
    });
    QObject::connect(export_, &QPushButton::clicked, this, [this] {
        if (!askLabelFile) return;
        if (const std::optional<std::string> file = askLabelFile(true); file && onExport) onExport(*file);
    });
    QObject::connect(remember_, &QCheckBox::toggled, this, [this](bool on) {
        if (!showing_ && onRemember) onRemember(on);
    });
    // Comes last because updateButtons() touches the list and nearly every button, which must
    // exist by then.
    showNoSong();
}

void LoopsRow::showLoops(const std::vector<LoopMemory>& loops, std::uint32_t rate, std::optional<std::int64_t> picked) {
    // Clearing the list and setting the current item send currentItemChanged at once, while loops_
    // and the rows may not match yet.
    showing_ = true;
    song_ = true;
    loops_ = loops;
    list_->clear();
    QTreeWidgetItem* current = nullptr;
    for (const LoopMemory& l : loops) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, QString::fromStdString(l.name));
        item->setText(1, QString::fromStdString(DefaultLoopName(l.a, l.b, rate)));
        item->setForeground(1, list_->palette().placeholderText());
        if (picked && l.id == *picked) current = item;
    }
    // Null when `picked` is not given or its loop is no longer there, which leaves no row picked.
    list_->setCurrentItem(current);
    if (current != nullptr) list_->scrollToItem(current);
    showing_ = false;
    // The handler was held off while the list was filled, so the buttons are brought up to date
    // once here.
    updateButtons();
}

// Empties the list and the loops together. The note, the check box and the undo button stay as
// they were.
void LoopsRow::showNoSong() {
    showing_ = true;
    song_ = false;
    loops_.clear();
    list_->clear();
    showing_ = false;
    updateButtons();
}

void LoopsRow::setRemember(bool on) {
    // toggled is sent from within setChecked(), so holding the flag around that call is enough to
    // keep onRemember from being told of a setting it did not get from the user.
    showing_ = true;
    remember_->setChecked(on);
    showing_ = false;
}

bool LoopsRow::remember() const { return remember_->isChecked(); }

void LoopsRow::offerUndo(bool offer) { undo_->setVisible(offer); }

void LoopsRow::showNote(const QString& note) { note_->setWholeText(note); }

QString LoopsRow::note() const { return note_->wholeText(); }

int LoopsRow::count() const { return list_->topLevelItemCount(); }

// The row must exist, from 0 to count() - 1: the item is used without a test.
QString LoopsRow::nameAt(int row) const { return list_->topLevelItem(row)->text(0); }

QString LoopsRow::timesAt(int row) const { return list_->topLevelItem(row)->text(1); }

// Gives -1 when no row is current, which picked() turns into no loop.
int LoopsRow::currentRow() const { return list_->indexOfTopLevelItem(list_->currentItem()); }

void LoopsRow::clickRow(int row) {
    QTreeWidgetItem* item = list_->topLevelItem(row);
    // Made current first, as a press of the mouse would do, so that picked() already names this
    // row when onPick runs.
    list_->setCurrentItem(item);
    emit list_->itemClicked(item, 0);
}

std::optional<LoopMemory> LoopsRow::picked() const {
    const int i = currentRow();
    if (i < 0 || i >= static_cast<int>(loops_.size())) return std::nullopt;
    return loops_[static_cast<std::size_t>(i)];
}

// Overwriting, renaming and deleting need a picked loop, adding and importing only a song, and
// exporting a song with at least one loop. Call it after any change to song_, loops_ or the
// current row.
void LoopsRow::updateButtons() {
    const bool one = picked().has_value();
    list_->setEnabled(song_ && !loops_.empty());
    add_->setEnabled(song_);
    overwrite_->setEnabled(one);
    rename_->setEnabled(one);
    delete_->setEnabled(one);
    import_->setEnabled(song_);
    export_->setEnabled(song_ && !loops_.empty());
}

}  // namespace velnoria::practice
