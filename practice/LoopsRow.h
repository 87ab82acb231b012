// The practice panel's rows for the song's memory: the list of its named
// loops with their times (a click, or Enter, picks one: A and B go there and
// the song goes to A), buttons that add the
// current A-B, overwrite the loop picked with it, rename and delete the loop
// picked (and undo the delete), import and export label files, a note of what
// the last import did, and the box that brings a song back at its own speed.
// It shows what it is given and forwards what the user does; the window keeps
// the library.
//
// Window thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "practice/SongLibrary.h"

class QCheckBox;
class QTreeWidget;
class QPushButton;

namespace velnoria::practice {

class ElidedLabel;

// What an import did, as the row's note says it.
QString ImportNote(const ImportReport& report);

class LoopsRow : public QWidget {
public:
    // The rows' least height in pixels: the list shows three loops.
    static constexpr int kMinHeight = 119;

    explicit LoopsRow(QWidget* parent);

    // The song's loops (`rate` frames a second); `picked` is shown picked
    // when it is among them. No song: nothing listed and nothing to do.
    void showLoops(const std::vector<LoopMemory>& loops, std::uint32_t rate, std::optional<std::int64_t> picked);
    void showNoSong();
    void setRemember(bool on);
    // The undo of a delete offered (true), or no longer.
    void offerUndo(bool offer);
    // A line about what was just done (empty: none).
    void showNote(const QString& note);
    QString note() const;
    bool remember() const;
    // The loop picked in the list, if any.
    std::optional<LoopMemory> picked() const;

    std::function<void()> onAdd;
    std::function<void(const LoopMemory&)> onPick;
    std::function<void(const LoopMemory&)> onRename;  // with its new name
    std::function<void(const LoopMemory&)> onDelete;
    std::function<void(const LoopMemory&)> onOverwrite;  // the loop picked, to take the current A-B
    std::function<void()> onUndo;
    std::function<void(const std::string&)> onImport;
    std::function<void(const std::string&)> onExport;
    std::function<void(bool)> onRemember;

    // How the row asks for a loop's new name (a dialog unless replaced) and
    // for a label file (true: to save; the window's dialogs); nothing when
    // the user cancels.
    std::function<std::optional<std::string>(const std::string& current)> askName;
    std::function<std::optional<std::string>(bool save)> askLabelFile;

    // For tests: the list, its rows as shown, and a click on one.
    QTreeWidget* list() const { return list_; }
    int count() const;
    QString nameAt(int row) const;
    QString timesAt(int row) const;
    int currentRow() const;
    void clickRow(int row);
    QPushButton* addButton() const { return add_; }
    QPushButton* renameButton() const { return rename_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* overwriteButton() const { return overwrite_; }
    QPushButton* undoButton() const { return undo_; }
    QPushButton* importButton() const { return import_; }
    QPushButton* exportButton() const { return export_; }
    QCheckBox* rememberBox() const { return remember_; }

private:
    void updateButtons();

    std::vector<LoopMemory> loops_;
    bool song_ = false;
    bool showing_ = false;  // the row is writing its own controls
    QTreeWidget* list_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* rename_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* overwrite_ = nullptr;
    QPushButton* undo_ = nullptr;
    ElidedLabel* note_ = nullptr;
    QPushButton* import_ = nullptr;
    QPushButton* export_ = nullptr;
    QCheckBox* remember_ = nullptr;
};

}  // namespace velnoria::practice
