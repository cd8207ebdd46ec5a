#!/bin/sh
# Set-up, build, then one preview job with the strip and the audio levels.
# Usage: scripts/preview.sh [media file or MLT XML project] [first] [last] [strip width]
# Without a file, a sample clip is made with ffmpeg first.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh >/dev/null

resource=${1:-}
if [ -z "$resource" ]; then
  resource="$PWD/build/sample/sample.mp4"
  if [ ! -f "$resource" ]; then
    mkdir -p build/sample
    ffmpeg -hide_banner -loglevel error -nostdin -y \
      -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=20" \
      -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" \
      -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$resource"
  fi
fi

cache="${XDG_DATA_HOME:-$HOME/.local/share}/Tavero/Cache"
marker=$(mktemp)
status=0
build/bin/tavero-preview "" "$resource" "${2:-0}" "${3:-500}" "${4:-1000}" 1 1 </dev/null || status=$?
echo "Exit status: $status"
echo "Images written by this run:"
find "$cache/preview" -name '*.png' -newer "$marker" 2>/dev/null | sed 's|^|  |'
rm -f "$marker"
exit "$status"
