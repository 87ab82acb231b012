#!/usr/bin/python3
"""More pieces for the beat, bar, chord and key finders, beside the eleven of
pieces.py: the kinds of music a musician practises with that those leave out.

    more_pieces.py OUT_DIR            the tuning set
    more_pieces.py OUT_DIR --held     the held-out set: the same kinds in other
                                      keys, tempi, voicings and instruments,
                                      only ever scored, never tuned on
    more_pieces.py OUT_DIR --held2    a second held-out set, written once the
                                      first was scored: the same kinds again,
                                      only ever scored
    more_pieces.py OUT_DIR [--held | --held2] --formats
                                      also OUT_DIR/mp3 (lame, 192 kb/s),
                                      OUT_DIR/ogg (oggenc, q5) and OUT_DIR/r48
                                      (sox, 48 kHz) with the answers beside

Each piece is written note by note in beats, and a tempo map turns beats into
seconds (a steady tempo, a rubato drifting about it, a ritardando), so the
answers follow the tempo as played. The MIDI file itself runs at 120 a
minute with every note at its time in seconds. Answers: NAME.beats (the
beats a musician counts: dotted quarters in 6/8 and 12/8; empty where the
music has no pulse), NAME.bars, NAME.lab (MIREX labels with sevenths and
inversions, "C:maj/3"), NAME.key (the key it starts in; "none" where there
is none), NAME.keys (the keys in turn, each with where it starts: a
modulating piece's second from its pivot), NAME.meter ("4/4", "3/4", "6/8", "12/8"; "none").

The kinds: slow ballads with eighth-note accompaniment and half-time drums,
solo piano with inversions over a falling bass, rubato, a waltz slowing
mid-piece, 6/8 and 12/8, swing with sevenths and a walking bass, a
modulating piece, power-chord rock, dance patterns with a soft sine kick
and off-beat hats, a beatless drone, a glide, and chords in free time.

Needs fluidsynth, fluid-soundfont-gm; lame, vorbis-tools and sox for
--formats (tools/setup.sh --bench).
"""

import math
import os
import random
import shutil
import subprocess
import sys
import wave

import numpy as np

from pieces import (ACOUSTIC_BASS, CELLO, CHOIR, CLARINET, CRASH, EPIANO, FINGER_BASS, FLUTE, HAT, KICK, NAMES,
                    NYLON, OPEN_HAT, ORGAN, OVERDRIVE, PEDAL_HAT, PIANO, PICK_BASS, RATE, RIDE, SLOW_STRINGS,
                    SNARE, SOUND_FONT, STEEL, STICK, STRINGS, TRUMPET, VIBES, VIOLIN, Midi)

TENOR_SAX, ALTO_SAX, SYNTH_BASS, WARM_PAD, SQUARE_LEAD = 66, 65, 38, 89, 80

# Chord qualities: their intervals over the root, as MIREX names them.
QUALITIES = {"maj": [0, 4, 7], "min": [0, 3, 7], "7": [0, 4, 7, 10], "maj7": [0, 4, 7, 11],
             "min7": [0, 3, 7, 10], "dim": [0, 3, 6], "aug": [0, 4, 8], "sus4": [0, 5, 7],
             "hdim7": [0, 3, 6, 10], "5": [0, 7]}
DEGREE = {0: "1", 3: "b3", 4: "3", 5: "4", 6: "b5", 7: "5", 8: "#5", 10: "b7", 11: "7"}


def parse(symbol):
    """'C:maj', 'G:7/3', 'A:min7': (root, quality, bass pc)."""
    name, rest = symbol.split(":")
    quality, _, bass = rest.partition("/")
    root = NAMES.index(name)
    intervals = QUALITIES[quality]
    if bass:
        inv = {"3": 4 if 4 in intervals else 3, "b3": 3, "5": 7, "b7": 10, "7": 11}[bass]
        return root, quality, (root + inv) % 12
    return root, quality, root


def transpose(symbol, by):
    root, quality, bass = parse(symbol)
    out = f"{NAMES[(root + by) % 12]}:{quality}"
    if bass != root:
        out += "/" + DEGREE[(bass - root) % 12]
    return out


def chord_pcs(symbol):
    root, quality, _ = parse(symbol)
    return [(root + i) % 12 for i in QUALITIES[quality]]


def at_or_above(pc, low):
    return low + ((pc - low) % 12)


def close(symbol, centre):
    """The chord's tones stacked closely from the nearest below centre."""
    pcs = chord_pcs(symbol)
    rng = sorted(at_or_above(pc, centre - 5) for pc in pcs)
    return rng


