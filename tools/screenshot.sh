#!/usr/bin/env bash
# Makes docs/screenshot.png: the converter window under a virtual X server
# (Xvfb), showing an image made here. Run it after a build so that the README's
# picture stays current:
#   tools/screenshot.sh [VORLO-BINARY] [OUTPUT.png]
# Needs xvfb, x11-utils (xwininfo) and imagemagick (import, convert).
# QT_SCALE_FACTOR=1.5 tools/screenshot.sh ... shows the window at that scale.
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${1:-build/bin/vorlo}"
out="${2:-docs/screenshot.png}"
for tool in xvfb-run xwininfo import /usr/bin/convert; do
  command -v "$tool" > /dev/null || { echo "screenshot.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "screenshot.sh: no program at $bin (build first)" >&2; exit 1; }

# The image shown: a landscape of our own, drawn from a fixed seed, in a folder
# whose path is the same each time (the file field shows its start and its end,
# shortened in the middle): /tmp/vorlo-screenshot when it is free, else a
# fresh temporary folder.
if mkdir /tmp/vorlo-screenshot 2> /dev/null; then work=/tmp/vorlo-screenshot; else work=$(mktemp -d); fi
trap 'rm -rf "$work"' EXIT
pictures="$work/Pictures/Holidays"
mkdir -p "$pictures"
/usr/bin/convert -size 320x200 -seed 11 plasma:steelblue-khaki \
  \( -size 320x70 gradient:forestgreen-darkolivegreen \) -gravity south -composite \
  -fill gold -draw 'circle 250,45 250,65' "$pictures/landscape.png"
# A settings folder of its own, so that the window starts as a new user sees it.
export XDG_CONFIG_HOME="$work/config"
export bin work out pictures
mkdir -p "$(dirname "$out")"

xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  "$bin" "$pictures/landscape.png" & pid=$!
  id=""
  for _ in $(seq 100); do
    id=$(xwininfo -root -tree 2>/dev/null | awk "/\"Vorlo Image Converter v1.2.1\"/ {print \$1; exit}")
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "screenshot.sh: the window did not appear" >&2; kill $pid; exit 1; }
  sleep 1
  import -window "$id" "$work/shot.png"
  kill $pid
  wait $pid 2>/dev/null || true
'
/usr/bin/convert "$work/shot.png" -strip "$out"
echo "wrote $out"
