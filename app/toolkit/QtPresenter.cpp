/*
 * Carries out the presenter's requests with Qt's own widgets. Each call builds its box or dialog
 * on the stack and runs it in a nested event loop, so the caller waits while timers and other
 * events go on. Both file dialogs are configured first and then handed to one shared helper, which
 * turns a cancel into an empty optional. Nothing is remembered between calls.
 */
#include "app/toolkit/QtPresenter.h"

#include <algorithm>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

#include "app/toolkit/Form.h"

namespace velnoria::ui {

namespace {

// An unloaded window counts as no owner, so the box then opens without a parent.
QWidget* OwnerWidget(Form* owner) { return (owner != nullptr && !owner->Unloaded()) ? owner->Widget() : nullptr; }

QMessageBox::Icon IconOf(int style) {
    // The mask drops the bits outside the icon field: 49 & 0x70 is 48, a warning. The values are
    // compared whole because 48 contains the bits of both 16 and 32.
    switch (style & 0x70) {
        case kCritical: return QMessageBox::Critical;
        case kQuestion: return QMessageBox::Question;
        case kExclamation: return QMessageBox::Warning;
        case kInformation: return QMessageBox::Information;
        default: return QMessageBox::NoIcon;
    }
}

}  // namespace

int QtPresenter::MessageBox(Form* owner, const std::string& text, int style, const std::string& title) {
    QString body = QString::fromStdString(text);
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(IconOf(style), QString::fromStdString(title), body, QMessageBox::Ok, OwnerWidget(owner));
    // Otherwise Qt guesses the format, and a text holding tags could be shown as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    // Closing the box by Escape or its title bar also counts as OK.
    return kOK;
}

QStringList QtPresenter::NameFilters(const OpenDialogRequest& request) {
    QStringList filters;
    for (const auto& [label, patterns] : request.filters) {
        QStringList list;
        // "*.mp3; *.ogg;" gives "*.mp3" and "*.ogg": the empty last part is skipped and the blank
        // trimmed.
        for (const QString& p : QString::fromStdString(patterns).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            list << (p.trimmed() == QStringLiteral("*.*") ? QStringLiteral("*") : p.trimmed());
        }
        // Both arguments go in with one call, so a "%2" inside a label stays as it is.
        filters << QStringLiteral("%1 (%2)").arg(QString::fromStdString(label), list.join(QLatin1Char(' ')));
    }
    return filters;
}

namespace {

// Shows a file dialog modally, starting at `fileName` when there is one; the
// file chosen, or nothing when it was cancelled.
std::optional<QString> RunFileDialog(QFileDialog& dialog, const std::string& fileName) {
    if (!fileName.empty()) dialog.selectFile(QString::fromStdString(fileName));
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.first();
}

}  // namespace

QString QtPresenter::StartFolder(const OpenDialogRequest& request) {
    if (!request.fileName.empty()) {
        const QDir folder = QFileInfo(QString::fromStdString(request.fileName)).absoluteDir();
        if (folder.exists()) return folder.absolutePath();
    }
    // Qt may name a music folder that was not created, hence the check.
    for (const QString& music : QStandardPaths::standardLocations(QStandardPaths::MusicLocation)) {
        if (QDir(music).exists()) return music;
    }
    return QDir::homePath();
}

std::optional<std::string> QtPresenter::ShowOpen(Form* owner, const OpenDialogRequest& request) {
    QFileDialog dialog(OwnerWidget(owner));
    dialog.setDirectory(StartFolder(request));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode((request.flags & kOpenFileMustExist) != 0 ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    const QStringList filters = NameFilters(request);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    const std::optional<QString> chosen = RunFileDialog(dialog, request.fileName);
    if (!chosen) return std::nullopt;
    return chosen->toStdString();
}

std::optional<SaveDialogAnswer> QtPresenter::ShowSave(Form* owner, const SaveDialogRequest& request) {
    QFileDialog dialog(OwnerWidget(owner), QString::fromStdString(request.title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const auto& [label, pattern] : request.filters)
        filters << QStringLiteral("%1 (%2)").arg(QString::fromStdString(label), QString::fromStdString(pattern));
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    const std::optional<QString> chosen = RunFileDialog(dialog, request.fileName);
    if (!chosen) return std::nullopt;
    SaveDialogAnswer answer;
    answer.path = chosen->toStdString();
    // indexOf gives -1 for a filter not in the list, which becomes choice 0; of two identical
    // filters the first is reported.
    answer.filter = std::max<int>(0, static_cast<int>(filters.indexOf(dialog.selectedNameFilter())));
    return answer;
}

}  // namespace velnoria::ui