class Song:
    """A piece in beats; `bpm(beat)` is the tempo map, in the counted beats a
    minute; `division` is 2 or 3 (the beat's parts)."""

    def __init__(self, name, key, minor, bars, division=2, bpm=100.0, tempo=None, seed=1, beatless=False,
                 human=0.006):
        self.name, self.key_tonic, self.minor = name, key, minor
        self.bars, self.division = bars, division  # bars: beats a bar
        self.base = bpm
        self.tempo = tempo or (lambda beat: bpm)
        self.rng = random.Random(seed)
        self.beatless = beatless
        self.human = human
        self.notes = []  # (channel, pitch, start s, end s, velocity)
        self.programs = {}
        self.chords = []  # (start s, end s, label)
        self.extra = []  # (start s, samples): sound mixed in after rendering
        self.length_beats = 0
        self.key_changes = []  # (beat, tonic): where the key moves, in the same mode
        self._table()

    def _table(self, span=2000):
        # Seconds at every 1/48 beat, from the tempo map.
        step = 1 / 48
        times = [0.0]
        for i in range(span * 48):
            b = (i + 0.5) * step
            times.append(times[-1] + step * 60.0 / self.tempo(b))
        self._times = np.array(times)

    def t(self, beat):
        x = beat * 48
        i = int(math.floor(x))
        f = x - i
        return float(self._times[i] * (1 - f) + self._times[i + 1] * f)

    def program(self, channel, program):
        self.programs[channel] = program

    def note(self, channel, pitch, beat, length, velocity, exact=False):
        jitter = 0 if exact else self.rng.gauss(0, self.human)
        start = self.t(beat) + jitter
        end = max(start + 0.03, self.t(beat + length) + jitter)
        self.notes.append((channel, pitch, start, end, max(1, min(127, velocity + self.rng.randint(-6, 6)))))

    def chord(self, beat, beats, label):
        self.chords.append((self.t(beat), self.t(beat + beats), label))

    def meter_name(self):
        if self.beatless:
            return "none"
        return f"{self.bars * 3}/8" if self.division == 3 else f"{self.bars}/4"

    def render(self, out_dir):
        base = os.path.join(out_dir, self.name)
        midi = Midi(120)  # a beat of the file is half a second
        for ch, program in self.programs.items():
            midi.program(ch, program)
        for ch, pitch, start, end, velocity in self.notes:
            midi.note(ch, pitch, start * 2, (end - start) * 2, velocity)
        end = self.t(self.length_beats)
        midi.write(base + ".mid", end * 2 + 3)
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.6", "-r", str(RATE), "-F", base + ".wav", SOUND_FONT,
                        base + ".mid"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with wave.open(base + ".wav") as w:
            channels = w.getnchannels()
            audio = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).reshape(-1, channels)
        audio = audio.astype(np.float64) / 32768.0
        if self.programs == {} and not self.notes:
            audio = np.zeros((int(end * RATE) + RATE, 2))
        for start, samples in self.extra:
            i = int(round(start * RATE))
            if i + len(samples) > len(audio):
                audio = np.concatenate([audio, np.zeros((i + len(samples) - len(audio), audio.shape[1]))])
            audio[i:i + len(samples)] += samples[:, None]
        peak = np.max(np.abs(audio))
        if peak > 0.95:
            audio *= 0.95 / peak
        with wave.open(base + ".wav", "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes((audio * 32767).astype(np.int16).tobytes())
        length = len(audio) / RATE
        with open(base + ".beats", "w") as f:
            if not self.beatless:
                for b in range(int(self.length_beats) + 1):
                    f.write(f"{self.t(b):.6f}\n")
        with open(base + ".bars", "w") as f:
            if not self.beatless:
                for b in range(0, int(self.length_beats) + 1, self.bars):
                    f.write(f"{self.t(b):.6f}\n")
        with open(base + ".lab", "w") as f:
            t = 0.0
            for start, stop, label in sorted(self.chords):
                if start > t + 1e-6:
                    f.write(f"{t:.6f}\t{start:.6f}\tN\n")
                f.write(f"{start:.6f}\t{stop:.6f}\t{label}\n")
                t = stop
            if length > t:
                f.write(f"{t:.6f}\t{length:.6f}\tN\n")
        with open(base + ".key", "w") as f:
            f.write(("none" if self.key_tonic is None else
                     NAMES[self.key_tonic] + (":minor" if self.minor else ":major")) + "\n")
        # The keys in turn: where each starts and its name ("none" alone where there is no key).
        with open(base + ".keys", "w") as f:
            f.write(f"{0.0:.6f}\t" + ("none" if self.key_tonic is None else
                                       NAMES[self.key_tonic] + (":minor" if self.minor else ":major")) + "\n")
            for beat, tonic in self.key_changes:
                f.write(f"{self.t(beat):.6f}\t{NAMES[tonic]}{':minor' if self.minor else ':major'}\n")
        with open(base + ".meter", "w") as f:
            f.write(self.meter_name() + "\n")
        return length


# ---- The parts, each over a list of chords a bar (or several a bar).

def progression(song, bars_of_chords, start_bar=0):
    """[['C:maj'], ['A:min', 'F:maj'], ...]: the chords a bar; writes the
    answer's chords and returns (beat, beats, label) spans."""
    spans = []
    for i, chords in enumerate(bars_of_chords):
        each = song.bars / len(chords)
        for j, label in enumerate(chords):
            beat = (start_bar + i) * song.bars + j * each
            spans.append((beat, each, label))
    merged = []
    for beat, beats, label in spans:
        if merged and merged[-1][2] == label:
            merged[-1] = (merged[-1][0], merged[-1][1] + beats, label)
        else:
            merged.append((beat, beats, label))
    for beat, beats, label in merged:
        song.chord(beat, beats, label)
    return spans


def bass_root(label, low=33):
    _, _, bass = parse(label)
    return at_or_above(bass, low)


def arpeggio(song, ch, spans, centre=60, velocity=64, low=38):
    """Eighth notes (or the beat's three parts) up and down the chord over
    its bass."""
    for beat, beats, label in spans:
        notes = [bass_root(label, low)] + close(label, centre) + [close(label, centre)[0] + 12]
        seq = notes + notes[-2:0:-1]
        steps = int(round(beats * song.division))
        for k in range(steps):
            song.note(ch, seq[k % len(seq)], beat + k / song.division, 1.2 / song.division + 0.4,
                      velocity + (8 if k % song.division == 0 else 0))


def held(song, ch, spans, centre=60, velocity=58):
    for beat, beats, label in spans:
        for n in close(label, centre):
            song.note(ch, n, beat, beats - 0.05, velocity)


def bass_line(song, ch, spans, style="root", low=33, velocity=90):
    for beat, beats, label in spans:
        root = bass_root(label, low)
        r = parse(label)[0]
        pcs = chord_pcs(label)
        if style == "walk":
            line = [root, at_or_above(pcs[1], root), at_or_above(pcs[2], root), root + 10 if len(pcs) > 3 else root + 12]
            for k in range(int(beats)):
                song.note(ch, line[k % 4], beat + k, 0.9, velocity - (0 if k == 0 else 8))
        elif style == "dotted":  # 6/8: on the two beats, the second a fifth up
            for k in range(int(beats)):
                song.note(ch, root if k % 2 == 0 else at_or_above((r + 7) % 12, root), beat + k, 0.9, velocity)
        elif style == "offbeat":  # dance: the bass on the off-beats
            for k in range(int(beats)):
                song.note(ch, root + 12 if k % 2 else root, beat + k + 0.5, 0.4, velocity)
        elif style == "eighths":
            for k in range(int(beats * 2)):
                song.note(ch, root, beat + k / 2, 0.45, velocity if k % 2 == 0 else velocity - 12)
        else:
            song.note(ch, root, beat, min(beats, 2) - 0.1, velocity)
            if beats >= 4:
                song.note(ch, at_or_above((r + 7) % 12, root), beat + 2, 1.9, velocity - 10)


def melody(song, ch, spans, low=67, velocity=80, rests=0.15):
    """A tune: chord notes on the beats with strong accents, scale steps
    between."""
    scale_steps = [0, 2, 3, 5, 7, 8, 10] if song.minor else [0, 2, 4, 5, 7, 9, 11]
    scale = sorted(p for p in range(low, low + 19) if (p - song.key_tonic) % 12 in scale_steps)
    idx = len(scale) // 2
    rhythms = [[1, 1, 1, 1], [2, 1, 1], [1.5, 0.5, 2], [1, 0.5, 0.5, 2], [3, 1]]
    if song.bars == 3:
        rhythms = [[2, 1], [1, 1, 1], [3]]
    if song.division == 3:
        rhythms = [[2 / 3, 1 / 3] * song.bars, [1, 1] * (song.bars // 2), [4 / 3, 2 / 3] * (song.bars // 2)]
    bar_spans = {}
    for beat, beats, label in spans:
        bar_spans.setdefault(int(beat // song.bars), []).append((beat, beats, label))
    for bar, parts in sorted(bar_spans.items()):
        if song.rng.random() < rests:
            continue
        t = 0.0
        for d in song.rng.choice(rhythms):
            at = bar * song.bars + t
            label = next((s[2] for s in parts if s[0] <= at + 1e-9 < s[0] + s[1]), parts[-1][2])
            idx = max(1, min(len(scale) - 2, idx + song.rng.choice([-2, -1, 1, 1, 2, 0])))
            if abs(t - round(t)) < 1e-9:
                pcs = chord_pcs(label)
                idx = min(range(len(scale)), key=lambda i: (scale[i] % 12 not in pcs, abs(i - idx)))
            song.note(ch, scale[idx], at, d * 0.9, velocity)
            t += d


def drums_half_time(song, bars, soft=70):
    for bar in range(bars):
        b = bar * song.bars
        song.note(9, KICK, b, 0.5, soft + 10)
        song.note(9, SNARE if song.rng.random() < 2 else STICK, b + 2, 0.5, soft)
        for k in range(song.bars * 2):
            song.note(9, HAT, b + k / 2, 0.25, soft - 15 if k % 2 else soft - 5)


def drums_compound(song, bars):
    """6/8 or 12/8: kick on the first beat, snare on the next, hats on the
    beat's three parts."""
    for bar in range(bars):
        b = bar * song.bars
        for beat in range(song.bars):
            song.note(9, KICK if beat % 2 == 0 else SNARE, b + beat, 0.5, 92 if beat == 0 else 80)
            for k in range(3):
                song.note(9, HAT, b + beat + k / 3, 0.2, 62 if k == 0 else 48)


def drums_swing(song, bars):
    for bar in range(bars):
        b = bar * song.bars
        for k in range(song.bars):
            song.note(9, RIDE, b + k, 0.5, 72)
            if k % 2 == 1:
                song.note(9, RIDE, b + k + 2 / 3, 0.3, 56)
                song.note(9, PEDAL_HAT, b + k, 0.3, 60)
        song.note(9, KICK, b, 0.4, 55)


def drums_rock(song, bars, fill_every=8):
    for bar in range(bars):
        b = bar * song.bars
        if bar % 8 == 0:
            song.note(9, CRASH, b, 1, 90)
        for k in range(8):
            song.note(9, HAT, b + k / 2, 0.25, 76 if k % 2 == 0 else 58)
            if k in (0, 3, 4):
                song.note(9, KICK, b + k / 2, 0.5, 104)
            if k in (2, 6):
                song.note(9, SNARE, b + k / 2, 0.5, 98)


def sine_kick(amplitude=0.22, seconds=0.35):
    t = np.arange(int(seconds * RATE)) / RATE
    freq = 48 + 60 * np.exp(-t / 0.03)
    phase = 2 * np.pi * np.cumsum(freq) / RATE
    envelope = np.minimum(1, t / 0.004) * np.exp(-t / 0.09)
    return amplitude * envelope * np.sin(phase)


def drums_dance(song, bars, kick=0.22, hat_velocity=110):
    """A soft sine kick on every beat, an open hat on every off-beat, the
    loudest thing in the mix."""
    sample = sine_kick(kick)
    for bar in range(bars):
        b = bar * song.bars
        for k in range(song.bars):
            song.extra.append((song.t(b + k), sample))
            song.note(9, OPEN_HAT, b + k + 0.5, 0.25, hat_velocity)
            if k % 2 == 1:
                song.note(9, HAT, b + k + 0.75, 0.1, 70)


def end_chord(song, ch, beat, label, centre=60, beats=None):
    beats = beats or song.bars
    song.note(ch, bass_root(label, 36), beat, beats, 80)
    for n in close(label, centre):
        song.note(ch, n, beat, beats, 70)
    song.chord(beat, beats, label)


# ---- The kinds, each written for a key, a tempo and instruments.

def ballad(name, key, bpm, keys, pad, lead, seed):
    s = Song(name, key, False, 4, bpm=bpm, seed=seed)
    prog = [["C:maj"], ["A:min"], ["F:maj"], ["G:maj"], ["C:maj"], ["E:min"], ["F:maj", "D:min"], ["G:maj"]] * 2
    spans = progression(s, [[transpose(c, key) for c in bar] for bar in prog])
    for ch, p in ((0, keys), (1, pad), (2, ACOUSTIC_BASS), (3, lead)):
        s.program(ch, p)
    arpeggio(s, 0, spans, 60, 62)
    held(s, 1, spans, 62, 46)
    bass_line(s, 2, spans, "root", 33, 80)
    melody(s, 3, spans[8:], 67, 74)
    drums_half_time(s, len(prog), 64)
    end_chord(s, 0, len(prog) * 4, transpose("C:maj", key))
    s.length_beats = len(prog) * 4 + 4
    return s


def solo_piano(name, key, bpm, seed, falling=True):
    """Slash chords over a bass falling by step, the right hand in eighths."""
    s = Song(name, key, False, 4, bpm=bpm, seed=seed)
    prog = [["C:maj"], ["G:maj/3"], ["A:min"], ["C:maj/5"], ["F:maj"], ["C:maj/3"], ["D:min7"], ["G:7"],
            ["C:maj"], ["E:min/5"], ["F:maj"], ["D:min/3"], ["C:maj/5"], ["G:7"], ["C:maj"], ["G:7/3"]]
    spans = progression(s, [[transpose(c, key) for c in bar] for bar in prog])
    s.program(0, PIANO)
    for beat, beats, label in spans:
        s.note(0, bass_root(label, 36), beat, beats - 0.1, 78)
        s.note(0, bass_root(label, 36) + 12, beat + 2, 1.9, 60)
        notes = close(label, 64)
        seq = notes + [notes[0] + 12] + notes[::-1][1:]
        for k in range(8):
            s.note(0, seq[k % len(seq)], beat + k / 2, 0.8, 64 if k % 2 == 0 else 54)
    end_chord(s, 0, len(prog) * 4, transpose("C:maj", key))
    s.length_beats = len(prog) * 4 + 4
    return s


def rubato(name, key, bpm, period, seed, lead=VIOLIN):
    """Piano and a tune with the tempo drifting 8 % about its mean."""
    s = Song(name, key, False, 4, bpm=bpm, tempo=lambda b: bpm * (1 + 0.08 * math.sin(2 * math.pi * b / period)),
             seed=seed)
    prog = [["C:maj"], ["F:maj"], ["D:min"], ["G:maj"], ["E:min"], ["A:min"], ["F:maj"], ["G:maj"]] * 2
    spans = progression(s, [[transpose(c, key) for c in bar] for bar in prog])
    s.program(0, PIANO)
    s.program(1, lead)
    arpeggio(s, 0, spans, 62, 64, 40)
    melody(s, 1, spans, 69, 76)
    end_chord(s, 0, len(prog) * 4, transpose("C:maj", key))
    s.length_beats = len(prog) * 4 + 4
    return s


def slowing_waltz(name, key, minor, bpm, seed, keys=PIANO, lead=FLUTE):
    """A waltz that slows over two bars mid-piece to 80 % and stays there."""
    change = 16 * 3

    def tempo(b):
        if b < change:
            return bpm
        if b < change + 6:
            return bpm * (1 - 0.2 * (b - change) / 6)
        return bpm * 0.8
    s = Song(name, key, minor, 3, bpm=bpm, tempo=tempo, seed=seed)
    if minor:
        prog = [["A:min"], ["A:min"], ["D:min"], ["D:min"], ["E:maj"], ["E:maj"], ["A:min"], ["A:min"],
                ["F:maj"], ["D:min"], ["E:maj"], ["A:min"]] * 3
    else:
        prog = [["C:maj"], ["C:maj"], ["F:maj"], ["C:maj"], ["G:maj"], ["G:maj"], ["C:maj"], ["C:maj"],
                ["A:min"], ["D:min"], ["G:maj"], ["C:maj"]] * 3
    shift = (key - 9) % 12 if minor else key
    spans = progression(s, [[transpose(c, shift) for c in bar] for bar in prog])
    s.program(0, keys)
    s.program(1, ACOUSTIC_BASS)
    s.program(2, lead)
    for beat, beats, label in spans:
        s.note(1, bass_root(label, 36), beat, 0.9, 88)
        for k in (1, 2):
            for n in close(label, 62):
                s.note(0, n, beat + k, 0.6, 58)
    melody(s, 2, spans, 69, 76)
    end_chord(s, 0, len(prog) * 3, transpose(prog[0][0], shift))
    s.length_beats = len(prog) * 3 + 3
    return s


def compound(name, key, minor, bpm, beats_a_bar, seed, keys=NYLON, lead=CLARINET):
    """6/8 (two dotted-quarter beats a bar) or 12/8 (four), each beat in
    three eighths: the chord picked in eighths, the bass on the beats."""
    s = Song(name, key, minor, beats_a_bar, division=3, bpm=bpm, seed=seed)
    if beats_a_bar == 2:
        prog = [["C:maj"], ["C:maj"], ["A:min"], ["A:min"], ["F:maj"], ["G:maj"], ["C:maj"], ["G:maj"]] * 3
    else:  # a slow blues in 12/8
        prog = [["C:7"], ["F:7"], ["C:7"], ["C:7"], ["F:7"], ["F:7"], ["C:7"], ["C:7"], ["G:7"], ["F:7"],
                ["C:7"], ["G:7"]]
    spans = progression(s, [[transpose(c, key) for c in bar] for bar in prog])
    s.program(0, keys)
    s.program(1, ACOUSTIC_BASS)
    s.program(2, lead)
    arpeggio(s, 0, spans, 60, 62, 45)
    bass_line(s, 1, spans, "dotted", 33, 88)
    melody(s, 2, spans, 67, 74)
    drums_compound(s, len(prog))
    end_chord(s, 0, len(prog) * beats_a_bar, transpose(prog[0][0], key))
    s.length_beats = len(prog) * beats_a_bar + beats_a_bar
    return s


def swing(name, key, bpm, seed, lead=TENOR_SAX, keys=PIANO):
    """ii-V-I in sevenths: a walking bass, ride cymbal, the chords comped on
    2 and 4 with some pushed, a sax line in swung eighths."""
    s = Song(name, key, False, 4, bpm=bpm, seed=seed)
    prog = [["D:min7"], ["G:7"], ["C:maj7"], ["C:maj7"], ["E:min7"], ["A:7"], ["D:min7"], ["G:7"],
            ["C:maj7"], ["A:7"], ["D:min7"], ["G:7"], ["E:min7"], ["A:7"], ["D:min7", "G:7"], ["C:maj7"]] * 2
    spans = progression(s, [[transpose(c, key) for c in bar] for bar in prog])
    s.program(0, keys)
    s.program(1, ACOUSTIC_BASS)
    s.program(2, lead)
    for beat, beats, label in spans:
        notes = close(label, 60)
        for k in range(int(beats)):
            if k % 2 == 1 or s.rng.random() < 0.2:
                at = beat + k + (2 / 3 if s.rng.random() < 0.3 else 0)
                for n in notes:
                    s.note(0, n, at, 0.4, 60)
    bass_line(s, 1, spans, "walk", 33, 86)
    # The line: swung eighths on the chord's tones and steps between.
    for beat, beats, label in spans:
        pcs = chord_pcs(label)
        tones_ = sorted(at_or_above(pc, 62) for pc in pcs)
        for k in range(int(beats)):
            if s.rng.random() < 0.25:
                continue
            a, b = s.rng.choice(tones_), s.rng.choice(tones_) + s.rng.choice([-1, 1, 2])
            s.note(2, a, beat + k, 0.6, 78)
            s.note(2, b, beat + k + 2 / 3, 0.3, 66)
    drums_swing(s, len(prog))
    end_chord(s, 0, len(prog) * 4, transpose("C:maj7", key))
    s.length_beats = len(prog) * 4 + 4
    return s


def modulating(name, key, bpm, up, seed):
    """Eight bars in the key, a pivot, then eight bars a step or third up."""
    s = Song(name, key, False, 4, bpm=bpm, seed=seed)
    first = [["C:maj"], ["F:maj"], ["G:maj"], ["C:maj"], ["A:min"], ["D:min"], ["G:maj"], ["C:maj"]]
    pivot = [[transpose("G:maj", up)], [transpose("G:7", up)]]
    second = [[transpose(c[0], up)] for c in first]
    prog = first + first + pivot + second + second
    spans = progression(s, [[transpose(c, key) for c in bar] for bar in prog])
    for ch, p in ((0, PIANO), (1, FINGER_BASS), (2, STRINGS), (3, FLUTE)):
        s.program(ch, p)
    for beat, beats, label in spans:
        for k in range(4):
            for n in close(label, 62):
                s.note(0, n, beat + k, 0.8, 64 if k else 72)
    bass_line(s, 1, spans, "root", 33, 90)
    held(s, 2, spans, 66, 44)
    melody(s, 3, spans[:16], 70, 76)
    drums_rock(s, len(prog))
    end_chord(s, 0, len(prog) * 4, transpose(transpose("C:maj", up), key))
    s.length_beats = len(prog) * 4 + 4
    # The new key from the pivot on: its dominant is the first chord outside the first key.
    s.key_changes = [(len(first + first) * 4, (key + up) % 12)]
    return s


def power_rock(name, key, bpm, seed, guitar=OVERDRIVE):
    """Power chords in eighths, the bass with them, a tune giving the thirds."""
    s = Song(name, key, True, 4, bpm=bpm, seed=seed)
    prog = [["A:min"], ["F:maj"], ["C:maj"], ["G:maj"]] * 4 + [["D:min"], ["A:min"], ["E:maj"], ["E:maj"]]
    shift = (key - 9) % 12
    spans = progression(s, [[transpose(c, shift) for c in bar] for bar in prog])
    s.program(0, guitar)
    s.program(1, PICK_BASS)
    s.program(2, ORGAN)
    for beat, beats, label in spans:
        root = bass_root(label, 40)
        for k in range(8):
            for n in (root, root + 7, root + 12):
                s.note(0, n, beat + k / 2, 0.4, 84 if k % 2 == 0 else 70)
    bass_line(s, 1, spans, "eighths", 28, 92)
    held(s, 2, spans, 64, 50)
    drums_rock(s, len(prog))
    end_chord(s, 0, len(prog) * 4, transpose("A:min", shift))
    s.length_beats = len(prog) * 4 + 4
    return s


def dance(name, key, minor, bpm, seed, kick=0.22, pad=WARM_PAD):
    s = Song(name, key, minor, 4, bpm=bpm, seed=seed, human=0.0)
    if minor:
        prog = [["A:min"], ["F:maj"], ["C:maj"], ["G:maj"]] * 4
        shift = (key - 9) % 12
    else:
        prog = [["C:maj"], ["A:min"], ["F:maj"], ["G:maj"]] * 4
        shift = key
    spans = progression(s, [[transpose(c, shift) for c in bar] for bar in prog])
    s.program(0, pad)
    s.program(1, SYNTH_BASS)
    held(s, 0, spans, 62, 52)
    bass_line(s, 1, spans, "offbeat", 36, 82)
    drums_dance(s, len(prog), kick)
    s.length_beats = len(prog) * 4
    return s


def drone(name, pitch, seconds, seed, program=SLOW_STRINGS):
    """A held note and its octaves swelling and fading: no pulse, no harmony."""
    s = Song(name, None, False, 4, bpm=60, seed=seed, beatless=True, human=0)
    s.program(0, program)
    s.program(1, CHOIR)
    t = 0.0
    while t < seconds:
        held_for = s.rng.uniform(6, 11)
        s.note(0, pitch, t, held_for + 1.5, 70, exact=True)
        s.note(0, pitch + 12, t + s.rng.uniform(0.5, 2), held_for, 55, exact=True)
        s.note(1, pitch + 24, t + s.rng.uniform(1, 3), held_for - 2, 45, exact=True)
        t += held_for
    s.length_beats = seconds
    return s


def glide(name, low, high, seconds, seed):
    """A sine gliding up and down with a slow vibrato: no beat, no chord."""
    s = Song(name, None, False, 4, bpm=60, seed=seed, beatless=True, human=0)
    t = np.arange(int(seconds * RATE)) / RATE
    sweep = np.log(low) + (np.log(high) - np.log(low)) * (0.5 - 0.5 * np.cos(2 * np.pi * t / (seconds / 2)))
    freq = np.exp(sweep) * (1 + 0.01 * np.sin(2 * np.pi * 5.5 * t))
    phase = 2 * np.pi * np.cumsum(freq) / RATE
    envelope = np.minimum(1, t / 0.5) * np.minimum(1, (seconds - t) / 0.5)
    s.extra.append((0.0, 0.3 * envelope * (np.sin(phase) + 0.3 * np.sin(2 * phase))))
    s.length_beats = seconds
    return s


def free_time(name, key, seed, program=PIANO):
    """Chords struck at irregular times, 0.8 - 2.6 s apart: harmony, no pulse."""
    s = Song(name, key, False, 4, bpm=60, seed=seed, beatless=True, human=0)
    s.program(0, program)
    prog = ["C:maj", "A:min", "F:maj", "G:maj", "C:maj", "D:min", "G:7", "C:maj"] * 2
    t = 0.5
    for label in prog:
        label = transpose(label, key)
        hold = 0.0
        for _ in range(s.rng.randint(2, 4)):
            at = t + hold
            s.note(0, bass_root(label, 36), at, 1.5, 70, exact=True)
            for n in close(label, 62):
                s.note(0, n, at + s.rng.uniform(0, 0.05), 1.4, 60, exact=True)
            hold += s.rng.uniform(0.8, 2.6)
        s.chords.append((t, t + hold, label))
        t += hold
    s.length_beats = t + 2
    return s


def tuning_set():
    return [
        ballad("ballad_58_d_major", 2, 58, PIANO, STRINGS, VIOLIN, 101),
        ballad("ballad_66_a_major", 9, 66, EPIANO, SLOW_STRINGS, FLUTE, 102),
        solo_piano("piano_slash_c_major", 0, 64, 103),
        rubato("rubato_g_major", 7, 76, 16, 104),
        slowing_waltz("waltz_slowing_a_minor", 9, True, 126, 105),
        compound("six_eight_e_major", 4, False, 62, 2, 106),
        compound("blues_12_8_g", 7, False, 56, 4, 107, PIANO, TENOR_SAX),
        swing("swing_f_major", 5, 138, 108),
        modulating("modulating_d_to_e", 2, 112, 2, 109),
        power_rock("power_e_minor", 4, 138, 110),
        dance("dance_soft_kick_a_minor", 9, True, 124, 111),
        drone("drone_d", 50, 40, 112),
        glide("glide", 220, 880, 30, 113),
        free_time("free_chords_f", 5, 114),
    ]


def held_set():
    return [
        ballad("h_ballad_62_bb_major", 10, 62, PIANO, CHOIR, CLARINET, 201),
        ballad("h_ballad_70_e_major", 4, 70, NYLON, STRINGS, VIOLIN, 202),
        solo_piano("h_piano_slash_eb_major", 3, 68, 203),
        rubato("h_rubato_c_major", 0, 64, 12, 204, FLUTE),
        slowing_waltz("h_waltz_slowing_g_major", 7, False, 112, 205, EPIANO, VIOLIN),
        compound("h_six_eight_d_minor", 2, True, 70, 2, 206, PIANO, FLUTE),
        compound("h_blues_12_8_e", 4, False, 60, 4, 207, STEEL, ALTO_SAX),
        swing("h_swing_bb_major", 10, 120, 208, TRUMPET, VIBES),
        modulating("h_modulating_f_to_ab", 5, 100, 3, 209),
        power_rock("h_power_b_minor", 11, 150, 210, 30),
        dance("h_dance_soft_kick_c_major", 0, False, 120, 211, 0.18, STRINGS),
        drone("h_drone_a", 45, 45, 212, CELLO),
        glide("h_glide", 150, 600, 36, 213),
        free_time("h_free_chords_bb", 10, 214, EPIANO),
    ]


def second_held_set():
    """Written after the first held-out set was scored, before this one was:
    the same kinds again in other keys, tempi, seeds and instruments, only
    ever scored, never tuned on."""
    return [
        ballad("g_ballad_60_g_major", 7, 60, EPIANO, STRINGS, FLUTE, 301),
        ballad("g_ballad_68_c_major", 0, 68, PIANO, WARM_PAD, ALTO_SAX, 302),
        solo_piano("g_piano_slash_a_major", 9, 60, 303),
        rubato("g_rubato_e_major", 4, 70, 14, 304, CLARINET),
        slowing_waltz("g_waltz_slowing_d_minor", 2, True, 118, 305, PIANO, CLARINET),
        compound("g_six_eight_a_major", 9, False, 66, 2, 306, STEEL, VIOLIN),
        compound("g_blues_12_8_c", 0, False, 58, 4, 307, EPIANO, TRUMPET),
        swing("g_swing_eb_major", 3, 132, 308, ALTO_SAX, PIANO),
        modulating("g_modulating_g_to_a", 7, 108, 2, 309),
        power_rock("g_power_a_minor", 9, 144, 310),
        dance("g_dance_soft_kick_f_minor", 5, True, 126, 311, 0.2, STRINGS),
        drone("g_drone_e", 40, 44, 312, STRINGS),
        glide("g_glide", 180, 720, 34, 313),
        free_time("g_free_chords_d", 2, 314, STEEL),
    ]


def formats(out_dir, names):
    """Each piece also as MP3, Ogg Vorbis and at 48 kHz, the answers beside."""
    for sub in ("mp3", "ogg", "r48"):
        os.makedirs(os.path.join(out_dir, sub), exist_ok=True)
        shutil.copy(os.path.join(out_dir, "pieces.tsv"), os.path.join(out_dir, sub, "pieces.tsv"))
    for name in names:
        wav = os.path.join(out_dir, name + ".wav")
        for sub in ("mp3", "ogg", "r48"):
            for ext in (".beats", ".bars", ".lab", ".key", ".keys", ".meter"):
                shutil.copy(os.path.join(out_dir, name + ext), os.path.join(out_dir, sub, name + ext))
        quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["lame", "--quiet", "-b", "192", wav, os.path.join(out_dir, "mp3", name + ".mp3")], **quiet)
        subprocess.run(["oggenc", "-Q", "-q", "5", "-o", os.path.join(out_dir, "ogg", name + ".ogg"), wav], **quiet)
        subprocess.run(["sox", wav, "-r", "48000", os.path.join(out_dir, "r48", name + ".wav")], **quiet)


def main():
    args = sys.argv[1:]
    held_out = "--held" in args
    second = "--held2" in args
    with_formats = "--formats" in args
    args = [a for a in args if a not in ("--held", "--held2", "--formats")]
    if len(args) != 1:
        sys.exit("usage: more_pieces.py OUT_DIR [--held | --held2] [--formats]")
    out_dir = args[0]
    os.makedirs(out_dir, exist_ok=True)
    songs = second_held_set() if second else held_set() if held_out else tuning_set()
    with open(os.path.join(out_dir, "pieces.tsv"), "w") as table:
        table.write("piece\tseconds\tbpm\tmeter\tkey\tparts\n")
        for song in songs:
            length = song.render(out_dir)
            with open(os.path.join(out_dir, song.name + ".key")) as f:
                key = f.read().strip()
            tempo = "-" if song.beatless else f"{song.base:g}"
            table.write(f"{song.name}\t{length:.1f}\t{tempo}\t{song.meter_name()}\t{key}\t-\n")
            print(f"{song.name}: {length:.1f} s, {tempo} a minute, {song.meter_name()}, {key}")
    if with_formats:
        formats(out_dir, [s.name for s in songs])


if __name__ == "__main__":
    main()
