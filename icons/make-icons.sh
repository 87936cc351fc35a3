#!/bin/sh
# Regenerates the icon files from source.svg (run by hand after changing the drawing; the
# build uses the committed files). Needs ImageMagick's convert and python3.
set -eu
cd "$(dirname "$0")"

master=$(mktemp --suffix=.png)
trap 'rm -f "$master"' EXIT
convert -background none source.svg -resize 256x256 -strip "PNG32:$master"

png() { convert "$master" -resize "$1x$1" -strip "PNG32:$2"; }
png 32 32x32.png
png 128 128x128.png
png 256 128x128@2x.png

# The executable's icon group holds one 128 x 128 image at 32 bits per pixel.
convert 128x128.png -define icon:auto-resize=128 -strip icon.ico

# The window icon: raw 8-bit RGBA, 128 x 128 x 4 = 65,536 bytes.
convert 128x128.png -depth 8 rgba:window-icon.rgba

# ICNS: "icns", total length, then entries of type, length (header included) and PNG data:
# ic07 is the 128 x 128 image, ic08 the 256 x 256 one.
python3 - <<'PY'
import struct
entries = b""
for kind, name in ((b"ic07", "128x128.png"), (b"ic08", "128x128@2x.png")):
    data = open(name, "rb").read()
    entries += kind + struct.pack(">I", 8 + len(data)) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", 8 + len(entries)) + entries)
PY
