#!/bin/sh
# Builds the engine of another commit, for startup_bench to measure this
# build against, and prints the path of that engine.
#
# Usage: bench/startup/build_reference.sh [commit] [folder]
# Defaults: main, and build/bench-reference/<commit id>. The sources are
# taken with git archive, so the working tree is left alone.
set -eu
cd "$(dirname "$0")/../.."

commit=$(git rev-parse --short "${1:-main}")
folder=${2:-build/bench-reference/$commit}

if [ ! -x "$folder/build/bin/tavero-preview" ]; then
  mkdir -p "$folder/source"
  git archive "$commit" | tar -x -C "$folder/source"
  cmake -S "$folder/source" -B "$folder/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$folder/build" -j "$(nproc)" --target tavero-preview mlt_runtime >/dev/null
fi
echo "$(cd "$folder/build/bin" && pwd)/tavero-preview"
