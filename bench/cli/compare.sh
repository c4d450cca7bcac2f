#!/usr/bin/env bash
# Times vorlo-convert's whole job against the decode-only floor and two peers,
# on benchmark sets built here deterministically (nothing is downloaded).
#   bench/cli/compare.sh [RUNS] [SET...]   (default 5 runs per command after one warm-up,
#                                        every set)
#   VORLO_BIN=path/to/vorlo-convert bench/cli/compare.sh ...   times that binary instead
#   IM_RUNS=N (default 1): runs of ImageMagick's thumbnails (no warm-up; about 1.5 s a file)
#   HUGETLB=1: also the peers with glibc.malloc.hugetlb=1
#   FILES=N (default 20): build the 4000x3000 sets up to N files only (a busy machine
#     encodes HEIF, AVIF and JPEG XL slowly); a later run adds the rest
#   FAST_ONLY=1: of the JPEG sets, only the --fast comparison below
# Sets: jpeg jpeg420 png gif tiff tiff-lzw tiff-deflate tiff-packbits tiff-jpeg tiff16
# tga psd pcx ppm sgi webp heic avif jxl tiff-g4. Prints the medians and the ratios of each set
# and the peak memory of converting its first file; the JSON of each hyperfine run is
# kept in bench/out/. The JPEG sets (jpeg: 4:4:4, which ImageMagick writes at quality 90;
# jpeg420: 4:2:0, as cameras and phones write) also time --fast beside the peers
# that decode JPEGs at a reduced size (vipsthumbnail, djpeg -scale 1/8) in one
# hyperfine run, and compare its thumbnails with the exact ones.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-5}
[ $# -gt 0 ] && shift
all_sets=(jpeg jpeg420 png gif tiff tiff-lzw tiff-deflate tiff-packbits tiff-jpeg tiff16 tga psd pcx ppm sgi webp heic avif jxl
  tiff-g4)
chosen=("$@")
[ ${#chosen[@]} -eq 0 ] && chosen=("${all_sets[@]}")
for s in "${chosen[@]}"; do
  case " ${all_sets[*]} " in
    *" $s "*) ;;
    *) echo "compare.sh: unknown set '$s' (sets: ${all_sets[*]})" >&2; exit 2 ;;
  esac
done

# Bench-only tools.
need=()
for p in hyperfine imagemagick libjpeg-turbo-progs libvips-tools python3-pil libtiff-tools time webp libheif-examples \
         libavif-bin libjxl-tools fonts-dejavu-core; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${need[@]}"
fi
# VORLO_BIN names another vorlo-convert to time (an earlier build, say); the
# release binaries are built otherwise.
if [ -n "${VORLO_BIN:-}" ]; then
  bin=$(realpath "$VORLO_BIN")
else
  ./build.sh build > /dev/null
  bin=$PWD/build/bin/vorlo-convert
fi

py=/usr/bin/python3        # Debian's Python, which has python3-pil
im=/usr/bin/convert        # ImageMagick (another program named convert may come first on PATH)
out=$PWD/bench/out
sets=$out/sets
src=$out/src
mkdir -p "$sets" "$src" "$out/tmp"

# The first three sets: 20 JPEGs of 4000x3000, 20 RGB PNGs of 2000x1500, 20 GIFs of 800x600.
make_set() { # kind count size extension extra-arguments...
  local kind=$1 count=$2 size=$3 ext=$4
  shift 4
  mkdir -p "$sets/$kind"
  for i in $(seq 1 "$count"); do
    local f="$sets/$kind/$(printf '%02d' "$i").$ext" t="$out/tmp/new-$kind.$ext"
    # Made aside and then moved, so that an interrupted run leaves no partial file.
    [ -f "$f" ] || { "$im" -seed "$i" -size "$size" plasma:fractal "$@" "$t" && mv "$t" "$f"; }
  done
}

# The other sets: 20 files of 4000x3000 each, all derived from one 8-bit plasma
# picture per index (kept as a binary PPM in bench/out/src), by ImageMagick and
# libtiff's tiffcp; and tiff-g4, 20 A4 pages at 300 dpi (2480x3508, 1 bit),
# text and lines drawn by ImageMagick (a different text per index), compressed
# by tiffcp to Group 4. Each new file is checked (tiffinfo or identify) to be
# what its set claims and to be read by vorlo-convert before it takes its place.
set_ext() {
  case $1 in
    tiff*) echo tif ;;
    *) echo "$1" ;;
  esac
}
set_check() { # kind file: prints nothing when the file is what the set claims
  local kind=$1 f=$2 info want width=4000 height=3000 samples=3
  if [ "$kind" = tiff-g4 ]; then width=2480 height=3508 samples=1; fi
  case $kind in
    tiff*)
      info=$(tiffinfo "$f" 2>&1)
      case $kind in
        tiff) want="None:8:" ;;
        tiff-lzw) want="LZW:8:horizontal" ;;
        tiff-deflate) want="Deflate|AdobeDeflate:8:" ;;
        tiff-packbits) want="PackBits:8:" ;;
        tiff-jpeg) want="JPEG:8:" ;;
        tiff16) want="None:16:" ;;
        tiff-g4) want="CCITT Group 4:1:" ;;
      esac
      grep -q "Image Width: $width Image Length: $height" <<<"$info" || echo "not ${width}x$height"
      grep -q "Samples/Pixel: $samples" <<<"$info" || echo "not $samples samples"
      grep -Eq "Compression Scheme: (${want%%:*})$" <<<"$info" || echo "not ${want%%:*}"
      want=${want#*:}
      grep -q "Bits/Sample: ${want%%:*}$" <<<"$info" || echo "not ${want%%:*} bits"
      [ -z "${want#*:}" ] || grep -q "Predictor: ${want#*:}" <<<"$info" || echo "no predictor"
      ;;
    tga) want="TGA 4000 3000 8 srgba RLE" ;;
    psd) want="PSD 4000 3000 8 srgb RLE" ;;
    pcx) want="PCX 4000 3000 8 srgb" ;;
    ppm) want="PPM 4000 3000 8 srgb" ;;
    sgi) want="SGI 4000 3000 8 srgb RLE" ;;
  esac
  case $kind in
    tiff*) ;;
    webp | heic | avif | jxl)
      # The libraries' own decoders say what the file is.
      case $kind in
        webp) info=$(dwebp "$f" 2>&1 | head -3) want="dimensions: 4000 x 3000" ;;
        heic | avif) info=$(heif-info "$f" 2>&1) want="image: 4000x3000" ;;
        jxl) info=$(jxlinfo "$f" 2>&1 | head -1) want="4000x3000" ;;
      esac
      grep -q "$want" <<<"$info" || echo "not 4000x3000: $info"
      ;;
    *)
      info=$(identify -format '%m %w %h %z %[channels] %C' "$f[0]" 2>&1)
      [[ "$info " == "$want "* ]] || echo "identify says '$info', not '$want'"
      [ "$kind" != ppm ] || [ "$(head -c 2 "$f")" = P6 ] || echo "not P6"
      ;;
  esac
  info=$("$bin" --info "$f" 2>&1) || echo "vorlo-convert --info: $info"
  grep -q "	${width}x$height	depth" <<<"$info" || echo "vorlo-convert --info: $info"
}
make_file() { # kind index: makes the set's file of that index from its source
  local kind=$1 i=$2 n s f t
  n=$(printf '%02d' "$i")
  s="$src/$n.ppm"
  f="$sets/$kind/$n.$(set_ext "$kind")"
  [ -f "$f" ] && return 0
  t="$out/tmp/new-$kind-$n.$(set_ext "$kind")"
  if [ "$kind" = tiff-g4 ]; then
    make_page "$i" "$out/tmp/page-$n.tif"
    tiffcp -c g4 "$out/tmp/page-$n.tif" "$t"
    rm -f "$out/tmp/page-$n.tif"
  elif [ ! -f "$s" ]; then
    "$im" -seed "$i" -size 4000x3000 plasma:fractal -depth 8 "$out/tmp/src-$n.ppm"
    mv "$out/tmp/src-$n.ppm" "$s"
  fi
  case $kind in
    tiff | tiff-lzw | tiff-deflate | tiff-packbits | tiff-jpeg)
      [ -f "$out/tmp/base-$n.tif" ] || "$im" "$s" -depth 8 -compress none "$out/tmp/base-$n.tif"
      local c
      case $kind in
        tiff) c=none ;;
        tiff-lzw) c=lzw:2 ;;
        tiff-deflate) c=zip ;;
        tiff-packbits) c=packbits ;;
        tiff-jpeg) c=jpeg:90 ;;
      esac
      tiffcp -c "$c" "$out/tmp/base-$n.tif" "$t"
      ;;
    tiff16) "$im" "$s" -depth 16 -compress none "$t" ;;
    tga) "$im" "$s" -alpha on -compress RLE "$t" ;;
    psd) "$im" "$s" -compress RLE "$t" ;;
    pcx) "$im" "$s" -type TrueColor "$t" ;;
    ppm) cp "$s" "$t" ;;
    sgi) "$im" "$s" -compress RLE "$t" ;;
    # The libraries' own encoders at a photo's usual quality, the slow ones
    # at their fastest settings (the files decode alike; a set builds in minutes).
    webp) cwebp -quiet -q 80 "$s" -o "$t" ;;
    heic | avif)
      [ -f "$out/tmp/png-$n.png" ] || "$im" "$s" "$out/tmp/png-$n.png"
      if [ "$kind" = heic ]; then
        heif-enc -q 80 -p preset=ultrafast "$out/tmp/png-$n.png" -o "$t" > /dev/null
      else
        avifenc -s 10 "$out/tmp/png-$n.png" "$t" > /dev/null
      fi
      ;;
    jxl) cjxl -d 1 -e 3 "$s" "$t" > /dev/null 2>&1 ;;
  esac
  local bad
  bad=$(set_check "$kind" "$t")
  if [ -n "$bad" ]; then
    echo "compare.sh: $t is not a $kind file: $bad" >&2
    exit 1
  fi
  mv "$t" "$f"
}

