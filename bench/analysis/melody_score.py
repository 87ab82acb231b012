#!/usr/bin/python3
"""Scores what velnoria_melody_bench found in the pieces of melody_pieces.py
against the answers written from their notes, with mir_eval.melody: raw
pitch accuracy (of the frames where the line sounds, the share whose pitch is
within 50 cents), voicing recall (the share of those found voiced), voicing
false alarm (of the frames where it rests, the share found voiced) and
overall accuracy, for

  part        the tracker, with the part filter on the line's side (NAME.part)
  whole       the tracker on the whole song
  base-part   the strongest bin of a magnitude spectrogram, on the same part
  base-whole  the same on the whole song

    melody_score.py DIR

Prints a table a piece, then the worst and the mean of each column, and
whether the goals are met (the tracker with the part: raw pitch accuracy
>= 0.90 and voicing recall >= 0.90 on every piece). Exits 0 either way: it
measures.
"""

import os
import sys

import mir_eval
import numpy as np

RUNS = ["part", "whole", "base-part", "base-whole"]
GOALS = {"rpa": 0.90, "vr": 0.90}


def read_f0(path):
    t, f = [], []
    with open(path) as fh:
        for line in fh:
            if line.strip():
                a, b = line.split()
                t.append(float(a))
                f.append(float(b))
    return np.array(t), np.array(f)


def score(ref_path, est_path):
    rt, rf = read_f0(ref_path)
    et, ef = read_f0(est_path)
    s = mir_eval.melody.evaluate(rt, rf, et, ef)
    return {"rpa": s["Raw Pitch Accuracy"], "rca": s["Raw Chroma Accuracy"], "vr": s["Voicing Recall"],
            "vfa": s["Voicing False Alarm"], "oa": s["Overall Accuracy"]}


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    d = sys.argv[1]
    names = sorted(n[:-3] for n in os.listdir(d) if n.endswith(".f0") and ".est." not in n)
    rows = {}
    for n in names:
        rows[n] = {r: score(os.path.join(d, n + ".f0"), os.path.join(d, f"{n}.est.{r}.f0")) for r in RUNS}
    cols = ["rpa", "vr", "vfa", "oa"]
    head = f"{'piece':18}" + "".join(f" | {r:^27}" for r in RUNS)
    print(head)
    print(f"{'':18}" + "".join(" | " + " ".join(f"{c:>6}" for c in cols) for _ in RUNS))
    for n in names:
        print(f"{n:18}" + "".join(" | " + " ".join(f"{rows[n][r][c]:6.3f}" for c in cols) for r in RUNS))
    for what, f in (("worst", min), ("mean", np.mean)):
        line = f"{what:18}"
        for r in RUNS:
            vals = []
            for c in cols:
                xs = [rows[n][r][c] for n in names]
                vals.append((max(xs) if c == "vfa" else f(xs)) if what == "worst" else f(xs))
            line += " | " + " ".join(f"{v:6.3f}" for v in vals)
        print(line)
    met = all(rows[n]["part"][c] >= g for n in names for c, g in GOALS.items())
    print(f"\ngoals (with the part: raw pitch >= 0.90 and voicing recall >= 0.90 on every piece): "
          f"{'met' if met else 'not met'}")


if __name__ == "__main__":
    main()
