#!/usr/bin/env bash
# Checks that the release build (./build.sh build, run, package, screenshot) is
# the product alone, so that it needs no package those commands do not install:
#  - it configures the release build exactly as build.sh does, into a
#    temporary folder, and fails when a test, benchmark or fuzz source is
#    compiled there;
#  - it lists the headers every product source includes (the compiler's own
#    dependency list, from the build's compile commands) and fails when one
#    outside the source tree belongs to no Debian package that build.sh's
#    product packages bring (themselves and, recursively, what they depend on).
#   check-release-build.sh SOURCE-DIR
set -uo pipefail
source=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! (cd "$source" && ./build.sh configure "$work/build") > "$work/configure.log" 2>&1; then
  cat "$work/configure.log" >&2
  echo "FAIL: the release build does not configure" >&2
  exit 1
fi
packages=$(cd "$source" && ./build.sh packages) || exit 1

exec python3 - "$source" "$work/build" "$packages" <<'PY'
import json, os, re, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

source, build, packages = sys.argv[1], sys.argv[2], sys.argv[3].split()
failures = []
commands = json.load(open(os.path.join(build, "compile_commands.json")))

# 1. Only product sources are compiled.
dev_folders = ("tests/", "bench/", "fuzz/")
for entry in commands:
    rel = os.path.relpath(os.path.realpath(entry["file"]), source)
    if rel.startswith(dev_folders):
        failures.append("the release build compiles %s" % rel)

# 2. Every header a product source includes comes from the product's packages.
def headers_of(entry):
    path = entry["file"]
    # Sources the build generates (Qt's meta-object and resource files) do not
    # exist before it runs; what they include is Qt's, which the app's own
    # sources include as well.
    if os.path.realpath(path).startswith(os.path.realpath(build) + os.sep):
        return entry["file"], set(), ""
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    cleaned, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            continue
        cleaned.append(a)
    # -MG: headers the build would generate (Qt's moc output) are named, not missing.
    run = subprocess.run(cleaned + ["-M", "-MG"], cwd=entry["directory"], capture_output=True, text=True)
    if run.returncode != 0:
        return path, None, run.stderr
    deps = run.stdout.replace("\\\n", " ").split(":", 1)[1].split()
    return path, {d for d in deps if os.path.isabs(d)}, ""

with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
    results = list(pool.map(headers_of, commands))

outside = {}  # header -> a source that includes it
for path, deps, err in results:
    if deps is None:
        failures.append("cannot list the headers of %s:\n%s" % (path, err))
        continue
    for d in deps:
        real = os.path.realpath(d)
        if not (real.startswith(source + os.sep) or real.startswith(os.path.realpath(build) + os.sep)):
            outside.setdefault(d, os.path.relpath(path, source))

# Which installed package owns each header (dpkg -S, by the path as included
# and by its real path, as /usr/include may be reached through a link).
owner = {}
def ask_dpkg(paths):
    paths = sorted(paths)
    for i in range(0, len(paths), 200):
        run = subprocess.run(["dpkg-query", "-S"] + paths[i:i + 200], capture_output=True, text=True)
        for line in run.stdout.splitlines():
            pkgs, _, file = line.partition(": ")
            for p in pkgs.split(", "):
                owner.setdefault(file, set()).add(p.split(":")[0])
ask_dpkg(outside)
ask_dpkg({os.path.realpath(d) for d in outside if d not in owner})

# The product's packages and, recursively, the packages they depend on (of
# the installed ones: an alternative or a virtual package counts by whichever
# installed package provides it).
status = subprocess.run(["dpkg-query", "-W", "-f=${Package}\t${Status}\t${Provides}\t${Pre-Depends}, ${Depends}\n"],
                        capture_output=True, text=True).stdout
installed, provides = {}, {}
for line in status.splitlines():
    name, state, prov, deps = (line.split("\t") + ["", "", ""])[:4]
    if "install ok installed" not in state:
        continue
    installed[name] = deps
    for p in prov.split(","):
        p = p.strip().split(" ")[0]
        if p:
            provides.setdefault(p, set()).add(name)
closure, todo = set(), [p for p in packages]
while todo:
    p = todo.pop()
    names = {p} | provides.get(p, set())
    for n in names:
        if n in installed and n not in closure:
            closure.add(n)
            for group in installed[n].split(","):
                for alt in group.split("|"):
                    alt = re.sub(r"\(.*?\)", "", alt).strip().split(":")[0]
                    if alt:
                        todo.append(alt)
missing = [p for p in packages if p not in closure]
if missing:
    failures.append("build.sh's product packages are not installed here: %s" % " ".join(missing))
else:
    foreign = {}  # package -> (header, source) of its first header
    for d in sorted(outside):
        pkgs = owner.get(d) or owner.get(os.path.realpath(d))
        if not pkgs:
            failures.append("%s (included by %s) belongs to no Debian package" % (d, outside[d]))
        elif not (pkgs & closure):
            foreign.setdefault(", ".join(sorted(pkgs)), (d, outside[d]))
    for pkgs, (d, by) in sorted(foreign.items()):
        failures.append("%s includes %s of %s, which the product's packages do not bring" % (by, d, pkgs))

print("release build: %d sources, %d headers outside the source tree, %d packages brought by build.sh's %d" % (
    len(commands), len(outside), len(closure), len(packages)))
for f in failures:
    print("FAIL: " + f, file=sys.stderr)
sys.exit(1 if failures else 0)
PY