# An A4 page at 300 dpi, uncompressed, white 0: lines of words (the index
# seeds the choice), rules and boxes, as a letter or a form scans.
make_page() { # index file
  local mvg
  mvg=$("$py" - "$1" <<'EOF'
import random, sys
r = random.Random(int(sys.argv[1]))
words = ("the of and to in is that for it as was with be by on not he this are or his from at which but "
         "have an they you were her invoice total amount date page account number reference").split()
print("font-size 42")
y = 250
while y < 3300:
    kind = r.random()
    if kind < 0.06:
        print("line 200,%d 2280,%d" % (y, y))
        y += 40
    elif kind < 0.09:
        print("fill none stroke black stroke-width 3 rectangle 200,%d 2280,%d stroke none fill black" % (y, y + 300))
        y += 340
    else:
        x = 200 + (r.randint(0, 8) * 60 if kind > 0.9 else 0)
        print("text %d,%d '%s'" % (x, y, " ".join(r.choice(words) for _ in range(r.randint(8, 15)))))
        y += 58
EOF
)
  "$im" -size 2480x3508 xc:white -font DejaVu-Sans -fill black -draw "$mvg" -threshold 50% -depth 1 -type bilevel \
    -define tiff:photometric=min-is-white -compress none "$2"
}

echo "Building the benchmark sets in $sets (once)..."
for kind in "${chosen[@]}"; do
  case $kind in
    jpeg) make_set jpeg 20 4000x3000 jpg -quality 90 ;;
    jpeg420)
      make_set jpeg420 20 4000x3000 jpg -quality 90 -sampling-factor 2x2
      for f in "$sets/jpeg420"/*; do
        [ "$(identify -format '%[jpeg:sampling-factor]' "$f")" = "2x2,1x1,1x1" ] ||
          { echo "compare.sh: $f is not 4:2:0" >&2; exit 1; }
      done
      ;;
    png) make_set png 20 2000x1500 png -type TrueColor ;;
    gif) make_set gif 20 800x600 gif ;;
    *)
      mkdir -p "$sets/$kind"
      for i in $(seq 1 "${FILES:-20}"); do make_file "$kind" "$i"; done
      ;;
  esac
done
rm -f "$out"/tmp/base-*.tif "$out"/tmp/png-*.png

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
  echo "MAGICK_THREAD_LIMIT=1 $im \$f[0] -filter Lanczos -resize 135x101 -background white -gravity center -extent 135x101 -dither FloydSteinberg -colors 256 -type Palette -compress None BMP3:$out/tmp/im.bmp"
}

# Peak resident memory of converting the set's first file, beside the decoded
# bitmap (its depth as vorlo-convert --info reports it) plus the 32-bit surface
# plus 16 MiB.
peak_line() { # kind
  local f info wh depth bpp kb
  f=$(ls "$sets/$1"/* | head -1)
  info=$("$bin" --info "$f")
  wh=$(cut -f3 <<<"$info")
  depth=$(cut -f4 <<<"$info")
  case $depth in
    depth32) bpp=32 ;; depth24) bpp=24 ;; depth16 | depth15) bpp=16 ;; depth8) bpp=8 ;; depth4) bpp=4 ;; *) bpp=1 ;;
  esac
  kb=$(/usr/bin/time -v "$bin" -q -j 1 -o "$out/tmp/v" "$f" 2>&1 | sed -n 's/.*Maximum resident set size (kbytes): //p')
  "$py" - "$1" "$wh" "$bpp" "$kb" <<'EOF'
import sys
kind, wh, bpp, kb = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
w, h = map(int, wh.split("x"))
bitmap = ((w * bpp + 31) // 32 * 4) * h
limit = bitmap + w * h * 4 + 16 * 2**20
peak = kb * 1024
print("peak memory, one %s file (%s, %d bits): %.1f MiB; bitmap + surface + 16 MiB = %.1f MiB: %s" % (
    kind, wh, bpp, peak / 2**20, limit / 2**20, "met" if peak <= limit else "NOT met"))
EOF
}

bench_set() { # kind decode-floor-command
  local kind=$1 floor=$2
  local dir="$sets/$kind" huge="GLIBC_TUNABLES=glibc.malloc.hugetlb=1"
  local extra=() first
  first=$(ls "$dir"/* | head -1)
  # The peers, where they read the set's format.
  local pillow=1 magick=1
  "$py" -c "import sys; from PIL import Image; Image.open(sys.argv[1]).load()" "$first" 2> /dev/null || pillow=
  MAGICK_THREAD_LIMIT=1 "$im" "$first[0]" -resize 10x10 "$out/tmp/probe.bmp" 2> /dev/null || magick=
  [ -n "$pillow" ] && extra=(-n "pillow thumb" "$py $out/tmp/thumb.py $dir $out/tmp")
  if [ -n "${HUGETLB:-}" ] && [ -n "$pillow" ]; then
    extra+=(-n "pillow thumb hugetlb" "$huge $py $out/tmp/thumb.py $dir $out/tmp")
  fi
  echo
  echo "== $kind set ($(uptime | sed 's/.*load average: //') load average before)"
  hyperfine --warmup 1 --runs "$runs" --style basic --export-json "$out/$kind.json" \
    -n "vorlo -j1 box" "$bin -q -j 1 -o $out/tmp/v $dir" \
    -n "vorlo -j1 lanczos" "$bin -q -j 1 --kernel lanczos -o $out/tmp/v $dir" \
    -n "vorlo -j2 box" "$bin -q -j 2 -o $out/tmp/v $dir" \
    -n "vorlo decode" "$bin --info $dir/* > /dev/null" \
    -n "decode floor" "$floor" "${extra[@]}" > "$out/$kind.log"
  # ImageMagick takes about 1.5 s a file: IM_RUNS runs (default 1) after none.
  extra=()
  if [ -n "${HUGETLB:-}" ]; then
    extra=(-n "imagemagick thumb hugetlb" "for f in $dir/*; do $huge $(im_thumb); done")
  fi
  if [ -n "$magick" ]; then
    hyperfine --warmup 0 --runs "${IM_RUNS:-1}" --style basic --export-json "$out/$kind-im.json" \
      -n "imagemagick thumb" "for f in $dir/*; do $(im_thumb); done" "${extra[@]}" > "$out/$kind-im.log"
  else
    echo '{"results": []}' > "$out/$kind-im.json"
  fi
  echo "($(uptime | sed 's/.*load average: //') load average after)"
  "$py" - "$out/$kind.json" "$out/$kind-im.json" <<'EOF2'
import json, sys, statistics
results = json.load(open(sys.argv[1]))["results"] + json.load(open(sys.argv[2]))["results"]
res = {r["command"]: statistics.median(r["times"]) for r in results}
cpu = {r["command"]: r["user"] + r["system"] for r in results}
base = res["vorlo -j1 box"]
print("| command | median s | mean CPU s | vs vorlo -j1 box |")
print("|---|---|---|---|")
for name, t in res.items():
    print("| %s | %.3f | %.3f | %.2fx |" % (name, t, cpu[name], t / base))
print()
floor = res["decode floor"]
print("whole job / decode floor: box %.2f, lanczos %.2f; vorlo decode / decode floor %.2f (CPU: box %.2f, lanczos %.2f, decode %.2f)" % (
    base / floor, res["vorlo -j1 lanczos"] / floor, res["vorlo decode"] / floor,
    cpu["vorlo -j1 box"] / cpu["decode floor"], cpu["vorlo -j1 lanczos"] / cpu["decode floor"],
    cpu["vorlo decode"] / cpu["decode floor"]))
print("-j2 speed-up over -j1: %.2fx" % (base / res["vorlo -j2 box"]))
line = "; ".join("%s / vorlo: %.2fx" % (peer, res[peer] / base)
                 for peer in ("pillow thumb", "imagemagick thumb") if peer in res) or "no peer reads this format"
if "pillow thumb hugetlb" in res and "imagemagick thumb hugetlb" in res:
    line += " (hugetlb: pillow %.2fx, imagemagick %.2fx)" % (res["pillow thumb hugetlb"] / base, res["imagemagick thumb hugetlb"] / base)
print(line)
EOF2
  peak_line "$kind"
}

# --fast beside the peers that decode JPEGs at a reduced size too, in one
# hyperfine run: vipsthumbnail making one thumbnail per file (run per file, as
# the other peers are, and in one process for all), djpeg decoding at an eighth.
# Then the quality: the large thumbnails, blurred slightly (Gaussian, radius 2)
# so that the dither pattern does not count; the mean difference of the fast
# and the exact ones beside that of the linear and the box kernels' exact ones.
bench_fast() { # kind
  local kind=$1 dir="$sets/$1" q="$out/tmp/q"
  mkdir -p "$out/tmp/vips"
  echo
  echo "== $kind set, --fast ($(uptime | sed 's/.*load average: //') load average before)"
  hyperfine --warmup 1 --runs "$runs" --style basic --export-json "$out/$kind-fast.json" \
    -n "vorlo -j1 --fast" "$bin -q -j 1 --fast -o $out/tmp/v $dir" \
    -n "vorlo -j2 --fast" "$bin -q -j 2 --fast -o $out/tmp/v $dir" \
    -n "vorlo -j1 exact" "$bin -q -j 1 -o $out/tmp/v $dir" \
    -n "vipsthumbnail per file" "for f in $dir/*; do vipsthumbnail -s 135x101 -o $out/tmp/vips/%s.jpg \$f; done" \
    -n "vipsthumbnail one process" "vipsthumbnail -s 135x101 -o $out/tmp/vips/%s.jpg $dir/*" \
    -n "djpeg -scale 1/8" "for f in $dir/*; do djpeg -scale 1/8 -outfile /dev/null \$f; done" > "$out/$kind-fast.log"
  echo "($(uptime | sed 's/.*load average: //') load average after)"
  rm -rf "$q"
  mkdir -p "$q/exact" "$q/fast" "$q/linear"
  "$bin" -q -o "$q/exact" "$dir"
  "$bin" -q --fast -o "$q/fast" "$dir"
  "$bin" -q --kernel linear -o "$q/linear" "$dir"
  "$py" - "$out/$kind-fast.json" "$q" <<'EOF3'
import json, sys, statistics, glob, os
from PIL import Image, ImageChops, ImageFilter, ImageStat
results = json.load(open(sys.argv[1]))["results"]
res = {r["command"]: statistics.median(r["times"]) for r in results}
cpu = {r["command"]: r["user"] + r["system"] for r in results}
fast = "vorlo -j1 --fast"
print("| command | median s | mean CPU s | vs vorlo -j1 --fast (wall, CPU) |")
print("|---|---|---|---|")
for name, t in res.items():
    print("| %s | %.3f | %.3f | %.2fx, %.2fx |" % (name, t, cpu[name], t / res[fast], cpu[name] / cpu[fast]))
print()
def line(label, a, b, target=None):
    w, c = res[a] / res[b], cpu[a] / cpu[b]
    verdict = "" if target is None else " (target <= %.2f: %s)" % (target, "met" if w <= target else "NOT met")
    print("%s: %.2f wall, %.2f CPU%s" % (label, w, c, verdict))
line("--fast / vipsthumbnail per file", fast, "vipsthumbnail per file", 0.6)
line("--fast / vipsthumbnail in one process", fast, "vipsthumbnail one process")
line("--fast / djpeg -scale 1/8", fast, "djpeg -scale 1/8", 1.3)
line("exact job / --fast", "vorlo -j1 exact", fast)
# Processor time does not show a parallel speed-up: wall time only, which
# needs two idle cores.
speedup = res[fast] / res["vorlo -j2 --fast"]
print("-j2 speed-up with --fast: %.2f wall (target >= 1.80: %s; CPU -j1 %.3f s, -j2 %.3f s)" % (
    speedup, "met" if speedup >= 1.8 else "NOT met", cpu[fast], cpu["vorlo -j2 --fast"]))
def blurred(kind, name):
    return Image.open(os.path.join(sys.argv[2], kind, name)).convert("RGB").filter(ImageFilter.GaussianBlur(2))
def mean_difference(a, b):
    return sum(ImageStat.Stat(ImageChops.difference(a, b)).mean) / 3
names = sorted(os.path.basename(f) for f in glob.glob(os.path.join(sys.argv[2], "exact", "*-large.bmp")))
d_fast = statistics.mean(mean_difference(blurred("exact", n), blurred("fast", n)) for n in names)
d_kernel = statistics.mean(mean_difference(blurred("exact", n), blurred("linear", n)) for n in names)
print("quality, large thumbnails blurred: mean difference fast - exact %.3f, linear - box %.3f, ratio %.2f (target <= 1.25: %s)" % (
    d_fast, d_kernel, d_fast / d_kernel, "met" if d_fast <= 1.25 * d_kernel else "NOT met"))
EOF3
}

for kind in "${chosen[@]}"; do
  case $kind in
    jpeg | jpeg420)
      [ -n "${FAST_ONLY:-}" ] || bench_set "$kind" "for f in $sets/$kind/*; do djpeg -dct float -outfile /dev/null \$f; done"
      bench_fast "$kind"
      ;;
    # libtiff's decode of each page into an uncompressed file (tiffcp cannot
    # write into /dev/null).
    tiff-g4) bench_set tiff-g4 "for f in $sets/tiff-g4/*; do tiffcp -c none \$f $out/tmp/floor.tif; done" ;;
    # The library's own command-line decoder: to a PPM where it writes one,
    # else to a PNG (heif-convert, avifdec), whose writing then counts too.
    webp) bench_set webp "for f in $sets/webp/*; do dwebp -quiet \$f -ppm -o $out/tmp/floor.ppm; done" ;;
    heic) bench_set heic "for f in $sets/heic/*; do heif-convert \$f $out/tmp/floor.png > /dev/null; done" ;;
    avif) bench_set avif "for f in $sets/avif/*; do avifdec \$f $out/tmp/floor.png > /dev/null; done" ;;
    jxl) bench_set jxl "for f in $sets/jxl/*; do djxl \$f $out/tmp/floor.ppm 2> /dev/null; done" ;;
    *) bench_set "$kind" "$py $out/tmp/decode.py $sets/$kind" ;;
  esac
done
