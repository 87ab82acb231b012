#!/usr/bin/python3
"""The pieces velnoria_analysis_bench measures the beat, bar, chord and key
finders on: music of our own, written here note by note as Standard MIDI
Files, rendered to WAV by fluidsynth with the FluidR3 General MIDI sound font,
and the answers (beats, bar starts, chords, key) written from the same notes.

    pieces.py OUT_DIR        writes OUT_DIR/NAME.mid, NAME.wav, NAME.beats,
                             NAME.bars, NAME.lab, NAME.key for every piece
    pieces.py OUT_DIR --variant N
                             the same pieces moved up N fourths, 6 % faster
                             or slower, with another tune: a check that what
                             was tuned on the pieces holds beside them

The pieces were written before the finders were tuned on them, and are not to
be changed to suit the finders: ten of 30 - 60 s (70 to 160 beats a minute,
bars of 3 and of 4, with and without drums; piano, guitars, strings, organ,
bass; keys with sharps and flats, major and minor; a melody with passing notes
over the chords, a pickup before the first bar in some, a little human timing)
and one of four minutes in sections, for the CPU figure.

Needs fluidsynth and fluid-soundfont-gm (tools/setup.sh --bench).
"""

import os
import random
import struct
import subprocess
import sys
import wave

import numpy as np

SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
RATE = 44100
TICKS = 480  # a beat

# General MIDI programs.
PIANO, EPIANO, VIBES, ORGAN = 0, 4, 11, 16
NYLON, STEEL, OVERDRIVE = 24, 25, 29
ACOUSTIC_BASS, FINGER_BASS, PICK_BASS = 32, 33, 34
VIOLIN, CELLO, STRINGS, SLOW_STRINGS, CHOIR = 40, 42, 48, 49, 52
TRUMPET, CLARINET, FLUTE = 56, 71, 73
# General MIDI drums (channel 10).
KICK, STICK, SNARE, HAT, PEDAL_HAT, OPEN_HAT, CRASH, RIDE = 36, 37, 38, 42, 44, 46, 49, 51

NAMES = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"]
MAJOR_SCALE = [0, 2, 4, 5, 7, 9, 11]
MINOR_SCALE = [0, 2, 3, 5, 7, 8, 10]
ROMAN = {"i": 0, "ii": 1, "iii": 2, "iv": 3, "v": 4, "vi": 5, "vii": 6}


# ---- A tiny Standard MIDI File writer: format 0, one track.

def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


class Midi:
    def __init__(self, bpm):
        self.events = []  # (tick, order, bytes)
        self.bpm = bpm
        tempo = round(60_000_000 / bpm)
        self.events.append((0, 0, b"\xff\x51\x03" + tempo.to_bytes(3, "big")))
        self.channels = {}

    def program(self, channel, program):
        self.events.append((0, 1, bytes([0xC0 | channel, program])))
        self.events.append((0, 1, bytes([0xB0 | channel, 7, 100])))  # channel volume

    def note(self, channel, pitch, start, length, velocity):
        """start and length in beats."""
        on = max(0, round(start * TICKS))
        off = max(on + 1, round((start + length) * TICKS))
        pitch = max(0, min(127, pitch))
        velocity = max(1, min(127, velocity))
        self.events.append((on, 3, bytes([0x90 | channel, pitch, velocity])))
        self.events.append((off, 2, bytes([0x80 | channel, pitch, 0])))

    def write(self, path, end_beat):
        end = round(end_beat * TICKS)
        events = sorted(self.events, key=lambda e: (e[0], e[1]))
        track = bytearray()
        now = 0
        for tick, _, data in events:
            track += vlq(tick - now) + data
            now = tick
        track += vlq(max(0, end - now)) + b"\xff\x2f\x00"
        with open(path, "wb") as f:
            f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS))
            f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


# ---- Harmony.

class Key:
    def __init__(self, tonic, minor):
        self.tonic, self.minor = tonic, minor
        self.scale = [(tonic + s) % 12 for s in (MINOR_SCALE if minor else MAJOR_SCALE)]

    def name(self):
        return NAMES[self.tonic] + (":minor" if self.minor else ":major")

    def chord(self, roman):
        """'IV', 'vi', 'bVII', 'V' (major even in minor): (root, minor)."""
        flat = roman.startswith("b")
        r = roman[1:] if flat else roman
        degree = ROMAN[r.lower()]
        base = MINOR_SCALE if self.minor else MAJOR_SCALE
        root = (self.tonic + base[degree] - (1 if flat else 0)) % 12
        return root, r.islower()


