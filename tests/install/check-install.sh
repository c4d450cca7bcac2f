#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the tree: the programs,
# the desktop entry (desktop-file-validate), the icons at their sizes and the
# manual pages, whose options must be those of `vorlo-convert --help`.
#   check-install.sh BUILD-DIR SOURCE-DIR WITH-WINDOW(0|1)
# Exits 77 (skipped) when desktop-file-validate is missing, after every other check.
set -uo pipefail
build=$1
source=$2
window=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" > "$prefix.log" 2>&1 || { cat "$prefix.log" >&2; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"

[ -x "$prefix/bin/vorlo-convert" ] || fail "bin/vorlo-convert"
"$prefix/bin/vorlo-convert" --help > "$prefix/help.txt" 2>&1 || fail "vorlo-convert --help"
man_pages=(vorlo-convert)
if [ "$window" = 1 ]; then
  man_pages+=(vorlo)
  [ -x "$prefix/bin/vorlo" ] || fail "bin/vorlo"
  "$prefix/bin/vorlo" --help | grep -q "Usage: vorlo" || fail "vorlo --help"
  entry="$prefix/share/applications/vorlo.desktop"
  [ -f "$entry" ] || fail "share/applications/vorlo.desktop"
  grep -qx "Name=Vorlo Image Converter" "$entry" || fail "the entry's name"
  grep -qx "Icon=vorlo" "$entry" || fail "the entry's icon"
  grep -qx "StartupWMClass=vorlo" "$entry" || fail "the entry's window class"
  grep -q "^MimeType=.*image/jpeg;" "$entry" || fail "the entry's MIME types"
  # The icon at each size it is installed for, as a PNG of that size.
  for size in 16 32 48 64 128 256; do
    icon="$prefix/share/icons/hicolor/${size}x${size}/apps/vorlo.png"
    if [ ! -f "$icon" ]; then
      fail "icon $size"
      continue
    fi
    read -r w h < <(od -An -tu1 -j16 -N8 "$icon" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "icon $size is no PNG"
    [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "icon $size is ${w}x${h}"
  done
  grep -q "<svg" "$prefix/share/icons/hicolor/scalable/apps/vorlo.svg" || fail "scalable icon"
fi

for page in "${man_pages[@]}"; do
  file="$prefix/share/man/man1/$page.1.gz"
  [ -f "$file" ] || { fail "man page $page"; continue; }
  # groff's warnings about the page's markup count as failures.
  if command -v groff > /dev/null; then
    warnings=$(gzip -dc "$file" | groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || fail "man page $page: $warnings"
  fi
done

# The options of the manual page and of --help are the same set.
options() { grep -oE '(^|[^a-zA-Z0-9-])--?[a-zA-Z0-9][a-zA-Z0-9-]*' | grep -oE -- '--?[a-zA-Z0-9][a-zA-Z0-9-]*' | sort -u; }
help_options=$(options < "$prefix/help.txt")
man_options=$(gzip -dc "$prefix/share/man/man1/vorlo-convert.1.gz" | sed -n '/^\.SH OPTIONS/,/^\.SH OUTPUT/p' |
  sed 's/\\-/-/g; s/\\f[BIRP]//g' | options)
if [ "$help_options" != "$man_options" ]; then
  fail "vorlo-convert's options differ between --help and the manual page:"
  diff <(echo "$help_options") <(echo "$man_options") >&2
fi
[ "$(echo "$help_options" | wc -l)" -ge 20 ] || fail "too few options read from --help: $help_options"

if [ "$window" = 1 ]; then
  if command -v desktop-file-validate > /dev/null; then
    desktop-file-validate "$prefix/share/applications/vorlo.desktop" || fail "desktop-file-validate"
  else
    [ $failures -eq 0 ] || exit 1
    echo "desktop-file-validate is missing" >&2
    exit 77
  fi
fi
[ $failures -eq 0 ] || exit 1
echo "install tree complete"
