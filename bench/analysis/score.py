#!/usr/bin/python3
"""Scores what velnoria_analysis_bench found in the pieces of pieces.py
against the answers written from their notes, with mir_eval:

  beats      mir_eval.beat.f_measure (a beat within 70 ms), the first 5 s of
             both left out as mir_eval's beat evaluation does (trim_beats)
  bars       the same on the bar starts (the beats numbered 1 in --beats)
  chords     mir_eval.chord majmin: the share of the time where the chord's
             root and major or minor quality (or no chord) are right
  key        right or wrong (tonic and mode)

    score.py DIR        DIR as pieces.py and velnoria_analysis_bench left it

Prints a table, the worst and the mean of each column, the CPU for the
longest piece, and which goals are met (every piece: beats >= 0.95,
bars >= 0.85, chords >= 0.85, the key right; the four-minute piece < 10 s
CPU). Exits 0 either way: it measures.
"""

import os
import sys

import mir_eval
import numpy as np

NAMES = {"C": 0, "C#": 1, "Db": 1, "D": 2, "D#": 3, "Eb": 3, "E": 4, "F": 5, "F#": 6, "Gb": 6, "G": 7, "G#": 8,
         "Ab": 8, "A": 9, "A#": 10, "Bb": 10, "B": 11}
GOALS = {"beats": 0.95, "bars": 0.85, "chords": 0.85}
CPU_GOAL = 10.0


def times(path):
    with open(path) as f:
        return np.array([float(line.split()[0]) for line in f if line.strip()])


def estimated_beats(path):
    beats, bars = [], []
    with open(path) as f:
        for line in f:
            if not line.strip():
                continue
            t, _, position = line.split("\t")
            beats.append(float(t))
            if position.strip().endswith(".1"):
                bars.append(float(t))
    return np.array(beats), np.array(bars)


def key_of(text):
    """'Eb:major' (the answer) or 'Eb major' (--key); None for 'none'."""
    text = text.strip().replace(":", " ")
    if text == "none":
        return None
    tonic, mode = text.split()
    return NAMES[tonic], mode == "minor"


def score(base):
    ref_beats = mir_eval.beat.trim_beats(times(base + ".beats"))
    ref_bars = mir_eval.beat.trim_beats(times(base + ".bars"))
    est_beats, est_bars = estimated_beats(base + ".est.beats")
    beat_f = mir_eval.beat.f_measure(ref_beats, mir_eval.beat.trim_beats(est_beats))
    bar_f = mir_eval.beat.f_measure(ref_bars, mir_eval.beat.trim_beats(est_bars))
    ref_int, ref_lab = mir_eval.io.load_labeled_intervals(base + ".lab")
    est_int, est_lab = mir_eval.io.load_labeled_intervals(base + ".est.lab")
    chords = mir_eval.chord.evaluate(ref_int, ref_lab, est_int, est_lab)["majmin"]
    with open(base + ".key") as f:
        ref_key = key_of(f.read())
    with open(base + ".est.key") as f:
        est_text = f.read().strip()
    return {"beats": beat_f, "bars": bar_f, "chords": chords, "key": key_of(est_text) == ref_key,
            "found": est_text}


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: score.py DIR")
    d = sys.argv[1]
    pieces = []
    with open(os.path.join(d, "pieces.tsv")) as f:
        next(f)
        for line in f:
            name, seconds, bpm, meter, key, parts = line.rstrip("\n").split("\t")
            pieces.append((name, float(seconds), bpm, meter, key, parts))
    cpu = {}
    with open(os.path.join(d, "cpu.tsv")) as f:
        next(f)
        for line in f:
            name, seconds, used, wall = line.rstrip("\n").split("\t")
            cpu[name] = float(used)
    rows = []
    print(f"{'piece':<22} {'length':>6} {'tempo':>5} {'bar':>4} {'key':<9} {'beats F':>7} {'bars F':>7} "
          f"{'chords':>7}  key found")
    for name, seconds, bpm, meter, key, parts in pieces:
        s = score(os.path.join(d, name))
        rows.append((name, seconds, s))
        mark = "right" if s["key"] else "WRONG"
        print(f"{name:<22} {seconds:>5.0f}s {bpm:>5} {meter:>4} {key.replace(':', ' '):<9} {s['beats']:>7.3f} "
              f"{s['bars']:>7.3f} {s['chords']:>7.3f}  {s['found']} ({mark})")
    print()
    for column in ("beats", "bars", "chords"):
        values = [s[column] for _, _, s in rows]
        worst = min(range(len(rows)), key=lambda i: values[i])
        met = all(v >= GOALS[column] for v in values)
        print(f"{column:<7} worst {values[worst]:.3f} ({rows[worst][0]}), mean {np.mean(values):.3f}; "
              f"goal >= {GOALS[column]} on every piece: {'met' if met else 'NOT met'}")
    right = sum(1 for _, _, s in rows if s["key"])
    print(f"key     right in {right} of {len(rows)}: {'met' if right == len(rows) else 'NOT met'}")
    longest = max(rows, key=lambda r: r[1])
    used = cpu.get(longest[0])
    if used is not None:
        print(f"CPU     {used:.2f} s for {longest[0]} ({longest[1] / 60:.1f} min: beats + chords + key, the song "
              f"read once); goal < {CPU_GOAL:.0f} s: {'met' if used < CPU_GOAL else 'NOT met'}")


if __name__ == "__main__":
    main()
