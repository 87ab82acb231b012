// The practice panel's row for tuning: the fine tuning in cents, the button
// that measures the song's own tuning, what it found, and the button that
// tunes the song to A440 by it. Tuned so, the correction belongs to the song
// (the label says so, and a button drops it), where the tuning chosen by hand
// is for every song.
//
// Window thread only.
#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QWidget>

class QDoubleSpinBox;
class QLabel;
class QPushButton;

namespace velnoria::practice {

class PracticeSession;

class TuningRow : public QWidget {
public:
    // The row for the fine tuning of `session` (not owned; it outlives the row).
    TuningRow(PracticeSession& session, QWidget* parent);

    // The session's fine tuning, and whose it is.
    void showCents();
    // The tuning measure: under way; or its result (cents from A440, nothing
    // for no clear pitch), with the offer to tune the song to A440; or none.
    void showTuningRunning();
    void showTuningResult(std::optional<double> cents);
    void clearTuning();

    // The user changed the fine tuning (the session holds the new value).
    std::function<void()> onCents;
    // The user asks for the song's tuning to be measured.
    std::function<void()> onMeasureTuning;
    // The user tunes the song to A440 by the measure (its correction), or
    // drops the song's correction (nothing).
    std::function<void(std::optional<double>)> onSongTuning;

    QDoubleSpinBox* centsBox() const { return cents_; }
    QPushButton* measureButton() const { return measure_; }
    QPushButton* matchButton() const { return match_; }
    QPushButton* dropSongTuningButton() const { return dropSongTuning_; }
    QString centsLabelText() const;
    QString tuningText() const;

private:
    PracticeSession& session_;
    bool showing_ = false;  // the row is writing its own controls
    QLabel* centsLabel_ = nullptr;
    QDoubleSpinBox* cents_ = nullptr;
    QPushButton* dropSongTuning_ = nullptr;
    QPushButton* measure_ = nullptr;
    QLabel* found_ = nullptr;
    QPushButton* match_ = nullptr;
    std::optional<double> foundCents_;  // the latest measure's result
};

}  // namespace velnoria::practice
