#!/usr/bin/python3
"""The pieces velnoria_melody_bench follows the melody of: one line (flute,
a voice-like synth, saxophone, and in the held-out set clarinet, oboe and
trumpet too) over an accompaniment (piano or guitar chords, a bass, soft
strings) panned away from it, written here note by note as Standard MIDI
Files, rendered to WAV by fluidsynth with the FluidR3 General MIDI sound font;
the answer, the line's pitch every 10 ms (0 where it rests), written from the
same notes.

    melody_pieces.py OUT_DIR           the pieces tuned on
    melody_pieces.py OUT_DIR --held    the held-out set: other tunes (other
                                       seeds), keys, tempos, instruments and
                                       sides, scored once, last

Each piece also gets NAME.part, the part setting that keeps the line's side
(as `--part` takes it), for the run with the part filter.

The sets were written before the tracker was tuned, and are not to be changed
to suit it. Needs fluidsynth and fluid-soundfont-gm (tools/setup.sh --bench).
"""

import os
import random
import subprocess
import sys

from pieces import FLUTE, PIANO, NYLON, ACOUSTIC_BASS, FINGER_BASS, SLOW_STRINGS, CLARINET, TRUMPET, SOUND_FONT, \
    RATE, Midi

SOPRANO_SAX, ALTO_SAX, TENOR_SAX, OBOE = 64, 65, 66, 68
VOICE_LEAD, SYNTH_VOICE = 85, 54
HOP = 0.01

MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]


def pan_cc(channel, value):
    """MIDI pan, 0 hard left .. 127 hard right."""
    return bytes([0xB0 | channel, 10, value])


class Line:
    """A tune: steps and leaps within a range, phrases with rests, some notes
    held and some short, a little human timing."""

    def __init__(self, seed, tonic, minor, low, high, bpm, bars, rest_share=0.15):
        self.rng = random.Random(seed)
        self.tonic, self.scale = tonic, MINOR if minor else MAJOR
        self.low, self.high, self.bpm, self.bars = low, high, bpm, bars
        self.rest_share = rest_share

    def pitches(self):
        out = []
        for octave in range(-1, 10):
            for s in self.scale:
                p = 12 * octave + self.tonic + s
                if self.low <= p <= self.high:
                    out.append(p)
        return out

    def notes(self):
        """(start beat, length in beats, pitch), legato or detached."""
        rng = self.rng
        scale = self.pitches()
        at = len(scale) // 2
        beat = 0.0
        end = self.bars * 4
        out = []
        while beat < end - 1:
            if rng.random() < self.rest_share:
                beat += rng.choice([0.5, 1.0, 1.5])
                continue
            length = rng.choice([0.5, 0.5, 1.0, 1.0, 1.0, 1.5, 2.0, 0.25, 0.25, 3.0])
            length = min(length, end - beat)
            move = rng.choice([-2, -1, -1, 1, 1, 2, 0, 3, -3, 4, -4, 5, -5, 7, -7])
            at = max(0, min(len(scale) - 1, at + move))
            pitch = scale[at]
            # Now and then a chromatic passing note.
            if rng.random() < 0.06:
                pitch += rng.choice([-1, 1])
            legato = rng.random() < 0.55
            sounding = length if legato else length * rng.uniform(0.6, 0.9)
            out.append((beat, sounding, pitch))
            beat += length
        return out


def accompany(midi, rng, tonic, minor, bpm, bars, chord_channel, chord_program, bass_channel, bass_program,
              strings, centre):
    """Chords a bar each (I vi IV V or i VI iv v), a bass on the beats, and
    soft held strings, all on `chord_channel`'s side."""
    degrees = [0, 5, 3, 4] if not minor else [0, 5, 3, 4]
    scale = MINOR if minor else MAJOR
    for bar in range(bars):
        d = degrees[bar % 4]
        root = tonic + scale[d]
        third = tonic + scale[(d + 2) % 7] + (12 if (d + 2) >= 7 else 0)
        fifth = tonic + scale[(d + 4) % 7] + (12 if (d + 4) >= 7 else 0)
        chord = [centre + ((p - centre) % 12) - 6 for p in (root, third, fifth)]
        for b in range(4):
            start = bar * 4 + b + rng.gauss(0, 0.01)
            for p in chord:
                midi.note(chord_channel, p, start, 0.9, 52 + rng.randint(-6, 6))
            midi.note(bass_channel, 36 + (root % 12), start, 0.95, 70 + rng.randint(-6, 6))
        if strings is not None:
            for p in chord:
                midi.note(strings, p - 12, bar * 4, 4.0, 40)


