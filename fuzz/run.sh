#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each, one after the other,
# for SECONDS (default 60) or RUNS executions (default 2000000), whichever
# comes first.
#   fuzz/run.sh [SECONDS] [TARGET-NAME-REGEX]
# Findings (crashes, sanitizer reports, inputs slower than the timeout, inputs
# needing more than 1 GiB) are written to fuzz/out/findings/<target>/. Once
# mended, copy each into fuzz/regressions/<target>/: ctest replays that folder.
#
# The timeout is 5 s: the sanitizers slow decoding down two- to fourfold, and
# the machine may be busy. A hang is an input that takes more than 1 s of
# processor time in a release build: check each timeout with
# build-dev/bin/vorlo-fuzz-replay TARGET FILE (./build.sh dev-tools) before
# mending it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
filter=${2:-}
runs=${RUNS:-2000000}
timeout=${TIMEOUT:-5}

need=()
for p in clang-14 libclang-rt-14-dev cmake make pkg-config zlib1g-dev libjpeg62-turbo-dev libwebp-dev libheif-dev \
         libjxl-dev imagemagick python3 webp libheif-examples libavif-bin libjxl-tools; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${need[@]}"
fi

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVORLO_FUZZ=ON -DVORLO_BUILD_APP=OFF -DBUILD_TESTING=OFF > /dev/null
cmake --build build-fuzz -j"$(nproc)" > /dev/null

# Seeds: small valid files of each family made with ImageMagick, and decoder
# inputs wrapped in the parameters their targets read first.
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
  make_seed bmp d.bmp -monochrome; make_seed bmp e.bmp -define bmp:format=bmp3 -alpha set
  make_seed ico a.ico -resize 16x16; make_seed ico b.ico -resize 16x16 -colors 16
  make_seed jpg a.jpg; make_seed jpg b.jpg -interlace Plane; make_seed jpg c.jpg -colorspace gray
  make_seed jpg d.jpg -colorspace CMYK
  make_seed gif a.gif; make_seed gif b.gif -interlace GIF -transparent black
  make_seed png a.png; make_seed png b.png -interlace PNG; make_seed png c.png -colors 8 -type Palette
  make_seed png d.png -define png:bit-depth=16; make_seed png e.png -alpha set -channel A -evaluate set 50%
  make_seed tif a.tif; make_seed tif b.tif -compress LZW; make_seed tif c.tif -compress Zip -predictor 2
  make_seed tif d.tif -compress Group4 -monochrome; make_seed tif e.tif -compress JPEG
  # More TIFF layouts from libtiff's tiffcp (when present): tiles, planes,
  # palettes, fax; and an EPS file whose preview is one of them.
  if command -v tiffcp > /dev/null; then
    tiffcp -c lzw:2 -t -w 16 -l 16 "$seeds/tif/a.tif" "$seeds/tif/f.tif" 2>/dev/null || true
    tiffcp -c packbits -p separate "$seeds/tif/a.tif" "$seeds/tif/g.tif" 2>/dev/null || true
    tiffcp -c g3 "$seeds/tif/d.tif" "$seeds/tif/h.tif" 2>/dev/null || true
  fi
  make_seed tif i.tif -colors 16 -type Palette -compress Zip
  python3 - "$seeds/tif/b.tif" "$seeds/tif/j.eps" <<'PY'
