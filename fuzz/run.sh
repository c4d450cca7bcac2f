#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each, one after the other,
# for SECONDS (default 60).
#   fuzz/run.sh [SECONDS] [TARGET-NAME-REGEX]
# Each target starts from its committed corpus (fuzz/corpus/<target>/), its
# regression inputs and small seeds made here (fuzz/out/seeds/<target>/); what
# it finds new goes to fuzz/out/corpus/<target>/.
# Environment:
#   RUNS=N     also stop each target after N executions (unset: time decides)
#   TIMEOUT=S  an input slower than S seconds is a finding (default 5; 20 in
#              the smoke run)
#   MERGE=1    after its run, minimise each target's committed corpus with
#              what the run found and the seeds (-merge=1, by edges), in place
#   SMOKE=1    CI's short run: no seeds, only the committed corpus and the
#              regression inputs, nothing written back; the status is 1 on any
#              finding
#   JOBS=N     build with N jobs (default: every core)
# Findings (crashes, sanitizer reports, inputs slower than the timeout, inputs
# needing more than 1 GiB) are written to fuzz/out/findings/<target>/. Once
# mended, copy each into fuzz/regressions/<target>/: ctest replays that folder
# and fuzz/corpus/.
#
# The timeout is 5 s: the sanitizers slow decoding down two- to fourfold, and
# the machine may be busy (a busy machine has stalled inputs of a millisecond
# for 18 s). A hang is an input that takes more than 1 s of
# processor time in a release build: check each timeout with
# build-dev/bin/vorlo-fuzz-replay TARGET FILE (./build.sh dev-tools) before
# mending it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
filter=${2:-}
smoke=${SMOKE:-}
# The smoke run is short and CI's machine may be busy: it waits longer before
# it calls an input a hang.
timeout=${TIMEOUT:-$([ -n "$smoke" ] && echo 20 || echo 5)}

need=(clang-14 libclang-rt-14-dev cmake make pkg-config zlib1g-dev libjpeg62-turbo-dev libpng-dev libwebp-dev libheif-dev
      libjxl-dev)
[ -z "$smoke" ] && need+=(imagemagick python3 libtiff-tools libimage-exiftool-perl webp libheif-examples libavif-bin
                           libjxl-tools)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 "${launcher[@]}" \
  -DVORLO_FUZZ=ON -DVORLO_BUILD_APP=OFF -DBUILD_TESTING=OFF > /dev/null
cmake --build build-fuzz -j"${JOBS:-$(nproc)}" > /dev/null

# The longest input each target family is given: enough for the small files
# that reach every path of its readers, so that no time goes on large inputs.
max_len() { # target
  case $1 in
    fuzz_load_pcd) echo 16384 ;;
    fuzz_decode_*) echo 16384 ;;
    *) echo 65536 ;;
  esac
}

