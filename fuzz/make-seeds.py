#!/usr/bin/env python3
"""Writes the fuzz seeds no tool here makes into RAW/<family>/ (fuzz/run.sh
hands each to its target): files of the formats no installed tool writes, TIFF
layouts the tools do not write, and decoder inputs (the packed streams of the
reader tests, wrapped in the parameters their targets read first). Files made
with the tools are read from RAW/ too: the LZW and fax strips, the JPEG strip.
    make-seeds.py RAW
"""
import os
import struct
import sys
import zlib

raw = sys.argv[1]


def put(family, name, data):
    os.makedirs(os.path.join(raw, family), exist_ok=True)
    with open(os.path.join(raw, family, name), 'wb') as f:
        f.write(data)


def read(path):
    with open(os.path.join(raw, path), 'rb') as f:
        return f.read()


# ---- Formats no tool writes --------------------------------------------------

# Autodesk: header, 256 six-bit palette entries, 8-bit rows.
cel = struct.pack('<HHHHHBBI', 0x9119, 12, 6, 0, 0, 8, 0, 72).ljust(32, b'\0')
cel += bytes(i % 64 for i in range(768)) + bytes((i * 7) % 256 for i in range(72))
put('cel', 'a.cel', cel)
put('cel', 'b.pic', cel)

# Dr. Halo: rows behind 2-byte lengths, runs and literals, each ending with 0.
cut = struct.pack('<HHH', 12, 6, 0)
for y in range(6):
    line = bytes([0x85, y, 3, 1, 2, 3, 0x84, 200, 0])
    cut += struct.pack('<H', len(line)) + line
put('cut', 'a.cut', cut)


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
            if k != 1:
                packed = bytes([256 - w]) + bytes((x * 20 + i * 3 + k * 50) % 256 for x in range(w))
            else:
                packed = bytes([w - 1, i * 30])
            row += struct.pack('>H', len(packed)) + packed
        rows.append(row)
    table = b''
    for row in rows:
        table += struct.pack('>I', pos)
        pos += len(row)
    return bytes(head) + table + b''.join(rows)


put('rla', 'a.rla', rla(12, 6, False))
put('rla', 'b.rpf', rla(5, 4, True))


# Paint Shop Pro: version 3 raw 24-bit, version 5 run-length with a palette,
# version 6 zlib grey with two layers, version 5 run-length 24-bit with a mask.
def psp_block(major, ident, contents):
    head = b'~BK\0' + struct.pack('<H', ident) + (struct.pack('<I', 0) if major == 3 else b'')
    return head + struct.pack('<I', len(contents)) + contents


def psp_chunk(major, body):
    return struct.pack('<I', len(body) + 4) + body if major > 3 else body


def psp_rle(plain):
    packed = b''
    for i in range(0, len(plain), 100):
        part = plain[i:i + 100]
        packed += bytes([len(part)]) + part
    return packed


