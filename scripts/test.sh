#!/bin/sh
# Set-up, build, then every test through CTest.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
cd build
ctest --output-on-failure -j "$(nproc)" "$@" </dev/null
