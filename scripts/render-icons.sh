#!/bin/sh
# Renders the PNG sizes of the application icon from its SVG. The PNGs are
# committed; run this after editing the SVG (needs librsvg2-bin).
set -eu
cd "$(dirname "$0")/../data/icons/hicolor"
for n in 16 32 48 64 128 256; do
  mkdir -p "${n}x${n}/apps"
  rsvg-convert -w "$n" -h "$n" scalable/apps/fwupgrade.svg -o "${n}x${n}/apps/fwupgrade.png"
done
