#!/bin/sh
# Draws the application icons from the vector source icon.mvg with ImageMagick (Debian's
# imagemagick package): the PNGs, icon.ico (16 to 256 pixels) and icon.icns (128 to 512 pixels).
# Run it again after changing icon.mvg and commit what it writes.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 1024x1024 -background none mvg:icon.mvg "$work/1024.png"
for s in 16 24 32 48 64 128 256 512; do
  convert "$work/1024.png" -filter Lanczos -resize "${s}x${s}" -strip \
    -define png:exclude-chunks=date,time "png32:$work/$s.png"
done
cp "$work/32.png" 32x32.png
cp "$work/128.png" 128x128.png
cp "$work/256.png" 128x128@2x.png
convert "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" "$work/64.png" "$work/256.png" icon.ico

# icon.icns: "icns", the file's length, then one PNG entry per size (type, entry length, data).
be32() {
  printf "\\$(printf %03o $(($1 >> 24 & 255)))\\$(printf %03o $(($1 >> 16 & 255)))"
  printf "\\$(printf %03o $(($1 >> 8 & 255)))\\$(printf %03o $(($1 & 255)))"
}
size() { wc -c <"$1" | tr -d ' '; }
total=8
for s in 128 256 512; do total=$((total + 8 + $(size "$work/$s.png"))); done
{
  printf icns
  be32 "$total"
  for pair in ic07:128 ic08:256 ic09:512; do
    printf %s "${pair%%:*}"
    be32 $((8 + $(size "$work/${pair#*:}.png")))
    cat "$work/${pair#*:}.png"
  done
} >icon.icns
