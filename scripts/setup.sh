#!/bin/sh
# Installs the Debian packages that the build, the engine and the tests need.
# Costs one dpkg query when everything is present.
set -eu

packages="
  build-essential cmake pkg-config
  libgtest-dev
  libmlt-dev libmlt++-dev libmlt7 libmlt++7 libmlt-data
  qtbase5-dev libqt5sql5-sqlite qt5-image-formats-plugins
  libqt5svg5 libqt5xml5
  libyuv-dev
  ffmpeg
"

missing=""
for package in $packages; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing="$missing $package"
done

[ -z "$missing" ] && exit 0

echo "Installing:$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# shellcheck disable=SC2086
$sudo apt-get install -y -q --no-install-recommends $missing
