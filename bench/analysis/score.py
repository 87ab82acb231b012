#!/usr/bin/python3
"""Scores what velnoria_analysis_bench found in the pieces of pieces.py
against the answers written from their notes, with mir_eval:

  beats      mir_eval.beat.f_measure (a beat within 70 ms), the first 5 s of
             both left out as mir_eval's beat evaluation does (trim_beats)
  bars       the same on the bar starts (the beats numbered 1 in --beats)
  chords     mir_eval.chord majmin: the share of the time where the chord's
             root and major or minor quality (or no chord) are right
  key        right or wrong (tonic and mode)
  changes    where the key changes (NAME.est.keys) against the answer's
             (NAME.keys; none where there is only NAME.key): a change is
             found when the new key is right and it starts within two bars
             of the answer's (its offset in bars shown); a change found
             where there is none is a false change

  sevenths   (pieces with a NAME.meter, of more_pieces.py) mir_eval.chord
             sevenths and majmin_inv; the tempo found beside the answer's
             median; on a piece with no pulse, whether no beat was found

    score.py DIR        DIR as pieces.py (or more_pieces.py) and
                        velnoria_analysis_bench left it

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


def keys_of(path):
    """[(start s, key)] of a file of start and key lines."""
    out = []
    with open(path) as f:
        for line in f:
            if line.strip():
                start, key = line.rstrip("\n").split("\t")
                out.append((float(start), key_of(key)))
    return out


def key_changes(base):
    """The changes of key found against the answer's: how many there are,
    how many were found, how many found are false, and a short text."""
    if os.path.exists(base + ".keys"):
        ref = keys_of(base + ".keys")[1:]
    else:
        ref = []
    est = keys_of(base + ".est.keys")[1:] if os.path.exists(base + ".est.keys") else []
    bars = times(base + ".bars") if os.path.exists(base + ".bars") else np.array([])
    bar = float(np.median(np.diff(bars))) if len(bars) > 1 else 2.0
    used, texts, found, offsets = set(), [], 0, []
    for start, key in ref:
        near = [i for i, (t, k) in enumerate(est) if k == key and abs(t - start) <= 2 * bar and i not in used]
        if near:
            i = min(near, key=lambda i: abs(est[i][0] - start))
            used.add(i)
            found += 1
            offsets.append((est[i][0] - start) / bar)
            texts.append(f"{key_name(key)} {offsets[-1]:+.1f} bar")
        else:
            texts.append(f"{key_name(key)} MISSED")
    false = [est[i] for i in range(len(est)) if i not in used]
    texts += [f"FALSE {key_name(k)} at {t:.0f}s" for t, k in false]
    return {"ref": len(ref), "found": found, "false": len(false), "offsets": offsets,
            "text": "; ".join(texts) if texts else "-"}


def key_name(key):
    if key is None:
        return "none"
    tonic = ["C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"][key[0]]
    return tonic + ("m" if key[1] else "")


def print_changes(changes):
    """The key changes over the pieces: how many found, and where one is false."""
    wanted = sum(c["ref"] for c in changes)
    found = sum(c["found"] for c in changes)
    offsets = [abs(o) for c in changes for o in c["offsets"]]
    false = sum(1 for c in changes if c["false"])
    where = f", at most {max(offsets):.1f} bar from the answer's" if offsets else ""
    print(f"changes  found {found} of {wanted}{where}; pieces with a false change: {false} of {len(changes)}")


def nan_to(value, default):
    return default if value is None or np.isnan(value) else value


def score_more(base):
    """A piece of more_pieces.py: no pulse is scored as none found."""
    with open(base + ".meter") as f:
        meter = f.read().strip()
    est_beats, est_bars = estimated_beats(base + ".est.beats")
    with open(base + ".est.tempo") as f:
        est_tempo, est_per_bar = f.read().split()
    out = {"meter": meter, "tempo": float(est_tempo), "per_bar": int(est_per_bar), "beats": None, "bars": None}
    ref = times(base + ".beats")
    if meter == "none":
        out["nobeat"] = len(est_beats) == 0
    else:
        out["beats"] = mir_eval.beat.f_measure(mir_eval.beat.trim_beats(ref), mir_eval.beat.trim_beats(est_beats))
        out["bars"] = mir_eval.beat.f_measure(mir_eval.beat.trim_beats(times(base + ".bars")),
                                              mir_eval.beat.trim_beats(est_bars))
        out["ref_tempo"] = 60.0 / np.median(np.diff(ref))
    ref_int, ref_lab = mir_eval.io.load_labeled_intervals(base + ".lab")
    est_int, est_lab = mir_eval.io.load_labeled_intervals(base + ".est.lab")
    scores = mir_eval.chord.evaluate(ref_int, ref_lab, est_int, est_lab)
    for k in ("majmin", "sevenths", "majmin_inv"):
        out[k] = nan_to(scores[k], None)
    out["has_sevenths"] = any(":7" in l or "maj7" in l or "min7" in l for l in ref_lab)
    with open(base + ".key") as f:
        ref_key = key_of(f.read())
    with open(base + ".est.key") as f:
        out["found"] = f.read().strip()
    # "none" is right only where there is no key, and a key found there is wrong.
    out["key"] = key_of(out["found"]) == ref_key
    out["ref_key"] = ref_key
    return out


def fmt(v):
    return "   -  " if v is None else f"{v:6.3f}"


def main_more(d, pieces):
    """The table of more_pieces.py's pieces and its goals."""
    print(f"{'piece':<28} {'meter':>5} {'tempo':>6} {'found':>7} {'beats F':>7} {'bars F':>7} {'majmin':>6} "
          f"{'7ths':>6} {'inv':>6}  key found; its changes")
    rows = []
    changes = []
    for name, seconds, bpm, meter, key, parts in pieces:
        s = score_more(os.path.join(d, name))
        rows.append((name, s))
        changes.append(key_changes(os.path.join(d, name)))
        if s["meter"] == "none":
            beats = "no beat" if s["nobeat"] else "BEATS"
            print(f"{name:<28} {'none':>5} {'-':>6} {s['tempo']:7.2f} {beats:>15} {fmt(s['majmin'])} {fmt(None)} "
                  f"{fmt(s['majmin_inv'])}  {s['found']} ({'right' if s['key'] else 'WRONG'}); {changes[-1]['text']}")
            continue
        print(f"{name:<28} {s['meter']:>5} {s['ref_tempo']:6.1f} {s['tempo']:7.2f} {s['beats']:7.3f} {s['bars']:7.3f} "
              f"{fmt(s['majmin'])} {fmt(s['sevenths'] if s['has_sevenths'] else None)} {fmt(s['majmin_inv'])}  "
              f"{s['found']} ({'right' if s['key'] else 'WRONG'}); {changes[-1]['text']}")
    pulsed = [s for _, s in rows if s["meter"] != "none"]
    goals = [("beats", 0.90, pulsed), ("bars", 0.80, pulsed),
             ("majmin", 0.85, [s for _, s in rows if s["majmin"] is not None and s["ref_key"] is not None]),
             ("sevenths", 0.70, [s for _, s in rows if s["has_sevenths"]])]
    print()
    for column, goal, chosen in goals:
        values = [s[column] for s in chosen]
        if values:
            print(f"{column:<8} worst {min(values):.3f}, mean {np.mean(values):.3f}; met on {sum(v >= goal for v in values)}"
                  f" of {len(values)} (goal >= {goal})")
    print(f"key      right on {sum(s['key'] for _, s in rows)} of {len(rows)}")
    print_changes(changes)
    beatless = [s for _, s in rows if s["meter"] == "none"]
    print(f"no beat  on {sum(s['nobeat'] for s in beatless)} of {len(beatless)} pieces with no pulse")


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
    if os.path.exists(os.path.join(d, pieces[0][0] + ".meter")):
        main_more(d, pieces)
        return
    cpu = {}
    with open(os.path.join(d, "cpu.tsv")) as f:
        next(f)
        for line in f:
            name, seconds, used, wall = line.rstrip("\n").split("\t")
            cpu[name] = float(used)
    rows = []
    print(f"{'piece':<22} {'length':>6} {'tempo':>5} {'bar':>4} {'key':<9} {'beats F':>7} {'bars F':>7} "
          f"{'chords':>7}  key found; its changes")
    changes = []
    for name, seconds, bpm, meter, key, parts in pieces:
        s = score(os.path.join(d, name))
        rows.append((name, seconds, s))
        changes.append(key_changes(os.path.join(d, name)))
        mark = "right" if s["key"] else "WRONG"
        print(f"{name:<22} {seconds:>5.0f}s {bpm:>5} {meter:>4} {key.replace(':', ' '):<9} {s['beats']:>7.3f} "
              f"{s['bars']:>7.3f} {s['chords']:>7.3f}  {s['found']} ({mark}); {changes[-1]['text']}")
    print()
    for column in ("beats", "bars", "chords"):
        values = [s[column] for _, _, s in rows]
        worst = min(range(len(rows)), key=lambda i: values[i])
        met = all(v >= GOALS[column] for v in values)
        print(f"{column:<7} worst {values[worst]:.3f} ({rows[worst][0]}), mean {np.mean(values):.3f}; "
              f"goal >= {GOALS[column]} on every piece: {'met' if met else 'NOT met'}")
    right = sum(1 for _, _, s in rows if s["key"])
    print(f"key     right in {right} of {len(rows)}: {'met' if right == len(rows) else 'NOT met'}")
    print_changes(changes)
    longest = max(rows, key=lambda r: r[1])
    used = cpu.get(longest[0])
    if used is not None:
        print(f"CPU     {used:.2f} s for {longest[0]} ({longest[1] / 60:.1f} min: beats + chords + key, the song "
              f"read once); goal < {CPU_GOAL:.0f} s: {'met' if used < CPU_GOAL else 'NOT met'}")


if __name__ == "__main__":
    main()