import struct, sys
tiff = open(sys.argv[1], 'rb').read()
head = struct.pack('<4s6IH', b'\xc5\xd0\xd3\xc6', 0, 0, 0, 0, 32, len(tiff), 0xFFFF)
# The family target picks the extension by the first byte: 3 is "eps".
open(sys.argv[2], "wb").write(bytes([3]) + head + b'\0\0' + tiff)
PY
  make_seed tga a.tga; make_seed tga b.tga -compress RLE
  make_seed pcx a.pcx; make_seed pcx b.pcx -colors 16 -type Palette
  make_seed sgi a.sgi; make_seed sgi b.sgi -compress RLE
  make_seed psd a.psd; make_seed psd b.psd -type TrueColor -compress RLE; make_seed psd c.psd -colors 16 -type Palette
  make_seed psd d.psd -colorspace CMYK; make_seed psd e.psd -colorspace Gray -depth 16; make_seed psd f.psd -monochrome -depth 1
  make_seed psd g.psd -alpha set -compress None
  make_seed ppm a.ppm; make_seed ppm b.pgm -colorspace gray; make_seed ppm c.pbm -monochrome
  make_seed pcd a.pcd -resize '768x512!'
  # WebP, HEIF, AVIF and JPEG XL from their libraries' own encoders: lossy,
  # lossless, alpha, an animation, 10 bits, a quarter turn. The HEIF target
  # picks .heic or .heif by the first byte.
  mkdir -p "$seeds/webp" "$seeds/heic" "$seeds/avif" "$seeds/jxl"
  alpha="$seeds/alpha.png"
  /usr/bin/convert "$src" -alpha set -channel A -fx '(i+j)/(w+h)' +channel "$alpha"
  /usr/bin/convert "$src" -depth 16 "$seeds/src16.png"
  /usr/bin/convert -delay 10 "$src" -colors 32 \( "$src" -negate -colors 32 \) -loop 0 "$seeds/anim.gif"
  cwebp -quiet -q 70 "$src" -o "$seeds/webp/a.webp" || true
  cwebp -quiet -lossless "$alpha" -o "$seeds/webp/b.webp" || true
  cwebp -quiet -q 70 "$alpha" -o "$seeds/webp/c.webp" || true
  gif2webp -quiet "$seeds/anim.gif" -o "$seeds/webp/d.webp" || true
  heif-enc -q 50 "$src" -o "$seeds/a.heic" > /dev/null 2>&1 || true
  heif-enc -b 10 -q 50 "$seeds/src16.png" -o "$seeds/b.heic" > /dev/null 2>&1 || true
  for f in a b; do [ -f "$seeds/$f.heic" ] && { printf '\0'; cat "$seeds/$f.heic"; } > "$seeds/heic/$f" || true; done
  avifenc "$src" "$seeds/avif/a.avif" > /dev/null 2>&1 || true
  avifenc "$alpha" "$seeds/avif/b.avif" > /dev/null 2>&1 || true
  avifenc -d 10 --irot 1 "$seeds/src16.png" "$seeds/avif/c.avif" > /dev/null 2>&1 || true
  cjxl -d 1 "$src" "$seeds/jxl/a.jxl" > /dev/null 2>&1 || true
  cjxl -d 0 "$alpha" "$seeds/jxl/b.jxl" > /dev/null 2>&1 || true
  cjxl -d 0 "$seeds/anim.gif" "$seeds/jxl/c.jxl" > /dev/null 2>&1 || true
  cjxl -d 2 -p "$src" "$seeds/jxl/d.jxl" > /dev/null 2>&1 || true
  # Formats no tool here writes: small files built directly.
  python3 - "$seeds" <<'PY'
import os, struct, sys
seeds = sys.argv[1]
def put(family, name, data):
    os.makedirs(os.path.join(seeds, family), exist_ok=True)
    open(os.path.join(seeds, family, name), 'wb').write(data)
# Autodesk: header, 256 six-bit palette entries, 8-bit rows (the target's first byte picks .cel or .pic).
cel = struct.pack('<HHHHHBBI', 0x9119, 12, 6, 0, 0, 8, 0, 72).ljust(32, b'\0')
cel += bytes(i % 64 for i in range(768)) + bytes((i * 7) % 256 for i in range(72))
put('cel', 'a', b'\0' + cel)
# Dr. Halo: rows behind 2-byte lengths, runs and literals, each ending with 0.
cut = struct.pack('<HHH', 12, 6, 0)
for y in range(6):
    line = bytes([0x85, y, 3, 1, 2, 3, 0x84, 200, 0])
    cut += struct.pack('<H', len(line)) + line
put('cut', 'a', cut)
# Wavefront: header, row offsets, per row three channels (and a matte).
def rla(w, h, matte):
    head = bytearray(740)
    struct.pack_into('>8h', head, 0, 0, w - 1, 0, h - 1, 0, w - 1, 0, h - 1)
    struct.pack_into('>hhhhH', head, 18, 0, 3, 1 if matte else 0, 0, 0xFFFE)
    head[28:31] = b'2.2'
    head[580:583] = b'rgb'
    struct.pack_into('>hhh', head, 658, 8, 0, 8)
    rows, pos = [], 740 + 4 * h
    for i in range(h):
        row = b''
        for k in range(4 if matte else 3):
            packed = bytes([256 - w]) + bytes((x * 20 + i * 3 + k * 50) % 256 for x in range(w)) if k != 1 else bytes([w - 1, i * 30])
            row += struct.pack('>H', len(packed)) + packed
        rows.append(row)
    table = b''
    for row in rows:
        table += struct.pack('>I', pos)
        pos += len(row)
    return bytes(head) + table + b''.join(rows)
