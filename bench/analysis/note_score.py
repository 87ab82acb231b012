#!/usr/bin/python3
"""Scores what velnoria_notes_bench found in the pieces of note_pieces.py
against the notes they were written with, with mir_eval, the finder and the
baseline (a plain spectrogram's strongest bins) side by side:

  frames    mir_eval.multipitch at 10 ms (the answer's notes sounding in each
            frame at A440, against the notes found there): accuracy and F
  notes     mir_eval.transcription, a note right when its pitch is within 50
            cents and its start within 50 ms (ends not counted): F

    note_score.py DIR      DIR as note_pieces.py and velnoria_notes_bench left it

Prints a line a piece, and the mean of each instrument; the goal: frame F
>= 0.70 on the piano and the guitar. Exits 0 either way: it measures.
"""

import glob
import os
import sys

import mir_eval
import numpy as np


def hz(midi):
    return 440.0 * 2.0 ** ((np.asarray(midi, dtype=float) - 69.0) / 12.0)


def answer(path):
    rows = [line.split("\t") for line in open(path) if line.strip()]
    intervals = np.array([[float(r[0]), float(r[1])] for r in rows])
    pitches = np.array([int(r[2]) for r in rows])
    return intervals, pitches


def answer_frames(intervals, pitches, times):
    freqs = []
    for t in times:
        on = (intervals[:, 0] <= t) & (t < intervals[:, 1])
        freqs.append(hz(sorted(set(pitches[on].tolist()))))
    return freqs


def found_frames(path):
    times, freqs = [], []
    for line in open(path):
        parts = line.rstrip("\n").split("\t")
        times.append(float(parts[0]))
        freqs.append(hz([int(p) for p in parts[1:]]))
    return np.array(times), freqs


NAMES = {"C": 0, "C#": 1, "D": 2, "D#": 3, "E": 4, "F": 5, "F#": 6, "G": 7, "G#": 8, "A": 9, "A#": 10, "B": 11}


def found_notes(path):
    intervals, pitches = [], []
    for line in open(path):
        if not line.strip():
            continue
        start, end, name = line.rstrip("\n").split("\t")
        letter = name.rstrip("-0123456789")
        octave = int(name[len(letter):])
        intervals.append([float(start), max(float(end), float(start) + 0.01)])
        pitches.append(12 * (octave + 1) + NAMES[letter])
    return np.array(intervals).reshape(-1, 2), np.array(pitches)


def score(base, which, ref_intervals, ref_pitches):
    times, est = found_frames(f"{base}.{which}.frames")
    ref = answer_frames(ref_intervals, ref_pitches, times)
    m = mir_eval.multipitch.evaluate(times, ref, times, est)
    p, r = m["Precision"], m["Recall"]
    frame_f = 2 * p * r / (p + r) if p + r > 0 else 0.0
    est_intervals, est_pitches = found_notes(f"{base}.{which}.notes")
    if len(est_pitches) == 0:
        note_f = 0.0
    else:
        _, _, note_f, _ = mir_eval.transcription.precision_recall_f1_overlap(
            ref_intervals, hz(ref_pitches), est_intervals, hz(est_pitches), onset_tolerance=0.05, pitch_tolerance=50.0,
            offset_ratio=None)
    return m["Accuracy"], frame_f, note_f


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    out = sys.argv[1]
    rows = []
    print(f"{'piece':20s} {'acc':>6s} {'F':>6s} {'note F':>7s}   {'base acc':>8s} {'base F':>7s} {'base nF':>7s}")
    for path in sorted(glob.glob(os.path.join(out, "*.notes"))):
        if path.endswith(".est.notes") or path.endswith(".base.notes"):
            continue
        base = path[:-len(".notes")]
        name = os.path.basename(base)
        ref_intervals, ref_pitches = answer(path)
        mine = score(base, "est", ref_intervals, ref_pitches)
        plain = score(base, "base", ref_intervals, ref_pitches)
        rows.append((name, mine, plain))
        print(f"{name:20s} {mine[0]:6.3f} {mine[1]:6.3f} {mine[2]:7.3f}   {plain[0]:8.3f} {plain[1]:7.3f} {plain[2]:7.3f}")
    print()
    for instrument in ("piano", "guitar", "strings"):
        group = [r for r in rows if instrument in r[0]]
        if not group:
            continue
        mine = np.mean([r[1] for r in group], axis=0)
        plain = np.mean([r[2] for r in group], axis=0)
        goal = "" if instrument == "strings" else ("  goal F >= 0.70 met" if mine[1] >= 0.70 else "  goal F >= 0.70 NOT met")
        print(f"{instrument + ' (mean)':20s} {mine[0]:6.3f} {mine[1]:6.3f} {mine[2]:7.3f}   "
              f"{plain[0]:8.3f} {plain[1]:7.3f} {plain[2]:7.3f}{goal}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