def tones(chord):
    root, minor = chord
    return [root, (root + (3 if minor else 4)) % 12, (root + 7) % 12]


def label(chord):
    return NAMES[chord[0]] + (":min" if chord[1] else ":maj")


def near(pc, centre):
    """The pitch of class pc nearest to centre."""
    p = centre - ((centre - pc) % 12)
    return p + 12 if centre - p > 6 else p


def voicing(chord, centre, voices=3):
    """A close voicing of the chord around centre, lowest note first."""
    pcs = tones(chord)
    best = None
    for inversion in range(3):
        order = pcs[inversion:] + pcs[:inversion]
        notes = [near(order[0], centre - 4)]
        for pc in order[1:]:
            p = notes[-1] + 1
            while p % 12 != pc:
                p += 1
            notes.append(p)
        if voices > 3:
            notes.append(notes[0] + 12)
        score = abs(sum(notes) / len(notes) - centre)
        if best is None or score < best[0]:
            best = (score, notes)
    return best[1]


def bass_note(pc, low=31):
    return low + ((pc - low) % 12)


# ---- The piece: chords laid on bars, parts playing them.

class Piece:
    def __init__(self, name, bpm, meter, key, sections, seed, pickup=0, swing=False, human=0.006):
        self.name, self.bpm, self.meter, self.key = name, bpm, meter, key
        self.sections, self.pickup, self.swing = sections, pickup, swing
        self.seed = seed
        self.random = random.Random(seed)
        self.human = human  # seconds of timing spread
        self.midi = Midi(bpm)
        self.parts = []  # (channel, program, style, args)
        self.spans = []  # (start beat, beats, chord)
        self.bar_count = 0

    def jitter(self):
        return self.random.gauss(0, self.human) * self.bpm / 60.0

    def play(self, channel, pitch, start, length, velocity):
        if self.swing:
            frac = start % 1.0
            if abs(frac - 0.5) < 1e-6:
                start += 1 / 6  # the off-beat eighth played late: triplet swing
                length = max(0.1, length - 1 / 6)
        self.midi.note(channel, pitch, start + self.jitter(), length, velocity + self.random.randint(-8, 8))

    def lay_chords(self):
        """The sections' progressions ('I | V | vi IV'), repeated within each
        section as given, then a last bar on the tonic."""
        bar = 0
        for progression, repeats, texture in self.sections:
            bars = [b.split() for b in progression.split("|")]
            for _ in range(repeats):
                for chords in bars:
                    each = self.meter / len(chords)
                    for i, roman in enumerate(chords):
                        start = self.pickup + bar * self.meter + i * each
                        self.spans.append((start, each, self.key.chord(roman), texture, bar))
                    bar += 1
        tonic = self.key.chord("i" if self.key.minor else "I")
        self.spans.append((self.pickup + bar * self.meter, self.meter, tonic, "end", bar))
        self.bar_count = bar + 1

    def end_beat(self):
        return self.pickup + self.bar_count * self.meter

    def render(self, out_dir):
        self.lay_chords()
        self.compose()
        base = os.path.join(out_dir, self.name)
        self.midi.write(base + ".mid", self.end_beat() + 2 * self.bpm / 60.0 * 1.5)
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.6", "-r", str(RATE), "-F", base + ".wav", SOUND_FONT,
                        base + ".mid"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with wave.open(base + ".wav") as w:
            length = w.getnframes() / w.getframerate()
            audio = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).reshape(-1, w.getnchannels())
        end_of_sound = self.fade_end(audio.mean(axis=1) / 32768.0)
        beat = 60.0 / self.bpm
        with open(base + ".beats", "w") as f:
            for b in range(round(self.end_beat())):
                f.write(f"{b * beat:.6f}\n")
        with open(base + ".bars", "w") as f:
            for b in range(self.bar_count):
                f.write(f"{(self.pickup + b * self.meter) * beat:.6f}\n")
        with open(base + ".lab", "w") as f:
            t = 0.0
            first = self.spans[0][0] * beat
            if first > 0:
                f.write(f"0.000000\t{first:.6f}\tN\n")
            merged = []
            for start, beats, chord, _, _ in self.spans:
                if merged and merged[-1][2] == chord:
                    merged[-1][1] += beats
                else:
                    merged.append([start, beats, chord])
            for i, (start, beats, chord) in enumerate(merged):
                t = (start + beats) * beat
                if i == len(merged) - 1:
                    t = max(t, min(end_of_sound, length))  # the last chord as long as it is heard
                f.write(f"{start * beat:.6f}\t{t:.6f}\t{label(chord)}\n")
            if length > t:
                f.write(f"{t:.6f}\t{length:.6f}\tN\n")
        with open(base + ".key", "w") as f:
            f.write(self.key.name() + "\n")
        return length

    def fade_end(self, mono):
        """Where the last chord has faded: the first moment after the last bar
        when the level (over 50 ms) falls 40 dB under the median level of the
        music while it plays."""
        window = RATE // 20
        count = len(mono) // window
        level = np.sqrt((mono[:count * window].reshape(count, window) ** 2).mean(axis=1))
        beat = 60.0 / self.bpm
        last_bar = int(self.end_beat() * beat * 20)
        playing = level[int(self.pickup * beat * 20):last_bar]
        quiet = np.median(playing) * 10 ** (-40 / 20)
        for i in range(last_bar, count):
            if level[i] < quiet:
                return i / 20
        return count / 20

    # The parts.

    def compose(self):
        for channel, (program, style, *args) in enumerate(self.parts_wanted):
            if style.startswith("drums"):
                channel = 9
            else:
                self.midi.program(channel, program)
            getattr(self, "part_" + style.split(":")[0])(channel, style, *args)

    def active(self, texture, part):
        # Textures name the parts that play in a section; "all" and "end" every one.
        return texture in ("all", "end") or part in texture.split("+")

    def part_bass(self, ch, style, name="bass"):
        m = self.meter
        for start, beats, chord, texture, bar in self.spans:
            if not self.active(texture, name):
                continue
            root = bass_note(chord[0])
            fifth = root + 7 if root + 7 <= 45 else root - 5
            if texture == "end":
                self.play(ch, root, start, beats - 0.1, 95)
            elif style == "bass:eighths":
                for k in range(int(beats * 2)):
                    self.play(ch, root + (12 if k % 4 == 3 else 0), start + k / 2, 0.45, 92 if k % 2 == 0 else 78)
            elif style == "bass:walk":
                scale = self.key.scale
                line = [root, bass_note(tones(chord)[1], root), fifth, root + 12]
                for k in range(int(beats)):
                    self.play(ch, line[k % len(line)], start + k, 0.9, 88)
            else:  # root and fifth
                self.play(ch, root, start, min(beats, 2) - 0.15, 95)
                if beats >= 4 or (m == 3 and beats == 3 and style == "bass:waltz"):
                    if beats >= 4:
                        self.play(ch, fifth, start + 2, 1.85, 85)
                    else:
                        self.play(ch, fifth, start + 2, 0.9, 75)

    def part_keys(self, ch, style, name="keys", centre=64):
        for start, beats, chord, texture, bar in self.spans:
            if not self.active(texture, name):
                continue
            notes = voicing(chord, centre)
            if texture == "end":
                for n in notes:
                    self.play(ch, n, start, beats - 0.1, 75)
            elif style == "keys:block":  # the chord on every beat
                for k in range(int(beats)):
                    for n in notes:
                        self.play(ch, n, start + k, 0.8, 72 if k == 0 else 62)
            elif style == "keys:offbeat":  # left hand on 1, chord on the other beats (waltz, stride)
                self.play(ch, bass_note(chord[0], 43), start, 0.9, 80)
                for k in range(1, int(beats)):
                    for n in notes:
                        self.play(ch, n, start + k, 0.7, 60)
            elif style == "keys:arp":  # eighth-note arpeggio up and down
                seq = [bass_note(chord[0], 43)] + notes + [notes[0] + 12] + notes[::-1][1:]
                for k in range(int(beats * 2)):
                    self.play(ch, seq[k % len(seq)], start + k / 2, 0.9, 70 if k % 2 == 0 else 58)
            else:  # held
                for n in notes:
                    self.play(ch, n, start, beats - 0.05, 66)

    def part_guitar(self, ch, style, name="guitar"):
        for start, beats, chord, texture, bar in self.spans:
            if not self.active(texture, name):
                continue
            r, t, f = tones(chord)
            low = bass_note(r, 40)
            shape = sorted({low, near(f, low + 7), low + 12, near(t, low + 16), near(f, low + 19), low + 24})
            if texture == "end":
                for i, n in enumerate(shape):
                    self.play(ch, n, start + i * 0.02, beats - 0.2, 80)
            elif style == "guitar:picked":  # fingerpicking: bass and upper strings in turn
                order = [0, 3, 2, 4, 1, 3, 2, 5]
                for k in range(int(beats * 2)):
                    self.play(ch, shape[order[k % 8] % len(shape)], start + k / 2, 1.2, 70 if k % 2 == 0 else 60)
            else:  # strummed: down on the beats, up on some off-beats
                pattern = [1, 0, 1, 1, 0, 1, 1, 1] if self.meter == 4 else [1, 0, 1, 1, 1, 1]
                for k in range(int(beats * 2)):
                    if not pattern[(k + int((start - self.pickup) * 2)) % len(pattern)]:
                        continue
                    down = k % 2 == 0
                    strings = shape if down else shape[::-1][:4]
                    for i, n in enumerate(strings):
                        self.play(ch, n, start + k / 2 + i * 0.025, 0.45, (80 if down else 62) - i)

    def part_pad(self, ch, style, name="pad", centre=62):
        for start, beats, chord, texture, bar in self.spans:
            if not self.active(texture, name):
                continue
            notes = voicing(chord, centre, 4)
            length = beats - 0.05
            if style == "pad:pulse":  # strings on the off-beats of a waltz
                self.play(ch, bass_note(chord[0], 40), start, 0.9, 80)
                for k in range(1, int(beats)):
                    for n in notes[1:]:
                        self.play(ch, n, start + k, 0.5, 70)
            else:
                for n in notes:
                    self.play(ch, n, start, length, 64)

    def part_melody(self, ch, style, name="melody", low=67):
        """A tune over the chords: chord notes on the strong beats, steps of
        the scale between them (passing notes not in the chord), rests."""
        rng = self.random
        scale = sorted(p for p in range(low, low + 19) if p % 12 in self.key.scale)
        idx = len(scale) // 2
        rhythms4 = [[1, 1, 1, 1], [2, 1, 1], [1.5, 0.5, 2], [0.5, 0.5, 1, 2], [1, 0.5, 0.5, 1, 1], [3, 1]]
        rhythms3 = [[2, 1], [1, 1, 1], [3], [1.5, 0.5, 1], [1, 0.5, 0.5, 1]]
        if self.pickup:
            pick = [1] * int(self.pickup)
            for k, d in enumerate(pick):
                idx = max(0, min(len(scale) - 1, idx + rng.choice([-1, 1])))
                self.play(ch, scale[idx], k, d * 0.9, 84)
        bars = {}
        for span in self.spans:
            bars.setdefault(span[4], []).append(span)
        for bar, spans in sorted(bars.items()):
            texture = spans[0][3]
            if not self.active(texture, name):
                continue
            start = spans[0][0]
            if texture == "end":
                chord_pcs = tones(spans[0][2])
                target = min(scale, key=lambda p: (p % 12 != chord_pcs[0], abs(p - scale[idx])))
                self.play(ch, target, start, self.meter - 0.2, 80)
                continue
            rhythm = rng.choice(rhythms4 if self.meter == 4 else rhythms3)
            if rng.random() < 0.15:
                continue  # a bar's rest
            t = 0.0
            for d in rhythm:
                at = start + t
                chord = next(s[2] for s in spans if s[0] <= at + 1e-9 < s[0] + s[1])
                strong = abs(t - round(t)) < 1e-9 and (t == 0 or (self.meter == 4 and t == 2))
                step = rng.choice([-2, -1, -1, 1, 1, 2, 0])
                idx = max(1, min(len(scale) - 2, idx + step))
                if strong:  # to the nearest chord note
                    pcs = tones(chord)
                    idx = min(range(len(scale)), key=lambda i: (scale[i] % 12 not in pcs, abs(i - idx)))
                self.play(ch, scale[idx], at, d * 0.92, 88 if strong else 78)
                t += d

    def part_drums(self, ch, style, name="drums"):
        beats_per_bar = self.meter
        for start, beats, chord, texture, bar in self.spans:
            if not self.active(texture, name):
                continue
            bar_start = self.pickup + bar * beats_per_bar
            if abs(start - bar_start) > 1e-9:
                continue  # once a bar
            if texture == "end":
                self.play(ch, CRASH, bar_start, 2, 100)
                self.play(ch, KICK, bar_start, 0.5, 105)
                continue
            fill = (bar + 1) % 8 == 0
            if style == "drums:waltz":
                self.play(ch, KICK, bar_start, 0.5, 100)
                for k in (1, 2):
                    self.play(ch, STICK if k == 1 else PEDAL_HAT, bar_start + k, 0.5, 70)
                for k in range(3):
                    self.play(ch, RIDE, bar_start + k, 0.5, 65 if k else 80)
            elif style == "drums:brush":  # jazz: ride pattern, soft kick, stick on 2 and 3
                for k in range(beats_per_bar):
                    self.play(ch, RIDE, bar_start + k, 0.5, 70)
                    if k:
                        self.play(ch, RIDE, bar_start + k + 2 / 3, 0.3, 50)
                self.play(ch, KICK, bar_start, 0.5, 70)
                self.play(ch, PEDAL_HAT, bar_start + 1, 0.5, 55)
            else:  # rock / pop / shuffle in 4
                if bar % 8 == 0:
                    self.play(ch, CRASH, bar_start, 1, 95)
                for k in range(beats_per_bar * 2):
                    t = bar_start + k / 2
                    if fill and k >= 6:
                        self.play(ch, SNARE, t, 0.25, 90)
                        self.play(ch, SNARE, t + 0.25, 0.25, 75)
                        continue
                    if not (bar % 8 == 0 and k == 0):
                        self.play(ch, HAT if style != "drums:open" or k % 2 else OPEN_HAT, t, 0.25,
                                  75 if k % 2 == 0 else 58)
                    if k in (0, 4) or (k == 5 and bar % 2 == 1):
                        self.play(ch, KICK, t, 0.5, 105 if k in (0, 4) else 85)
                    if k in (2, 6):
                        self.play(ch, SNARE, t, 0.5, 95)


