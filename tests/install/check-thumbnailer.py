#!/usr/bin/python3
"""The file managers' previews, as installed: `cmake --install` into a
temporary prefix, then
 - the thumbnailer entry (share/thumbnailers/vorlo.thumbnailer) names
   vorlo-convert, and every MIME type it lists is the system's or ours;
 - its Exec line, with %s, %u and %o filled in as a file manager does (a
   file:// URI of a folder whose name needs escapes), writes for one file of
   each format we read a PNG whose longer side is the asked size or the
   picture's own: at the picture's own size the colours of our own --decode,
   with alpha exactly for the fixtures made with transparency; smaller, that
   preview resampled by Pillow's Lanczos;
 - a damaged file writes nothing and exits 1;
 - update-mime-database over P/share/mime, then gio, names our types for a
   .psp, a .cel, a .cut, a .rla and an Autodesk picture named .pic (a .pic
   without its signature is not one).
   check-thumbnailer.py BUILD-DIR SOURCE-DIR
Exits 77 (skipped) when Pillow is missing.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

try:
    from PIL import Image
except ImportError:
    print("Pillow is missing", file=sys.stderr)
    sys.exit(77)

build, source = sys.argv[1], sys.argv[2]
failures = []


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    failures.append(message)


work = tempfile.mkdtemp()
try:
    prefix = os.path.join(work, "prefix")
    run = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stdout + run.stderr, file=sys.stderr)
        sys.exit(1)
    env = dict(os.environ, PATH=os.path.join(prefix, "bin") + os.pathsep + os.environ.get("PATH", ""))

    # ---- The entry --------------------------------------------------------
    entry_path = os.path.join(prefix, "share", "thumbnailers", "vorlo.thumbnailer")
    with open(entry_path, encoding="utf-8") as f:
        lines = [l.rstrip("\n") for l in f if l.strip() and not l.startswith("#")]
    entry = dict(l.split("=", 1) for l in lines[1:])
    if lines[0] != "[Thumbnailer Entry]":
        fail("the entry's group is %r" % lines[0])
    if entry.get("TryExec") != "vorlo-convert" or entry.get("Exec") != "vorlo-convert --thumbnail %s %u %o":
        fail("the entry's TryExec or Exec: %r" % entry)
    types = entry.get("MimeType", "")
    if not types.endswith(";"):
        fail("MimeType does not end with ';'")
    types = [t for t in types.split(";") if t]
    system_types = set(open("/usr/share/mime/types").read().split()) if os.path.exists("/usr/share/mime/types") else None
    our_xml = open(os.path.join(prefix, "share", "mime", "packages", "vorlo.xml"), encoding="utf-8").read()
    ours = ["image/x-paintshoppro", "image/x-autodesk-cel", "image/x-halo-cut", "image/x-wavefront-rla"]
    for t in ours:
        if t not in types:
            fail("the entry does not list %s" % t)
    for t in types:
        if 'type="%s"' % t not in our_xml and system_types is not None and t not in system_types:
            fail("%s is neither the system's type nor ours" % t)
    desktop = os.path.join(prefix, "share", "applications", "vorlo.desktop")
    if os.path.exists(desktop):
        listed = [l.strip().split("=", 1)[1] for l in open(desktop, encoding="utf-8") if l.startswith("MimeType=")][0]
        aliases = {}
        if os.path.exists("/usr/share/mime/aliases"):
            aliases = dict(l.split() for l in open("/usr/share/mime/aliases") if len(l.split()) == 2)
        missing = [t for t in listed.split(";") if t and aliases.get(t, t) not in types]
        if missing:
            fail("the window opens types the thumbnailer does not list: %s" % missing)

    # ---- Fixtures: one file (or more) of each format ----------------------
    pictures = os.path.join(work, "My Pictures #1 été")
    os.makedirs(pictures)
    data = os.path.join(source, "tests", "data")
    for folder in ("conformance", "fast-jpeg", "thumbnail"):
        for name in sorted(os.listdir(os.path.join(data, folder))):
            shutil.copy(os.path.join(data, folder, name), os.path.join(pictures, name))

    def le32(v):
        return v.to_bytes(4, "little")

    # An EPS file around a TIFF preview.
    tiff = open(os.path.join(data, "conformance", "tif-rgb-lzw-pred.tif"), "rb").read()
    text = b"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 20 12\n"
    eps = b"\xC5\xD0\xD3\xC6" + le32(30) + le32(len(text)) + le32(0) * 2 + le32(30 + len(text)) + le32(len(tiff))
    eps += b"\xFF\xFF" + text + tiff
    open(os.path.join(pictures, "preview.eps"), "wb").write(eps)
    # An Autodesk picture under the other extension.
    shutil.copy(os.path.join(data, "thumbnail", "cel-pal8.cel"), os.path.join(pictures, "animator.pic"))
    # A Photo-CD image pack: the description, then the base image (768x512,
    # turned a quarter) at sector 96, two luma rows and a row of each chroma
    # plane at a time.
    pcd = bytearray(96 * 2048)
    pcd[2048:2055] = b"PCD_IPI"
    pcd[3586] = 1
    for r in range(0, 512, 2):
        pcd += bytes((x // 3 + r) & 0xFF for x in range(2 * 768))
        pcd += bytes(120 + (x + r) % 60 for x in range(2 * 384))
    open(os.path.join(pictures, "photo-cd.pcd"), "wb").write(bytes(pcd))

    formats = {os.path.splitext(n)[1].lower() for n in os.listdir(pictures)}
    wanted = {".bmp", ".ico", ".jpg", ".gif", ".png", ".tif", ".eps", ".pcx", ".rla", ".bw", ".sgi", ".rgba", ".psd",
              ".pbm", ".pgm", ".ppm", ".cel", ".pic", ".pcd", ".cut", ".psp", ".tga", ".webp", ".heic", ".avif", ".jxl"}
    if wanted - formats:
        fail("no fixture of %s" % sorted(wanted - formats))

    out_dir = os.path.join(work, "out")
    os.makedirs(out_dir)
    template = shlex.split(entry["Exec"])

    def thumbnail(path, size, output):
        # A file manager's command: the entry's words, %s %u %o substituted.
        uri = "file://" + urllib.parse.quote(path)
        args = [{"%s": str(size), "%u": uri, "%o": output}.get(w, w) for w in template]
        return subprocess.run(args, env=env, capture_output=True, text=True)

    def decode(path):
        pam = os.path.join(work, "decoded.pam")
        run = subprocess.run([os.path.join(prefix, "bin", "vorlo-convert"), "--decode", path, pam], capture_output=True)
        if run.returncode != 0:
            return None
        raw = open(pam, "rb").read()
        end = raw.index(b"ENDHDR\n") + 7
        head = dict(l.split(" ", 1) for l in raw[:end].decode().splitlines()[1:-1])
        return Image.frombytes("RGBA", (int(head["WIDTH"]), int(head["HEIGHT"])), raw[end:])

    def fit(w, h, size):
        longer = max(w, h)
        if longer <= size:
            return w, h
        scaled = lambda side: max(1, (2 * side * size + longer) // (2 * longer))
        return (size, scaled(h)) if w >= h else (scaled(w), size)

    checked = 0
    worst_mean = worst_max = 0
    for name in sorted(os.listdir(pictures)):
        path = os.path.join(pictures, name)
        reference = decode(path)
        if reference is None:
            fail("%s: --decode fails" % name)
            continue
        # --decode shows the picture the BMP thumbnails are made from, opaque
        # (alpha 255), transparent parts drawn on white. The preview at the
        # picture's own size must show those colours once drawn on white too,
        # and keep the alpha of the fixtures made with transparency (their
        # names say so) and only of those.
        reference = reference.convert("RGB")
        alpha = re.search(r"alpha|rgba|mask", name) is not None
        output = os.path.join(out_dir, "thumb.png")
        run = thumbnail(path, 16384, output)
        if run.returncode != 0:
            fail("%s at its own size: exit %d: %s" % (name, run.returncode, run.stderr))
            continue
        whole = Image.open(output)
        whole.load()
        if whole.size != reference.size or whole.mode != ("RGBA" if alpha else "RGB"):
            fail("%s at its own size: %s %s, expected %s %s" % (name, whole.mode, whole.size,
                                                                "RGBA" if alpha else "RGB", reference.size))
            continue
        # A JPEG may be decoded with libjpeg's integer transform here: a level
        # or two apart from --decode's floating-point one. A preview's alpha is
        # straight: colours stored premultiplied or matted come back a level
        # apart at most once drawn on white again.
        tolerance = 4 if name.endswith(".jpg") else 1 if alpha else 0
        shown = whole.convert("RGB")
        if alpha:
            shown = Image.new("RGB", whole.size, (255, 255, 255))
            shown.paste(whole.convert("RGB"), mask=whole.getchannel("A"))
        if max(abs(x - y) for x, y in zip(shown.tobytes(), reference.tobytes())) > tolerance:
            fail("%s at its own size: not the decoded pixels" % name)
            continue
        reference = whole
        for size in (16, 1024):
            output = os.path.join(out_dir, "thumb.png")
            run = thumbnail(path, size, output)
            if run.returncode != 0:
                fail("%s at %d: exit %d: %s" % (name, size, run.returncode, run.stderr))
                continue
            got = Image.open(output)
            got.load()
            expected_size = fit(reference.width, reference.height, size)
            if got.size != expected_size or got.mode != ("RGBA" if alpha else "RGB"):
                fail("%s at %d: %s %s, expected %s %s" % (name, size, got.mode, got.size, "RGBA" if alpha else "RGB",
                                                          expected_size))
                continue
            if expected_size == reference.size:
                if got.tobytes() != reference.tobytes():
                    fail("%s at %d: not the decoded pixels" % (name, size))
                continue
            # Pillow resamples RGBA over premultiplied pixels too; compare the
            # premultiplied colours, which do not depend on rounding at low alpha.
            theirs = reference.resize(expected_size, Image.LANCZOS)
            if alpha:
                got, theirs = got.convert("RGBa"), theirs.convert("RGBa")
            a, b = got.tobytes(), theirs.tobytes()
            diffs = [abs(x - y) for x, y in zip(a, b)]
            mean, peak = sum(diffs) / len(diffs), max(diffs)
            worst_mean, worst_max = max(worst_mean, mean), max(worst_max, peak)
            if os.environ.get("VERBOSE"):
                print("%s at %d: %.2f on average, %d at most" % (name, size, mean, peak))
            if mean > 3.0 or peak > 48:
                fail("%s at %d: differs from Pillow's Lanczos by %.2f on average, %d at most" % (name, size, mean, peak))
            checked += 1
        if os.listdir(out_dir) != ["thumb.png"]:
            fail("%s: the output folder holds %s" % (name, os.listdir(out_dir)))
        os.remove(os.path.join(out_dir, "thumb.png"))
    print("%d previews compared with Pillow's Lanczos: at worst %.2f on average, %d at most" % (checked, worst_mean,
                                                                                              worst_max))

    # ---- Damaged files ------------------------------------------------------
    damaged = os.path.join(pictures, "damaged.png")
    open(damaged, "wb").write(open(os.path.join(data, "conformance", "png-pal.png"), "rb").read()[:40])
    open(os.path.join(pictures, "damaged.psp"), "wb").write(b"Paint Shop Pro Image File\n\x1a" + bytes(30))
    for name in ("damaged.png", "damaged.psp", "missing.tga"):
        run = thumbnail(os.path.join(pictures, name), 128, os.path.join(out_dir, "thumb.png"))
        if run.returncode != 1 or "Error Loading Image: " not in run.stderr:
            fail("%s: exit %d, %r" % (name, run.returncode, run.stderr))
        if os.listdir(out_dir):
            fail("%s: left %s" % (name, os.listdir(out_dir)))

    # ---- MIME types -----------------------------------------------------------
    mime = os.path.join(prefix, "share", "mime")
    run = subprocess.run(["update-mime-database", mime], capture_output=True, text=True)
    if run.returncode != 0:
        fail("update-mime-database: " + run.stderr)
    globs = {}
    for line in open(os.path.join(mime, "globs2")):
        if not line.startswith("#"):
            _, kind, pattern = line.strip().split(":", 2)
            globs[pattern] = kind
    expected = {"*.psp": ours[0], "*.pspimage": ours[0], "*.cel": ours[1], "*.cut": ours[2], "*.rla": ours[3],
                "*.rpf": ours[3]}
    for pattern, kind in expected.items():
        if globs.get(pattern) != kind:
            fail("globs2 gives %s for %s, not %s" % (globs.get(pattern), pattern, kind))
    if "*.pic" in globs:
        fail(".pic is typed by its name")
    gio = shutil.which("gio")
    if gio:
        home = os.path.join(work, "home")
        os.makedirs(home)
        gio_env = dict(os.environ, XDG_DATA_HOME=home, XDG_DATA_DIRS=os.path.join(prefix, "share") + ":/usr/share")
        not_autodesk = os.path.join(pictures, "other.pic")
        open(not_autodesk, "wb").write(b"\x00\x01other picture" + bytes(64))
        cases = {"psp-rgb-mask.psp": ours[0], "cel-pal8.cel": ours[1], "animator.pic": ours[1],
                 "cut-runs.cut": ours[2], "rla-rgb.rla": ours[3], "other.pic": None}
        for name, kind in cases.items():
            run = subprocess.run([gio, "info", "-a", "standard::content-type", os.path.join(pictures, name)],
                                 env=gio_env, capture_output=True, text=True)
            found = [l.split("content-type:", 1)[1].strip() for l in run.stdout.splitlines() if "content-type:" in l]
            got = found[0] if found else None
            if (kind and got != kind) or (not kind and got in ours):
                fail("gio names %s %s, not %s" % (name, got, kind))
    else:
        print("gio is missing: the MIME types were read from globs2 only")
finally:
    shutil.rmtree(work, ignore_errors=True)

sys.exit(1 if failures else 0)