# The dictionary of a target: its format's magic numbers, tags and names.
dict_of() { # target
  local family=${1#fuzz_}
  family=${family#load_}
  [ -f "fuzz/dict/$family.dict" ] && echo "fuzz/dict/$family.dict"
  return 0
}

seeds=fuzz/out/seeds
# Writes FILE as a seed of TARGET: behind the byte that chooses its extension
# (EXTENSION, or the file's own) when the target reads one, and for the
# thumbnail and preview targets the settings byte (SETTINGS, default 5) after it.
put_seed() { # target file [extension]
  local target=$1 file=$2 extension=${3:-${2##*.}} out index=-1 i
  local -a list
  mapfile -t list < <(VORLO_FUZZ_SELECTOR=1 "build-fuzz/bin/$target")
  mkdir -p "$seeds/$target"
  out="$seeds/$target/$(basename "$(dirname "$file")")-$(basename "$file")"
  if [ ${#list[@]} -eq 0 ]; then
    cp "$file" "$out"
    return
  fi
  for i in "${!list[@]}"; do [ "${list[$i]}" = "$extension" ] && index=$i && break; done
  if [ "$index" -lt 0 ]; then
    echo "fuzz/run.sh: $target reads no .$extension file ($file)" >&2
    exit 1
  fi
  {
    printf "\\x$(printf %02x "$index")"
    case $target in fuzz_thumbnail | fuzz_preview) printf "\\x$(printf %02x "${SETTINGS:-5}")" ;; esac
    cat "$file"
  } > "$out"
}

# Seeds: small valid files of each family and layout, made with the tools
# installed for the tests and by fuzz/make-seeds.py, in fuzz/out/seeds/raw/
# <family>/; then put_seed hands each to its targets.
if [ -z "$smoke" ] && [ ! -f "$seeds/.done" ]; then
  rm -rf "$seeds"
  raw=$seeds/raw
  mkdir -p "$raw"
  src="$raw/src.png"
  /usr/bin/convert -size 24x16 plasma:fractal -seed 7 -depth 8 "$src"
  make_seed() { # family file-name convert-arguments...
    local family=$1 name=$2 format=""; shift 2
    # The family's format, whatever the extension (ImageMagick takes .rgb or
    # .dib for other formats).
    case $family in
      bmp | sgi | tga | pcx | psd | tif) format="${family^^}:" ;;
      jpg) format="JPEG:" ;;
    esac
    mkdir -p "$raw/$family"
    /usr/bin/convert "$src" "$@" "$format$raw/$family/$name" 2>/dev/null || true
  }
  make_seed bmp a.bmp; make_seed bmp b.bmp -colors 16 -type Palette; make_seed bmp c.rle -compress RLE -colors 200 -type Palette
  make_seed bmp d.bmp -monochrome; make_seed bmp e.bmp -define bmp:format=bmp3 -alpha set
  make_seed bmp f.bmp -compress RLE -colors 12 -type Palette -depth 4; make_seed bmp g.dib -define bmp:subtype=RGB565
  make_seed bmp h.bmp -define bmp:format=bmp2 -colors 16 -type Palette; make_seed bmp i.bmp -alpha set -channel A -fx 'i/w' +channel
  make_seed ico a.ico -resize 16x16; make_seed ico b.ico -resize 16x16 -colors 16
  make_seed ico c.ico -resize 16x16 -alpha set -channel A -fx 'j/h' +channel; make_seed ico d.ico -resize 256x256 -colors 4
  make_seed jpg a.jpg; make_seed jpg b.jpeg -interlace Plane; make_seed jpg c.jpg -colorspace gray
  make_seed jpg d.jpg -colorspace CMYK; make_seed jpg e.jfif -sampling-factor 2x2 -quality 40
  make_seed jpg f.jpe -define jpeg:restart-interval=1 -resize 200%
  command -v exiftool > /dev/null && [ -f "$raw/jpg/a.jpg" ] &&
    exiftool -q -n -Orientation=6 -o "$raw/jpg/g.jpg" "$raw/jpg/a.jpg" 2>/dev/null || true
  make_seed gif a.gif; make_seed gif b.gif -interlace GIF -transparent black
  /usr/bin/convert -delay 10 "$src" -colors 32 \( "$src" -negate -colors 32 -resize 12x8 \) -loop 0 "$raw/gif/c.gif"
  make_seed png a.png; make_seed png b.png -interlace PNG; make_seed png c.png -colors 8 -type Palette
  make_seed png d.png -define png:bit-depth=16; make_seed png e.png -alpha set -channel A -evaluate set 50%
  make_seed png f.png -colorspace gray -alpha set -channel A -fx 'i/w' +channel; make_seed png g.png -monochrome
  make_seed png h.png -colors 4 -type PaletteAlpha -transparent black
  make_seed tif a.tif; make_seed tif b.tif -compress LZW; make_seed tif c.tiff -compress Zip -predictor 2
  make_seed tif d.tif -compress Group4 -monochrome; make_seed tif e.tif -compress JPEG
  make_seed tif i.tif -colors 16 -type Palette -compress Zip; make_seed tif k.tif -colorspace CMYK -compress LZW
  make_seed tif l.tif -depth 16 -compress None -endian MSB; make_seed tif m.tif -colorspace gray -alpha set -compress PackBits
  make_seed tif n.tif -define quantum:format=floating-point -depth 32 -compress None
  make_seed tif o.tif -compress JPEG -colorspace gray; make_seed tif p.tif -alpha set -define tiff:alpha=associated
  make_seed tif q.tif -colorspace Lab -compress None
  # More TIFF layouts from libtiff's tools: tiles, planes, fax, YCbCr JPEG.
  if command -v tiffcp > /dev/null; then
    tiffcp -c lzw:2 -t -w 16 -l 16 "$raw/tif/a.tif" "$raw/tif/f.tif" 2>/dev/null || true
    tiffcp -c packbits -p separate "$raw/tif/a.tif" "$raw/tif/g.tif" 2>/dev/null || true
    tiffcp -c g3 "$raw/tif/d.tif" "$raw/tif/h.tif" 2>/dev/null || true
    tiffcp -c g3:2d "$raw/tif/d.tif" "$raw/fax-2d.tif" 2>/dev/null || true
    tiffcp -c g3:2d:fill "$raw/tif/d.tif" "$raw/fax-fill.tif" 2>/dev/null || true
    cp "$raw/fax-2d.tif" "$raw/tif/r.tif" 2>/dev/null || true
    cp "$raw/fax-fill.tif" "$raw/tif/s.fax" 2>/dev/null || true
    tiffcp -c jpeg -r 16 "$raw/tif/a.tif" "$raw/tif/t.tif" 2>/dev/null || true
    tiffcp -c zip -t -w 16 -l 16 -p separate "$raw/tif/p.tif" "$raw/tif/u.tif" 2>/dev/null || true
  fi
  # An EPS file whose preview is a TIFF.
  python3 - "$raw/tif/b.tif" "$raw/tif/j.eps" <<'PY'
import struct, sys
tiff = open(sys.argv[1], 'rb').read()
head = struct.pack('<4s6IH', b'\xc5\xd0\xd3\xc6', 0, 0, 0, 0, 32, len(tiff), 0xFFFF)
open(sys.argv[2], "wb").write(head + b'\0\0' + tiff)
PY
  make_seed tga a.tga; make_seed tga b.tga -compress RLE; make_seed tga c.tga -colors 16 -type Palette
  make_seed tga d.vda -colors 16 -type Palette -compress RLE; make_seed tga e.icb -colorspace gray
  make_seed tga f.win -colorspace gray -compress RLE; make_seed tga g.vst -alpha set -channel A -fx 'i/w' +channel
  make_seed tga h.tga -alpha set -compress RLE -orient TopLeft
  make_seed pcx a.pcx; make_seed pcx b.pcc -colors 16 -type Palette; make_seed pcx c.scr -monochrome
  make_seed pcx d.pcx -colorspace gray
  make_seed sgi a.sgi; make_seed sgi b.rgb -compress RLE; make_seed sgi c.bw -colorspace gray
  make_seed sgi d.rgba -alpha set -compress RLE; make_seed sgi e.sgi -depth 16; make_seed sgi f.sgi -depth 16 -compress RLE
  make_seed psd a.psd; make_seed psd b.pdd -type TrueColor -compress RLE; make_seed psd c.psd -colors 16 -type Palette
  make_seed psd d.psd -colorspace CMYK; make_seed psd e.psd -colorspace Gray -depth 16; make_seed psd f.psd -monochrome -depth 1
  make_seed psd g.psd -alpha set -compress None; make_seed psd h.psd -depth 16 -compress RLE
  make_seed psd i.psd -colorspace Lab; make_seed psd j.psd -colorspace CMYK -alpha set -compress RLE
  /usr/bin/convert "$src" \( "$src" -negate -resize 12x8 \) \( "$src" -flip -alpha set \) "$raw/psd/k.psd" 2>/dev/null || true
  make_seed psd l.psd -depth 16 -compress None; make_seed psd m.psd -colorspace CMYK -depth 16 -compress RLE
  make_seed psd n.psd -alpha set -depth 16; make_seed psd o.psd -colorspace Lab -depth 16
  make_seed psd p.psd -colors 16 -type Palette -compress RLE
  /usr/bin/convert "$src" -depth 16 \( "$src" -negate -resize 12x8 \) \( "$src" -flip -alpha set \) -compress RLE \
    "PSD:$raw/psd/q.psd" 2>/dev/null || true
  make_seed ppm a.ppm; make_seed ppm b.pgm -colorspace gray; make_seed ppm c.pbm -monochrome
  make_seed ppm d.ppm -compress none; make_seed ppm e.pgm -colorspace gray -compress none
  make_seed ppm f.pbm -monochrome -compress none; make_seed ppm g.pnm -depth 16
  # WebP, HEIF, AVIF and JPEG XL from their libraries' own encoders: lossy,
  # lossless, alpha, an animation, 10 bits, a quarter turn.
  mkdir -p "$raw/webp" "$raw/heic" "$raw/avif" "$raw/jxl"
  alpha="$raw/alpha.png"
  /usr/bin/convert "$src" -alpha set -channel A -fx '(i+j)/(w+h)' +channel "$alpha"
  /usr/bin/convert "$src" -depth 16 "$raw/src16.png"
  cwebp -quiet -q 70 "$src" -o "$raw/webp/a.webp" || true
  cwebp -quiet -lossless "$alpha" -o "$raw/webp/b.webp" || true
  cwebp -quiet -q 70 "$alpha" -o "$raw/webp/c.webp" || true
  gif2webp -quiet "$raw/gif/c.gif" -o "$raw/webp/d.webp" || true
  heif-enc -q 50 "$src" -o "$raw/heic/a.heic" > /dev/null 2>&1 || true
  heif-enc -b 10 -q 50 "$raw/src16.png" -o "$raw/heic/b.heif" > /dev/null 2>&1 || true
  avifenc "$src" "$raw/avif/a.avif" > /dev/null 2>&1 || true
  avifenc "$alpha" "$raw/avif/b.avif" > /dev/null 2>&1 || true
  avifenc -d 10 --irot 1 "$raw/src16.png" "$raw/avif/c.avif" > /dev/null 2>&1 || true
  cjxl -d 1 "$src" "$raw/jxl/a.jxl" > /dev/null 2>&1 || true
  cjxl -d 0 "$alpha" "$raw/jxl/b.jxl" > /dev/null 2>&1 || true
  cjxl -d 0 "$raw/gif/c.gif" "$raw/jxl/c.jxl" > /dev/null 2>&1 || true
  cjxl -d 2 -p "$src" "$raw/jxl/d.jxl" > /dev/null 2>&1 || true
  # JPEG strips for the TIFF JPEG decoder: colour 1x1, grey, colour 2x2.
  /usr/bin/convert -size 16x8 gradient:red-blue -sampling-factor 1x1 "$raw/strip.jpg"
  /usr/bin/convert -size 16x8 gradient:white-black -colorspace gray "$raw/strip-grey.jpg"
  /usr/bin/convert -size 16x16 gradient:red-blue -sampling-factor 2x2 "$raw/strip-420.jpg"
  # The formats no tool writes, more TIFF layouts and the decoders' inputs.
  python3 fuzz/make-seeds.py "$raw"

  # Every file of a family to the family's load target; two of each family,
  # with settings bytes that vary the fit mode, kernel and JPEG fraction, to
  # the thumbnail target; the decoder inputs to their targets.
  n=0
  for dir in "$raw"/*/; do
    family=$(basename "$dir")
    case $family in
      decode_*)
        for f in "$dir"*; do put_seed "fuzz_$family" "$f"; done
        ;;
      *)
        for f in "$dir"*; do put_seed "fuzz_load_$family" "$f"; done
        for f in $(ls "$dir" | head -2); do
          SETTINGS=$(( (n * 37 + 5) % 256 )) put_seed fuzz_thumbnail "$dir$f"
          SETTINGS=$(( (n * 53 + 3) % 256 )) put_seed fuzz_preview "$dir$f"
          n=$((n + 1))
        done
        ;;
    esac
  done
  touch "$seeds/.done"
fi

# Leaks the libraries leave behind (see tests/lsan.supp) are not ours to mend.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# Undefined behaviour is a finding like a crash.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
for bin in build-fuzz/bin/fuzz_*; do
  name=$(basename "$bin")
  [ -n "$filter" ] && ! [[ "$name" =~ $filter ]] && continue
  findings=fuzz/out/findings/$name
  mkdir -p "$findings"
  if [ -n "$smoke" ]; then
    # New inputs go to a scratch folder, so the committed corpus stays as it is.
    corpus=fuzz/out/smoke/$name
    rm -rf "$corpus"
  else
    corpus=fuzz/out/corpus/$name
  fi
  mkdir -p "$corpus"
  dirs=("$corpus")
  for d in "fuzz/corpus/$name" "fuzz/regressions/$name"; do [ -d "$d" ] && dirs+=("$d"); done
  [ -z "$smoke" ] && [ -d "$seeds/$name" ] && dirs+=("$seeds/$name")
  options=(-max_len="$(max_len "$name")" -timeout="$timeout" -rss_limit_mb=2048 -malloc_limit_mb=1024)
  dict=$(dict_of "$name")
  [ -n "$dict" ] && options+=(-dict="$dict")
  [ -n "${RUNS:-}" ] && options+=(-runs="$RUNS")
  echo "== $name for ${seconds}s${RUNS:+ or $RUNS runs}"
  if ! "$bin" "${dirs[@]}" "${options[@]}" -max_total_time="$seconds" -artifact_prefix="$findings/" \
      -print_final_stats=1 2> "fuzz/out/$name.log"; then
    status=1
    echo "   finding: see fuzz/out/$name.log and $findings/"
    grep -aE -A30 "^==[0-9]+==ERROR|runtime error|ALARM|out-of-memory|fuzz invariant" "fuzz/out/$name.log" | head -40 | sed 's/^/   /' || true
  fi
  grep -aE "stat::number_of_executed_units|stat::peak_rss_mb|Done [0-9]+ runs" "fuzz/out/$name.log" | sed 's/^/   /' || true
  if [ -n "${MERGE:-}" ]; then
    merged=fuzz/out/merged/$name
    rm -rf "$merged"
    mkdir -p "$merged"
    merge_dirs=("fuzz/corpus/$name" "$corpus" "$seeds/$name")
    existing=()
    for d in "${merge_dirs[@]}"; do [ -d "$d" ] && existing+=("$d"); done
    # Edges only (no hit counts): the smallest set that keeps the coverage.
    "$bin" -merge=1 -use_counters=0 "$merged" "${existing[@]}" "${options[@]}" > "fuzz/out/$name.merge.log" 2>&1
    rm -rf "fuzz/corpus/$name"
    mkdir -p fuzz/corpus
    mv "$merged" "fuzz/corpus/$name"
    echo "   corpus: $(ls "fuzz/corpus/$name" | wc -l) files, $(du -sk "fuzz/corpus/$name" | cut -f1) KB"
  fi
done
exit $status