def pieces():
    """The pieces, as written before any tuning."""
    out = []

    p = Piece("waltz_f_major", 96, 3, Key(5, False),
              [("I | I | IV | I | V | V | I | I | vi | ii | V | I", 2, "all")], 1, pickup=1)
    p.parts_wanted = [(PIANO, "keys:offbeat"), (ACOUSTIC_BASS, "bass:waltz"), (FLUTE, "melody")]
    out.append(p)

    p = Piece("pop_g_major", 118, 4, Key(7, False),
              [("I | V | vi | IV", 2, "drums+bass+guitar+melody"),
               ("IV | V | iii vi | ii V", 2, "all")], 2)
    p.parts_wanted = [(None, "drums:rock"), (PICK_BASS, "bass:eighths"), (STEEL, "guitar:strum"),
                      (EPIANO, "keys:block"), (CHOIR, "melody")]
    out.append(p)

    p = Piece("ballad_eb_major", 70, 4, Key(3, False),
              [("I | vi | IV | V | I | iii | IV ii | V", 2, "all")], 3, pickup=2)
    p.parts_wanted = [(SLOW_STRINGS, "pad"), (PIANO, "keys:arp"), (ACOUSTIC_BASS, "bass"), (VIOLIN, "melody")]
    out.append(p)

    p = Piece("rock_e_minor", 144, 4, Key(4, True),
              [("i | VI | III | VII", 4, "all"), ("iv | i | V | V", 1, "all")], 4)
    p.parts_wanted = [(None, "drums:open"), (PICK_BASS, "bass:eighths"), (OVERDRIVE, "guitar:strum"),
                      (ORGAN, "pad", "pad", 67)]
    out.append(p)

    p = Piece("fast_waltz_d_minor", 156, 3, Key(2, True),
              [("i | i | iv | iv | V | V | i | i | VI | iv | V | i", 3, "all")], 5, pickup=2)
    p.parts_wanted = [(STRINGS, "pad:pulse"), (None, "drums:waltz"), (VIOLIN, "melody")]
    out.append(p)

    p = Piece("folk_a_major", 100, 4, Key(9, False),
              [("I | IV | I | V | vi | IV | I V | I", 2, "all")], 6)
    p.parts_wanted = [(NYLON, "guitar:picked"), (ACOUSTIC_BASS, "bass"), (CLARINET, "melody")]
    out.append(p)

    p = Piece("shuffle_bb_major", 108, 4, Key(10, False),
              [("I | IV | I | I | IV | IV | I | vi | ii | V | I | V", 2, "all")], 7, swing=True)
    p.parts_wanted = [(None, "drums:rock"), (ORGAN, "keys:held", "keys", 62), (FINGER_BASS, "bass:walk"),
                      (TRUMPET, "melody")]
    out.append(p)

    p = Piece("drive_c_sharp_minor", 160, 4, Key(1, True),
              [("i | VI | III | VII", 3, "all"), ("i | iv | V | i", 3, "all")], 8)
    p.parts_wanted = [(None, "drums:rock"), (PIANO, "keys:block"), (PICK_BASS, "bass:eighths")]
    out.append(p)

    p = Piece("jazz_waltz_ab_major", 120, 3, Key(8, False),
              [("I | vi | ii | V | iii | vi | ii | V", 3, "all")], 9, pickup=1)
    p.parts_wanted = [(None, "drums:brush"), (PIANO, "keys:offbeat"), (ACOUSTIC_BASS, "bass:walk"),
                      (VIBES, "melody")]
    out.append(p)

    p = Piece("ballad_f_sharp_minor", 80, 4, Key(6, True),
              [("i | iv | VII | III | VI | iv | V | V", 2, "all")], 10)
    p.parts_wanted = [(PIANO, "keys:arp"), (STRINGS, "pad"), (CELLO, "bass"), (FLUTE, "melody")]
    out.append(p)

    # Four minutes in sections: intro, verses, choruses, a bridge round the
    # relative minor, the chorus again.
    intro = ("I | IV | I | V", 2, "keys+pad")
    verse = ("I | vi | IV | V", 4, "drums+bass+guitar+melody")
    chorus = ("IV | V | vi | I | IV | V | I | I", 2, "all")
    bridge = ("vi | iii | IV | I | vi | iii | ii | V", 2, "drums+bass+keys+pad")
    p = Piece("long_d_major", 124, 4, Key(2, False),
              [intro, verse, chorus, verse, chorus, bridge, chorus, ("I | IV | I | V", 5, "keys+pad+bass")], 11)
    p.parts_wanted = [(None, "drums:rock"), (FINGER_BASS, "bass"), (STEEL, "guitar:strum"), (PIANO, "keys:block"),
                      (STRINGS, "pad"), (CLARINET, "melody")]
    out.append(p)
    return out


