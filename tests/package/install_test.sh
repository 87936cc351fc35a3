#!/usr/bin/env bash
# The Debian package as a user gets it: built from the build folder, installed with dpkg, its
# desktop entry and metadata valid, /usr/bin/ombrevia started under a virtual display and its
# page answering (in a namespace of its own), then removed again leaving nothing of it behind.
#
# usage: install_test.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
identifier=$(python3 -c 'import json; print(json.load(open("ombrevia.json"))["identifier"])')
version=$(python3 -c 'import json; print(json.load(open("ombrevia.json"))["version"])')

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

if dpkg-query -W -f='${Status}' ombrevia 2>/dev/null | grep -q "install ok installed"; then
  echo "FAIL ombrevia is already installed on this machine; not touching it"
  exit 1
fi

cmake --build "$build" --target package
deb="$build/ombrevia_${version}_$(dpkg --print-architecture).deb"
echo "package: $deb"
dpkg-deb -c "$deb"

fail() { echo "FAIL $*"; status=1; }
status=0
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
dpkg-deb -f "$deb" Depends | grep -q "libwebkit2gtk-4.1" || fail "Depends lacks the web view library"
for recommended in gstreamer1.0-libav fonts-noto-cjk; do
  dpkg-deb -f "$deb" Recommends | tr ',' '\n' | grep -qx " *$recommended" ||
    fail "Recommends lacks $recommended"
done

remove() { "${sudo_cmd[@]}" dpkg -r ombrevia >/dev/null || true; }
trap remove EXIT
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 \
  install -y -q --no-install-recommends "./$deb"

desktop-file-validate "/usr/share/applications/$identifier.desktop" || fail "desktop entry"
appstreamcli validate --no-net "/usr/share/metainfo/$identifier.metainfo.xml" || fail "metainfo"
for size in 32x32 128x128 256x256; do
  [ -f "/usr/share/icons/hicolor/$size/apps/$identifier.png" ] || fail "no $size icon"
done
# Started in a namespace of its own: the program may end whatever holds the engine port.
started=0
tests/support/in_own_namespace.sh python3 tests/package/installed_app.py /usr/bin/ombrevia ||
  started=$?
case $started in
  0) ;;
  77) echo "SKIP the installed program's start: no namespace of its own can be made here" ;;
  *) fail "the installed program" ;;
esac

trap - EXIT
"${sudo_cmd[@]}" dpkg -r ombrevia
[ ! -e /usr/bin/ombrevia ] || fail "/usr/bin/ombrevia left after removal"
[ ! -e "/usr/share/applications/$identifier.desktop" ] || fail "desktop entry left after removal"
[ $status -eq 0 ] && [ $started -eq 0 ] && echo "package: installed, started, answered and removed"
exit $status
