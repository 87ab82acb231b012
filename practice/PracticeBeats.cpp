// The practice controller's beats and bars: the song's music found on a
// worker once a song is loaded with the panel open (or the click or the
// count-in in its tempo on), the click on its beats, the count-in in its
// tempo, the loop over a bar, A and B on a beat.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "practice/LibraryKeeper.h"
#include "practice/MusicNames.h"
#include "practice/PracticeController.h"
#include "practice/PracticePanel.h"

namespace velnoria::practice {

namespace {

// The click on or off ("1" or "0") and its level in percent, in the settings
// file once either has been used.
constexpr const char* kClickKey = "click";
constexpr const char* kClickLevelKey = "clickLevel";
// The count-in's bars in the song's tempo: "0" (the four seconds), "1" or "2".
constexpr const char* kCountInKey = "countIn";
constexpr int kMostCountBars = 2;

std::optional<int> Percent(const std::string& text) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < 0 || v > 100) return std::nullopt;
    return v;
}

// VELNORIA_LOG_ANALYSIS=1: stderr tells when an analysis of a song's music
// starts and ends, for the benchmark that dates it against what is heard.
bool LogAnalysis() {
    const char* on = std::getenv("VELNORIA_LOG_ANALYSIS");
    return on != nullptr && std::strcmp(on, "1") == 0;
}

}  // namespace

void PracticeController::readClickSettings() {
    const std::optional<std::string> on = port_.readSetting(kClickKey);
    const std::optional<std::string> level = port_.readSetting(kClickLevelKey);
    clickKeyRead_ = on.has_value() || level.has_value();
    clickOn_ = on == "1";
    // A level that cannot be read is the default.
    if (level) clickLevel_ = static_cast<float>(Percent(*level).value_or(50)) / 100.0f;
    const std::optional<std::string> count = port_.readSetting(kCountInKey);
    countKeyRead_ = count.has_value();
    // Anything else is the four seconds.
    if (count) {
        const int bars = Percent(*count).value_or(0);
        countBars_ = bars <= kMostCountBars ? bars : 0;
    }
}

void PracticeController::writeClickSettings() {
    if (countKeyRead_ || countUsed_) port_.writeSetting(kCountInKey, std::to_string(countBars_));
    if (!clickKeyRead_ && !clickUsed_) return;
    port_.writeSetting(kClickKey, clickOn_ ? "1" : "0");
    port_.writeSetting(kClickLevelKey, std::to_string(std::lround(clickLevel_ * 100)));
}

void PracticeController::startMusic() {
    if (!loaded() || session_.music() || musicJob_ || musicAsked_) return;
    // Only for someone who may use it: the panel open, the click on, or the
    // count-in in the song's tempo.
    if (panel_ == nullptr && !clickOn_ && countBars_ == 0) return;
    if (!library_) {
        analyseSong();
        return;
    }
    // Found before and kept: nothing to do again. The answer is dropped if
    // the song changes meanwhile (and the question with it).
    musicAsked_ = true;
    library_->recallMusic(kMusicVersion, [this](std::optional<SongMusic> kept) {
        musicAsked_ = false;
        if (kept) {
            musicFound(std::move(*kept));
        } else if (loaded()) {
            analyseSong();
        }
    });
}

void PracticeController::analyseSong() {
    musicJob_ = std::make_unique<MusicJob>(*port_.song(), moduleRate_);
    if (LogAnalysis()) std::fprintf(stderr, "velnoria: analysis started\n");
}

void PracticeController::pollMusic() {
    if (!musicJob_ || !musicJob_->done()) return;
    const std::unique_ptr<MusicJob> job = std::move(musicJob_);
    if (LogAnalysis()) {
        if (job->result()) {
            std::fprintf(stderr, "velnoria: analysis done in %.1f s (%zu beats)\n", job->seconds(),
                         job->result()->beats.times.size());
        } else {
            std::fprintf(stderr, "velnoria: analysis found nothing in %.1f s\n", job->seconds());
        }
    }
    if (!job->result() || port_.song() != job->path()) return;
    ++musicAnalysed_;
    musicFound(*job->result());
    if (library_) library_->storeMusic(kMusicVersion, *job->result());
}

void PracticeController::forgetMusic() {
    musicJob_.reset();
    musicAsked_ = false;
    session_.setMusic(std::nullopt);
}

void PracticeController::musicFound(SongMusic music) {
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
    clickUsed_ = true;
    sendClickVolume();
    if (panel_ != nullptr) panel_->showClick(clickOn_, clickLevel_);
    startMusic();
}

void PracticeController::setClickLevel(float level) {
    clickLevel_ = std::clamp(level, 0.0f, 1.0f);
    clickUsed_ = true;
    sendClickVolume();
    if (panel_ != nullptr) panel_->showClick(clickOn_, clickLevel_);
}

void PracticeController::setCountIn(int bars) {
    countBars_ = std::clamp(bars, 0, kMostCountBars);
    countUsed_ = true;
    if (panel_ != nullptr) panel_->showCountIn(countBars_);
    startMusic();
}

std::optional<engine::CountIn> PracticeController::countIn(std::optional<std::int64_t> from) const {
    if (countBars_ == 0 || !loaded()) return std::nullopt;
    const std::int64_t heard = from.value_or(port_.heard());
    const double speed = 1.0 + port_.slider(WindowPort::Slider::Tempo) / 100.0;
    std::optional<engine::CountIn> count =
        session_.bars().countIn(heard >= 0 ? heard : session_.a(), session_.rate(), speed, countBars_);
    if (count) count->volume = clickLevel_;
    return count;
}

void PracticeController::sendClickVolume() { port_.clickVolume(clickOn_ ? clickLevel_ : 0.0f); }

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