def write_answer(path, notes, bpm, seconds):
    """The pitch of the line every 10 ms: the note sounding at each frame's
    time, 0 in rests."""
    beat = 60.0 / bpm
    frames = int(seconds / HOP)
    f0 = [0.0] * frames
    for start, length, pitch in notes:
        a, b = start * beat, (start + length) * beat
        hz = 440.0 * 2 ** ((pitch - 69) / 12)
        for i in range(max(0, int(a / HOP) + 1), min(frames, int(b / HOP) + 1)):
            if a <= i * HOP < b:
                f0[i] = hz
    with open(path, "w") as f:
        for i, hz in enumerate(f0):
            f.write(f"{i * HOP:.2f}\t{hz:.3f}\n")


# name, seed, instrument, tonic, minor, low, high, bpm, bars, line side, accompaniment.
TUNED = [
    ("flute-a", 11, FLUTE, 2, False, 67, 91, 96, 16, "left", PIANO),
    ("flute-b", 12, FLUTE, 9, True, 64, 88, 72, 12, "right", NYLON),
    ("voice-a", 13, VOICE_LEAD, 7, False, 55, 76, 88, 16, "left", PIANO),
    ("voice-b", 14, SYNTH_VOICE, 4, True, 57, 74, 66, 12, "right", PIANO),
    ("sax-a", 15, ALTO_SAX, 10, False, 53, 77, 112, 16, "left", NYLON),
    ("sax-b", 16, TENOR_SAX, 5, True, 46, 70, 80, 16, "right", PIANO),
]
HELD = [
    ("held-flute", 41, FLUTE, 0, False, 69, 93, 104, 16, "right", NYLON),
    ("held-voice", 42, VOICE_LEAD, 11, True, 57, 77, 76, 14, "left", NYLON),
    ("held-synthvoice", 43, SYNTH_VOICE, 3, False, 55, 72, 92, 16, "right", PIANO),
    ("held-altosax", 44, ALTO_SAX, 6, True, 55, 79, 84, 16, "left", PIANO),
    ("held-tenorsax", 45, TENOR_SAX, 8, False, 44, 68, 120, 18, "left", NYLON),
    ("held-sopranosax", 46, SOPRANO_SAX, 1, False, 60, 84, 100, 16, "right", PIANO),
    ("held-clarinet", 47, CLARINET, 5, False, 52, 79, 90, 16, "left", PIANO),
    ("held-oboe", 48, OBOE, 2, True, 62, 86, 70, 12, "right", NYLON),
    ("held-trumpet", 49, TRUMPET, 10, False, 58, 80, 108, 16, "left", PIANO),
]


def render(out_dir, piece):
    name, seed, program, tonic, minor, low, high, bpm, bars, side, comp = piece
    rng = random.Random(seed * 7 + 1)
    midi = Midi(bpm)
    line_pan, rest_pan = (10, 112) if side == "left" else (117, 15)
    # Channels: 0 the line, 1 chords, 2 bass, 3 strings.
    for ch, prog in ((0, program), (1, comp), (2, FINGER_BASS if rng.random() < 0.5 else ACOUSTIC_BASS),
                     (3, SLOW_STRINGS)):
        midi.program(ch, prog)
        midi.events.append((0, 1, pan_cc(ch, line_pan if ch == 0 else rest_pan)))
    midi.events.append((0, 1, bytes([0xB0, 7, 120])))  # the line a little louder
    line = Line(seed, tonic, minor, low, high, bpm, bars)
    notes = line.notes()
    human = 0.008 * bpm / 60.0
    played = []
    for start, length, pitch in notes:
        s = max(0.0, start + rng.gauss(0, human))
        midi.note(0, pitch, s, length, 88 + rng.randint(-10, 10))
        played.append((s, length, pitch))
    accompany(midi, rng, tonic, minor, bpm, bars, 1, comp, 2, None, 3 if rng.random() < 0.6 else None, 60)
    base = os.path.join(out_dir, name)
    end_beat = bars * 4 + 2
    midi.write(base + ".mid", end_beat)
    subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.5", "-r", str(RATE), "-F", base + ".wav", SOUND_FONT,
                    base + ".mid"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = end_beat * 60.0 / bpm
    # The answer's notes as the MIDI file has them, to the tick.
    write_answer(base + ".f0", [(round(s * 480) / 480, max(1, round(l * 480)) / 480, p) for s, l, p in played], bpm,
                 seconds)
    with open(base + ".part", "w") as f:
        f.write("pan=-1..-0.3\n" if side == "left" else "pan=0.3..1\n")


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(2)
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for piece in HELD if "--held" in sys.argv[2:] else TUNED:
        render(out_dir, piece)
        print(piece[0], file=sys.stderr)


if __name__ == "__main__":
    main()