def psp(major, w, h, compression, depth, grey, palette, layers):
    attributes = struct.pack('<IIdBHHHIBIIHI', w, h, 72.0, 1, compression, depth, 1, 0, grey, 0, 0, len(layers), 0)
    data = b'Paint Shop Pro Image File\n\x1a'.ljust(32, b'\0') + struct.pack('<HH', major, 0)
    data += psp_block(major, 0, psp_chunk(major, attributes))
    if palette:
        data += psp_block(major, 2, psp_chunk(major, struct.pack('<I', len(palette) // 4)) + palette)
    layer_blocks = b''
    for kind, channels in layers:
        # Type, the image and saved rectangles (the whole canvas), opacity 255,
        # normal blending, visible; the mask fields and blend ranges 0.
        info = (bytes([kind]) + struct.pack('<8i', 0, 0, w, h, 0, 0, w, h) + bytes([255, 0, 1])).ljust(115, b'\0')
        name = psp_chunk(major, struct.pack('<H', 1) + b'L' + info) if major > 3 else bytes(256) + info
        contents = name + psp_chunk(major, struct.pack('<HH', 1, len(channels)))
        for ctype, plain in channels:
            stored = {0: plain, 1: psp_rle(plain), 2: zlib.compress(plain)}[compression]
            # Channel type 4 here stands for the transparency mask (bitmap type 1, channel type 0).
            fields = struct.pack('<IIHH', len(stored), len(plain), 1 if ctype == 4 else 0, 0 if ctype == 4 else ctype)
            contents += psp_block(major, 5, psp_chunk(major, fields) + stored)
        layer_blocks += psp_block(major, 4, contents)
    return data + psp_block(major, 3, layer_blocks)


w, h = 24, 16
def plane(seed):
    return bytes(((i * 7 + seed * 31) ^ (i >> 4)) & 255 for i in range(w * h))


colours = [(1, plane(1)), (2, plane(2)), (3, plane(3))]
put('psp', 'a.psp', psp(3, w, h, 0, 24, 0, b'', [(0, colours)]))
pal = b''.join(bytes([i, 255 - i, i * 3 & 255, 0]) for i in range(256))
put('psp', 'b.psp', psp(5, w, h, 1, 8, 0, pal, [(1, [(0, plane(4))])]))
put('psp', 'c.psp', psp(6, w, h, 2, 8, 1, b'', [(1, [(0, plane(5))]), (1, [(0, plane(6)), (4, plane(7))])]))
put('psp', 'd.psp', psp(5, w, h, 1, 24, 0, b'', [(1, colours), (1, colours + [(4, plane(8))])]))

# Photo-CD: image packs cut after their description sectors and a little of
# the base image (the reader refuses the rest as cut short, but the header
# rules, the rotation codes and the first rows are reached), and an overview
# pack. A whole base image is 768 KB: too slow to fuzz.
def pcd_pack(rotation, overview=False, data=4096):
    b = bytearray(3 * 2048)
    if overview:
        b[0:7] = b'PCD_OPA'
        b[10:12] = struct.pack('>H', 3)
    else:
        b[2048:2055] = b'PCD_IPI'
    b[3586] = rotation
    return bytes(b) + bytes((i * 5) & 255 for i in range(data))


put('pcd', 'a.pcd', pcd_pack(0))
put('pcd', 'b.pcd', pcd_pack(1))
put('pcd', 'c.pcd', pcd_pack(3, data=64))
put('pcd', 'd.pcd', pcd_pack(0, overview=True, data=64))


# Photoshop layouts ImageMagick does not write: multichannel, duotone, bitmap,
# extra channels, indexed with its colour table; raw and PackBits rows.
def psd(mode, channels, depth, w, h, compression, colour_data=b'', resources=b''):
    row_bytes = (w * depth + 7) // 8
    planes = [bytes((x * 37 + y * 11 + c * 70) & 255 for y in range(h) for x in range(row_bytes)) for c in range(channels)]
    out = b'8BPS' + struct.pack('>H', 1) + bytes(6) + struct.pack('>HIIHH', channels, h, w, depth, mode)
    for section in (colour_data, resources, b''):
        out += struct.pack('>I', len(section)) + section
    out += struct.pack('>H', compression)
    if compression == 0:
        return out + b''.join(planes)
    rows = [plane[i:i + row_bytes] for plane in planes for i in range(0, len(plane), row_bytes)]
    packed = [bytes([len(r) - 1]) + r if len(r) % 2 else bytes([0xFF & (1 - len(r)), r[0]]) for r in rows]
    return out + b''.join(struct.pack('>H', len(r)) for r in packed) + b''.join(packed)


resolution = b'8BIM' + struct.pack('>H', 1005) + b'\0\0' + struct.pack('>I', 16) + bytes(16)
put('psd', 'r.psd', psd(7, 3, 8, 8, 4, 0))
put('psd', 's.psd', psd(7, 4, 16, 8, 4, 1))
put('psd', 't.psd', psd(8, 1, 8, 8, 4, 1, colour_data=bytes(range(64)) * 4))
put('psd', 'u.psd', psd(0, 1, 1, 16, 4, 0))
put('psd', 'v.psd', psd(0, 1, 1, 16, 4, 1))
put('psd', 'w.psd', psd(2, 1, 8, 8, 4, 1, colour_data=bytes(i % 256 for i in range(768)), resources=resolution))
put('psd', 'x.psd', psd(1, 3, 8, 8, 4, 1))
put('psd', 'y.psd', psd(4, 5, 8, 8, 4, 0))
put('psd', 'z.psd', psd(9, 3, 16, 8, 4, 1))
put('psd', 'z2.psd', psd(3, 4, 16, 8, 4, 0))
# Files the reader refuses: zip data, 32-bit samples, two multichannel
# channels, version 2, rows cut short.
put('psd', 'z3.psd', psd(1, 1, 8, 8, 4, 2))
put('psd', 'z4.psd', psd(3, 3, 8, 8, 4, 3))
put('psd', 'z5.psd', psd(1, 1, 32, 8, 4, 0))
put('psd', 'z6.psd', psd(7, 2, 8, 8, 4, 0))
put('psd', 'z7.psd', psd(3, 3, 8, 8, 4, 0)[:4] + struct.pack('>H', 2) + psd(3, 3, 8, 8, 4, 0)[6:])
put('psd', 'z8.psd', psd(3, 3, 8, 8, 4, 1)[:-5])


# ---- TIFF layouts no tool here writes ---------------------------------------

def tiff(width, height, bits, samples, photometric, compression, strip, extra=(), order='<'):
    """A TIFF of one strip, little-endian unless order is '>'."""
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 1, bits), (259, 3, 1, compression),
               (262, 3, 1, photometric), (273, 4, 1, 0), (277, 3, 1, samples), (278, 3, 1, height),
               (279, 4, 1, len(strip))] + list(extra)
    entries.sort()
    ifd_size = 2 + 12 * len(entries) + 4
    data_at = 8 + ifd_size
    out = (b'II*\0' if order == '<' else b'MM\0*') + struct.pack(order + 'I', 8) + struct.pack(order + 'H', len(entries))
    for tag, typ, count, value in entries:
        if tag == 273:
            value = data_at
        out += struct.pack(order + 'HHI', tag, typ, count)
        out += struct.pack(order + 'HH', value, 0) if typ == 3 else struct.pack(order + 'I', value)
    return out + b'\0\0\0\0' + strip


# Modified Huffman (one-dimensional fax codes, each row on a fresh byte): white
# and black run codes for the runs used here.
WHITE = {0: '00110101', 1: '000111', 2: '0111', 3: '1000', 4: '1011', 5: '1100', 6: '1110', 7: '1111',
         8: '10011', 16: '101010', 64: '11011'}
BLACK = {0: '0000110111', 1: '010', 2: '11', 3: '10', 4: '011', 5: '0011', 6: '0010', 7: '00011', 8: '000101',
         16: '0000010111',
         64: '0000001111'}


def mh_rows(rows):
    out = b''
    for runs in rows:
        bits = ''
        for i, run in enumerate(runs):
            codes = WHITE if i % 2 == 0 else BLACK
            if run >= 64:
                bits += codes[64]
                run -= 64
            bits += codes[run]
        bits += '0' * (-len(bits) % 8)
        out += int(bits, 2).to_bytes(len(bits) // 8, 'big')
    return out


mh_pattern = [[2, 3, 3, 8], [16], [0, 16], [4, 4, 4, 4], [1, 1, 1, 1, 1, 1, 1, 1, 8], [8, 8], [3, 2, 1, 4, 2, 4],
              [0, 1, 2, 3, 4, 6]]
mh = mh_rows(mh_pattern)
put('tif', 'mh.tif', tiff(16, len(mh_pattern), 1, 1, 0, 2, mh))
# The same rows, each padded to a 16-bit word (compression 32771).
rows16 = b''
for runs in mh_pattern:
    r = mh_rows([runs])
    rows16 += r + b'\0' * (len(r) % 2)
put('tif', 'mhw.tif', tiff(16, len(mh_pattern), 1, 1, 0, 32771, rows16))

# Thunderscan 4-bit rows: raw values, 2-bit and 3-bit deltas, runs; each row on
# a fresh byte.
thunder_rows = [bytes([0xC5, 0x41, 0x8F, 0x02]), bytes([0xC7, 0x07]), bytes([0xC1, 0x45, 0x6B, 0x02]),
                bytes([0xCF, 0x80 | 0x3F, 0x01, 0xC3])]
thunder = b''.join(thunder_rows * 2)
put('tif', 'thunder.tif', tiff(8, 8, 4, 1, 1, 32809, thunder))

# Big-endian, 16-bit grey, uncompressed.
be16 = b''.join(struct.pack('>H', (x * 4000 + y * 3000) & 0xFFFF) for y in range(6) for x in range(8))
put('tif', 'be16.tif', tiff(8, 6, 16, 1, 1, 1, be16, order='>'))


# ---- Decoder inputs ----------------------------------------------------------

def call(packed, target, calls=1):
    """One Unpack call: the packed size and target size, both counts as the sizes, then the data."""
    return bytes([calls - 1]) + struct.pack('<HHB', len(packed), target & 0xFFFF, target >> 16) + bytes([0, 0]) + packed


def calls(*pairs):
    out = bytes([len(pairs) - 1])
    for packed, target in pairs:
        out += struct.pack('<HHB', len(packed), target & 0xFFFF, target >> 16) + bytes([0, 0]) + packed
    return out


# Targa: a run of pixels, then a literal packet; depth index 0 (8 bits) and 3 (24 bits).
put('decode_targa', 'a', bytes([0]) + call(bytes([0x83, 7, 0x02, 1, 2, 3, 0x81, 9]), 9))
put('decode_targa', 'b', bytes([3]) + call(bytes([0x82, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9]), 15))
put('decode_targa', 'c', bytes([4]) + call(bytes([0x81, 1, 2, 3, 4, 0x00, 5, 6, 7, 8]), 12))
# PackBits: a literal, a run, the no-op byte.
put('decode_packbits', 'a', calls((bytes([2, 1, 2, 3, 0xFD, 9, 0x80, 0, 7]), 8), (bytes([0xFF, 5]), 2)))
# PCX: run bytes (C0 and above) and literals.
put('decode_pcx', 'a', calls((bytes([0xC3, 7, 5, 0xC1, 0xC9, 0xC2, 1, 4]), 8), (bytes([0xC4, 2]), 4)))
# SGI: 8-bit and 16-bit rows of runs and literals, ending with 0.
put('decode_sgi', 'a', bytes([2]) + call(bytes([0x83, 1, 2, 3, 0x04, 9, 0x81, 5, 0]), 8))
put('decode_sgi', 'b', bytes([1]) + call(struct.pack('>7H', 0x82, 1, 2, 0x03, 9, 0x81, 5) + b'\0\0', 12))
# Dr. Halo: runs (high bit) and literals, 0 ends the row.
put('decode_cut', 'a', calls((bytes([0x85, 1, 3, 1, 2, 3, 0x84, 200, 0]), 12), (bytes([0x82, 7, 1, 6, 0]), 3)))
# Paint Shop Pro: counts above 128 are runs, others literals.
put('decode_psp', 'a', calls((bytes([0x84, 7, 3, 1, 2, 3, 0x81, 9]), 8), (bytes([2, 5, 6]), 2)))
# Wavefront: negative counts are literals, others runs of count + 1.
put('decode_rla', 'a', calls((bytes([0xFD, 1, 2, 3, 0x03, 9, 0xFF, 4]), 8), (bytes([0x01, 6]), 2)))
# Thunderscan: width 8 (four bytes a row).
put('decode_thunder', 'a', bytes([0]) + struct.pack('<H', 8) + call(thunder, 32))
put('decode_thunder', 'b', bytes([0]) + struct.pack('<H', 5) + calls((thunder[:6], 6), (thunder[6:], 9)))

# Fax: the options, the flags (no swapping, a 16-bit width), the width, the calls.
def fax(options, width, packed, target, flags=0):
    return struct.pack('<IBH', options, flags, width) + call(packed, target)


put('decode_faxmh', 'a', fax(0, 16, mh, 2 * len(mh_pattern)))
put('decode_faxmh', 'b', fax(0, 16, rows16, 2 * len(mh_pattern), flags=2))
put('decode_faxmh', 'c', fax(0, 16, bytes(int('{:08b}'.format(b)[::-1], 2) for b in mh), 2 * len(mh_pattern), flags=1))


# The first strip of a TIFF the tools made (its bytes and first directory).
def first_strip(path):
    tiff = read(path)
    order = '<' if tiff[:2] == b'II' else '>'
    ifd = struct.unpack(order + 'I', tiff[4:8])[0]
    entries = {}
    for i in range(struct.unpack(order + 'H', tiff[ifd:ifd + 2])[0]):
        tag, typ, count, value = struct.unpack(order + 'HHII', tiff[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
        if typ == 3 and count == 1:
            value = struct.unpack(order + 'H', tiff[ifd + 10 + 12 * i:ifd + 12 + 12 * i])[0]
        entries[tag] = (count, value)

    def first(tag):
        count, value = entries[tag]
        return value if count == 1 else struct.unpack(order + 'I', tiff[value:value + 4])[0]

    strip = tiff[first(273):first(273) + first(279)]
    rows = min(first(257), first(278) if 278 in entries else first(257))
    return strip, first(256), rows, entries.get(292, (1, 0))[1]


def fax_from(path, family, name):
    try:
        strip, width, rows, options = first_strip(path)
    except (OSError, KeyError):
        return
    put(family, name, fax(options, width, strip, (width + 7) // 8 * rows))


fax_from('tif/d.tif', 'decode_fax4', 'a')
fax_from('tif/h.tif', 'decode_fax3', 'a')
fax_from('fax-2d.tif', 'decode_fax3', 'b')
fax_from('fax-fill.tif', 'decode_fax3', 'c')
# The modified Huffman rows as fax data without end-of-line codes.
put('decode_fax3', 'd', fax(0, 16, mh, 2 * len(mh_pattern)))

try:
    strip, *_ = first_strip('tif/b.tif')
    put('decode_lzw', 'a', call(strip, 4096))
    put('decode_lzw', 'b', calls((strip[:len(strip) // 2], 2048), (strip[len(strip) // 2:], 2048)))
except (OSError, KeyError):
    pass

packed = zlib.compress(bytes(range(256)) * 8)
put('decode_lz77', 'a', bytes([5]) + call(packed, 4096))
put('decode_lz77', 'b', bytes([2]) + call(packed, 1000))
put('decode_lz77', 'c', bytes([9]) + calls((packed[:40], 512), (packed[40:], 4096)))

try:
    jpeg = read('strip.jpg')
    head = struct.pack('<HHBHBH', 16, 8, 0, 8, 0x11, 0)
    put('decode_tiffjpeg', 'a', head + call(jpeg, 16 * 8 * 3))
    grey = read('strip-grey.jpg')
    put('decode_tiffjpeg', 'b', struct.pack('<HHBHBH', 16, 8, 2, 8, 0x11, 0) + call(grey, 16 * 8))
    sub = read('strip-420.jpg')
    put('decode_tiffjpeg', 'c', struct.pack('<HHBHBH', 16, 16, 0, 16, 0x22, 0) + call(sub, 16 * 16 * 3))
except OSError:
    pass


# Photo-CD residuals: Huffman tables, row marks and codes in 2048-byte blocks.
class Bits:
    def __init__(self):
        self.bits = ''

    def put(self, value, n):
        self.bits += format(value & ((1 << n) - 1), '0{}b'.format(n))

    def table(self, entries):
        self.put(len(entries) - 1, 8)
        for length, code, value in entries:
            self.put(length - 1, 8)
            self.put(code << (16 - length), 16)
            self.put(value, 8)

    def row(self, plane, row):
        self.put(0xFFFFFE, 24)
        self.put(plane, 2)
        self.put(row, 13)
        self.put(0, 1)

    def blocks(self):
        bits = self.bits + '0' * (-len(self.bits) % 8)
        b = int(bits, 2).to_bytes(len(bits) // 8, 'big') if bits else b''
        return b + bytes(-(len(b) + 8) % 2048 + 8)


table = [(2, 0b00, 3), (2, 0b01, 256 - 5), (3, 0b100, 0), (3, 0b101, 1)]
w1 = Bits()
w1.table(table)
for r in range(3):
    w1.row(0, r)
    for code in (0b00, 0b01, 0b101, 0b100):
        w1.put(code, 2 if code < 0b100 else 3)
w1.row(2, 0)
w1.put(0, 4)
w1.row(0, 9)
# Flags 0: three planes of 12 bytes, rows of 4, stop at row 9.
put('decode_pcd', 'a', bytes([0]) + struct.pack('<HhHHH', 4, 9, 12, 12, 12) + w1.blocks())
w3 = Bits()
w3.table([(1, 0, 1)])
w3.table([(1, 0, 2)])
w3.table([(1, 0, 3)])
w3.row(0, 1)
w3.put(0, 2)
w3.row(2, 1)
w3.put(0, 1)
w3.row(3, 0)
w3.put(0, 1)
w3.row(0, 5)
# Flags 2: the one-span form, three planes of two 1600-byte rows.
put('decode_pcd', 'b', bytes([2]) + struct.pack('<HhHHH', 1600, 5, 9600, 0, 0) + w3.blocks())
