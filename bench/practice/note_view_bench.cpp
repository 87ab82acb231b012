// The piano roll's redraw: the panel at 1280 pixels wide with the roll
// shown, a 4-minute song's notes (a chord and a line of notes changing
// every beat), the zoomed view following the position heard as it moves at
// -30 % (0.7 s of the song a second, read 25 times a second as the panel's
// timer does) and the rows moved +3 semitones and 15 cents; each redraw of
// the roll timed alone (its paint, synchronously), and the frames a second
// that leaves room for.
//
//   velnoria_note_view_bench [--frames N]
//
// Drawn on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>

#include "analysis/notes.h"
#include "practice/NoteView.h"
#include "practice/PracticePanel.h"
#include "practice/PracticeSession.h"

namespace {

using velnoria::analysis::NoteSalience;

constexpr std::uint32_t kRate = 44100;
constexpr double kSeconds = 240.0;

// A chord of four notes a bar and a note a beat over it, at 120 beats a
// minute, each fading over its time.
NoteSalience Song() {
    NoteSalience s;
    const auto frames = static_cast<std::size_t>(kSeconds / NoteSalience::kFrameSeconds);
    s.levels.assign(frames * NoteSalience::kNotes, 0);
    const int chords[4][4] = {{48, 55, 60, 64}, {45, 52, 57, 60}, {41, 48, 53, 57}, {43, 50, 55, 59}};
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t beat = f / 50, bar = beat / 4;
        const auto fade = static_cast<std::uint8_t>(230 - (f % 200));
        for (const int n : chords[bar % 4])
            s.levels[f * NoteSalience::kNotes + static_cast<std::size_t>(n - 21)] = fade;
        const int melody = 67 + static_cast<int>((beat * 7) % 12);
        s.levels[f * NoteSalience::kNotes + static_cast<std::size_t>(melody - 21)] =
            static_cast<std::uint8_t>(250 - f % 50);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int redraws = 750;  // 30 s of polls
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--frames") == 0) redraws = std::max(10, std::atoi(argv[i + 1]));
    QApplication app(argc, argv);
    velnoria::practice::PracticeSession session;
    session.load(static_cast<std::int64_t>(kSeconds * kRate), kRate);
    velnoria::practice::PracticePanel panel(session, nullptr);
    panel.setNotesShown(true);
    panel.resize(1280, panel.leastHeight());
    panel.setFollow(true);
    std::int64_t heard = 10 * kRate;
    panel.setPositionSource([&] { return heard; });
    velnoria::practice::SongMusic music;
    music.notes = Song();
    session.setMusic(std::move(music));
    panel.showMusic(70, 3);
    panel.showNotesShift(3.15);
    panel.show();
    QApplication::processEvents();
    velnoria::practice::NoteView* view = panel.noteView();
    std::printf("roll: %d x %d pixels, its image %d x %d\n", view->width(), view->height(), view->rollImage().width(),
                view->rollImage().height());
    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(redraws));
    const auto step = static_cast<std::int64_t>(0.7 * 0.040 * kRate);
    for (int i = 0; i < redraws; ++i) {
        heard += step;
        panel.poll();
        QElapsedTimer timer;
        timer.start();
        view->repaint();
        ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        QApplication::processEvents();
    }
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (const double m : ms) sum += m;
    const double mean = sum / static_cast<double>(ms.size());
    const double p99 = ms[ms.size() * 99 / 100];
    std::printf("%-44s %8.2f ms\n", "redraw of the roll, mean", mean);
    std::printf("%-44s %8.2f ms\n", "redraw of the roll, 99th percentile", p99);
    std::printf("%-44s %8.2f ms\n", "redraw of the roll, worst", ms.back());
    std::printf("%-44s %8.0f\n", "redraws a second that leaves room for (99th)", 1000.0 / p99);
    return 0;
}