put('rla', 'a', b'\0' + rla(12, 6, False))
put('rla', 'b', b'\0' + rla(5, 4, True))
PY
  # The thumbnail target: extension byte (index among bmp dib rle ico jpg gif),
  # settings byte, then the file.
  mkdir -p "$seeds/thumbnail"
  for f in bmp/a.bmp:0 bmp/c.bmp:2 ico/a.ico:3 jpg/a.jpg:4 jpg/b.jpg:4 gif/a.gif:5 gif/b.gif:5; do
    python3 - "$seeds/${f%%:*}" "${f##*:}" "$seeds/thumbnail/$(echo "${f%%:*}" | tr / _)" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
open(sys.argv[3], 'wb').write(bytes([int(sys.argv[2]), 5]) + data)
PY
  done
  # Decoder inputs: one Unpack call of a whole JPEG strip, of a zlib stream, of
  # an LZW strip and of Group 4 and two-dimensional Group 3 strips.
  mkdir -p "$seeds/decode_tiffjpeg" "$seeds/decode_lz77" "$seeds/decode_lzw" "$seeds/decode_fax4" "$seeds/decode_fax3"
  if command -v tiffcp > /dev/null; then
    tiffcp -c g3:2d "$seeds/tif/d.tif" "$seeds/fax-2d.tif" 2>/dev/null || true
  fi
  /usr/bin/convert -size 16x8 gradient:red-blue -sampling-factor 1x1 "$seeds/strip.jpg"
  python3 - "$seeds" <<'PY'
import struct, sys, zlib
seeds = sys.argv[1]
def call(packed, target):
    return bytes([0]) + struct.pack('<HHB', len(packed), target & 0xFFFF, target >> 16) + bytes([0, 0]) + packed
