// Saving what is heard: the window's context menu, the save dialog, and the
// offline render of the loaded song at the window's tempo, pitch and
// equaliser on a worker thread, with a progress box that can cancel it.
// Playback goes on untouched: the render opens the file again for itself.
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QAction>
#include <QMenu>
#include <QPoint>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include "app/SaveTarget.h"
#include "app/WindowShared.h"
#include "app/frmTempo.h"
#include "audio/ErrorMessages.h"
#include "practice/BackgroundJob.h"
#include "practice/FineTuning.h"

namespace velnoria {

namespace {

// How often the progress box looks at the render.
constexpr int kPollMs = 100;

// The save dialog's file types, in order.
const std::vector<std::pair<std::string, std::string>> kSaveFilters = {
    {"WAV 16-bit", "*.wav"}, {"WAV float", "*.wav"}, {"FLAC", "*.flac"}};
constexpr engine::ExportFormat kFilterFormats[] = {engine::ExportFormat::Wav16, engine::ExportFormat::WavFloat,
                                                   engine::ExportFormat::Flac};
constexpr const char* kFilterExtensions[] = {".wav", ".wav", ".flac"};

// "take (70 %, +3).wav": the song's name with the speed and the capo heard,
// and the fine tuning and the part where there are ("take (70 %, +3,
// -19.8 c, voice-away).wav").
std::string DefaultSaveName(const std::string& songPath, std::int32_t tempo, std::int32_t pitch, double cents,
                            const engine::PartSetting& part) {
    const std::filesystem::path song(songPath);
    std::string capo = (pitch > 0 ? "+" : "") + std::to_string(pitch);
    if (cents != 0.0) capo += ", " + practice::CentsText(cents) + " c";
    if (part.on()) capo += ", " + engine::PartSettingText(part);
    const std::string name = song.stem().string() + " (" + std::to_string(100 + tempo) + " %, " + capo + ").wav";
    return (song.parent_path() / name).string();
}

}  // namespace

// The render under way on a thread of its own, and the progress box that shows it.
struct frmTempo::HeardSaver {
    std::unique_ptr<engine::OfflineRender> render;
    std::atomic<double> progress{0.0};
    // The render's outcome, once its job is done.
    using Outcome = std::optional<engine::Result<engine::ExportedFile>>;
    std::unique_ptr<practice::BackgroundJob<Outcome>> job;
    QProgressDialog* box = nullptr;  // owned by the window's widget
    QTimer* poll = nullptr;          // owned by the window's widget

