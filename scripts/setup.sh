#!/bin/sh
# Installs the Debian packages that the build, the engine and the tests need.
# Costs one dpkg query and one locale listing when everything is present.
set -eu

packages="
  build-essential cmake pkg-config
  libgtest-dev
  libmlt-dev libmlt++-dev libmlt7 libmlt++7 libmlt-data
  qtbase5-dev libqt5sql5-sqlite qt5-image-formats-plugins
  libqt5widgets5 libqt5svg5 libqt5xml5
  libyuv-dev libswscale-dev libavutil-dev
  libopencv-objdetect-dev libopencv-imgproc-dev opencv-data
  ffmpeg valgrind
  locales
"

# The tests of cache keys run under a locale that writes a decimal comma.
commaLocale=de_DE.UTF-8
ensure_comma_locale() {
  locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8' && return 0
  echo "Generating the locale $commaLocale"
  $sudo localedef -i de_DE -c -f UTF-8 "$commaLocale"
}

missing=""
for package in $packages; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing="$missing $package"
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# The face filter's tests download one package (not installed) for its
# photo; that needs the package lists.
ensure_package_lists() {
  apt-cache show python3-skimage >/dev/null 2>&1 && return 0
  echo "Updating the package lists"
  $sudo apt-get update -q
}

if [ -z "$missing" ]; then
  ensure_comma_locale
  ensure_package_lists
  exit 0
fi

echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# shellcheck disable=SC2086
$sudo apt-get install -y -q --no-install-recommends $missing
ensure_comma_locale
