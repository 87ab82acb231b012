// The practice controller's beats and bars: the song's music found on a
// worker once a song is loaded with the panel open (or the click or the
// count-in in its tempo on), the click on its beats, the count-in in its
// tempo, the loop over a bar, A and B on a beat.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "practice/LibraryKeeper.h"
#include "practice/MusicNames.h"
#include "practice/MusicRow.h"
#include "practice/PracticeController.h"
#include "practice/PracticePanel.h"

namespace velnoria::practice {

namespace {

// The click on or off and its level in percent, and the count-in's bars in
// the song's tempo (0: the four seconds).
constexpr const settings::Setting& kClickSetting = settings::SettingOf("click");
constexpr const settings::Setting& kClickLevelSetting = settings::SettingOf("clickLevel");
constexpr const settings::Setting& kCountInSetting = settings::SettingOf("countIn");
constexpr const settings::Setting& kKeepPlaceSetting = settings::SettingOf("keepPlace");
constexpr const settings::Setting& kCountTicksSetting = settings::SettingOf("countTicks");
constexpr int kMostCountBars = static_cast<int>(kCountInSetting.high);

// VELNORIA_LOG_ANALYSIS=1: stderr tells when an analysis of a song's music
// starts and ends, for the benchmark that dates it against what is heard.
bool LogAnalysis() {
    const char* on = std::getenv("VELNORIA_LOG_ANALYSIS");
    return on != nullptr && std::strcmp(on, "1") == 0;
}

}  // namespace

void PracticeController::readClickSettings() {
    clickOn_ = store_.flag(kClickSetting);
    // A level or a count that cannot be read is the default.
    clickLevel_ = static_cast<float>(store_.whole(kClickLevelSetting)) / 100.0f;
    countBars_ = store_.whole(kCountInSetting);
    keepPlace_ = store_.flag(kKeepPlaceSetting);
    countTicks_ = store_.flag(kCountTicksSetting);
}

void PracticeController::setKeepPlace(bool on) {
    keepPlace_ = on;
    store_.use(kKeepPlaceSetting);
    if (panel_ != nullptr) panel_->musicRow()->showPlayChoices(keepPlace_, countTicks_);
}

void PracticeController::setCountTicks(bool on) {
    countTicks_ = on;
    store_.use(kCountTicksSetting);
    if (panel_ != nullptr) panel_->musicRow()->showPlayChoices(keepPlace_, countTicks_);
}

std::optional<engine::CountIn> PracticeController::fourSecondTicks() const {
    if (!countTicks_ || !panelOpen()) return std::nullopt;
    // The stream's count begins after its lead, and the song comes in at the
    // window's four seconds: the first tick as soon as the output can sound
    // it, the others on the seconds, as the progress bar steps.
    constexpr double kSeconds = 4.0;
    const double lead = engine::CountIn::kLeadSeconds;
    engine::CountIn count;
    count.seconds = kSeconds - lead;
    count.ticks = {0.0, 1.0 - lead, 2.0 - lead, 3.0 - lead};
    count.accents = {true};
    count.volume = clickLevel_;
    return count;
}

void PracticeController::startMusic() {
    if (!loaded() || session_.music() || musicJob_ || musicAsked_) return;
    // Only for someone who may use it: the panel open, the click on, or the
    // count-in in the song's tempo.
    if (panel_ == nullptr && !clickOn_ && countBars_ == 0) return;
    if (!library_) {
        analyseSong({});
        return;
    }
    // What the finders found before and kept is read back, and only those
    // whose results were not kept, or were found by another version, run
    // again; when none of them needs the song's sound, at once. The answer is
    // dropped if the song changes meanwhile (and the question with it).
    musicAsked_ = true;
    library_->recallFindings([this](analysis::KeptResults kept) {
        musicAsked_ = false;
        // Found meanwhile (or the song gone): nothing more to look for.
        if (session_.music() || !loaded()) return;
        analysis::FinderRun run(analysis::MusicFinders(), kept);
        if (!run.listens()) {
            analysis::Analysed found = run.finish();
            if (!found.fresh.empty()) library_->storeFindings(found.fresh);
            musicFound(std::move(found.music));
        } else if (loaded()) {
            analyseSong(std::move(kept));
        }
    });
}

void PracticeController::analyseSong(analysis::KeptResults kept) {
    musicJob_ = std::make_unique<MusicJob>(*port_.song(), moduleRate_, std::move(kept));
    if (LogAnalysis()) std::fprintf(stderr, "velnoria: analysis started\n");
}

void PracticeController::pollMusic() {
    if (!musicJob_ || !musicJob_->done()) return;
    const std::unique_ptr<MusicJob> job = std::move(musicJob_);
    if (LogAnalysis()) {
        if (job->result()) {
            std::fprintf(stderr, "velnoria: analysis done in %.1f s (%zu beats)\n", job->seconds(),
                         job->result()->music.beats.times.size());
        } else {
            std::fprintf(stderr, "velnoria: analysis found nothing in %.1f s\n", job->seconds());
        }
    }
    if (!job->result() || port_.song() != job->path()) return;
    ++musicAnalysed_;
    musicFound(job->result()->music);
    if (library_) library_->storeFindings(job->result()->fresh);
}

void PracticeController::forgetMusic() {
    musicJob_.reset();
    musicAsked_ = false;
    session_.setMusic(std::nullopt);
    // Nothing of the song before is shown while this one's is found: the
    // panel takes in that there is none, also when the next one comes at once.
    showMusic();
}

void PracticeController::musicFound(SongMusic music) {
    // Whatever was still being found for the song is not wanted now.
    musicJob_.reset();
    session_.setMusic(std::move(music));
    const SongBars& bars = session_.bars();
    std::vector<double> seconds;
    std::vector<bool> accents;
    for (std::size_t i = 0; i < bars.beats().size(); ++i) {
        seconds.push_back(session_.seconds(bars.beats()[i]));
        accents.push_back(bars.barStart(i));
    }
    port_.clickBeats(seconds, accents);
    showMusic();
}

void PracticeController::showMusic() {
    if (panel_ == nullptr) return;
    panel_->showMusic(100 + port_.slider(WindowPort::Slider::Tempo),
                      HeardShift(port_.slider(WindowPort::Slider::Pitch), session_.cents()));
}

void PracticeController::setClick(bool on) {
    clickOn_ = on;
    store_.use(kClickSetting);
    sendClickVolume();
    if (panel_ != nullptr) panel_->showClick(clickOn_, clickLevel_);
    startMusic();
}

void PracticeController::setClickLevel(float level) {
    clickLevel_ = std::clamp(level, 0.0f, 1.0f);
    store_.use(kClickLevelSetting);
    sendClickVolume();
    if (panel_ != nullptr) panel_->showClick(clickOn_, clickLevel_);
}

void PracticeController::setCountIn(int bars) {
    countBars_ = std::clamp(bars, 0, kMostCountBars);
    store_.use(kCountInSetting);
    if (panel_ != nullptr) panel_->showCountIn(countBars_);
    startMusic();
}

std::optional<engine::CountIn> PracticeController::countIn() const {
    // Heard only while the panel shows it; closed, the window's four seconds.
    if (countBars_ == 0 || !loaded() || !panelOpen()) return std::nullopt;
    const std::int64_t heard = port_.heard();
    const double speed = 1.0 + port_.slider(WindowPort::Slider::Tempo) / 100.0;
    std::optional<engine::CountIn> count =
        session_.bars().countIn(heard >= 0 ? heard : session_.a(), session_.rate(), speed, countBars_);
    if (count) count->volume = clickLevel_;
    return count;
}

void PracticeController::sendClickVolume() { port_.clickVolume(clickOn_ && panelOpen() ? clickLevel_ : 0.0f); }

void PracticeController::loopBar(int n) {
    if (!loaded()) return;
    const auto span = session_.bars().bar(n);
    if (!span) return;
    // A to the start first, so that B can go anywhere after it.
    session_.set(Point::A, 0);
    session_.set(Point::B, span->second);
    session_.set(Point::A, span->first);
    pointsMoved();
    if (panel_ != nullptr) panel_->showPoints();
    const std::int64_t heard = port_.heard();
    if (heard >= span->first && heard < span->second) return;
    if (port_.play() == WindowPort::Play::Stopped) {
        port_.placeStoppedAt(session_.a());
    } else {
        seek(session_.a());
    }
}

void PracticeController::loopBarHeard() {
    const std::int64_t heard = port_.heard();
    loopBar(session_.bars().barAt(heard >= 0 ? heard : session_.a()));
}

void PracticeController::stepBar(int by) {
    if (!loaded() || session_.bars().bars() == 0) return;
    const bool looping = port_.marked(LoopPoint::A) || port_.marked(LoopPoint::B);
    if (!looping) {
        loopBarHeard();
        return;
    }
    const int first = session_.bars().bar(0) ? 0 : 1;
    loopBar(std::clamp(session_.bars().barAt(session_.a()) + by, first, session_.bars().bars()));
}

void PracticeController::pointOnBeat(Point p) {
    if (!loaded()) return;
    const std::int64_t heard = port_.heard();
    const std::optional<std::int64_t> beat = session_.bars().nearestBeat(heard >= 0 ? heard : session_.at(p));
    if (!beat) return;
    session_.select(p);
    session_.set(p, *beat);
    pointsMoved();
    if (panel_ != nullptr) panel_->showPoints();
}

}  // namespace velnoria::practice
