#!/bin/bash
# Times the thumbnail strip of a long 1080p H.264 clip, cold (empty cache)
# and warm (every thumbnail stored), against the ffmpeg command-line tool
# seeking to the same frames and scaling each to the same size, in the same
# run, and prints the ratios.
#
# Usage: bench/strip/strip_bench.sh [minutes of clip] [strip width] [repetitions]
# Defaults: 5 minutes, 1920 pixels (24 thumbnails), 3 repetitions; each time
# is the median of the repetitions. The clip is made once with ffmpeg and
# kept in build/bench/strip/.
set -eu
cd "$(dirname "$0")/../.."

minutes=${1:-5}
stripWidth=${2:-1920}
repetitions=${3:-3}
fps=25
thumbWidth=80   # of a 1920 x 1080 clip
thumbHeight=45

engine=build/bin/tavero-preview
[ -x "$engine" ] || scripts/build.sh >/dev/null

work=build/bench/strip
mkdir -p "$work"
clip="$PWD/$work/clip-${minutes}min-1080p25.mp4"
if [ ! -f "$clip" ]; then
  echo "Making a ${minutes}-minute 1080p H.264 clip (once)..."
  seconds=$((minutes * 60))
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "testsrc2=size=1920x1080:rate=$fps:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$clip.part.mp4"
  mv "$clip.part.mp4" "$clip"
fi

lastFrame=$((minutes * 60 * fps - 1))
count=$((stripWidth / thumbWidth))
step=$((lastFrame / count))
runs=$(mktemp -d)
trap 'rm -rf "$runs"' EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

runEngine() {
  local home=$1
  XDG_DATA_HOME="$home" "$engine" "" "$clip" 0 "$lastFrame" "$stripWidth" 1 0 </dev/null >"$runs/out"
  grep -qx flash "$runs/out" || { echo "the engine made no strip" >&2; exit 1; }
}

ffmpegRoute() {
  local i position
  for ((i = 0; i < count; i++)); do
    position=$((i * step))
    ffmpeg -hide_banner -loglevel error -nostdin -y \
      -ss "$(awk -v p="$position" -v f="$fps" 'BEGIN { printf "%.3f", p / f }')" -i "$clip" \
      -frames:v 1 -vf "scale=$thumbWidth:$thumbHeight" "$runs/ffmpeg-$i.png"
  done
}

# Both routes read the clip from the page cache, not from the disk.
cat "$clip" >/dev/null

cold=() warm=() tool=()
for ((r = 1; r <= repetitions; r++)); do
  home="$runs/home-$r"
  t0=$(now); runEngine "$home"; t1=$(now)
  runEngine "$home"; t2=$(now)
  ffmpegRoute; t3=$(now)
  cold+=("$(elapsed "$t0" "$t1")")
  warm+=("$(elapsed "$t1" "$t2")")
  tool+=("$(elapsed "$t2" "$t3")")
  echo "run $r: cold ${cold[-1]} s, warm ${warm[-1]} s, ffmpeg ${tool[-1]} s"
done

coldTime=$(median "${cold[@]}")
warmTime=$(median "${warm[@]}")
toolTime=$(median "${tool[@]}")
echo
echo "Strip of $count thumbnails (${thumbWidth}x$thumbHeight) over frames 0-$lastFrame of $clip"
echo "median of $repetitions: cold $coldTime s, warm $warmTime s, ffmpeg $toolTime s"
awk -v c="$coldTime" -v w="$warmTime" -v f="$toolTime" 'BEGIN {
  printf "cold / ffmpeg = %.2f   (aim: at most 1)\n", c / f
  printf "warm / cold   = %.2f   (aim: a small fraction)\n", w / c
}'
