#!/usr/bin/python3
"""The pieces velnoria_notes_bench measures the note finder on: music of our
own written here note by note as Standard MIDI Files (pieces.py's writer),
rendered to WAV by fluidsynth with the FluidR3 General MIDI sound font, and
the answer (every note's start, end and pitch) written from the same notes.

    note_pieces.py OUT_DIR           the tuning set: NAME.mid, NAME.wav, NAME.notes
    note_pieces.py OUT_DIR --held    the held-out set: other seeds, keys and
                                     tempi, written before the finder was
                                     tuned and scored only once, last

Three instruments, three pieces each of 30 s: a piano (a melody over chords
and broken chords in the left hand), a guitar (nylon or steel, picked
arpeggios and strummed chords with a bass), and strings (held chords under
a melody). NAME.notes: "START<TAB>END<TAB>MIDI" a line, seconds.

Needs fluidsynth and fluid-soundfont-gm (tools/setup.sh --bench).
"""

import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pieces import Midi, SOUND_FONT, RATE  # noqa: E402

PIANO, NYLON, STEEL, STRINGS, VIOLIN, CELLO = 0, 24, 25, 48, 40, 42
MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]
PROGRESSIONS = [[0, 5, 3, 4], [0, 3, 4, 0], [5, 3, 0, 4], [0, 4, 5, 3], [1, 4, 0, 0]]


class Piece:
    def __init__(self, name, instrument, bpm, tonic, minor, seed, seconds=30.0):
        self.name, self.instrument, self.bpm = name, instrument, bpm
        self.tonic, self.scale = tonic, MINOR if minor else MAJOR
        self.rng = random.Random(seed)
        self.beats = int(seconds * bpm / 60.0)
        self.midi = Midi(bpm)
        self.notes = []  # (start beat, length beats, pitch)

    def play(self, channel, pitch, start, length, velocity):
        if start >= self.beats or pitch < 21 or pitch > 108:
            return
        length = min(length, self.beats + 1 - start)
        self.midi.note(channel, pitch, start, length, velocity)
        self.notes.append((start, length, pitch))

    def degree(self, d, octave):
        """The scale's degree d (any whole number) in `octave` (MIDI C of it)."""
        return octave + self.tonic + self.scale[d % 7] + 12 * (d // 7)

    def triad(self, root, octave):
        return [self.degree(root, octave), self.degree(root + 2, octave), self.degree(root + 4, octave)]

    def chords(self):
        progression = self.rng.choice(PROGRESSIONS)
        return [progression[(b // 4) % 4] for b in range(0, self.beats, 4)]

    def melody(self, channel, octave, velocity, long_notes=False):
        d = 4 + 7 * 0
        t = 0.0
        while t < self.beats:
            length = self.rng.choice([1.0, 2.0, 1.0, 1.5] if long_notes else [0.5, 0.5, 1.0, 0.25, 0.75, 1.0])
            d += self.rng.choice([-2, -1, -1, 0, 1, 1, 2, 3, -3])
            d = max(-2, min(9, d))
            if self.rng.random() > 0.1:
                self.play(channel, self.degree(d, octave), t, length * 0.95, velocity + self.rng.randint(-10, 10))
            t += length

    def compose(self):
        chords = self.chords()
        if self.instrument == "piano":
            self.midi.program(0, PIANO)
            self.melody(0, 72, 80)
            for bar, root in enumerate(chords):
                start = bar * 4
                if bar % 2 == 0:
                    for p in [self.degree(root, 36)] + self.triad(root, 48):
                        self.play(0, p, start, 3.9, 60)
                else:
                    broken = [self.degree(root, 36)] + self.triad(root, 48)
                    for i in range(8):
                        self.play(0, broken[[0, 1, 2, 3, 2, 1, 2, 3][i]], start + i * 0.5, 0.5, 58)
        elif self.instrument == "guitar":
            program = self.rng.choice([NYLON, STEEL])
            self.midi.program(0, program)
            self.midi.program(1, program)
            for bar, root in enumerate(chords):
                start = bar * 4
                shape = [self.degree(root, 36), self.degree(root + 4, 48)] + self.triad(root, 48)[::-1][:2] + \
                    [self.degree(root + 2, 60)]
                if bar % 4 == 3:
                    for beat in range(4):  # strummed
                        for i, p in enumerate(sorted(set(shape))):
                            self.play(0, p, start + beat + i * 0.02, 0.9, 70)
                else:
                    pattern = [0, 2, 3, 4, 1, 3, 2, 4]
                    for i in range(8):
                        self.play(0, shape[pattern[i]], start + i * 0.5, 0.95 if i % 4 == 0 else 0.5, 72)
            self.melody(1, 60, 78)
        else:  # strings
            self.midi.program(0, STRINGS)
            self.midi.program(1, VIOLIN)
            self.midi.program(2, CELLO)
            for bar, root in enumerate(chords):
                start = bar * 4
                for p in self.triad(root, 48):
                    self.play(0, p, start, 3.9, 62)
                self.play(2, self.degree(root, 36), start, 3.9, 70)
            self.melody(1, 72, 84, long_notes=True)

    def render(self, out_dir):
        self.compose()
        base = os.path.join(out_dir, self.name)
        self.midi.write(base + ".mid", self.beats + 4)
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.6", "-r", str(RATE), "-F", base + ".wav", SOUND_FONT,
                        base + ".mid"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        beat = 60.0 / self.bpm
        with open(base + ".notes", "w") as f:
            for start, length, pitch in sorted(self.notes):
                f.write(f"{start * beat:.6f}\t{(start + length) * beat:.6f}\t{pitch}\n")


def pieces(held):
    if not held:
        return [Piece("piano1", "piano", 96, 0, False, 1), Piece("piano2", "piano", 120, 9, True, 2),
                Piece("piano3", "piano", 80, 5, False, 3), Piece("guitar1", "guitar", 100, 7, False, 4),
                Piece("guitar2", "guitar", 84, 4, True, 5), Piece("guitar3", "guitar", 116, 2, False, 6),
                Piece("strings1", "strings", 72, 3, False, 7), Piece("strings2", "strings", 90, 11, True, 8),
                Piece("strings3", "strings", 66, 10, False, 9)]
    return [Piece("held-piano1", "piano", 108, 2, False, 101), Piece("held-piano2", "piano", 72, 4, True, 102),
            Piece("held-piano3", "piano", 132, 10, False, 103), Piece("held-guitar1", "guitar", 92, 9, False, 104),
            Piece("held-guitar2", "guitar", 126, 0, True, 105), Piece("held-guitar3", "guitar", 76, 5, False, 106),
            Piece("held-strings1", "strings", 60, 7, True, 107), Piece("held-strings2", "strings", 84, 1, False, 108),
            Piece("held-strings3", "strings", 100, 6, False, 109)]


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for piece in pieces("--held" in sys.argv[2:]):
        piece.render(out)
        print(f"{piece.name}: {piece.instrument}, {piece.bpm} beats a minute, {len(piece.notes)} notes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