jpeg = open(seeds + '/strip.jpg', 'rb').read()
head = struct.pack('<HHBHBH', 16, 8, 0, 8, 0x11, 0)
open(seeds + '/decode_tiffjpeg/a', 'wb').write(head + call(jpeg, 16 * 8 * 3))
packed = zlib.compress(bytes(range(256)) * 8)
open(seeds + '/decode_lz77/a', 'wb').write(bytes([5]) + call(packed, 4096))
open(seeds + '/decode_lz77/b', 'wb').write(bytes([2]) + call(packed, 1000))
# A TIFF's bytes, byte order and first directory's entries (tag: count, value).
def load_tiff(path):
    global tiff, order, entries
    tiff = open(path, 'rb').read()
    order = '<' if tiff[:2] == b'II' else '>'
    ifd = struct.unpack(order + 'I', tiff[4:8])[0]
    entries = {}
    for i in range(struct.unpack(order + 'H', tiff[ifd:ifd + 2])[0]):
        tag, typ, count, value = struct.unpack(order + 'HHII', tiff[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
        if typ == 3 and count == 1:
            value = struct.unpack(order + 'H', tiff[ifd + 10 + 12 * i:ifd + 12 + 12 * i])[0]
        entries[tag] = (count, value)
# The first strip of the LZW TIFF seed.
load_tiff(seeds + '/tif/b.tif')
def first(tag):
    count, value = entries[tag]
    return value if count == 1 else struct.unpack(order + 'I', tiff[value:value + 4])[0]
strip = tiff[first(273):first(273) + first(279)]
open(seeds + '/decode_lzw/a', 'wb').write(call(strip, 4096))
# Fax strips: the options, the flags (no swapping, a 16-bit width), the width, one call.
def fax_seed(path, out):
    try:
        load_tiff(path)
    except OSError:
        return
    width, rows = first(256), first(257)
    options = entries.get(292, (1, 0))[1]
    strip = tiff[first(273):first(273) + first(279)]
    head = struct.pack('<IBH', options, 0, width)
    open(out, 'wb').write(head + call(strip, (width + 7) // 8 * min(rows, first(278) if 278 in entries else rows)))
fax_seed(seeds + '/tif/d.tif', seeds + '/decode_fax4/a')
fax_seed(seeds + '/fax-2d.tif', seeds + '/decode_fax3/a')
PY
  # Paint Shop Pro files (no tool writes them): version 3 raw 24-bit, version 5
  # run-length with a palette, version 6 zlib grey with two layers.
  mkdir -p "$seeds/psp"
  python3 - "$seeds/psp" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
def block(major, ident, contents):
    head = b'~BK\0' + struct.pack('<H', ident) + (struct.pack('<I', 0) if major == 3 else b'')
    return head + struct.pack('<I', len(contents)) + contents
def chunk(major, body):
    return struct.pack('<I', len(body) + 4) + body if major > 3 else body
def rle(plain):
    packed = b''
    for i in range(0, len(plain), 100):
        part = plain[i:i + 100]
        packed += bytes([len(part)]) + part
    return packed
def psp(major, w, h, compression, depth, grey, palette, layers):
    attributes = struct.pack('<IIdBHHHIBIIHI', w, h, 72.0, 1, compression, depth, 1, 0, grey, 0, 0, len(layers), 0)
    data = b'Paint Shop Pro Image File\n\x1a'.ljust(32, b'\0') + struct.pack('<HH', major, 0)
    data += block(major, 0, chunk(major, attributes))
    if palette:
        data += block(major, 2, chunk(major, struct.pack('<I', len(palette) // 4)) + palette)
    layer_blocks = b''
    for kind, channels in layers:
        # Type, the image and saved rectangles (the whole canvas), opacity 255,
        # normal blending, visible; the mask fields and blend ranges 0.
        info = (bytes([kind]) + struct.pack('<8i', 0, 0, w, h, 0, 0, w, h) + bytes([255, 0, 1])).ljust(115, b'\0')
        name = chunk(major, struct.pack('<H', 1) + b'L' + info) if major > 3 else bytes(256) + info
        contents = name + chunk(major, struct.pack('<HH', 1, len(channels)))
        for ctype, plain in channels:
            stored = {0: plain, 1: rle(plain), 2: zlib.compress(plain)}[compression]
            # Channel type 4 here stands for the transparency mask (bitmap type 1, channel type 0).
            fields = struct.pack('<IIHH', len(stored), len(plain), 1 if ctype == 4 else 0, 0 if ctype == 4 else ctype)
            contents += block(major, 5, chunk(major, fields) + stored)
        layer_blocks += block(major, 4, contents)
    return data + block(major, 3, layer_blocks)
w, h = 24, 16
plane = lambda seed: bytes(((i * 7 + seed * 31) ^ (i >> 4)) & 255 for i in range(w * h))
colours = [(1, plane(1)), (2, plane(2)), (3, plane(3))]
open(out + '/a.psp', 'wb').write(psp(3, w, h, 0, 24, 0, b'', [(0, colours)]))
pal = b''.join(bytes([i, 255 - i, i * 3 & 255, 0]) for i in range(256))
open(out + '/b.psp', 'wb').write(psp(5, w, h, 1, 8, 0, pal, [(1, [(0, plane(4))])]))
open(out + '/c.psp', 'wb').write(psp(6, w, h, 2, 8, 1, b'', [(1, [(0, plane(5))]), (1, [(0, plane(6)), (4, plane(7))])]))
open(out + '/d.psp', 'wb').write(psp(5, w, h, 1, 24, 0, b'', [(1, colours), (1, colours + [(4, plane(8))])]))
PY
  touch "$seeds/.done"
fi

# Leaks the libraries leave behind (see tests/lsan.supp) are not ours to mend.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
status=0
for bin in build-fuzz/bin/fuzz_*; do
  name=$(basename "$bin")
  [ -n "$filter" ] && ! [[ "$name" =~ $filter ]] && continue
  family=${name#fuzz_}
  family=${family#load_}
  corpus=fuzz/out/corpus/$name
  findings=fuzz/out/findings/$name
  mkdir -p "$corpus" "$findings"
  dirs=("$corpus")
  [ -d "$seeds/$family" ] && dirs+=("$seeds/$family")
  [ -d "fuzz/regressions/$name" ] && dirs+=("fuzz/regressions/$name")
  echo "== $name for ${seconds}s or $runs runs"
  if ! "$bin" "${dirs[@]}" -max_total_time="$seconds" -runs="$runs" -timeout="$timeout" -rss_limit_mb=2048 \
      -malloc_limit_mb=1024 -artifact_prefix="$findings/" -print_final_stats=1 2> "fuzz/out/$name.log"; then
    status=1
    echo "   finding: see fuzz/out/$name.log and $findings/"
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb|Done [0-9]+ runs" "fuzz/out/$name.log" | sed 's/^/   /' || true
done
exit $status
