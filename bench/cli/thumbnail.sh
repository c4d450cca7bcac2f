#!/usr/bin/env bash
# Times the file managers' preview (vorlo-convert --thumbnail) against what it
# is measured by:
#  - a 256-pixel and a 128-pixel preview of a 4000x3000 JPEG against the exact
#    three-thumbnail job on the same file (vorlo-convert -j 1, box kernel);
#    target: at most 1.2x;
#  - a 135-pixel preview of a 20-megapixel TIFF (5472x3648 RGB, uncompressed
#    and LZW with horizontal differencing) against its decode alone
#    (vorlo-convert --info, which reads every pixel); target: at most the
#    decode + 20%.
#   bench/cli/thumbnail.sh [RUNS]     (default 10 runs after 2 warm-ups)
#   VORLO_BIN=path/to/vorlo-convert bench/cli/thumbnail.sh ...   times that binary
# The pictures are built here with ImageMagick (plasma, fixed seeds) into
# bench/out/thumbnail/; hyperfine's JSON is kept there. Prints each command's
# median wall time and mean processor time (user + system), and the ratios.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-10}
for p in hyperfine imagemagick libtiff-tools; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && continue
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends hyperfine imagemagick libtiff-tools
  break
done
if [ -n "${VORLO_BIN:-}" ]; then
  bin=$(realpath "$VORLO_BIN")
else
  ./build.sh build > /dev/null
  bin=$PWD/build/bin/vorlo-convert
fi
im=/usr/bin/convert
out=$PWD/bench/out/thumbnail
mkdir -p "$out/tmp"

jpeg=$out/photo-4000x3000.jpg
[ -f "$jpeg" ] || "$im" -seed 7 -size 4000x3000 plasma:fractal -blur 0x1 -quality 90 "$jpeg"
tiff=$out/scan-5472x3648.tif
tiff_lzw=$out/scan-5472x3648-lzw.tif
if [ ! -f "$tiff" ]; then
  "$im" -seed 8 -size 5472x3648 plasma:fractal -depth 8 -compress none -type TrueColor "$tiff"
  tiffcp -c lzw:2 -r 64 "$tiff" "$tiff_lzw"
fi

# Median wall time and mean processor time of hyperfine's JSON, one command.
summary() { # json index
  /usr/bin/python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]
print("%.4f %.4f" % (r["median"], r["user"] + r["system"]))' "$1" "$2"
}

compare() { # name json command-being-measured reference-command
  hyperfine -N -w 2 -r "$runs" --export-json "$2" "$3" "$4" > /dev/null
  read -r m0 c0 < <(summary "$2" 0)
  read -r m1 c1 < <(summary "$2" 1)
  /usr/bin/python3 -c '
import sys
n, m0, c0, m1, c1 = sys.argv[1], *map(float, sys.argv[2:])
print("%-34s median %.3f s / %.3f s = %.2fx   processor %.3f s / %.3f s = %.2fx" % (n, m0, m1, m0 / m1, c0, c1, c0 / c1))
' "$1" "$m0" "$c0" "$m1" "$c1"
}

echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $runs runs each"
compare "JPEG 4000x3000, preview 256" "$out/jpeg-256.json" \
  "$bin --thumbnail 256 $jpeg $out/tmp/p.png" "$bin -q -j 1 -o $out/tmp $jpeg"
compare "JPEG 4000x3000, preview 128" "$out/jpeg-128.json" \
  "$bin --thumbnail 128 $jpeg $out/tmp/p.png" "$bin -q -j 1 -o $out/tmp $jpeg"
compare "TIFF 20 MP, preview 135" "$out/tiff-135.json" \
  "$bin --thumbnail 135 $tiff $out/tmp/p.png" "$bin --info $tiff"
compare "TIFF 20 MP LZW, preview 135" "$out/tiff-lzw-135.json" \
  "$bin --thumbnail 135 $tiff_lzw $out/tmp/p.png" "$bin --info $tiff_lzw"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