    ~HeardSaver() {
        job.reset();  // cancels the render and waits for it
        // Both may be in the middle of their own signal: they go once it is over
        // (or with the window).
        for (QObject* o : {static_cast<QObject*>(poll), static_cast<QObject*>(box)}) {
            if (o == nullptr) continue;
            QObject::disconnect(o, nullptr, nullptr, nullptr);  // nothing of theirs reaches this saver again
            o->deleteLater();
        }
        if (poll != nullptr) poll->stop();
        if (box != nullptr) box->hide();
    }
};

void frmTempo::HeardSaverDeleter::operator()(HeardSaver* saver) const { delete saver; }

bool frmTempo::SavingHeard() const { return saver_ != nullptr; }

void frmTempo::ShowContextMenu(int globalX, int globalY) {
    saveHeardAction_->setEnabled(fileLoaded != kFalse && !SavingHeard());
    QMenu menu(form.Widget());
    menu.setToolTipsVisible(true);
    menu.addAction(saveHeardAction_);
    if (practiceAction_ != nullptr) menu.addAction(practiceAction_);
    menu.exec(QPoint(globalX, globalY));
}

void frmTempo::mnuSaveHeard_Click() {
    if (fileLoaded == kFalse || SavingHeard()) return;
    const std::int32_t tempo = sldTempo(kTempoSlider).Value();
    const std::int32_t pitch = sldTempo(kPitchSlider).Value();
    ui::SaveDialogRequest request;
    request.title = "聞こえる音を保存";
    request.filters = kSaveFilters;
    request.fileName = DefaultSaveName(CMD.FileName(), tempo, pitch, Cents(), Part());
    const std::optional<ui::SaveDialogAnswer> answer = services_.presenter->ShowSave(&form, request);
    if (!answer || answer->path.empty()) return;

    // The extension names the format; a name without one of ours gets the
    // chosen type's. A ".wav" chosen as "WAV float" is saved as float.
    const int filter = answer->filter >= 0 && answer->filter < 3 ? answer->filter : 0;
    std::string path = answer->path;
    std::optional<engine::ExportFormat> format = engine::ExportFormatOf(path);
    if (!format) {
        path += kFilterExtensions[filter];
        format = kFilterFormats[filter];
    } else if (*format == engine::ExportFormat::Wav16 && kFilterFormats[filter] == engine::ExportFormat::WavFloat) {
        format = engine::ExportFormat::WavFloat;
    }
    SaveHeard(path, *format);
}

void frmTempo::SaveHeard(const std::string& path, engine::ExportFormat format) {
    if (IsTheSong(path, CMD.FileName())) {
        MsgBox(
            "保存先が再生中の曲そのものです。曲を上書きしないよう、別のファイル名を選んでください。\r\n保存先: " + path,
            ui::kExclamation, "velnoria");
        return;
    }
    engine::ExportRequest q;
    q.input = CMD.FileName();
    q.output = path;
    q.format = format;
    q.tempo = static_cast<float>(sldTempo(kTempoSlider).Value());
    q.pitch = practice::PitchWithCents(sldTempo(kPitchSlider).Value(), Cents());
    q.part = Part();
    // The A-B section when either point is marked, else the whole song.
    const bool marked = Command2(0).BackColor() != ui::kButtonFace || Command2(1).BackColor() != ui::kButtonFace;
    if (marked) {
        q.fromSeconds = ABPos[0];
        q.toSeconds = ABPos[1] >= sldPosition.Max() ? -1.0 : static_cast<double>(ABPos[1]);
    }
    // The equaliser's bands as the stream holds them.
    for (std::int32_t band = 0; band < 3; ++band) {
        BASS_FX_DSPPEAKEQ p{};
        p.lBand = band;
        if (BASS_FX_DSP_GetParameters(chan, BASS_FX_DSPFX_PEAKEQ, &p)) q.equaliser.push_back(p);
    }
    q.moduleRate = kOutputRate;

    saver_.reset(new HeardSaver);
    HeardSaver& s = *saver_;
    s.render = std::make_unique<engine::OfflineRender>(q);
    s.render->onProgress([&s](double done) { s.progress.store(done, std::memory_order_relaxed); });

    QWidget* window = form.Widget();
    s.box = new QProgressDialog(QStringLiteral("聞こえる音を保存しています…"), QStringLiteral("キャンセル"), 0, 1000,
                                window);
    s.box->setWindowTitle(QStringLiteral("velnoria"));
    s.box->setToolTip(QStringLiteral("聞こえている音を保存しています…"));
    s.box->setWindowModality(Qt::NonModal);
    s.box->setAutoClose(false);
    s.box->setAutoReset(false);
    s.box->setMinimumDuration(0);
    s.box->setValue(0);
    QObject::connect(s.box, &QProgressDialog::canceled, window, [&s] { s.render->cancel(); });

    engine::OfflineRender& render = *s.render;
    s.job = std::make_unique<practice::BackgroundJob<HeardSaver::Outcome>>(
        [&render](const std::atomic<bool>&) { return HeardSaver::Outcome(render.run()); },
        practice::JobPriority::Normal, [&render] { render.cancel(); });

    // The window's thread looks at the render now and then, and never waits for it.
    s.poll = new QTimer(window);
    s.poll->setInterval(kPollMs);
    QObject::connect(s.poll, &QTimer::timeout, window, [this] {
        HeardSaver& saver = *saver_;
        saver.box->setValue(static_cast<int>(std::lround(saver.progress.load(std::memory_order_relaxed) * 1000)));
        if (!saver.job->done()) return;
        saver.poll->stop();
        const engine::Result<engine::ExportedFile> result = *saver.job->result();
        saver_.reset();
        if (result || result.error().failure == engine::Failure::Cancelled) return;
        const engine::Error& error = result.error();
        const bool reading = error.failure == engine::Failure::NoFile || error.failure == engine::Failure::NotASong;
        const std::string what = reading ? "曲のファイルを読めませんでした。" : "ファイルを保存できませんでした。";
        MsgBox(what + "\r\n" + FailureReason(error.failure) +
                   "\r\n\r\nエラー: " + BassErrorMessage(BassErrorCodeOf(error.failure)),
               ui::kExclamation, "velnoria");
    });
    s.poll->start();
}

}  // namespace velnoria
