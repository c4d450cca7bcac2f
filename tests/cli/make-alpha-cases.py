#!/usr/bin/python3
"""Pictures with alpha in several formats, each with its expected look on two
background colours: make-alpha-cases.py DIR writes DIR/NAME.EXT and, for each
background B in white and navy, DIR/NAME.B.png, the picture composited onto
B by Pillow (Image.paste with the alpha as mask: B + (colour - B) x alpha / 255,
rounded to nearest), or by hand where the file stores premultiplied colours.
The list of cases goes to DIR/cases.txt, one "NAME.EXT" a line."""
import os
import struct
import subprocess
import sys

from PIL import Image

out = sys.argv[1]
W, H = 40, 30
BACKGROUNDS = {"white": (255, 255, 255), "navy": (0, 0, 128)}
cases = []


def rgba_picture(w=W, h=H):
    """Colours that vary everywhere; alpha from 0 (left) to 255 (right) with a
    fully transparent band, whose colours are stored black as usual."""
    im = Image.new("RGBA", (w, h))
    for y in range(h):
        for x in range(w):
            a = min(255, x * 255 // (w - 1))
            if 5 <= y < 9:
                im.putpixel((x, y), (0, 0, 0, 0))
            else:
                im.putpixel((x, y), ((x * 37 + y * 11) % 256, (y * 53 + 7) % 256, (x * y * 3 + 90) % 256, a))
    return im


def straight_references(name, im):
    """The expected pictures of a straight-alpha RGBA picture."""
    for bname, colour in BACKGROUNDS.items():
        bg = Image.new("RGB", im.size, colour)
        bg.paste(im.convert("RGB"), mask=im.getchannel("A"))
        bg.save(os.path.join(out, name + "." + bname + ".png"))


def add(name, im, save, reference_rgba):
    """A case whose file `save` writes (from `im`), expected to look like the
    straight-alpha picture `reference_rgba`."""
    save(im, os.path.join(out, name))
    straight_references(name, reference_rgba)
    cases.append(name)


base = rgba_picture()

# PNG: RGB with alpha, grey with alpha, palette with tRNS alphas, key colours.
add("rgba.png", base, lambda im, p: im.save(p), base)
la = base.convert("LA")
add("grey-alpha.png", la, lambda im, p: im.save(p), la.convert("RGBA"))
pal = Image.new("P", (W, H))
pal.putpalette([v for i in range(16) for v in (i * 16, 255 - i * 16, (i * 77) % 256)])
for y in range(H):
    for x in range(W):
        pal.putpixel((x, y), (x // 3 + y) % 16)
alphas = bytes([0, 40, 80, 120, 160, 200, 255, 10])  # entries past the table stay opaque
pal.info["transparency"] = alphas
add("palette-trns.png", pal, lambda im, p: im.save(p, transparency=alphas), pal.convert("RGBA"))
key_rgb = base.convert("RGB")
key = key_rgb.getpixel((3, 3))
keyed = key_rgb.convert("RGBA")
keyed.putdata([(r, g, b, 0 if (r, g, b) == key else 255) for (r, g, b, _) in keyed.getdata()])
add("rgb-key.png", key_rgb, lambda im, p: im.save(p, transparency=key), keyed)
grey = base.convert("L")
gkey = grey.getpixel((10, 20))
add("grey-key.png", grey, lambda im, p: im.save(p, transparency=gkey),
    Image.merge("RGBA", (grey, grey, grey, Image.eval(grey, lambda v: 0 if v == gkey else 255))))

# TIFF: unassociated alpha (ExtraSamples 2, as Pillow writes it) and
# associated alpha (premultiplied colours, ExtraSamples 1).
add("unassociated.tif", base, lambda im, p: im.save(p), base)


def premultiplied(im):
    pm = Image.new("RGBA", im.size)
    pm.putdata([((r * a + 127) // 255, (g * a + 127) // 255, (b * a + 127) // 255, a) for (r, g, b, a) in im.getdata()])
    return pm


pm = premultiplied(base)
pm.save(os.path.join(out, "associated.tif"))
subprocess.run(["tiffset", "-s", "338", "1", "1", os.path.join(out, "associated.tif")], check=True)
for bname, (br, bgc, bb) in BACKGROUNDS.items():
    ref = Image.new("RGB", pm.size)
    ref.putdata([(min(255, r + (br * (255 - a) + 127) // 255), min(255, g + (bgc * (255 - a) + 127) // 255),
                  min(255, b + (bb * (255 - a) + 127) // 255)) for (r, g, b, a) in pm.getdata()])
    ref.save(os.path.join(out, "associated.tif." + bname + ".png"))
cases.append("associated.tif")

# Targa 32 with alpha, and with a fourth byte 0 in every pixel (no alpha).
add("alpha.tga", base, lambda im, p: im.save(p), base)
zero = base.copy()
zero.putalpha(0)
add("zero-alpha.tga", zero, lambda im, p: im.save(p), base.convert("RGB").convert("RGBA"))

# A 32-bit BMP (no masks) whose fourth byte is 0 everywhere: opaque.


def save_bmp32(_, p):
    rows = b""
    for y in reversed(range(H)):
        for x in range(W):
            r, g, b, _a = base.getpixel((x, y))
            rows += bytes([b, g, r, 0])
    header = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 32, 0, len(rows), 2835, 2835, 0, 0)
    with open(p, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 14 + len(header) + len(rows), 0, 0, 54) + header + rows)


add("zero-fourth-byte.bmp", None, save_bmp32, base.convert("RGB").convert("RGBA"))

# Icons: a 32-bit entry with alpha, and a 24-bit entry with an AND mask.
icon = rgba_picture(32, 32)
add("alpha.ico", icon, lambda im, p: im.save(p, sizes=[(32, 32)], bitmap_format="bmp"), icon)
masked = rgba_picture(32, 32)
masked.putdata([(r, g, b, 0 if a < 128 else 255) for (r, g, b, a) in masked.getdata()])


def save_masked_icon(_, p):
    colour = b""
    mask = b""
    for y in reversed(range(32)):
        bits = 0
        row = b""
        for x in range(32):
            r, g, b, a = masked.getpixel((x, y))
            # A masked pixel's colour is 0, so that it shows what is below.
            row += bytes([0, 0, 0]) if a == 0 else bytes([b, g, r])
            bits = (bits << 1) | (1 if a == 0 else 0)
        colour += row
        mask += bits.to_bytes(4, "big")
    header = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 24, 0, 0, 0, 0, 0, 0)
    image = header + colour + mask
    with open(p, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 24, len(image), 22) + image)


add("and-mask.ico", None, save_masked_icon, masked)

# SGI with four channels.
add("rgba.sgi", base, lambda im, p: im.save(p), base)

# A Photoshop file of a transparent document (layer count -1), its merged
# image drawn onto white as Photoshop stores it: the white is taken out
# before the picture is drawn on the background.


def save_matted_psd(_, p):
    matted = [[(r * a + 255 * (255 - a) + 127) // 255 for r in (r, g, b)] + [a] for (r, g, b, a) in base.getdata()]
    planes = b"".join(bytes(px[k] for px in matted) for k in range(4))
    layer_info = struct.pack(">Ih", 2, -1)
    with open(p, "wb") as f:
        f.write(b"8BPS" + struct.pack(">H6xHIIHH", 1, 4, H, W, 8, 3) + struct.pack(">II", 0, 0) +
                struct.pack(">I", len(layer_info)) + layer_info + struct.pack(">H", 0) + planes)
    # By hand: stored + (background - 255) x (255 - alpha) / 255, rounded to nearest.
    def on(v, bg, a):
        return min(255, (max(v * 255 + (bg - 255) * (255 - a), 0) + 127) // 255)

    for bname, colour in BACKGROUNDS.items():
        ref = Image.new("RGB", (W, H))
        ref.putdata([tuple(on(v, bg, px[3]) for v, bg in zip(px[:3], colour)) for px in matted])
        ref.save(p + "." + bname + ".png")


save_matted_psd(None, os.path.join(out, "matted.psd"))
cases.append("matted.psd")

# WebP (lossless, colours under alpha 0 kept) and AVIF (lossless): their
# references are made from their own decoders' pictures.
base.save(os.path.join(out, "alpha.webp"), lossless=True, exact=True)
straight_references("alpha.webp", Image.open(os.path.join(out, "alpha.webp")).convert("RGBA"))
cases.append("alpha.webp")
base.save(os.path.join(out, "avif-source.png"))
if subprocess.run(["avifenc", "-l", "-s", "10", os.path.join(out, "avif-source.png"), os.path.join(out, "alpha.avif")],
                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0 and \
        subprocess.run(["avifdec", os.path.join(out, "alpha.avif"), os.path.join(out, "avif-decoded.png")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
    straight_references("alpha.avif", Image.open(os.path.join(out, "avif-decoded.png")).convert("RGBA"))
    cases.append("alpha.avif")

with open(os.path.join(out, "cases.txt"), "w") as f:
    f.write("".join(c + "\n" for c in cases))
