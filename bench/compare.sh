#!/usr/bin/env bash
# Times vorlo-convert's whole job against the decode-only floor and two peers,
# on a benchmark set built here deterministically (nothing is downloaded).
#   bench/compare.sh [RUNS]     (default 5 runs per command after one warm-up)
# Prints the medians and the ratios; the JSON of each hyperfine run is kept in
# bench/out/.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

# Bench-only tools.
need=()
for p in hyperfine imagemagick libjpeg-turbo-progs python3-pil time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${need[@]}"
fi
./build.sh build > /dev/null

py=/usr/bin/python3        # Debian's Python, which has python3-pil
im=/usr/bin/convert        # ImageMagick (another program named convert may come first on PATH)
bin=$PWD/build/bin/vorlo-convert
out=$PWD/bench/out
sets=$out/sets
mkdir -p "$sets/jpeg" "$sets/png" "$sets/gif" "$out/tmp"

# The benchmark set: 20 JPEGs of 4000x3000, 20 RGB PNGs of 2000x1500, 20 GIFs of 800x600.
make_set() { # kind count size extension extra-arguments...
  local kind=$1 count=$2 size=$3 ext=$4
  shift 4
  for i in $(seq 1 "$count"); do
    local f="$sets/$kind/$(printf '%02d' "$i").$ext"
    [ -f "$f" ] || "$im" -seed "$i" -size "$size" plasma:fractal "$@" "$f"
  done
}
echo "Building the benchmark set in $sets (once)..."
make_set jpeg 20 4000x3000 jpg -quality 90
make_set png 20 2000x1500 png -type TrueColor
make_set gif 20 800x600 gif

thumb_py='
import sys, glob
from PIL import Image
for f in sorted(glob.glob(sys.argv[1] + "/*")):
    im = Image.open(f)
    im.load()                      # a full decode: no draft mode
    im = im.convert("RGB")
    im.thumbnail((135, 101), Image.LANCZOS)
    canvas = Image.new("RGB", (135, 101), "white")
    canvas.paste(im, ((135 - im.width) // 2, (101 - im.height) // 2))
    canvas.quantize(256, dither=Image.FLOYDSTEINBERG).save(sys.argv[2] + "/pil.bmp", "BMP")
'
decode_py='
import sys, glob
from PIL import Image
for f in sorted(glob.glob(sys.argv[1] + "/*")):
    Image.open(f).load()
'
echo "$thumb_py" > "$out/tmp/thumb.py"
echo "$decode_py" > "$out/tmp/decode.py"

im_thumb() { # the ImageMagick command for one file
  echo "MAGICK_THREAD_LIMIT=1 $im \$f -filter Lanczos -resize 135x101 -background white -gravity center -extent 135x101 -dither FloydSteinberg -colors 256 -type Palette -compress None BMP3:$out/tmp/im.bmp"
}

bench_set() { # kind decode-floor-command
  local kind=$1 floor=$2
  local dir="$sets/$kind" huge="GLIBC_TUNABLES=glibc.malloc.hugetlb=1"
  echo
  echo "== $kind set"
  hyperfine --warmup 1 --runs "$runs" --style basic --export-json "$out/$kind.json" \
    -n "vorlo -j1 box" "$bin -q -j 1 -o $out/tmp/v $dir" \
    -n "vorlo -j1 lanczos" "$bin -q -j 1 --kernel lanczos -o $out/tmp/v $dir" \
    -n "vorlo -j2 box" "$bin -q -j 2 -o $out/tmp/v $dir" \
    -n "decode floor" "$floor" \
    -n "imagemagick thumb" "for f in $dir/*; do $(im_thumb); done" \
    -n "imagemagick thumb hugetlb" "for f in $dir/*; do $huge $(im_thumb); done" \
    -n "pillow thumb" "$py $out/tmp/thumb.py $dir $out/tmp" \
    -n "pillow thumb hugetlb" "$huge $py $out/tmp/thumb.py $dir $out/tmp" > "$out/$kind.log"
  "$py" - "$out/$kind.json" <<'EOF'
import json, sys, statistics
res = {r["command"]: statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
base = res["vorlo -j1 box"]
print("| command | median s | vs vorlo -j1 box |")
print("|---|---|---|")
for name, t in res.items():
    print("| %s | %.3f | %.2fx |" % (name, t, t / base))
print()
print("whole job / decode floor: box %.2f, lanczos %.2f" % (base / res["decode floor"], res["vorlo -j1 lanczos"] / res["decode floor"]))
print("-j2 speed-up over -j1: %.2fx" % (base / res["vorlo -j2 box"]))
print("pillow thumb / vorlo: %.2fx (hugetlb %.2fx); imagemagick thumb / vorlo: %.2fx (hugetlb %.2fx)" % (
    res["pillow thumb"] / base, res["pillow thumb hugetlb"] / base,
    res["imagemagick thumb"] / base, res["imagemagick thumb hugetlb"] / base))
EOF
}

bench_set jpeg "for f in $sets/jpeg/*; do djpeg -dct float -outfile /dev/null \$f; done"
bench_set png "$py $out/tmp/decode.py $sets/png"
bench_set gif "$py $out/tmp/decode.py $sets/gif"

echo
echo "== peak memory converting one 4000x3000 JPEG"
/usr/bin/time -v "$bin" -q -j 1 -o "$out/tmp/v" "$sets/jpeg/01.jpg" 2>&1 | grep "Maximum resident set size"
