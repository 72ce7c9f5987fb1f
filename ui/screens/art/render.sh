#!/bin/sh
# Renders the three home card pictures (1152 × 768 WebP) into ui/assets from the
# vector scenes beside this script. Needs python3, rsvg-convert (librsvg2-bin) and
# ffmpeg with libwebp.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
assets="$here/../../assets"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for name in live movies series; do
  python3 "$here/$name.py" > "$tmp/$name.svg"
  rsvg-convert "$tmp/$name.svg" -o "$tmp/$name.png"
  ffmpeg -loglevel error -y -i "$tmp/$name.png" -c:v libwebp -quality 82 -compression_level 6 "$assets/card_$name.webp"
done
