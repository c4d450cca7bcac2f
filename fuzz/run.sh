#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 60).
#   fuzz/run.sh [SECONDS] [TARGET-NAME-FILTER]
# Findings (crashes, sanitizer reports, inputs slower than 1 s, inputs needing
# more than 1 GiB) are written to fuzz/out/findings/<target>/. Copy each into
# fuzz/regressions/<target>/ once mended: ctest replays that folder.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
filter=${2:-}

need=()
for p in clang-14 libclang-rt-14-dev cmake zlib1g-dev libjpeg62-turbo-dev imagemagick; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${need[@]}"
fi

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVORLO_FUZZ=ON -DVORLO_BUILD_APP=OFF -DBUILD_TESTING=OFF > /dev/null
cmake --build build-fuzz -j"$(nproc)"

# Seeds: small valid files of each family made with ImageMagick, plus the
# regression inputs.
seeds=fuzz/out/seeds
mkdir -p "$seeds"
if [ ! -f "$seeds/.done" ]; then
  src="$seeds/src.png"
  /usr/bin/convert -size 24x16 plasma:fractal -seed 7 "$src"
  make_seed() { # family file-name convert-arguments...
    local family=$1 name=$2; shift 2
    mkdir -p "$seeds/$family"
    /usr/bin/convert "$src" "$@" "$seeds/$family/$name" 2>/dev/null || true
  }
  make_seed bmp a.bmp; make_seed bmp b.bmp -colors 16 -type Palette; make_seed bmp c.bmp -compress RLE -colors 200 -type Palette
  make_seed ico a.ico -resize 16x16
  make_seed jpg a.jpg; make_seed jpg b.jpg -interlace Plane; make_seed jpg c.jpg -colorspace gray
  make_seed gif a.gif; make_seed gif b.gif -interlace GIF -transparent black
  make_seed png a.png; make_seed png b.png -interlace PNG; make_seed png c.png -colors 8 -type Palette
  make_seed png d.png -define png:bit-depth=16; make_seed png e.png -alpha set -channel A -evaluate set 50%
  make_seed tif a.tif; make_seed tif b.tif -compress LZW; make_seed tif c.tif -compress Zip -predictor 2
  make_seed tif d.tif -compress Group4 -monochrome; make_seed tif e.tif -compress JPEG
  make_seed tga a.tga; make_seed tga b.tga -compress RLE
  make_seed pcx a.pcx; make_seed pcx b.pcx -colors 16 -type Palette
  make_seed sgi a.sgi; make_seed sgi b.sgi -compress RLE
  make_seed psd a.psd
  make_seed ppm a.ppm; make_seed ppm b.pgm -colorspace gray; make_seed ppm c.pbm -monochrome
  make_seed rla a.png
  touch "$seeds/.done"
fi

status=0
for bin in build-fuzz/bin/fuzz_*; do
  name=$(basename "$bin")
  [ -n "$filter" ] && [[ "$name" != *"$filter"* ]] && continue
  family=${name#fuzz_load_}
  corpus=fuzz/out/corpus/$name
  findings=fuzz/out/findings/$name
  mkdir -p "$corpus" "$findings"
  dirs=("$corpus")
  [ -d "$seeds/$family" ] && dirs+=("$seeds/$family")
  [ -d "fuzz/regressions/$name" ] && dirs+=("fuzz/regressions/$name")
  echo "== $name for ${seconds}s"
  if ! "$bin" "${dirs[@]}" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
      -artifact_prefix="$findings/" -print_final_stats=1 2> "fuzz/out/$name.log"; then
    status=1
    echo "   finding: see fuzz/out/$name.log and $findings/"
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "fuzz/out/$name.log" | sed 's/^/   /' || true
done
exit $status
