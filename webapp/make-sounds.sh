#!/usr/bin/env bash
# Makes the reference page's demo sounds (a few seconds each) into sounds/:
# a drum-like loop, a chord and a sweep, each as WAV, FLAC, Ogg Vorbis and MP3.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p sounds
[[ -f sounds/index.json ]] && exit 0

# A kick on every beat and a hat between, two bars at 120 BPM.
sox -n -r 44100 -c 2 -b 16 sounds/kick.wav synth 0.25 sine 120-40 fade q 0.001 0.25 0.2 gain -3
sox -n -r 44100 -c 2 -b 16 sounds/hat.wav synth 0.25 whitenoise highpass 7000 fade q 0.001 0.06 0.05 gain -12
sox sounds/kick.wav sounds/hat.wav sounds/beat.wav
sox sounds/beat.wav sounds/beat.wav sounds/beat.wav sounds/beat.wav sounds/beat.wav sounds/beat.wav sounds/beat.wav sounds/beat.wav sounds/drum-loop.wav
rm sounds/kick.wav sounds/hat.wav sounds/beat.wav

sox -n -r 44100 -c 2 -b 16 sounds/chord.wav synth 4 pluck C3 pluck E3 pluck G3 pluck B3 remix 1,3 2,4 gain -6 fade 0 4 1.5
sox -n -r 48000 -c 2 -b 24 sounds/sweep.wav synth 4 sine 60:8000 gain -6 fade 0.05 4 0.05

for name in drum-loop chord sweep; do
    sox "sounds/$name.wav" "sounds/$name.flac"
    sox "sounds/$name.wav" "sounds/$name.ogg"
    sox "sounds/$name.wav" -C 192 "sounds/$name.mp3"
done

cat > sounds/index.json <<'JSON'
[
  { "name": "Drum loop", "files": ["drum-loop.wav", "drum-loop.flac", "drum-loop.ogg", "drum-loop.mp3"] },
  { "name": "Chord",     "files": ["chord.wav", "chord.flac", "chord.ogg", "chord.mp3"] },
  { "name": "Sweep",     "files": ["sweep.wav", "sweep.flac", "sweep.ogg", "sweep.mp3"] }
]
JSON
