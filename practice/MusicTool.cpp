#include "practice/MusicTool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "practice/LibraryKeeper.h"
#include "practice/MusicNames.h"
#include "practice/MusicRow.h"
#include "practice/PracticePanel.h"

namespace velnoria::practice {

namespace {

using Slider = WindowHolds::Slider;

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

MusicTool::MusicTool(PracticeHost& host) : host_(host) {}

MusicTool::~MusicTool() = default;

void MusicTool::readSettings() {
    settings::SettingsStore& store = host_.store();
    clickOn_ = store.flag(kClickSetting);
    // A level or a count that cannot be read is the default.
    clickLevel_ = static_cast<float>(store.whole(kClickLevelSetting)) / 100.0f;
    countBars_ = store.whole(kCountInSetting);
    keepPlace_ = store.flag(kKeepPlaceSetting);
    countTicks_ = store.flag(kCountTicksSetting);
}

void MusicTool::setKeepPlace(bool on) {
    keepPlace_ = on;
    host_.store().use(kKeepPlaceSetting);
    if (PracticePanel* panel = host_.panel()) panel->musicRow()->showPlayChoices(keepPlace_, countTicks_);
}

void MusicTool::setCountTicks(bool on) {
    countTicks_ = on;
    host_.store().use(kCountTicksSetting);
    if (PracticePanel* panel = host_.panel()) panel->musicRow()->showPlayChoices(keepPlace_, countTicks_);
}

std::optional<engine::CountIn> MusicTool::fourSecondTicks() const {
    if (!countTicks_ || host_.panel() == nullptr) return std::nullopt;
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

void MusicTool::writeSettings(std::vector<settings::SettingsStore::Now>& now) {
    now.push_back({kCountInSetting, std::to_string(countBars_)});
    now.push_back({kClickSetting, clickOn_ ? "1" : "0"});
    now.push_back({kClickLevelSetting, std::to_string(std::lround(clickLevel_ * 100))});
    now.push_back({kKeepPlaceSetting, keepPlace_ ? "1" : "0"});
    now.push_back({kCountTicksSetting, countTicks_ ? "1" : "0"});
}

void MusicTool::songLoaded() {
    forgetMusic();
    if (!host_.port().song()) return;
    // The new song is heard with the click, while the panel shows it.
    if (clickOn_) sendClickVolume();
    startMusic();  // after the library knows the song: it may have its music
}

void MusicTool::poll() {
    pollMusic();
    // The speed and pitch heard, however they were changed.
    showMusic();
}

bool MusicTool::key(KeyAction action) {
    switch (action) {
        case KeyAction::Click: setClick(!clickOn_); return true;
        case KeyAction::BarHeard: loopBarHeard(); return true;
        case KeyAction::BarBefore: stepBar(-1); return true;
        case KeyAction::BarAfter: stepBar(1); return true;
        case KeyAction::BeatA: pointOnBeat(Point::A); return true;
        case KeyAction::BeatB: pointOnBeat(Point::B); return true;
        case KeyAction::HalfTempo: halfTempo(); return true;
        case KeyAction::DoubleTempo: doubleTempo(); return true;
        case KeyAction::DownbeatHere: {
            const std::int64_t heard = host_.port().heard();
            downbeatAt(heard >= 0 ? heard : host_.session().at(host_.session().selected()));
            return true;
        }
        case KeyAction::TapTempo: tap(host_.port().heard()); return true;
        case KeyAction::NoBeat: setNoBeat(!corrections_.freeMusic()); return true;
        case KeyAction::UndoCorrection: undoCorrection(); return true;
        case KeyAction::FindersMusic: useFindersMusic(); return true;
        default: return false;
    }
}

void MusicTool::panelOpened(PracticePanel& panel) {
    panel.onClick = [this](bool on) { setClick(on); };
    panel.onClickLevel = [this](float level) { setClickLevel(level); };
    panel.showClick(clickOn_, clickLevel_);
    panel.onCountIn = [this](int bars) { setCountIn(bars); };
    panel.showCountIn(countBars_);
    panel.musicRow()->onKeepPlace = [this](bool on) { setKeepPlace(on); };
    panel.musicRow()->onCountTicks = [this](bool on) { setCountTicks(on); };
    panel.musicRow()->showPlayChoices(keepPlace_, countTicks_);
    connectCorrections(panel);
    showMusic();
    startMusic();
    // The click comes back with the panel that shows it.
    if (clickOn_) sendClickVolume();
}

void MusicTool::panelClosed() {
    // Closed, no click (the count-in its four seconds).
    if (clickOn_) sendClickVolume();
}

void MusicTool::startMusic() {
    if (!host_.loaded() || host_.session().music() || job_ || musicAsked_) return;
    // Only for someone who may use it: the panel open, the click on, or the
    // count-in in the song's tempo.
    if (host_.panel() == nullptr && !clickOn_ && countBars_ == 0) return;
    LibraryKeeper* library = host_.library();
    if (library == nullptr) {
        analyseSong({});
        return;
    }
    // What the finders found before and kept is read back, and only those
    // whose results were not kept, or were found by another version, run
    // again; when none of them needs the song's sound, at once. The answer is
    // dropped if the song changes meanwhile (and the question with it).
    musicAsked_ = true;
    askCorrections();
    library->recallFindings([this](analysis::KeptResults kept) {
        musicAsked_ = false;
        // Found meanwhile (or the song gone): nothing more to look for.
        if (host_.session().music() || !host_.loaded()) return;
        analysis::FinderRun run(analysis::MusicFinders(), kept);
        if (!run.listens()) {
            analysis::Analysed found = run.finish();
            if (!found.fresh.empty()) host_.library()->storeFindings(found.fresh);
            musicFound(std::move(found.music));
        } else if (host_.loaded()) {
            analyseSong(std::move(kept));
        }
    });
}

void MusicTool::analyseSong(analysis::KeptResults kept) {
    job_ = std::make_unique<MusicJob>(*host_.port().song(), host_.moduleRate(), std::move(kept));
    if (LogAnalysis()) std::fprintf(stderr, "velnoria: analysis started\n");
}

void MusicTool::pollMusic() {
    if (!job_ || !job_->done()) return;
    const std::unique_ptr<MusicJob> job = std::move(job_);
    if (LogAnalysis()) {
        if (job->result()) {
            std::fprintf(stderr, "velnoria: analysis done in %.1f s (%zu beats)\n", job->seconds(),
                         job->result()->music.beats.times.size());
        } else {
            std::fprintf(stderr, "velnoria: analysis found nothing in %.1f s\n", job->seconds());
        }
    }
    if (!job->result() || host_.port().song() != job->path()) return;
    ++musicAnalysed_;
    musicFound(job->result()->music);
    if (LibraryKeeper* library = host_.library()) library->storeFindings(job->result()->fresh);
}

void MusicTool::forgetMusic() {
    job_.reset();
    musicAsked_ = false;
    found_.reset();
    corrections_ = {};
    undo_.clear();
    taps_.clear();
    host_.session().setMusic(std::nullopt);
    // Nothing of the song before is shown while this one's is found: the
    // panel takes in that there is none, also when the next one comes at once.
    showMusic();
}

void MusicTool::musicFound(SongMusic music) {
    // Whatever was still being found for the song is not wanted now.
    job_.reset();
    found_ = std::move(music);
    applyMusic();
}

void MusicTool::applyMusic() {
    if (!found_) return;
    PracticeSession& session = host_.session();
    session.setMusic(Corrected(*found_, corrections_));
    const SongBars& bars = session.bars();
    std::vector<double> seconds;
    std::vector<bool> accents;
    for (std::size_t i = 0; i < bars.beats().size(); ++i) {
        seconds.push_back(session.seconds(bars.beats()[i]));
        accents.push_back(bars.barStart(i));
    }
    host_.port().clickBeats(seconds, accents);
    showMusic();
}

void MusicTool::showMusic() {
    PracticePanel* panel = host_.panel();
    if (panel == nullptr) return;
    panel->musicRow()->setCorrected(!corrections_.empty(), corrections_.freeMusic());
    const WindowPort& port = host_.port();
    panel->showMusic(100 + port.slider(Slider::Tempo), HeardShift(port.slider(Slider::Pitch), host_.session().cents()));
}

void MusicTool::setClick(bool on) {
    clickOn_ = on;
    host_.store().use(kClickSetting);
    sendClickVolume();
    if (PracticePanel* panel = host_.panel()) panel->showClick(clickOn_, clickLevel_);
    startMusic();
}

void MusicTool::setClickLevel(float level) {
    clickLevel_ = std::clamp(level, 0.0f, 1.0f);
    host_.store().use(kClickLevelSetting);
    sendClickVolume();
    if (PracticePanel* panel = host_.panel()) panel->showClick(clickOn_, clickLevel_);
}

void MusicTool::setCountIn(int bars) {
    countBars_ = std::clamp(bars, 0, kMostCountBars);
    host_.store().use(kCountInSetting);
    if (PracticePanel* panel = host_.panel()) panel->showCountIn(countBars_);
    startMusic();
}

std::optional<engine::CountIn> MusicTool::countIn(std::optional<std::int64_t> from) const {
    // Heard only while the panel shows it; closed, the window's four seconds.
    if (countBars_ == 0 || !host_.loaded() || host_.panel() == nullptr) return std::nullopt;
    const WindowPort& port = host_.port();
    const PracticeSession& session = host_.session();
    const std::int64_t heard = from.value_or(port.heard());
    const double speed = 1.0 + port.slider(Slider::Tempo) / 100.0;
    std::optional<engine::CountIn> count =
        session.bars().countIn(heard >= 0 ? heard : session.a(), session.rate(), speed, countBars_);
    if (count) count->volume = clickLevel_;
    return count;
}

void MusicTool::sendClickVolume() {
    host_.port().clickVolume(clickOn_ && host_.panel() != nullptr ? clickLevel_ : 0.0f);
}

void MusicTool::loopBar(int n) {
    if (!host_.loaded()) return;
    PracticeSession& session = host_.session();
    const auto span = session.bars().bar(n);
    if (!span) return;
    // A to the start first, so that B can go anywhere after it.
    session.set(Point::A, 0);
    session.set(Point::B, span->second);
    session.set(Point::A, span->first);
    host_.pointsMoved();
    if (PracticePanel* panel = host_.panel()) panel->showPoints();
    const std::int64_t heard = host_.port().heard();
    if (heard >= span->first && heard < span->second) return;
    host_.goTo(session.a());
}

void MusicTool::loopBarHeard() {
    const std::int64_t heard = host_.port().heard();
    loopBar(host_.session().bars().barAt(heard >= 0 ? heard : host_.session().a()));
}

void MusicTool::stepBar(int by) {
    const PracticeSession& session = host_.session();
    if (!host_.loaded() || session.bars().bars() == 0) return;
    const WindowPort& port = host_.port();
    const bool looping = port.marked(LoopPoint::A) || port.marked(LoopPoint::B);
    if (!looping) {
        loopBarHeard();
        return;
    }
    const int first = session.bars().bar(0) ? 0 : 1;
    loopBar(std::clamp(session.bars().barAt(session.a()) + by, first, session.bars().bars()));
}

void MusicTool::pointOnBeat(LoopPoint p) {
    if (!host_.loaded()) return;
    PracticeSession& session = host_.session();
    const std::int64_t heard = host_.port().heard();
    std::optional<std::int64_t> beat = session.bars().nearestBeat(heard >= 0 ? heard : session.at(p));
    if (!beat) return;
    // B on a beat at or before A would end the loop before it starts: the
    // beat after A, else the loop stays as it is, with a word why.
    if (p == LoopPoint::B && *beat <= session.a()) {
        const std::vector<std::int64_t>& beats = session.bars().beats();
        const auto after = std::upper_bound(beats.begin(), beats.end(), session.a());
        if (after == beats.end()) {
            if (PracticePanel* panel = host_.panel())
                panel->showNote(QStringLiteral("A の後に拍がありません — B はそのまま"));
            return;
        }
        beat = *after;
    }
    session.select(p);
    session.set(p, *beat);
    host_.pointsMoved();
    if (PracticePanel* panel = host_.panel()) panel->showPoints();
}

}  // namespace velnoria::practice
