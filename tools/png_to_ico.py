#!/usr/bin/env python3
"""Packs PNG images into one Windows .ico file (PNG entries, as Windows Vista and later read).

usage: png_to_ico.py OUTPUT.ico IMAGE.png [IMAGE.png...]
"""
import struct
import sys


def png_size(data):
    if data[:8] != b'\x89PNG\r\n\x1a\n' or data[12:16] != b'IHDR':
        raise SystemExit('png_to_ico.py: not a PNG image')
    return struct.unpack('>II', data[16:24])


def main():
    output, *inputs = sys.argv[1:]
    images = []
    for path in inputs:
        with open(path, 'rb') as f:
            data = f.read()
        width, height = png_size(data)
        if width > 256 or height > 256:
            raise SystemExit(f'png_to_ico.py: {path} is larger than 256 pixels')
        images.append((width, height, data))
    header = struct.pack('<HHH', 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b''
    for width, height, data in images:
        # 0 stands for 256 in the one-byte size fields.
        entries += struct.pack('<BBBBHHII', width % 256, height % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(output, 'wb') as f:
        f.write(header + entries + b''.join(data for _, _, data in images))


if __name__ == '__main__':
    main()