def variant(piece, n):
    """The piece moved up n fourths, 6 % faster (n odd) or slower (n even)
    within 70 - 160 a minute, with other notes for its tune and its timing."""
    tonic = (piece.key.tonic + 5 * n) % 12
    bpm = min(160, max(70, round(piece.bpm * (1.06 if n % 2 else 0.94))))
    moved = Piece(f"{piece.name}_v{n}", bpm, piece.meter, Key(tonic, piece.key.minor), piece.sections,
                  piece.seed + 1000 * n, pickup=piece.pickup, swing=piece.swing)
    moved.parts_wanted = piece.parts_wanted
    return moved


def main():
    args = sys.argv[1:]
    n = 0
    if len(args) == 3 and args[1] == "--variant":
        n = int(args[2])
        args = args[:1]
    if len(args) != 1:
        sys.exit("usage: pieces.py OUT_DIR [--variant N]")
    out_dir = args[0]
    os.makedirs(out_dir, exist_ok=True)
    program_names = {PIANO: "piano", EPIANO: "e-piano", VIBES: "vibraphone", ORGAN: "organ", NYLON: "nylon guitar",
                     STEEL: "steel guitar", OVERDRIVE: "overdriven guitar", ACOUSTIC_BASS: "acoustic bass",
                     FINGER_BASS: "bass", PICK_BASS: "picked bass", VIOLIN: "violin", CELLO: "cello",
                     STRINGS: "strings", SLOW_STRINGS: "strings", CHOIR: "choir", TRUMPET: "trumpet",
                     CLARINET: "clarinet", FLUTE: "flute", None: "drums"}
    with open(os.path.join(out_dir, "pieces.tsv"), "w") as table:
        table.write("piece\tseconds\tbpm\tmeter\tkey\tparts\n")
        for piece in pieces():
            if n:
                piece = variant(piece, n)
            length = piece.render(out_dir)
            parts = ", ".join(program_names[p[0]] for p in piece.parts_wanted)
            table.write(f"{piece.name}\t{length:.1f}\t{piece.bpm}\t{piece.meter}/4\t{piece.key.name()}\t{parts}\n")
            print(f"{piece.name}: {length:.1f} s, {piece.bpm} a minute in {piece.meter}/4, {piece.key.name()}: {parts}")


if __name__ == "__main__":
    main()
